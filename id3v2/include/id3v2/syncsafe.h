// Syncsafe integers: ID3v2 sizes stored 7 bits a byte with the top bit clear, so that no size
// reads as an MPEG frame sync.
#ifndef ZOLMP3INFO_ID3V2_SYNCSAFE_H
#define ZOLMP3INFO_ID3V2_SYNCSAFE_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "id3v2/bytes.h"

namespace zolmp3::id3v2 {

inline constexpr std::size_t kSyncsafeBytes = 4;
inline constexpr std::uint32_t kMaxSyncsafe = 0x0FFFFFFF;  // 28 bits

// Whether the four bytes at `offset` have their top bits clear; the caller checks the bounds.
constexpr bool IsSyncsafe(ByteView bytes, std::size_t offset) {
  for (std::size_t i = 0; i < kSyncsafeBytes; ++i) {
    if (bytes[offset + i] & 0x80) return false;
  }
  return true;
}

// The 28-bit value of the four bytes at `offset` (top bits ignored).
constexpr std::uint32_t ReadSyncsafe(ByteView bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kSyncsafeBytes; ++i)
    value = (value << 7) | (bytes[offset + i] & 0x7F);
  return value;
}

// The four bytes of `value`'s low 28 bits.
constexpr std::array<std::uint8_t, kSyncsafeBytes> SyncsafeBytes(std::uint32_t value) {
  std::array<std::uint8_t, kSyncsafeBytes> out{};
  for (std::size_t i = 0; i < kSyncsafeBytes; ++i) {
    out[i] = static_cast<std::uint8_t>((value >> (7 * (kSyncsafeBytes - 1 - i))) & 0x7F);
  }
  return out;
}

inline void AppendSyncsafe(Bytes* out, std::uint32_t value) {
  const auto bytes = SyncsafeBytes(value);
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace zolmp3::id3v2

#endif
