// The ID3v2 rewriting that keeps id3lib away from tags it mishandles: the input is the bytes of
// a tag from its header on. Whatever the rewrite hands on (its replacement, or the input when
// it says id3lib reads it as it stands) is then parsed by id3lib through the reader a load uses.
#include <id3/tag.h>

#include <algorithm>

#include "fuzz_support.h"
#include "id3v2/inflate.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "id3v2_sanitize.h"
#include "platform/file_services.h"
#include "spliced_reader.h"
#include "tag_walk.h"

namespace {

namespace m = zolmp3::mp3info;
namespace id3v2 = zolmp3::id3v2;
using zolmp3::fuzz::Check;

// Parses `bytes` through the reader a load uses, with an empty file behind them.
void ParseWithId3lib(const m::Bytes& bytes) {
  static const std::wstring empty_path =
      zolmp3::fuzz::WidePath(zolmp3::fuzz::WriteScratchFile("empty.mp3", nullptr, 0));
  const zolmp3::platform::ReadOnlyFile empty = zolmp3::platform::ReadOnlyFile::Open(empty_path);
  Check(empty.is_open(), "cannot open the empty scratch file");
  m::BlockReader blocks(empty);
  m::SplicedReader reader(m::View(bytes), blocks, 0, 0);
  ID3_Tag tag;
  tag.Link(reader, static_cast<flags_t>(ID3TT_ALL));
  (void)zolmp3::fuzz::WalkTag(tag);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const m::ByteView input{data, size};

  const m::Bytes resynced = id3v2::Resynchronise(input);
  Check(resynced.size() <= size, "Resynchronise made the bytes longer");

  constexpr std::size_t kInflateLimit = 1 << 16;
  if (const auto inflated = id3v2::Inflate(input, kInflateLimit)) {
    Check(inflated->size() <= kInflateLimit, "Inflate went past its limit");
  }

  const auto header = id3v2::ParseTagHeader(input);
  const auto replacement = m::SanitizeTag(input);
  if (!replacement) {
    // id3lib reads the tag as it stands; a load hands it the tag's own bytes (what follows is
    // the next tag, checked on its own, or audio).
    if (header) {
      const std::uint64_t extent = id3v2::TagBytesIn(*header, size, id3v2::PastEnd::kToEnd);
      ParseWithId3lib(m::Bytes(data, data + extent));
    }
    return 0;
  }
  Check(header.has_value(), "a replacement for bytes that are not a tag");
  const auto new_header = id3v2::ParseTagHeader(m::View(*replacement));
  Check(new_header.has_value(), "the replacement does not start with a tag header");
  Check(id3v2::TagExtent(*new_header) <= replacement->size(),
        "the replacement's header claims more bytes than it has");
  // A replacement is in its final form: rewriting it again changes nothing. (ID3v2.4 tags, if
  // one is ever handed on as such, are rewritten at every load.)
  if (new_header->major != 4) {
    const auto again = m::SanitizeTag(m::View(*replacement));
    Check(!again.has_value() || *again == *replacement,
          "rewriting the replacement changes it again");
  }
  ParseWithId3lib(*replacement);
  return 0;
}
