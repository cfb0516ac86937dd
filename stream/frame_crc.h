// The CRC-16 of a protected MPEG audio frame: polynomial 0x8005, start value 0xFFFF, over the
// last two header bytes and then the bits behind the CRC word that the layer protects: Layer III
// its side information, Layer I its bit allocation, Layer II its bit allocation and scalefactor
// selection (ISO/IEC 11172-3 2.4.3.1, as libmad checks it).
#ifndef ZOLMP3INFO_STREAM_FRAME_CRC_H
#define ZOLMP3INFO_STREAM_FRAME_CRC_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "frame_fields.h"

namespace zolmp3::stream {

// `count` bits of `bytes` from bit `first` on (most significant first) into `crc`.
constexpr std::uint16_t Crc16Bits(ByteView bytes, std::size_t first, std::size_t count,
                                  std::uint16_t crc) {
  for (std::size_t bit = first; bit < first + count; ++bit) {
    const unsigned in = (bytes[bit / 8] >> (7 - bit % 8)) & 1u;
    const unsigned top = (crc >> 15) & 1u;
    crc = static_cast<std::uint16_t>(crc << 1);
    if ((top ^ in) != 0) crc = static_cast<std::uint16_t>(crc ^ 0x8005);
  }
  return crc;
}

// Sixteen bytes at a time (slice-by-16): the CRC is linear, so each byte's share is looked up apart
// and the lookups do not wait on each other. kCrc16Tables[k][v] is the CRC of byte value v
// followed by k zero bytes.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 16>;
constexpr Crc16Tables MakeCrc16Tables() {
  Crc16Tables tables{};
  for (unsigned value = 0; value < 256; ++value) {
    const std::uint8_t byte[1] = {static_cast<std::uint8_t>(value)};
    tables[0][value] = Crc16Bits(ByteView{byte, 1}, 0, 8, 0);
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned value = 0; value < 256; ++value) {
      const std::uint16_t before = tables[k - 1][value];
      tables[k][value] = static_cast<std::uint16_t>((before << 8) ^ tables[0][before >> 8]);
    }
  }
  return tables;
}
inline constexpr Crc16Tables kCrc16Tables = MakeCrc16Tables();

constexpr std::uint16_t Crc16Update(ByteView bytes, std::size_t first, std::size_t count,
                                    std::uint16_t crc) {
  const std::size_t end = first + count;
  std::size_t bit = first;
  for (; bit % 8 != 0 && bit < end; ++bit) crc = Crc16Bits(bytes, bit, 1, crc);
  const auto& t = kCrc16Tables;
  for (; bit + 128 <= end; bit += 128) {
    const std::uint8_t* b = bytes.data + bit / 8;
    // The bytes' shares first, the running CRC's last: only two lookups wait on it.
    const unsigned data = t[13][b[2]] ^ t[12][b[3]] ^ t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^
                          t[8][b[7]] ^ t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]] ^
                          t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]];
    crc = static_cast<std::uint16_t>(
        data ^ (t[15][((crc >> 8) ^ b[0]) & 0xFF] ^ t[14][((crc & 0xFF) ^ b[1]) & 0xFF]));
  }
  for (; bit + 8 <= end; bit += 8) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ bytes[bit / 8]) & 0xFF]);
  }
  return Crc16Bits(bytes, bit, end - bit, crc);
}

// The CRC carried on over `count` zero bytes. The CRC is linear: that of a start value and bytes
// is the start value carried over as many zeros plus the bytes' CRC from 0, so the two can be
// worked out apart and neither waits on the other.
constexpr std::uint16_t Crc16OverZeros(std::uint16_t crc, std::size_t count) {
  const auto& t = kCrc16Tables;
  for (; count >= 16; count -= 16)
    crc = static_cast<std::uint16_t>(t[15][crc >> 8] ^ t[14][crc & 0xFF]);
  if (count >= 2)
    return static_cast<std::uint16_t>(t[count - 1][crc >> 8] ^ t[count - 2][crc & 0xFF]);
  if (count == 1) return static_cast<std::uint16_t>((crc << 8) ^ t[0][crc >> 8]);
  return crc;
}

