// An APE tag's 32-byte header or footer: "APETAGEX", version (1000 or 2000), the tag's size
// without its header, item count and flags, all little-endian. Pure functions over its bytes.
#ifndef ZOLMP3INFO_SCAN_APE_TAG_H
#define ZOLMP3INFO_SCAN_APE_TAG_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "id3v2/bytes.h"

namespace zolmp3::scan {

inline constexpr std::size_t kApeFooterBytes = 32;
inline constexpr std::uint32_t kApeHasHeader = 1u << 31;
inline constexpr std::uint32_t kApeIsHeader = 1u << 29;

// Whether `bytes` start with an APE tag's preamble, "APETAGEX".
constexpr bool StartsApePreamble(id3v2::ByteView bytes) {
  constexpr char kPreamble[] = "APETAGEX";
  if (bytes.size < 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(kPreamble[i])) return false;
  }
  return true;
}

constexpr std::uint32_t ReadLittleEndian32(id3v2::ByteView bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} | std::uint32_t{bytes[offset + 1]} << 8 |
         std::uint32_t{bytes[offset + 2]} << 16 | std::uint32_t{bytes[offset + 3]} << 24;
}

struct ApeTag {
  int version = 2;               // 1 or 2
  std::uint64_t size_bytes = 0;  // the whole tag, header and footer included
  bool is_header = false;        // these bytes start the tag
};

constexpr std::optional<ApeTag> ParseApeFooter(id3v2::ByteView bytes) {
  if (bytes.size < kApeFooterBytes || !StartsApePreamble(bytes)) return std::nullopt;
  const std::uint32_t version = ReadLittleEndian32(bytes, 8);
  const std::uint32_t size = ReadLittleEndian32(bytes, 12);
  const std::uint32_t flags = ReadLittleEndian32(bytes, 20);
  if ((version != 1000 && version != 2000) || size < kApeFooterBytes) return std::nullopt;
  ApeTag tag;
  tag.version = version == 1000 ? 1 : 2;
  tag.is_header = (flags & kApeIsHeader) != 0;
  tag.size_bytes = std::uint64_t{size} + ((flags & kApeHasHeader) != 0 ? kApeFooterBytes : 0);
  return tag;
}

}  // namespace zolmp3::scan

#endif
