// The plain per-file result that the engines produce and the output formats print.
#ifndef ZOLMP3INFO_CLI_RECORD_H
#define ZOLMP3INFO_CLI_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zolmp3::cli {

// kAuto picks per file: kStream's figures with the tag's frames for MPEG audio, else kTag.
enum class Engine { kAuto, kMp3, kTag, kStream };

// Why a file has no result; each has one plain reason for people.
enum class Failure { kNone, kMissing, kNotReadable, kNotAudio, kNotWritten, kBadName };

constexpr const char* FailureReason(Failure failure) {
  switch (failure) {
    case Failure::kNone:
      return "";
    case Failure::kMissing:
      return "missing";
    case Failure::kNotReadable:
      return "not readable";
    case Failure::kNotAudio:
      return "not audio";
    case Failure::kNotWritten:
      return "could not be written";
    case Failure::kBadName:
      return "name holds a NUL byte";
  }
  return "";
}

// One tag value. `number` is set for the tag engine's year and track, which the tag library
// keeps as numbers; everything else is text.
struct Field {
  std::string name;         // "title", ..., or a frame id such as "TCOM" for other frames
  std::string description;  // TXXX and extra COMM frames carry one; else empty
  std::string text;         // UTF-8
  std::optional<std::uint32_t> number;
};

// One picture of the file's tags.
struct PictureSummary {
  int type = 0;  // the ID3v2 picture type, 0..20
  std::string mime_type;
  std::string description;  // UTF-8
  std::uint64_t size = 0;   // bytes
  std::uint32_t width = 0;  // width and height: 0 where the image does not say
  std::uint32_t height = 0;
  std::string extracted_to;  // --extract-pictures: the file written
};

struct StreamTag {
  std::string kind;  // "id3v2", "id3v1", "ape", "lyrics3"
  int version = 0;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

struct StreamProblem {
  std::string kind;  // CMp3Stream::ProblemName
  std::uint64_t offset = 0;
  std::string detail;
};

// CMp3Stream's measured figures beyond those the record holds for every engine (version, layer,
// channel mode, channels, sampling frequency, average bit rate). Text is empty and delay and
// padding -1 where unknown.
struct StreamFigures {
  bool fast = false;           // loaded in fast mode
  bool frames_counted = true;  // false: a trusted VBR header count (fast mode)
  std::uint64_t frames = 0;
  std::string bit_rate_mode;  // "cbr", "vbr", "abr", "free"
  std::string vbr_header;     // "Xing", "Info", "VBRI"
  std::string encoder;
  int encoder_delay = -1;  // samples
  int encoder_padding = -1;
  bool has_lame_tag = false;
  bool lame_tag_crc_ok = false;
  std::uint64_t samples = 0;
  bool gapless = false;
  std::uint64_t duration_ms = 0;  // duration in milliseconds, rounded
  std::uint64_t audio_offset = 0;
  std::uint64_t audio_length = 0;
  std::vector<StreamTag> tags;
  std::vector<StreamProblem> problems;
};

struct Record {
  std::string path;              // bytes as given or as found by the walk
  Engine engine = Engine::kMp3;  // who filled it (kAuto in a failed record only)
  Failure failure = Failure::kNone;
  std::string detail;  // optional addition to the reason, e.g. "not a regular file"

  std::uint32_t bit_rate = 0;     // bits per second (engine stream: the average)
  std::uint32_t sample_rate = 0;  // hertz
  std::uint32_t play_time = 0;    // whole seconds (engines mp3 and tag)
  // The measured playing time, every engine: CMp3Stream's for MPEG audio; unset when unknown.
  std::optional<std::uint64_t> duration_ms;

  // Engine mp3; but for `source`, engine stream too.
  std::string source;        // "id3lib" or "scan": who read the figures
  std::string mpeg_version;  // "1", "2", "2.5"; empty when not known (the scan does not say)
  int layer = 0;             // 1, 2, 3; 0 when not known
  std::string channel_mode;  // "stereo", "joint stereo", "dual channel", "single channel"

  // Engines tag and stream.
  std::uint32_t channels = 0;
  // Engines mp3 and tag: the playing time is not measured but the file's size over the first
  // header's byte rate.
  bool play_time_estimated = false;

  // Engine stream.
  StreamFigures stream;
  bool with_tag = false;  // the default engine: the tag's frames follow the figures

  // The seven fields, all present, in the order title, artist, album, year, track, genre,
  // comment.
  std::vector<Field> fields;
  // Engine mp3 (and stream as the default engine): the tag's other text frames, in tag order.
  std::vector<Field> other_frames;
  // Engines mp3 and tag, and the default engine where it shows the tag: the tags' pictures.
  std::vector<PictureSummary> pictures;

  bool ok() const { return failure == Failure::kNone; }
};

// A record that only says why `path` failed.
inline Record FailedRecord(std::string path, Engine engine, Failure failure,
                           std::string detail = {}) {
  Record record;
  record.path = std::move(path);
  record.engine = engine;
  record.failure = failure;
  record.detail = std::move(detail);
  return record;
}

}  // namespace zolmp3::cli

#endif
