// Unsynchronisation as a writer applies it: a 0x00 goes behind every 0xFF that a reader could
// take for the start of an MPEG frame sync (0xFF followed by 0xE0 or more) or for an inserted
// byte (0xFF 0x00), and behind a 0xFF that ends the bytes. And as a reader undoes it.
#ifndef ZOLMP3INFO_ID3V2_UNSYNC_H
#define ZOLMP3INFO_ID3V2_UNSYNC_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "id3v2/bytes.h"

namespace zolmp3::id3v2 {

constexpr bool NeedsUnsyncByte(std::uint8_t previous, std::uint8_t next) {
  return previous == 0xFF && (next == 0x00 || next >= 0xE0);
}

inline Bytes Unsynchronise(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size + bytes.size / 64 + 1);
  for (std::size_t i = 0; i < bytes.size; ++i) {
    if (i > 0 && NeedsUnsyncByte(bytes[i - 1], bytes[i])) out.push_back(0);
    out.push_back(bytes[i]);
  }
  if (bytes.size > 0 && bytes[bytes.size - 1] == 0xFF) out.push_back(0);
  return out;
}

// Undoes unsynchronisation: every 0xFF 0x00 pair becomes 0xFF.
inline Bytes Resynchronise(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size);
  for (std::size_t i = 0; i < bytes.size; ++i) {
    out.push_back(bytes[i]);
    if (bytes[i] == 0xFF && i + 1 < bytes.size && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

// The offsets in `raw` of the bytes at `offsets` (ascending) of Resynchronise(raw); offsets past its
// end are left out.
inline std::vector<std::size_t> RawOffsets(ByteView raw, const std::vector<std::size_t>& offsets) {
  std::vector<std::size_t> out;
  std::size_t next = 0;
  std::size_t resynced = 0;
  for (std::size_t i = 0; i < raw.size && next < offsets.size(); ++i, ++resynced) {
    while (next < offsets.size() && offsets[next] == resynced) {
      out.push_back(i);
      ++next;
    }
    if (raw[i] == 0xFF && i + 1 < raw.size && raw[i + 1] == 0x00) ++i;
  }
  return out;
}

}  // namespace zolmp3::id3v2

#endif
