#include <cstring>

#include "ZolID3Tag.h"
#include "fields/tag_fields.h"
#include "path_kind.h"
#include "platform/file_services.h"
#include "scan/header_scan.h"

namespace {

using zolmp3::zolid3tag::PathKind;

// The target file of a save, opened for the save alone: cleanup, then close, on every way out.
class SaveTarget {
 public:
  explicit SaveTarget(const std::wstring& path) : file_(id3tag_open(path.c_str())) {}
  ~SaveTarget() {
    if (file_ != nullptr) {
      id3tag_cleanup();
      id3tag_close(file_);
    }
  }
  SaveTarget(const SaveTarget&) = delete;
  SaveTarget& operator=(const SaveTarget&) = delete;
  id3tag_file_t get() const { return file_; }

 private:
  id3tag_file_t file_;
};

void ZeroFill(_music_header_t* header) {
  std::memset(header, 0, sizeof *header);
}

}  // namespace

CZolID3Tag::CZolID3Tag() : m_hFile(nullptr), m_hTag(nullptr) {
  ZeroFill(&m_header);
}

CZolID3Tag::~CZolID3Tag() {
  Init();
}

CZolID3Tag::CZolID3Tag(const CZolID3Tag& other)
    : m_header(other.m_header), m_hFile(nullptr), m_hTag(nullptr) {}

// The handles stay with the object that opened them: the target releases what it held and
// takes the figures only.
CZolID3Tag& CZolID3Tag::operator=(const CZolID3Tag& other) {
  if (this != &other) {
    Init();
    m_header = other.m_header;
  }
  return *this;
}

void CZolID3Tag::Init() {
  if (m_hFile != nullptr) {
    id3tag_close(m_hFile);
    id3tag_cleanup();
  }
  m_hFile = nullptr;
  m_hTag = nullptr;
  ZeroFill(&m_header);
}

int CZolID3Tag::LoadMp3(std::wstring path) {
  Init();
  id3tag_set_option(1);

  const PathKind kind = zolmp3::zolid3tag::ClassifyPath(path);
  if (kind == PathKind::kNoExtension || zolmp3::zolid3tag::HasEmbeddedNul(path)) return 0;

  if (kind == PathKind::kMp3) {
    // One open for the scan and the tag library both.
    zolmp3::platform::ReadOnlyFile file = zolmp3::platform::ReadOnlyFile::Open(path);
    if (!file.is_open()) return 0;
    _music_header_t scanned;
    ZeroFill(&scanned);
    zolmp3::scan::RunHeaderScan(file, &scanned);
    m_header.bit_rate = scanned.bit_rate;
    m_header.sample_rate = scanned.sample_rate;
    m_header.channels = scanned.channels;
    m_header.play_time = scanned.play_time;
    m_header.valid = 1;
    m_hFile = id3tag_open_fd(file.fd(), path.c_str(), nullptr);
  } else {
    m_hFile = id3tag_open(path.c_str());
  }
  if (m_hFile == nullptr) return 0;
  m_hTag = id3tag_get_tag(m_hFile);

  // The header handle belongs to m_hFile and is read at once, never kept.
  const id3tag_header_t header = id3tag_get_header(m_hFile);
  if (header != nullptr && kind == PathKind::kOther) {
    m_header.play_time = id3tag_header_play_time(header);
    m_header.bit_rate = id3tag_header_bit_rate(header);
    m_header.sample_rate = id3tag_header_sample_rate(header);
    m_header.channels = id3tag_header_channels(header);
    m_header.valid = 1;
  }
  return 1;
}

int CZolID3Tag::SaveMp3(std::wstring path, int) {
  if (m_header.valid == 0) return 0;
  if (m_hFile == nullptr || m_hTag == nullptr) return 0;
  if (zolmp3::zolid3tag::HasEmbeddedNul(path)) return 0;

  const SaveTarget target(path);
  if (target.get() == nullptr) return 0;
  const id3tag_tag_t target_tag = id3tag_get_tag(target.get());
  if (target_tag == nullptr) return 0;
  // The library writes only values that differ from the target's, so what the two files share
  // stays as the target holds it (a full date of the same year, other comment frames).
  for (const zolmp3::fields::TagFieldInfo& field : zolmp3::fields::kTagFields) {
    field.set(target_tag, field.get(m_hTag));
  }
  return id3tag_save(target.get()) != 0 ? 1 : 0;
}

_music_header_t* CZolID3Tag::GetMusicHeader() {
  return &m_header;
}

id3tag_tag_t CZolID3Tag::GetTagHandle() const {
  return m_hTag;
}
