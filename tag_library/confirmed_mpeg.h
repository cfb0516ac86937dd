// MPEG audio that TagLib 1.13 does not see, found by the frame-header confirmation of the scan.
//
// TagLib takes a frame header only when a second header of the same stream follows at the
// length TagLib computes, and never one whose second byte is 0xFF. So it finds no frame in a
// Layer I stream without CRC (every header's second byte is 0xFF), in a free-format stream (no
// length of its own) or in a file of one frame; it then has no audio figures, and its search for
// an ID3v2 tag, which stops at the first frame it takes, runs through the whole file. The scan's
// confirmation (scan/header_confirm.h) takes such headers; what it finds gives the figures.
#ifndef ZOLMP3INFO_TAG_LIBRARY_CONFIRMED_MPEG_H
#define ZOLMP3INFO_TAG_LIBRARY_CONFIRMED_MPEG_H

#include <taglib/tiostream.h>

#include <cstdint>
#include <optional>

namespace zolmp3::tag_library {

// The first confirmed frame header of a stream.
struct ConfirmedMpeg {
  std::uint64_t offset = 0;    // of the header in the stream
  std::uint32_t bit_rate = 0;  // bits per second; free format: libmad's rate from the frame length
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  // Whether "ID3" starts anywhere in front of the header (a leading ID3v2 tag, or one behind
  // junk): TagLib's search for a tag stops there, before the audio.
  bool id3_in_front = false;
};

// The first header behind the stream's leading ID3v2 tags, within scan::kFirstFrameSearchBytes,
// that the confirmation accepts (the next header of the stream at the frame's length, or the
// frame ending the audio) and, in Layer I, whose side information is valid (machine code is full
// of Layer I headers at fixed strides; their side information almost never is). Nothing when
// there is none or a read fails.
std::optional<ConfirmedMpeg> FindConfirmedMpeg(TagLib::IOStream* stream);

// Milliseconds of `audio_bytes` at the header's bit rate (rounded down): TagLib's playing time of
// a stream without a VBR header.
std::uint64_t PlayMilliseconds(const ConfirmedMpeg& mpeg, std::uint64_t audio_bytes);
// The same in whole seconds, the milliseconds cut (at most 2^32 - 1).
std::uint32_t PlaySeconds(const ConfirmedMpeg& mpeg, std::uint64_t audio_bytes);

}  // namespace zolmp3::tag_library

#endif
