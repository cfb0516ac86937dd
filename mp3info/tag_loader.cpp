#include "mp3info/tag_loader.h"

#include <id3/readers.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

#include "mp3info/id3v2_sanitize.h"
#include "mp3info/spliced_reader.h"
#include "platform/file_services.h"

namespace zolmp3::mp3info {
namespace {

constexpr std::uint64_t kId3v1Bytes = 128;
// Bounds on the leading tags read into memory: id3lib would read them all as well, but a file
// made of endless tags must not take endless memory or time.
constexpr std::uint64_t kMaxHeadBytes = std::uint64_t{512} << 20;
constexpr int kMaxLeadingTags = 256;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The leading ID3v2 tags as id3lib is to see them.
struct Head {
  Bytes bytes;
  std::uint64_t end = 0;   // file offset behind the last leading tag
  bool rewritten = false;  // bytes differ from the file's
};

Head ReadHead(const platform::ReadOnlyFile& file) {
  Head head;
  const std::uint64_t size = file.size_bytes();
  for (int count = 0; count < kMaxLeadingTags && size - head.end >= kTagHeaderBytes; ++count) {
    std::uint8_t raw[kTagHeaderBytes];
    if (!file.ReadAt(head.end, raw, sizeof raw)) break;
    const auto header = ParseTagHeader(ByteView{raw, sizeof raw});
    if (!header) break;
    const std::uint64_t extent = std::min(TagExtent(*header), size - head.end);
    if (head.bytes.size() + extent > kMaxHeadBytes) {
      // Too much to check: hide this tag and whatever follows it in the head from id3lib.
      head.end += extent;
      head.rewritten = true;
      break;
    }
    Bytes tag(static_cast<std::size_t>(extent));
    if (!file.ReadAt(head.end, tag.data(), tag.size())) break;
    if (auto clean = SanitizeTag(View(tag))) {
      head.bytes.insert(head.bytes.end(), clean->begin(), clean->end());
      head.rewritten = true;
    } else {
      head.bytes.insert(head.bytes.end(), tag.begin(), tag.end());
    }
    head.end += extent;
  }
  return head;
}

bool LinkThroughStream(ID3_Tag* tag, const std::wstring& path) {
  // Declared first so that the stream over it is destroyed before the file is closed.
  const std::unique_ptr<std::FILE, FileCloser> file(platform::OpenFileStreamForReading(path));
  if (!file) return false;
  platform::FileInputStream input(file.get());
  ID3_IStreamReader reader(input.stream());
  tag->Link(reader, static_cast<flags_t>(ID3TT_ALL));
  return true;
}

}  // namespace

LinkResult LinkFileTag(ID3_Tag* tag, const std::wstring& path) {
  LinkResult result;
  const platform::ReadOnlyFile file = platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return result;
  result.opened = true;
  const std::uint64_t size = file.size_bytes();
  const bool large = size > kMaxId3libStreamBytes;
  Head head = ReadHead(file);
  if (!head.rewritten && !large) {
    result.header_usable = LinkThroughStream(tag, path);
    return result;
  }
  std::uint64_t tail_offset = head.end;
  std::uint64_t tail_bytes = size - head.end;
  if (large) {
    tail_bytes = std::min(kId3v1Bytes, size - head.end);
    tail_offset = size - tail_bytes;
  }
  if (head.bytes.size() + tail_bytes > kMaxId3libStreamBytes) {
    tail_bytes =
        kMaxId3libStreamBytes - std::min<std::uint64_t>(head.bytes.size(), kMaxId3libStreamBytes);
  }
  SplicedReader reader(std::move(head.bytes), file, tail_offset,
                       static_cast<std::uint32_t>(tail_bytes));
  tag->Link(reader, static_cast<flags_t>(ID3TT_ALL));
  result.header_usable = !large;
  return result;
}

}  // namespace zolmp3::mp3info