// The CRC from 0 of `count` bytes from `data` on, sixteen at a time.
constexpr std::uint16_t Crc16OfBytes(const std::uint8_t* data, std::size_t count) {
  const auto& t = kCrc16Tables;
  std::uint16_t crc = 0;
  for (; count >= 16; count -= 16, data += 16) {
    const unsigned sum = t[15][data[0]] ^ t[14][data[1]] ^ t[13][data[2]] ^ t[12][data[3]] ^
                         t[11][data[4]] ^ t[10][data[5]] ^ t[9][data[6]] ^ t[8][data[7]] ^
                         t[7][data[8]] ^ t[6][data[9]] ^ t[5][data[10]] ^ t[4][data[11]] ^
                         t[3][data[12]] ^ t[2][data[13]] ^ t[1][data[14]] ^ t[0][data[15]];
    crc = static_cast<std::uint16_t>(Crc16OverZeros(crc, 16) ^ sum);
  }
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum ^= t[count - 1 - i][data[i]];
  return static_cast<std::uint16_t>(Crc16OverZeros(crc, count) ^ sum);
}

// The CRC from 0 of `head`'s two bytes (high first) and then `count` <= kShortCrcBytes bytes: the
// bytes a Layer III frame's CRC covers. By carry-less multiplication where the CPU has it
// (frame_crc.cpp), else by the tables above, which are slower here as the file's bytes streaming
// past push them out of the cache.
inline constexpr std::size_t kShortCrcBytes = 64;
std::uint16_t Crc16AfterHead(std::uint16_t head, const std::uint8_t* data, std::size_t count);
// The same by carry-less multiplication only; nothing where the CPU cannot.
std::optional<std::uint16_t> Crc16AfterHeadClmul(std::uint16_t head, const std::uint8_t* data,
                                                 std::size_t count);

// Whether the CRC word of a protected Layer III frame matches, from the frame's bytes (header
// first, at least 6 + `side_info_bytes` of them) and its bytes of side information: 9, 17 or 32
// (SideInfoBytes), which a stream's header fixes, so that no frame works out what is covered.
bool LayerIIICrcMatches(const std::uint8_t* frame, std::size_t side_info_bytes);
// LayerIIICrcMatches for one size of side information, the way picked once (by the CPU and the
// size) for all frames of a stream; nothing for a size no header gives.
using LayerIIICrcCheck = bool (*)(const std::uint8_t* frame);
LayerIIICrcCheck LayerIIICrcCheckFor(std::size_t side_info_bytes);
// Every way of it for the size that this CPU has, the one LayerIIICrcCheckFor picks first and
// the tables' way last (none for a size no header gives), so that each can be tested.
struct LayerIIICrcWays {
  LayerIIICrcCheck ways[4] = {};
  std::size_t count = 0;
};
LayerIIICrcWays LayerIIICrcWaysFor(std::size_t side_info_bytes);

