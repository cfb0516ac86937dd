// The header frame that encoders put ahead of the audio: Xing or Info (LAME, ffmpeg) with the
// LAME tag behind it, or Fraunhofer's VBRI. Pure functions over the frame's bytes, header first.
#ifndef ZOLMP3INFO_STREAM_VBR_HEADER_H
#define ZOLMP3INFO_STREAM_VBR_HEADER_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "frame_fields.h"

namespace zolmp3::stream {

constexpr bool HasText(ByteView bytes, std::size_t offset, const char* text) {
  for (std::size_t i = 0; text[i] != '\0'; ++i) {
    if (offset + i >= bytes.size || bytes[offset + i] != static_cast<std::uint8_t>(text[i])) {
      return false;
    }
  }
  return true;
}

enum class VbrKind { kXing, kInfo, kVbri };

struct VbrFrame {
  VbrKind kind = VbrKind::kXing;
  std::optional<std::uint32_t> frames;  // audio frames behind this one
  std::optional<std::uint32_t> bytes;   // the stream's bytes, this frame included
  std::size_t lame_offset = 0;          // where a LAME tag would start in the frame; 0: none
};

// Xing flags: which fields follow the flags word.
inline constexpr std::uint32_t kXingFrames = 1;
inline constexpr std::uint32_t kXingBytes = 2;
inline constexpr std::uint32_t kXingToc = 4;
inline constexpr std::uint32_t kXingQuality = 8;
inline constexpr std::size_t kXingTocBytes = 100;
// VBRI sits at a fixed place, behind 32 bytes of side information whatever the mode.
inline constexpr std::size_t kVbriOffset = 36;

// Xing and Info sit where the side information would end without a CRC word: LAME puts them
// there in protected streams too. Others put them behind the CRC word of a protected frame.
constexpr std::size_t XingOffset(ByteView frame, const FrameHeader& header) {
  const std::size_t plain =
      scan::kFrameHeaderBytes + SideInfoBytes(header, ModeBits(frame, 0) == kSingleChannel);
  const bool found = HasText(frame, plain, "Xing") || HasText(frame, plain, "Info");
  return found || !IsProtected(frame, 0) ? plain : plain + kCrcBytes;
}

// The Xing/Info/VBRI header of a Layer III frame; nothing when the frame holds none.
constexpr std::optional<VbrFrame> ParseVbrFrame(ByteView frame, const FrameHeader& header) {
  if (header.layer != 3) return std::nullopt;
  const std::size_t xing = XingOffset(frame, header);
  const bool is_xing = HasText(frame, xing, "Xing");
  if (is_xing || HasText(frame, xing, "Info")) {
    if (frame.size < xing + 8) return std::nullopt;
    VbrFrame vbr;
    vbr.kind = is_xing ? VbrKind::kXing : VbrKind::kInfo;
    const std::uint32_t flags = id3v2::ReadBigEndian(frame, xing + 4, 4);
    std::size_t at = xing + 8;
    if ((flags & kXingFrames) != 0) {
      if (frame.size < at + 4) return std::nullopt;
      vbr.frames = id3v2::ReadBigEndian(frame, at, 4);
      at += 4;
    }
    if ((flags & kXingBytes) != 0) {
      if (frame.size < at + 4) return std::nullopt;
      vbr.bytes = id3v2::ReadBigEndian(frame, at, 4);
      at += 4;
    }
    if ((flags & kXingToc) != 0) at += kXingTocBytes;
    if ((flags & kXingQuality) != 0) at += 4;
    vbr.lame_offset = at;
    return vbr;
  }
  if (HasText(frame, kVbriOffset, "VBRI") && frame.size >= kVbriOffset + 18) {
    VbrFrame vbr;
    vbr.kind = VbrKind::kVbri;
    vbr.bytes = id3v2::ReadBigEndian(frame, kVbriOffset + 10, 4);
    vbr.frames = id3v2::ReadBigEndian(frame, kVbriOffset + 14, 4);
    return vbr;
  }
  return std::nullopt;
}

// The LAME tag: 36 bytes behind the Xing/Info fields, led by the encoder's name and version.
inline constexpr std::size_t kLameTagBytes = 36;
inline constexpr std::size_t kEncoderBytes = 9;
inline constexpr std::size_t kLameCrcOffset = 34;  // in the tag: the CRC of the frame before it

// Encoders that write the LAME tag's layout.
constexpr bool IsLameEncoder(ByteView frame, std::size_t at) {
  for (const char* name : {"LAME", "L3.99", "Lavf", "Lavc"}) {
    if (HasText(frame, at, name)) return true;
  }
  return false;
}

// VBR method codes of the LAME tag.
enum class LameMethod { kUnknown, kConstant, kAverage, kVariable };
constexpr LameMethod LameMethodOf(int code) {
  switch (code) {
    case 1:
    case 8:
      return LameMethod::kConstant;
    case 2:
    case 9:
      return LameMethod::kAverage;
    case 3:
    case 4:
    case 5:
    case 6:
      return LameMethod::kVariable;
    default:
      return LameMethod::kUnknown;
  }
}

// CRC-16 with the reflected polynomial 0xA001 and start value 0 (LAME's tag CRC), a bit at a
// time: the definition.
constexpr std::uint16_t Crc16ReflectedBits(ByteView bytes, std::uint16_t crc = 0) {
  for (std::size_t i = 0; i < bytes.size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ bytes[i]);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

// Eight bytes at a time (slice-by-8), as the tag's 190 bytes are a good part of what fast mode
// works out: kCrc16ReflectedTables[k][v] is the CRC of byte value v followed by k zero bytes,
// so that the eight bytes' shares are looked up apart and none waits on another.
using Crc16ReflectedTables = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr Crc16ReflectedTables MakeCrc16ReflectedTables() {
  Crc16ReflectedTables tables{};
  for (unsigned value = 0; value < 256; ++value) {
    const std::uint8_t byte[1] = {static_cast<std::uint8_t>(value)};
    tables[0][value] = Crc16ReflectedBits(ByteView{byte, 1});
  }
  for (std::size_t k = 1; k < tables.size(); ++k) {
    for (unsigned value = 0; value < 256; ++value) {
      const std::uint16_t before = tables[k - 1][value];
      tables[k][value] = static_cast<std::uint16_t>((before >> 8) ^ tables[0][before & 0xFF]);
    }
  }
  return tables;
}
inline constexpr Crc16ReflectedTables kCrc16ReflectedTables = MakeCrc16ReflectedTables();

constexpr std::uint16_t Crc16Reflected(ByteView bytes, std::uint16_t crc = 0) {
  const auto& t = kCrc16ReflectedTables;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size; i += 8) {
    const std::uint8_t* b = bytes.data + i;
    crc = static_cast<std::uint16_t>(t[7][(crc ^ b[0]) & 0xFF] ^ t[6][((crc >> 8) ^ b[1]) & 0xFF] ^
                                     t[5][b[2]] ^ t[4][b[3]] ^ t[3][b[4]] ^ t[2][b[5]] ^
                                     t[1][b[6]] ^ t[0][b[7]]);
  }
  for (; i < bytes.size; ++i)
    crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

struct LameTag {
  std::string encoder;  // the name and version, printable ASCII, trailing spaces dropped
  LameMethod method = LameMethod::kUnknown;
  int delay_samples = 0;    // 12 bits
  int padding_samples = 0;  // 12 bits
  bool crc_ok = false;      // the CRC of the frame's bytes ahead of the CRC field matches
};

// The LAME tag of a Xing/Info frame; nothing when it has none.
inline std::optional<LameTag> ParseLameTag(ByteView frame, const VbrFrame& vbr) {
  const std::size_t at = vbr.lame_offset;
  if (vbr.kind == VbrKind::kVbri || at == 0 || frame.size < at + kLameTagBytes ||
      !IsLameEncoder(frame, at)) {
    return std::nullopt;
  }
  LameTag tag;
  for (std::size_t i = 0; i < kEncoderBytes; ++i) {
    const std::uint8_t c = frame[at + i];
    if (c < 0x20 || c > 0x7E) break;
    tag.encoder.push_back(static_cast<char>(c));
  }
  while (!tag.encoder.empty() && tag.encoder.back() == ' ') tag.encoder.pop_back();
  tag.method = LameMethodOf(frame[at + 9] & 0x0F);
  const std::uint32_t gap = id3v2::ReadBigEndian(frame, at + 21, 3);
  tag.delay_samples = static_cast<int>(gap >> 12);
  tag.padding_samples = static_cast<int>(gap & 0xFFF);
  tag.crc_ok = Crc16Reflected(frame.Sub(0, at + kLameCrcOffset)) ==
               id3v2::ReadBigEndian(frame, at + kLameCrcOffset, 2);
  return tag;
}

}  // namespace zolmp3::stream

#endif
