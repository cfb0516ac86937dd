// Inflating the zlib data of a compressed ID3v2 frame without ever holding more than a limit:
// the stream is read a chunk at a time and given up as soon as it passes the limit.
#ifndef ZOLMP3INFO_ID3V2_INFLATE_H
#define ZOLMP3INFO_ID3V2_INFLATE_H

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "id3v2/bytes.h"
#include "id3v2/inflate_limits.h"

namespace zolmp3::id3v2 {

// Runs the zlib stream `compressed` to its end, handing each piece of output to
// `sink(data, count)`; the number of bytes it inflates to, or nullopt for a damaged stream, one
// cut short, or one that holds more than `limit`.
template <typename Sink>
std::optional<std::size_t> InflateInto(ByteView compressed, std::size_t limit, Sink&& sink) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::array<std::uint8_t, 16384> chunk;
  stream.next_in = const_cast<Bytef*>(compressed.data);
  std::size_t remaining_in = compressed.size;
  std::size_t total = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    if (stream.avail_in == 0 && remaining_in > 0) {
      const std::size_t step = std::min<std::size_t>(remaining_in, 1u << 30);
      stream.avail_in = static_cast<uInt>(step);
      remaining_in -= step;
    }
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<uInt>(chunk.size());
    result = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = chunk.size() - stream.avail_out;
    if (produced > limit - total) {
      result = Z_DATA_ERROR;
      break;
    }
    sink(chunk.data(), produced);
    total += produced;
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && remaining_in == 0) break;
    if (result == Z_BUF_ERROR) result = Z_OK;
  }
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  return total;
}

// The inflated bytes of `compressed`, at most `limit` of them; `expected` (a size the frame
// declares) is reserved up front when within the limit, so an honest frame is allocated once.
inline std::optional<Bytes> Inflate(ByteView compressed, std::size_t limit,
                                    std::size_t expected = 0) {
  Bytes out;
  out.reserve(std::min(expected, limit));
  const auto inflated =
      InflateInto(compressed, limit, [&out, limit](const std::uint8_t* data, std::size_t count) {
        // Grown to the limit and no further, never past twice what was written.
        if (out.capacity() - out.size() < count) {
          out.reserve(std::min(limit, std::max(out.size() * 2, out.size() + count)));
        }
        out.insert(out.end(), data, data + count);
      });
  if (!inflated) return std::nullopt;
  return out;
}

// The number of bytes `compressed` inflates to, when at most `limit`; nothing is kept.
inline std::optional<std::size_t> InflatedSize(ByteView compressed, std::size_t limit) {
  return InflateInto(compressed, limit, [](const std::uint8_t*, std::size_t) {});
}

// The data of compressed frame `id`, inflated under `budget` (InflateBudget::Accept), or nullopt
// when it is damaged, past its caps or not the size it declares.
inline std::optional<Bytes> InflateFrame(ByteView id, ByteView compressed,
                                         std::optional<std::size_t> declared,
                                         InflateBudget* budget) {
  auto data = Inflate(compressed, budget->LimitFor(id, declared), declared.value_or(0));
  if (!data || !budget->Accept(id, declared, data->size())) return std::nullopt;
  return data;
}

// Whether compressed frame `id` passes the same rule, inflated without keeping its bytes.
inline bool CompressedFrameFits(ByteView id, ByteView compressed,
                                std::optional<std::size_t> declared, InflateBudget* budget) {
  const auto size = InflatedSize(compressed, budget->LimitFor(id, declared));
  return size && budget->Accept(id, declared, *size);
}

}  // namespace zolmp3::id3v2

#endif
