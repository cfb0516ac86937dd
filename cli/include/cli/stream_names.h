// The names the tool's output gives CMp3Stream's enumerations ("2.5", "joint stereo", "vbr",
// "Xing", "id3v2"): one table for the tool and for other hosts of its output (the Python module).
// Each is "" for an unknown value.
#ifndef ZOLMP3INFO_CLI_STREAM_NAMES_H
#define ZOLMP3INFO_CLI_STREAM_NAMES_H

#include "Mp3Stream.h"

namespace zolmp3::cli {

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// MpegVersion gains one. A value cast in from outside the enumeration reaches the return after the
// switch as well.
constexpr const char* StreamVersionName(CMp3Stream::MpegVersion version) {
  switch (version) {
    case CMp3Stream::MpegVersion::kMpeg1:
      return "1";
    case CMp3Stream::MpegVersion::kMpeg2:
      return "2";
    case CMp3Stream::MpegVersion::kMpeg25:
      return "2.5";
    case CMp3Stream::MpegVersion::kUnknown:
      break;
  }
  return "";
}

// The words are output that scripts may compare, so changing one changes what readers of the JSON
// and CSV see.
constexpr const char* StreamChannelModeName(CMp3Stream::ChannelMode mode) {
  switch (mode) {
    case CMp3Stream::ChannelMode::kStereo:
      return "stereo";
    case CMp3Stream::ChannelMode::kJointStereo:
      return "joint stereo";
    case CMp3Stream::ChannelMode::kDualChannel:
      return "dual channel";
    case CMp3Stream::ChannelMode::kSingleChannel:
      return "single channel";
    case CMp3Stream::ChannelMode::kUnknown:
      break;
  }
  return "";
}

constexpr const char* BitRateModeName(CMp3Stream::BitRateMode mode) {
  switch (mode) {
    case CMp3Stream::BitRateMode::kConstant:
      return "cbr";
    case CMp3Stream::BitRateMode::kVariable:
      return "vbr";
    case CMp3Stream::BitRateMode::kAverage:
      return "abr";
    case CMp3Stream::BitRateMode::kFree:
      return "free";
    // Leaves the switch for the shared empty string, which FormatStreamText prints as "unknown".
    case CMp3Stream::BitRateMode::kUnknown:
      break;
  }
  return "";
}

constexpr const char* VbrHeaderName(CMp3Stream::VbrHeader header) {
  switch (header) {
    case CMp3Stream::VbrHeader::kXing:
      return "Xing";
    case CMp3Stream::VbrHeader::kInfo:
      return "Info";
    case CMp3Stream::VbrHeader::kVbri:
      return "VBRI";
    // A stream without such a header gives the empty string, which FormatStreamText prints as
    // "none".
    case CMp3Stream::VbrHeader::kNone:
      break;
  }
  return "";
}

// TagsText in output.cpp compares a tag's kind with the text "id3v2" before it appends the
// version, so the spelling has to stay the same in both places.
constexpr const char* TagKindName(CMp3Stream::TagKind kind) {
  switch (kind) {
    case CMp3Stream::TagKind::kId3v2:
      return "id3v2";
    case CMp3Stream::TagKind::kId3v1:
      return "id3v1";
    case CMp3Stream::TagKind::kApe:
      return "ape";
    case CMp3Stream::TagKind::kLyrics3:
      return "lyrics3";
  }
  return "";
}

}  // namespace zolmp3::cli

#endif
