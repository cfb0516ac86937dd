// The walk of a file's MPEG stream from frame header to frame header, and what it finds.
#ifndef ZOLMP3INFO_STREAM_STREAM_WALK_H
#define ZOLMP3INFO_STREAM_STREAM_WALK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Mp3Stream.h"
#include "platform/file_services.h"

namespace zolmp3::stream {

// Everything a load finds; CMp3Stream hands it out.
struct StreamReport {
  bool has_audio = false;
  CMp3Stream::Mode mode = CMp3Stream::Mode::kExact;
  bool frames_counted = false;

  CMp3Stream::MpegVersion version = CMp3Stream::MpegVersion::kUnknown;
  int layer = 0;
  CMp3Stream::ChannelMode channel_mode = CMp3Stream::ChannelMode::kUnknown;
  int channels = 0;
  int sample_rate_hz = 0;
  int samples_per_frame = 0;

  std::uint64_t frame_count = 0;
  int average_bit_rate_bps = 0;
  CMp3Stream::BitRateMode bit_rate_mode = CMp3Stream::BitRateMode::kUnknown;

  CMp3Stream::VbrHeader vbr_header = CMp3Stream::VbrHeader::kNone;
  std::uint64_t vbr_header_frame_count = 0;
  std::uint64_t vbr_header_byte_count = 0;

  bool has_lame_tag = false;
  std::string encoder;
  int encoder_delay_samples = -1;
  int encoder_padding_samples = -1;
  bool lame_tag_crc_ok = false;

  std::uint64_t sample_count = 0;
  double duration_seconds = 0;
  bool gapless = false;

  std::uint64_t audio_offset_bytes = 0;
  std::uint64_t audio_length_bytes = 0;

  std::vector<CMp3Stream::Tag> tags;
  std::vector<CMp3Stream::Problem> problems;
};

// Problems a report lists; the last listed one says how many more there were.
inline constexpr std::size_t kMaxProblems = 256;
// Tags a report lists (a file of nothing but empty ID3v2 tags has millions).
inline constexpr std::size_t kMaxTags = 64;
// How much of the audio fast mode walks before it trusts a count.
inline constexpr std::uint64_t kFastWalkBytes = 32 * 1024;
inline constexpr std::uint64_t kFastWalkFrames = 8;

// Walks the stream of an open file into `report` (which the caller gives default-constructed).
// False when a read fails.
bool WalkStream(const platform::ReadOnlyFile& file, CMp3Stream::Mode mode, StreamReport* report);

}  // namespace zolmp3::stream

#endif
