#include "tag_writer.h"

#include <cstring>
#include <optional>
#include <utility>

#include "id3v1_values.h"
#include "id3v2/tag_header.h"
#include "tag_render.h"

namespace zolmp3::mp3info {
namespace {

constexpr std::uint64_t kId3v1Bytes = id3v1::kTagBytes;
// Consecutive leading tags taken as the file's ID3v2 tags; any further ones stay in place.
constexpr int kMaxLeadingTags = 4096;

}  // namespace

bool RenderTag(const ID3_Tag& tag, RenderedTag* out, const std::vector<KeptFrame>& kept) {
  *out = RenderedTag();
  if (tag.NumFrames() == 0) return true;
  std::optional<Bytes> v2 = RenderId3v2(tag, kept);
  if (!v2) return false;
  out->v2 = std::move(*v2);
  // Not id3lib's ID3v1 render: it strips the high bits of every UTF-16 character.
  const id3v1::TagBytes v1 = Id3v1TagOf(tag);
  out->v1.assign(v1.begin(), v1.end());
  return true;
}

TagLayout FindTagLayout(const platform::ReadOnlyFile& file) {
  TagLayout layout;
  const std::uint64_t size = file.size_bytes();
  // A tag that claims more than the file holds is not taken for one: its bytes are kept.
  layout.v2_end = id3v2::LeadingTagsEnd(
      size, id3v2::PastEnd::kNotATag,
      [&file](std::uint64_t offset, std::uint8_t* header) {
        return file.ReadAt(offset, header, id3v2::kHeaderBytes);
      },
      kMaxLeadingTags);
  layout.v1_begin = size;
  if (size - layout.v2_end >= kId3v1Bytes) {
    id3v1::TagBytes last;
    if (file.ReadAt(size - kId3v1Bytes, last.data(), last.size()) &&
        id3v1::IsTag(id3v2::ByteView{last.data(), last.size()})) {
      layout.v1_begin = size - kId3v1Bytes;
    }
  }
  return layout;
}

bool WriteTagToFile(const RenderedTag& tag, const std::wstring& path) {
  platform::AtomicReplace replace;
  if (!replace.Begin(path)) return false;
  const platform::ReadOnlyFile target = platform::ReadOnlyFile::OpenUtf8(replace.target_path());
  if (!target.is_open()) return false;
  const TagLayout layout = FindTagLayout(target);
  return replace.Write(tag.v2.data(), tag.v2.size()) &&
         replace.CopyRange(target, layout.v2_end, layout.v1_begin - layout.v2_end) &&
         replace.Write(tag.v1.data(), tag.v1.size()) && replace.Commit();
}

}  // namespace zolmp3::mp3info
