// Byte spans and big-endian integers: the vocabulary of the ID3v2 layout functions and of the
// code that reads and rewrites tags.
#ifndef ZOLMP3INFO_ID3V2_BYTES_H
#define ZOLMP3INFO_ID3V2_BYTES_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zolmp3::id3v2 {

using Bytes = std::vector<std::uint8_t>;

// A read-only view of bytes owned elsewhere.
struct ByteView {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;

  constexpr std::uint8_t operator[](std::size_t i) const { return data[i]; }
  // The bytes [offset, offset + count), cut to the view.
  constexpr ByteView Sub(std::size_t offset, std::size_t count) const {
    if (offset > size) offset = size;
    if (count > size - offset) count = size - offset;
    return ByteView{data + offset, count};
  }
};

inline ByteView View(const Bytes& bytes) {
  return ByteView{bytes.data(), bytes.size()};
}

// `count` (at most 4) bytes at `offset` as a big-endian number; the caller checks the bounds.
constexpr std::uint32_t ReadBigEndian(ByteView bytes, std::size_t offset, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[offset + i];
  return value;
}

inline void AppendBigEndian(Bytes* out, std::uint32_t value, std::size_t count) {
  for (std::size_t i = count; i-- > 0;) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void Append(Bytes* out, ByteView bytes) {
  if (bytes.size > 0) out->insert(out->end(), bytes.data, bytes.data + bytes.size);
}

}  // namespace zolmp3::id3v2

#endif
