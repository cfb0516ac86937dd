// Where an ID3v2 tag lies: its 10-byte header, the extent it takes in a file, and the run of
// tags in a row that may lead a file. Pure functions over the header's bytes.
#ifndef ZOLMP3INFO_ID3V2_TAG_HEADER_H
#define ZOLMP3INFO_ID3V2_TAG_HEADER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "id3v2/bytes.h"
#include "id3v2/syncsafe.h"

namespace zolmp3::id3v2 {

inline constexpr std::size_t kHeaderBytes = 10;
inline constexpr std::size_t kFooterBytes = 10;
inline constexpr std::size_t kFlagsOffset = 5;  // the flags byte in a header

// Tag header flags.
inline constexpr std::uint8_t kTagUnsync = 0x80;
inline constexpr std::uint8_t kTagExtended = 0x40;  // ID3v2.2: whole-tag compression
inline constexpr std::uint8_t kTagExperimental = 0x20;
// Defined by ID3v2.4 only; damaged older tags carry the bit too, without a footer.
inline constexpr std::uint8_t kTagFooter = 0x10;

// An ID3v2 tag header as id3lib recognises one: "ID3", version bytes below 0xFF and a syncsafe
// size.
struct TagHeader {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t flags = 0;
  std::uint32_t body_size = 0;  // bytes behind the header, extended header included
};

constexpr std::optional<TagHeader> ParseTagHeader(ByteView bytes) {
  if (bytes.size < kHeaderBytes) return std::nullopt;
  if (bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3') return std::nullopt;
  if (bytes[3] == 0xFF || bytes[4] == 0xFF || !IsSyncsafe(bytes, 6)) return std::nullopt;
  TagHeader header;
  header.major = bytes[3];
  header.minor = bytes[4];
  header.flags = bytes[5];
  header.body_size = ReadSyncsafe(bytes, 6);
  return header;
}

// The header's bytes; the size is the low 28 bits of body_size.
constexpr std::array<std::uint8_t, kHeaderBytes> TagHeaderBytes(const TagHeader& header) {
  const auto size = SyncsafeBytes(header.body_size);
  return {'I',          'D',     '3',     header.major, header.minor,
          header.flags, size[0], size[1], size[2],      size[3]};
}

// An ID3v2.4 footer: the header's bytes behind "3DI".
constexpr std::array<std::uint8_t, kFooterBytes> TagFooterBytes(const TagHeader& header) {
  auto bytes = TagHeaderBytes(header);
  bytes[0] = '3';
  bytes[1] = 'D';
  bytes[2] = 'I';
  return bytes;
}

constexpr bool HasFooter(const TagHeader& header) {
  return header.major == 4 && (header.flags & kTagFooter) != 0;
}

// Bytes the tag claims in a file: header, body and the footer where ID3v2.4 has one.
constexpr std::uint64_t TagExtent(const TagHeader& header) {
  return kHeaderBytes + std::uint64_t{header.body_size} + (HasFooter(header) ? kFooterBytes : 0);
}

// What a tag that claims more bytes than the file holds behind its header is taken for.
enum class PastEnd {
  kNotATag,  // no tag: its bytes may well be audio, and stay where they are
  kToEnd,    // a tag cut short: it takes the rest of the file
};

// Bytes a tag with `header` takes when `room` bytes lie from its start to the end of the file;
// 0 for a tag that PastEnd::kNotATag makes none.
constexpr std::uint64_t TagBytesIn(const TagHeader& header, std::uint64_t room, PastEnd past_end) {
  const std::uint64_t extent = TagExtent(header);
  if (extent <= room) return extent;
  return past_end == PastEnd::kToEnd ? room : 0;
}

// The same from the bytes at a tag's start; 0 when they start no tag.
constexpr std::uint64_t TagBytesAt(ByteView bytes, std::uint64_t room, PastEnd past_end) {
  const std::optional<TagHeader> header = ParseTagHeader(bytes);
  return header ? TagBytesIn(*header, room, past_end) : 0;
}

// The offset behind the tags in a row at the start of a file of `file_bytes` bytes, at most
// `max_tags` of them. `read_header(offset, out)` copies the kHeaderBytes bytes at `offset` into
// `out` and returns false when it cannot.
template <typename ReadHeader>
std::uint64_t LeadingTagsEnd(std::uint64_t file_bytes, PastEnd past_end, ReadHeader&& read_header,
                             std::uint64_t max_tags = std::numeric_limits<std::uint64_t>::max()) {
  std::uint64_t end = 0;
  for (std::uint64_t count = 0; count < max_tags && file_bytes - end >= kHeaderBytes; ++count) {
    std::uint8_t header[kHeaderBytes];
    if (!read_header(end, header)) break;
    const std::uint64_t bytes =
        TagBytesAt(ByteView{header, kHeaderBytes}, file_bytes - end, past_end);
    if (bytes == 0) break;
    end += bytes;
  }
  return end;
}

// The same over a file in memory.
constexpr std::uint64_t LeadingTagsEnd(ByteView file, PastEnd past_end) {
  std::uint64_t end = 0;
  while (file.size - end >= kHeaderBytes) {
    const std::uint64_t bytes = TagBytesAt(file.Sub(static_cast<std::size_t>(end), kHeaderBytes),
                                           file.size - end, past_end);
    if (bytes == 0) break;
    end += bytes;
  }
  return end;
}

}  // namespace zolmp3::id3v2

#endif
