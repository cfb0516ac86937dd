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

// CRC-16 with the reflected polynomial 0xA001 and start value 0 (LAME's tag CRC), a byte at a
// time: kCrc16ReflectedTable holds the CRC of each byte value.
constexpr std::array<std::uint16_t, 256> MakeCrc16ReflectedTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    auto crc = static_cast<std::uint16_t>(value);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001)
                           : static_cast<std::uint16_t>(crc >> 1);
    }
    table[value] = crc;
  }
  return table;
}
inline constexpr std::array<std::uint16_t, 256> kCrc16ReflectedTable = MakeCrc16ReflectedTable();

constexpr std::uint16_t Crc16Reflected(ByteView bytes, std::uint16_t crc = 0) {
  for (std::size_t i = 0; i < bytes.size; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrc16ReflectedTable[(crc ^ bytes[i]) & 0xFF]);
  }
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
