/*
 * Loads one MP3 file and serves what the stream walk found out about it. LoadMp3 opens the file,
 * hands it to WalkStream and stores the finished StreamReport in d; the getters read single fields
 * of that report and compute nothing. A load therefore has to come before the getters say anything
 * about a file, and each load replaces the results of the one before.
 */
#include "Mp3Stream.h"

#include "platform/file_services.h"
#include "stream_walk.h"

class CMp3Stream::Private {
 public:
  zolmp3::stream::StreamReport report;
};

CMp3Stream::CMp3Stream() : d(std::make_unique<Private>()) {}
// Defined here because unique_ptr needs the complete Private to delete it.
CMp3Stream::~CMp3Stream() = default;
// A deep copy: both objects own their own report, so loading into one leaves the other as it was.
CMp3Stream::CMp3Stream(const CMp3Stream& other) : d(std::make_unique<Private>(*other.d)) {}
CMp3Stream& CMp3Stream::operator=(const CMp3Stream& other) {
  if (this != &other) *d = *other.d;
  return *this;
}

int CMp3Stream::LoadMp3(std::wstring path) {
  return LoadMp3(std::move(path), Mode::kExact);
}

int CMp3Stream::LoadMp3(std::wstring path, Mode mode) {
  // Cleared first, so that a failed load leaves an empty report instead of the last file's values.
  d->report = zolmp3::stream::StreamReport{};
  const zolmp3::platform::ReadOnlyFile file = zolmp3::platform::ReadOnlyFile::Open(path);
  if (!file.is_open()) return 0;
  // The walk fills a local report, as it may fail on a read error halfway; d gets it only when
  // complete.
  zolmp3::stream::StreamReport report;
  if (!zolmp3::stream::WalkStream(file, mode, &report)) return 0;
  d->report = std::move(report);
  // A file without audio gives 1 too: has_audio() is then false and problems() holds kNoAudio.
  return 1;
}

bool CMp3Stream::has_audio() const {
  return d->report.has_audio;
}
CMp3Stream::Mode CMp3Stream::mode() const {
  return d->report.mode;
}
bool CMp3Stream::frames_counted() const {
  return d->report.frames_counted;
}
CMp3Stream::MpegVersion CMp3Stream::mpeg_version() const {
  return d->report.version;
}
int CMp3Stream::layer() const {
  return d->report.layer;
}
CMp3Stream::ChannelMode CMp3Stream::channel_mode() const {
  return d->report.channel_mode;
}
int CMp3Stream::channels() const {
  return d->report.channels;
}
int CMp3Stream::sample_rate_hz() const {
  return d->report.sample_rate_hz;
}
int CMp3Stream::samples_per_frame() const {
  return d->report.samples_per_frame;
}
// Leaves out the VBR header frame and frames whose bit reservoir is missing.
std::uint64_t CMp3Stream::frame_count() const {
  return d->report.frame_count;
}
int CMp3Stream::average_bit_rate_bps() const {
  return d->report.average_bit_rate_bps;
}
CMp3Stream::BitRateMode CMp3Stream::bit_rate_mode() const {
  return d->report.bit_rate_mode;
}
CMp3Stream::VbrHeader CMp3Stream::vbr_header() const {
  return d->report.vbr_header;
}
// 0 also when the header is there but gives no count.
std::uint64_t CMp3Stream::vbr_header_frame_count() const {
  return d->report.vbr_header_frame_count;
}
std::uint64_t CMp3Stream::vbr_header_byte_count() const {
  return d->report.vbr_header_byte_count;
}
bool CMp3Stream::has_lame_tag() const {
  return d->report.has_lame_tag;
}
const std::string& CMp3Stream::encoder() const {
  return d->report.encoder;
}
int CMp3Stream::encoder_delay_samples() const {
  return d->report.encoder_delay_samples;
}
int CMp3Stream::encoder_padding_samples() const {
  return d->report.encoder_padding_samples;
}
bool CMp3Stream::lame_tag_crc_ok() const {
  return d->report.lame_tag_crc_ok;
}
// With a LAME tag, delay and padding are taken off: 100 frames of 1152 samples, delay 576 and
// padding 1000 give 115200 - 1576 = 113624.
std::uint64_t CMp3Stream::sample_count() const {
  return d->report.sample_count;
}
double CMp3Stream::duration_seconds() const {
  return d->report.duration_seconds;
}
bool CMp3Stream::gapless() const {
  return d->report.gapless;
}
std::uint64_t CMp3Stream::audio_offset_bytes() const {
  return d->report.audio_offset_bytes;
}
std::uint64_t CMp3Stream::audio_length_bytes() const {
  return d->report.audio_length_bytes;
}
const std::vector<CMp3Stream::Tag>& CMp3Stream::tags() const {
  return d->report.tags;
}
// In file order; when the list was full, the last one's detail says how many were left out.
const std::vector<CMp3Stream::Problem>& CMp3Stream::problems() const {
  return d->report.problems;
}

const char* CMp3Stream::ProblemName(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kNoAudio:
      return "no_audio";
    case ProblemKind::kJunkBefore:
      return "junk_before";
    case ProblemKind::kJunkInside:
      return "junk_inside";
    case ProblemKind::kJunkAfter:
      return "junk_after";
    case ProblemKind::kLostSync:
      return "lost_sync";
    case ProblemKind::kTruncatedFrame:
      return "truncated_frame";
    case ProblemKind::kFrameCrcMismatch:
      return "frame_crc_mismatch";
    case ProblemKind::kLameTagCrcMismatch:
      return "lame_tag_crc_mismatch";
    case ProblemKind::kFrameCountMismatch:
      return "frame_count_mismatch";
    case ProblemKind::kVersionChange:
      return "version_change";
    case ProblemKind::kLayerChange:
      return "layer_change";
    case ProblemKind::kSampleRateChange:
      return "sample_rate_change";
  }
  // Reached only by a value outside the cases above.
  return "unknown";
}
