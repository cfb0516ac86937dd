// The plain per-file result that the engines produce and the output formats print.
#ifndef ZOLMP3INFO_CLI_RECORD_H
#define ZOLMP3INFO_CLI_RECORD_H

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zolmp3::cli {

enum class Engine { kMp3, kTag };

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
      return "name is not valid UTF-8";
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

struct Record {
  std::string path;  // bytes as given or as found by the walk
  Engine engine = Engine::kMp3;
  Failure failure = Failure::kNone;
  std::string detail;  // optional addition to the reason, e.g. "not a regular file"

  std::uint32_t bit_rate = 0;     // bits per second
  std::uint32_t sample_rate = 0;  // hertz
  std::uint32_t play_time = 0;    // whole seconds

  // Engine mp3.
  std::string source;        // "id3lib" or "scan": who read the figures
  std::string mpeg_version;  // "1", "2", "2.5"; empty when not known (the scan does not say)
  int layer = 0;             // 1, 2, 3; 0 when not known
  std::string channel_mode;  // "stereo", "joint stereo", "dual channel", "single channel"

  // Engine tag.
  std::uint32_t channels = 0;

  // The seven fields, all present, in the order title, artist, album, year, track, genre,
  // comment.
  std::vector<Field> fields;
  // Engine mp3: the tag's other text frames, in tag order.
  std::vector<Field> other_frames;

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
