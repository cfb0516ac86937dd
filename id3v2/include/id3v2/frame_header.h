// ID3v2 frame headers: their layout in each major version and the flag bits of each.
//   ID3v2.2: 3-byte id, 3-byte size, no flags
//   ID3v2.3: 4-byte id, 4-byte size, 2 flag bytes
//   ID3v2.4: 4-byte id, syncsafe 4-byte size, 2 flag bytes (other bit positions)
#ifndef ZOLMP3INFO_ID3V2_FRAME_HEADER_H
#define ZOLMP3INFO_ID3V2_FRAME_HEADER_H

#include <cstddef>
#include <cstdint>

#include "id3v2/bytes.h"
#include "id3v2/syncsafe.h"

namespace zolmp3::id3v2 {

struct FrameLayout {
  std::size_t id_bytes;
  std::size_t size_bytes;
  std::size_t flag_bytes;
  bool syncsafe_size;
  constexpr std::size_t header_bytes() const { return id_bytes + size_bytes + flag_bytes; }
  constexpr std::size_t size_offset() const { return id_bytes; }
  constexpr std::size_t flags_offset() const { return id_bytes + size_bytes; }
};

inline constexpr FrameLayout kFrameLayoutV2{3, 3, 0, false};
inline constexpr FrameLayout kFrameLayoutV3{4, 4, 2, false};
inline constexpr FrameLayout kFrameLayoutV4{4, 4, 2, true};

// The layout of a tag of major version `major` (ID3v2.3's for versions other than 2 and 4).
constexpr FrameLayout FrameLayoutFor(int major) {
  if (major == 2) return kFrameLayoutV2;
  return major == 4 ? kFrameLayoutV4 : kFrameLayoutV3;
}

// ID3v2.3 frame flags: status in the first byte, format in the second.
inline constexpr std::uint8_t kV3FrameStatusMask = 0xE0;  // tag alter, file alter, read only
inline constexpr std::uint8_t kV3FrameCompressed = 0x80;
inline constexpr std::uint8_t kV3FrameEncrypted = 0x40;
inline constexpr std::uint8_t kV3FrameGrouped = 0x20;

// ID3v2.4 frame flags: the status bits one place lower than ID3v2.3's, and the format bits.
inline constexpr std::uint8_t kV4FrameStatusMask = 0x70;
inline constexpr std::uint8_t kV4FrameGrouped = 0x40;
inline constexpr std::uint8_t kV4FrameCompressed = 0x08;
inline constexpr std::uint8_t kV4FrameEncrypted = 0x04;
inline constexpr std::uint8_t kV4FrameUnsync = 0x02;
inline constexpr std::uint8_t kV4FrameDataLength = 0x01;  // a syncsafe size leads the data

constexpr bool IsFrameIdByte(std::uint8_t byte) {
  return (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
}

// The size field of the frame header at `offset` as `layout` stores it; the caller checks that
// the header lies within `bytes`.
constexpr std::uint32_t ReadFrameSize(ByteView bytes, std::size_t offset,
                                      const FrameLayout& layout) {
  const std::size_t at = offset + layout.size_offset();
  return layout.syncsafe_size ? ReadSyncsafe(bytes, at)
                              : ReadBigEndian(bytes, at, layout.size_bytes);
}

// Appends a frame header: `id` (layout.id_bytes long), `size` in the layout's form and the flag
// bytes where the layout has them.
inline void AppendFrameHeader(Bytes* out, ByteView id, std::uint32_t size,
                              const FrameLayout& layout, std::uint8_t flag0 = 0,
                              std::uint8_t flag1 = 0) {
  Append(out, id.Sub(0, layout.id_bytes));
  if (layout.syncsafe_size) {
    AppendSyncsafe(out, size);
  } else {
    AppendBigEndian(out, size, layout.size_bytes);
  }
  if (layout.flag_bytes == 2) {
    out->push_back(flag0);
    out->push_back(flag1);
  }
}

}  // namespace zolmp3::id3v2

#endif
