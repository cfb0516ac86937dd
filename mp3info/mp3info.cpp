#include "Mp3Info.h"

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include "scan/header_scan.h"
#include "tag_loader.h"
#include "tag_render.h"
#include "tag_writer.h"

static_assert(sizeof(Mp3_Headerinfo) == 52, "id3lib's header record is 52 bytes");

namespace {

// The held record and who filled it, in one allocation. m_pHeader points at the record, the
// first member, so the class's layout and what GetMP3Header() hands out stay as published.
// The frames that were compressed in the file, which a save writes back as they were, are held
// here too.
struct HeldHeader {
  Mp3_Headerinfo record;
  CMp3Info::HeaderSource source;
  std::vector<zolmp3::mp3info::KeptFrame> kept;
};
static_assert(std::is_standard_layout_v<HeldHeader> && offsetof(HeldHeader, record) == 0,
              "a pointer to the record is a pointer to its HeldHeader");

HeldHeader* HeldOf(Mp3_Headerinfo* record) {
  return reinterpret_cast<HeldHeader*>(record);
}

}  // namespace

CMp3Info::CMp3Info() : m_pTag(nullptr), m_pHeader(nullptr), m_bScanned(false) {}

CMp3Info::~CMp3Info() {
  Release();
}

CMp3Info::CMp3Info(const CMp3Info& other) : CMp3Info() {
  *this = other;
}

CMp3Info& CMp3Info::operator=(const CMp3Info& other) {
  if (this == &other) return *this;
  // Copy first, so that a failing allocation leaves this object as it was.
  // Frame by frame: id3lib's own copy of a tag empties the frames it has no identifier for.
  std::unique_ptr<ID3_Tag> tag(other.m_pTag ? zolmp3::mp3info::CopyTag(*other.m_pTag) : nullptr);
  std::unique_ptr<HeldHeader> header(other.m_pHeader ? new HeldHeader(*HeldOf(other.m_pHeader))
                                                     : nullptr);
  Release();
  m_pTag = tag.release();
  m_pHeader = header ? &header.release()->record : nullptr;
  m_bScanned = other.m_bScanned;
  return *this;
}

void CMp3Info::Release() {
  try {
    delete m_pTag;
  } catch (...) {
    // A tag that fails to destroy itself is given up; the object goes on without it.
  }
  m_pTag = nullptr;
  if (m_pHeader != nullptr) delete HeldOf(m_pHeader);
  m_pHeader = nullptr;
}

int CMp3Info::LoadMp3(std::wstring path) {
  Release();
  m_pTag = new ID3_Tag();
  auto held = std::make_unique<HeldHeader>();  // value-initialised: all zero
  Mp3_Headerinfo* header = &held->record;
  const zolmp3::mp3info::LoadResult load =
      zolmp3::mp3info::LoadFileTag(path, m_pTag, header, &held->kept);
  if (load.header_found) {
    held->source = kFromId3lib;
  } else {
    header->original = false;
    if (load.opened) zolmp3::scan::RunHeaderScan(path, header);
    held->source = kFromScan;
    m_bScanned = true;
  }
  m_pHeader = &held.release()->record;
  return load.opened ? 1 : 0;
}

int CMp3Info::SaveMp3(std::wstring path, int) {
  if (m_pTag == nullptr) return 0;
  zolmp3::mp3info::RenderedTag rendered;
  const std::vector<zolmp3::mp3info::KeptFrame> none;
  const auto& kept = m_pHeader != nullptr ? HeldOf(m_pHeader)->kept : none;
  if (!zolmp3::mp3info::RenderTag(*m_pTag, &rendered, kept)) return 0;
  return zolmp3::mp3info::WriteTagToFile(rendered, path) ? 1 : 0;
}

ID3_Tag* CMp3Info::GetID3Tag() {
  return m_pTag;
}

const void* CMp3Info::GetMP3Header() {
  return m_pHeader;
}

CMp3Info::HeaderSource CMp3Info::GetHeaderSource() const {
  return m_pHeader == nullptr ? kNoHeader : HeldOf(m_pHeader)->source;
}
