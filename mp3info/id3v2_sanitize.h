// ID3v2 tags rewritten into a form that id3lib 3.8.3 reads without harm.
//
// id3lib crashes on any frame whose flags carry its compression bit (its zlib reader frees a
// wild pointer) and on ID3v2.2.1 compressed meta frames for the same reason, loops for ever on
// a UTF-16 string that ends its frame on half a code unit, and reads nothing of an ID3v2.4 tag
// (it knows no version 4). The functions here find such tags and build a replacement that
// id3lib parses as the tag's writer meant it: compressed frames decompressed (or dropped when
// that is impossible), unsynchronisation undone, the extended header and footer removed, UTF-16
// strings cut to whole code units, and ID3v2.4 tags turned into ID3v2.3 ones (plain frame
// sizes, ID3v2.3 flag positions, UTF-8 and UTF-16BE text re-encoded). All functions are pure
// and never read outside the bytes they are given.
#ifndef ZOLMP3INFO_MP3INFO_ID3V2_SANITIZE_H
#define ZOLMP3INFO_MP3INFO_ID3V2_SANITIZE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zolmp3::mp3info {

using Bytes = std::vector<std::uint8_t>;

// A read-only view of bytes owned elsewhere.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  constexpr std::uint8_t operator[](std::size_t i) const { return data[i]; }
  constexpr ByteView Sub(std::size_t offset, std::size_t count) const {
    if (offset > size) offset = size;
    if (count > size - offset) count = size - offset;
    return ByteView{data + offset, count};
  }
};

inline ByteView View(const Bytes& bytes) {
  return ByteView{bytes.data(), bytes.size()};
}

inline constexpr std::size_t kTagHeaderBytes = 10;

// Tag header flags.
inline constexpr std::uint8_t kTagUnsync = 0x80;
inline constexpr std::uint8_t kTagExtended = 0x40;  // ID3v2.2: whole-tag compression
inline constexpr std::uint8_t kTagExperimental = 0x20;
inline constexpr std::uint8_t kTagFooter = 0x10;  // ID3v2.4 only

// An ID3v2 tag header as id3lib recognises one: "ID3", version bytes below 0xFF and a syncsafe
// size.
struct TagHeader {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t flags = 0;
  std::uint32_t body_size = 0;  // bytes behind the header, extended header included
};

std::optional<TagHeader> ParseTagHeader(ByteView bytes);

// Bytes the tag takes in a file: header, body and the ID3v2.4 footer.
constexpr std::uint64_t TagExtent(const TagHeader& header) {
  const bool footer = header.major == 4 && (header.flags & kTagFooter) != 0;
  return kTagHeaderBytes + header.body_size + (footer ? kTagHeaderBytes : 0);
}

// Reverses unsynchronisation: every 0xFF 0x00 pair becomes 0xFF.
Bytes Resync(ByteView bytes);

// Inflates a zlib stream into at most `limit` bytes; nullopt for a damaged stream or one that
// holds more.
std::optional<Bytes> Inflate(ByteView compressed, std::size_t limit);

// The replacement for one tag (`tag` holds the tag's bytes from its header on, possibly cut
// short by the end of the file): nullopt when id3lib can read the bytes as they stand, else a
// tag that id3lib reads safely, at least as long as the original extent so that the bytes
// behind it keep their offsets whenever it fits.
std::optional<Bytes> SanitizeTag(ByteView tag);

}  // namespace zolmp3::mp3info

#endif
