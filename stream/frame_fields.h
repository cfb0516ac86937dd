// What follows from a header for the stream's walk: the size of Layer III side information. The
// header's own fields and rules (mode, CRC, samples, joint-stereo bound) live with FrameHeader.
#ifndef ZOLMP3INFO_STREAM_FRAME_FIELDS_H
#define ZOLMP3INFO_STREAM_FRAME_FIELDS_H

#include <cstddef>
#include <cstdint>

#include "id3v2/bytes.h"
#include "scan/frame_confirm.h"

namespace zolmp3::stream {

using id3v2::ByteView;
using scan::FrameHeader;
using scan::IsProtected;
using scan::JointStereoBound;
using scan::kCrcBytes;
using scan::kJointStereo;
using scan::kSingleChannel;
using scan::ModeBits;
using scan::ModeExtension;
using scan::SamplesPerFrame;

// Layer III side information: 17 or 32 bytes in MPEG-1, 9 or 17 in MPEG-2 and 2.5.
constexpr std::size_t SideInfoBytes(const FrameHeader& header, bool mono) {
  if (header.version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

}  // namespace zolmp3::stream

#endif
