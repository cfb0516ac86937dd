// The header fields that the scan's FrameHeader leaves out, and what follows from a header:
// samples per frame, the size of Layer III side information.
#ifndef ZOLMP3INFO_STREAM_FRAME_FIELDS_H
#define ZOLMP3INFO_STREAM_FRAME_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "id3v2/bytes.h"
#include "scan/frame_confirm.h"

namespace zolmp3::stream {

using id3v2::ByteView;
using scan::FrameHeader;

// The header at `offset` (valid, four bytes present) is followed by a CRC-16 word.
constexpr bool IsProtected(ByteView bytes, std::size_t offset) {
  return (bytes[offset + 1] & 1) == 0;
}
// The header's channel mode code: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
constexpr int ModeBits(ByteView bytes, std::size_t offset) {
  return bytes[offset + 3] >> 6;
}
constexpr int ModeExtension(ByteView bytes, std::size_t offset) {
  return (bytes[offset + 3] >> 4) & 3;
}
inline constexpr int kSingleChannel = 3;
inline constexpr int kJointStereo = 1;

inline constexpr std::size_t kCrcBytes = 2;

constexpr std::size_t SamplesPerFrame(const FrameHeader& header) {
  if (header.layer == 1) return 384;
  return header.layer == 3 && header.version != 1 ? 576 : 1152;
}

// Layer III side information: 17 or 32 bytes in MPEG-1, 9 or 17 in MPEG-2 and 2.5.
constexpr std::size_t SideInfoBytes(const FrameHeader& header, bool mono) {
  if (header.version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

// The first subband that joint stereo codes for both channels at once (32: none).
constexpr std::size_t JointStereoBound(ByteView bytes, std::size_t offset) {
  return ModeBits(bytes, offset) == kJointStereo
             ? 4 * (static_cast<std::size_t>(ModeExtension(bytes, offset)) + 1)
             : 32;
}

}  // namespace zolmp3::stream

#endif
