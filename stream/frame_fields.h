// The frame-header rules the stream's walk uses (mode, CRC, samples, joint-stereo bound, side
// information), which live with FrameHeader.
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
using scan::MainDataBegin;
using scan::MainDataBytes;
using scan::MaxMainDataBegin;
using scan::ModeBits;
using scan::ModeExtension;
using scan::SamplesPerFrame;
using scan::SideInfoBytes;

}  // namespace zolmp3::stream

#endif