// Layer II bit allocation: per table, the number of subbands coded and, per subband, the row of
// kLayerIIAllocationBits (ISO/IEC 11172-3 tables B.2a to B.2d, ISO/IEC 13818-3 table B.1).
struct LayerIIAllocationTable {
  std::size_t subbands;
  std::uint8_t rows[30];
};
inline constexpr LayerIIAllocationTable kLayerIIAllocation[5] = {
    {27, {7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0}},
    {30,
     {7, 7, 7, 6, 6, 6, 6, 6, 6, 6, 6, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0}},
    {8, {5, 5, 2, 2, 2, 2, 2, 2}},
    {12, {5, 5, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
    {30,
     {4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
};
// Bits of one allocation code by row.
inline constexpr std::uint8_t kLayerIIAllocationBits[8] = {2, 2, 3, 3, 4, 4, 4, 4};

// The table a Layer II frame uses: by bit rate per channel and sampling frequency in MPEG-1
// (free format as the highest rates), the one table of MPEG-2 and 2.5.
constexpr std::size_t LayerIIAllocationIndex(const FrameHeader& header, std::size_t channels) {
  if (header.version != 1) return 4;
  const std::uint32_t per_channel = header.bit_rate / static_cast<std::uint32_t>(channels);
  if (header.bit_rate != 0 && per_channel <= 48000) return header.sample_rate == 32000 ? 3 : 2;
  if (header.bit_rate != 0 && per_channel <= 80000) return 0;
  return header.sample_rate == 48000 ? 0 : 1;
}

// Bits of a Layer II frame's bit allocation and scalefactor selection, from bit `start` of
// `frame`; nothing when the frame is too short to hold the allocation.
constexpr std::optional<std::size_t> LayerIICoveredBits(ByteView frame, const FrameHeader& header,
                                                        std::size_t channels, std::size_t start) {
  const LayerIIAllocationTable& table =
      kLayerIIAllocation[LayerIIAllocationIndex(header, channels)];
  std::size_t bound = JointStereoBound(frame, 0);
  if (bound > table.subbands) bound = table.subbands;
  bool allocated[2][32] = {};
  scan::BitReader reader{frame, start};
  for (std::size_t band = 0; band < table.subbands; ++band) {
    const std::size_t width = kLayerIIAllocationBits[table.rows[band]];
    for (std::size_t channel = 0; channel < channels; ++channel) {
      if (band >= bound && channel > 0) {
        allocated[1][band] = allocated[0][band];
        continue;
      }
      if (reader.bit + width > frame.size * 8) return std::nullopt;
      allocated[channel][band] = reader.Read(width) != 0;
    }
  }
  std::size_t bits = reader.bit - start;
  for (std::size_t band = 0; band < table.subbands; ++band) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      if (allocated[channel][band]) bits += 2;
    }
  }
  return bits;
}

// Bits behind the CRC word that the CRC covers, for the frame whose bytes (header first) are
// `frame`; nothing when the frame is too short to hold them.
constexpr std::optional<std::size_t> CrcCoveredBits(ByteView frame, const FrameHeader& header) {
  const bool mono = ModeBits(frame, 0) == kSingleChannel;
  const std::size_t channels = mono ? 1 : 2;
  const std::size_t start = (scan::kFrameHeaderBytes + kCrcBytes) * 8;
  std::size_t bits = 0;
  if (header.layer == 3) {
    bits = SideInfoBytes(header, mono) * 8;
  } else if (header.layer == 1) {
    const std::size_t bound = JointStereoBound(frame, 0);
    bits = 4 * (bound * channels + (32 - bound));  // above the bound one code for both
  } else {
    const std::optional<std::size_t> layer_ii = LayerIICoveredBits(frame, header, channels, start);
    if (!layer_ii) return std::nullopt;
    bits = *layer_ii;
  }
  if (start + bits > frame.size * 8) return std::nullopt;
  return bits;
}

// Whether a protected frame's CRC word matches; nothing when the frame is too short to tell.
inline std::optional<bool> FrameCrcMatches(ByteView frame, const FrameHeader& header) {
  constexpr std::size_t kCovered = scan::kFrameHeaderBytes + kCrcBytes;
  if (header.layer == 3) {
    const std::size_t side = SideInfoBytes(header, ModeBits(frame, 0) == kSingleChannel);
    if (kCovered + side > frame.size) return std::nullopt;
    return LayerIIICrcMatches(frame.data, side);
  }
  const std::optional<std::size_t> covered = CrcCoveredBits(frame, header);
  if (!covered) return std::nullopt;
  const std::uint32_t word = id3v2::ReadBigEndian(frame, scan::kFrameHeaderBytes, kCrcBytes);
  if (*covered % 8 == 0 && *covered / 8 <= kShortCrcBytes) {
    // The start value 0xFFFF is the same as 0 with the first sixteen bits inverted.
    const auto head = static_cast<std::uint16_t>((frame[2] << 8 | frame[3]) ^ 0xFFFF);
    return Crc16AfterHead(head, frame.data + kCovered, *covered / 8) == word;
  }
  std::uint16_t crc = Crc16Update(frame, 16, 16, 0xFFFF);
  if (*covered % 8 == 0) {
    const std::size_t bytes = *covered / 8;
    crc = static_cast<std::uint16_t>(Crc16OverZeros(crc, bytes) ^
                                     Crc16OfBytes(frame.data + kCovered, bytes));
  } else {
    crc = Crc16Update(frame, kCovered * 8, *covered, crc);
  }
  return crc == word;
}

}  // namespace zolmp3::stream

#endif
