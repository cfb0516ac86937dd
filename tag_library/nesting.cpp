#include "nesting.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "id3v2/bytes.h"

namespace zolmp3::tag_library {

using id3v2::ByteView;

const char* NestingRefusal(Nesting nesting) {
  switch (nesting) {
    case Nesting::kWithinLimits:
      return "";
    case Nesting::kFramesTooDeep:
      static_assert(kMaxFrameNesting == 32);
      return "structure nested deeper than 32 levels";
    case Nesting::kAtomsTooDeep:
      static_assert(kMaxAtomNesting == 64);
      return "structure nested deeper than 64 levels";
    case Nesting::kTooComplex:
      return "structure too complex to check";
  }
  return "";
}

namespace {

// The `count` bytes at `offset`, or fewer where the stream ends.
TagLib::ByteVector ReadAt(TagLib::IOStream* stream, std::int64_t offset, std::size_t count) {
  if (offset < 0) return TagLib::ByteVector();
  stream->seek(static_cast<long>(offset));
  return stream->readBlock(static_cast<unsigned long>(count));
}

ByteView View(const TagLib::ByteVector& bytes) {
  return ByteView{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// ---- MP4 atoms, as TagLib's MP4::Atom constructor reads them ----

bool IsContainerAtom(ByteView name) {
  static constexpr std::array<const char*, 11> kContainers{
      "moov", "udta", "mdia", "meta", "ilst", "stbl", "minf", "moof", "traf", "trak", "stsd"};
  for (const char* container : kContainers) {
    if (std::memcmp(name.data, container, 4) == 0) return true;
  }
  return false;
}

Nesting AtomDepth(TagLib::IOStream* stream) {
  const std::int64_t file_length = stream->length();
  std::vector<std::int64_t> ends;  // where each open container atom ends
  std::int64_t at = 0;
  TagLib::ByteVector header;
  for (;;) {
    const bool more = ends.empty() ? at <= file_length - 8 : at < ends.back();
    if (!more) {
      if (ends.empty()) break;
      ends.pop_back();
      continue;
    }
    // Every atom read moves `at` forward by 8 bytes or more, or ends a container: the walk
    // takes at most one step per 8 bytes of the file and one per container.
    std::int64_t length = 0;
    std::int64_t header_bytes = 8;
    header = ReadAt(stream, at, 8);
    if (header.size() == 8) {
      length = header.toUInt(0U, true);
      if (length == 0) {
        length = file_length - at;
      } else if (length == 1) {
        // Negative when too large, as for TagLib.
        length = ReadAt(stream, at + 8, 8).toLongLong(true);
        header_bytes = 16;
      }
      if (length < 8) length = 0;
    }
    if (length == 0) {
      // TagLib seeks to the end and the atom's container stops reading.
      at = file_length;
      if (ends.empty()) break;
      ends.pop_back();
      continue;
    }
    const ByteView name = View(header).Sub(4, 4);
    const std::int64_t end = at > std::numeric_limits<std::int64_t>::max() - length
                                 ? std::numeric_limits<std::int64_t>::max()
                                 : at + length;
    if (!IsContainerAtom(name)) {
      at = end;
      continue;
    }
    if (ends.size() >= static_cast<std::size_t>(kMaxAtomNesting)) return Nesting::kAtomsTooDeep;
    std::int64_t children = at + header_bytes;
    if (std::memcmp(name.data, "meta", 4) == 0) {
      // A QuickTime meta atom has its first child right behind it; an ISO one has 4 bytes of
      // version and flags first.
      const TagLib::ByteVector next = ReadAt(stream, children, 8);
      static constexpr std::array<const char*, 5> kMetaChildren{"hdlr", "ilst", "mhdr", "ctry",
                                                                "lang"};
      bool full = true;
      for (const char* child : kMetaChildren) {
        if (next.size() == 8 && std::memcmp(next.data() + 4, child, 4) == 0) full = false;
      }
      if (full) children += 4;
    } else if (std::memcmp(name.data, "stsd", 4) == 0) {
      children += 8;
    }
    ends.push_back(end);
    at = children;
  }
  return Nesting::kWithinLimits;
}

}  // namespace

Nesting AtomNesting(TagLib::IOStream* stream) {
  const Nesting nesting = AtomDepth(stream);
  stream->seek(0);
  return nesting;
}

}  // namespace zolmp3::tag_library
