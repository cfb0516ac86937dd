// A corpus of MPEG audio files made with Debian's encoders (lame, twolame, ffmpeg, sox) and
// by hand, each with what it is and the damage it carries by construction, and the figures
// libmad's full decode gives for it: the ground truth that stream readers are measured against.
#ifndef ZOLMP3INFO_TESTS_SUPPORT_STREAM_CORPUS_H
#define ZOLMP3INFO_TESTS_SUPPORT_STREAM_CORPUS_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {

// What is wrong with a stream, by the way it was made.
enum class ProblemKind {
  kJunkBefore,          // bytes that are no frame between the leading tags and the audio
  kJunkInside,          // bytes inserted between two frames
  kJunkAfter,           // bytes behind the last frame that are no tag
  kLostSync,            // a frame cut short: no header where its length points
  kTruncatedLastFrame,  // the file ends inside its last frame
  kCrcMismatch,         // a frame's CRC-16 disagrees with its bytes
  kLameTagCrcMismatch,  // the LAME tag's CRC disagrees with the bytes of its frame
  kXingCountMismatch,   // the Xing/Info frame count disagrees with the frames
  kVersionChange,       // a frame of another MPEG version than the first
  kLayerChange,         // a frame of another layer than the first
  kSampleRateChange,    // a frame of another sampling frequency than the first
};

// A short lower-case name, e.g. "junk_before"; the one a report or a JSON key uses.
const char* ProblemKindName(ProblemKind kind);
std::optional<ProblemKind> ProblemKindFromName(const std::string& name);

struct StreamProblem {
  ProblemKind kind;
  std::uint64_t offset;  // where the problem is: the first junk byte, the frame's header
  std::string detail;
};

enum class TagKind { kId3v2, kId3v1, kApev2, kLyrics3 };
const char* TagKindName(TagKind kind);

struct TagPlacement {
  TagKind kind;
  std::uint64_t offset;
  std::uint64_t bytes;
};

enum class RateMode { kNone, kCbr, kVbr, kAbr, kFree };
const char* RateModeName(RateMode mode);

struct CorpusEntry {
  std::string name;  // the file's name in the corpus directory
  std::string what;  // how it was made, one line
  std::filesystem::path path;
  std::string maker;              // "lame", "twolame", "ffmpeg", "hand" or "sox" (no audio)
  bool has_audio = true;          // false: no MPEG stream at all (FLAC, random bytes)
  int version = 1;                // of the first frame: 1, 2 or 25 (MPEG 2.5)
  int layer = 3;                  // of the first frame
  std::uint32_t sample_rate = 0;  // of the first frame
  std::uint32_t channels = 0;     // of the first frame
  RateMode rate_mode = RateMode::kNone;
  bool xing_frame = false;  // a Xing or Info frame leads the audio
  bool lame_tag = false;    // that frame carries a LAME tag with delay and padding
  // PCM samples per channel fed to the encoder: the exact gapless length of the stream as it
  // was encoded, before any damage done to it; unknown for cut and joined streams.
  std::optional<std::uint64_t> input_samples;
  // Whole frames in the file, where the construction fixes them (cut and hand-made files).
  std::optional<std::uint64_t> frames;
  std::uint64_t audio_offset = 0;  // first byte of the first frame (or of junk before it)
  std::uint64_t audio_end = 0;     // one past the last byte of the audio and its damage
  std::vector<StreamProblem> problems;
  std::vector<TagPlacement> tags;

  bool clean() const { return problems.empty(); }
  bool HasProblem(ProblemKind kind) const;
};

// The corpus in `dir`: generated there on first use, reused while the files and their
// description from an earlier call with the same generator are there. Several processes may
// ask for the same directory at once; one generates, the others wait for it. Throws
// std::runtime_error when an encoder fails.
class StreamCorpus {
 public:
  explicit StreamCorpus(const std::filesystem::path& dir);
  const std::vector<CorpusEntry>& entries() const { return entries_; }
  // The entry of that name; throws std::out_of_range when there is none.
  const CorpusEntry& at(const std::string& name) const;

 private:
  std::vector<CorpusEntry> entries_;
};

// The build tree's corpus, shared by the test programs: made by the first one that asks for it.
const StreamCorpus& Corpus();

// What libmad's full decode of a file makes of it: every frame decoded and synthesised, as a
// player does; the oracle of a stream's length and of its CRC errors. Leading ID3v2 tags are
// skipped first (as madplay does); a frame whose CRC fails is played (libmad's default), any
// other recoverable error skips the frame.
struct DecodedFigures {
  bool ran = false;               // the file could be read and libmad ran
  std::uint64_t frames = 0;       // frames synthesised
  std::uint64_t samples = 0;      // PCM samples per channel
  double seconds = 0;             // each frame's samples over its own sampling frequency
  std::uint32_t sample_rate = 0;  // of the first frame synthesised
  std::uint32_t channels = 0;     // of the first frame synthesised
  std::uint64_t errors = 0;       // recoverable errors libmad reported
  // Of them, the file offsets of the frames whose CRC failed.
  std::vector<std::uint64_t> crc_errors;
};
DecodedFigures DecodeWithLibmad(const std::filesystem::path& path);
DecodedFigures DecodeWithLibmad(const Bytes& file);

// Writes into the CRC word of the Layer I frame at `offset` the CRC-16 libmad computes
// (mad_bit_crc) over the header's last two bytes and `covered_bits` behind the CRC word.
void SetCrcWithMad(Bytes* file, std::size_t offset, unsigned covered_bits);

// The Xing/Info frame count and the LAME tag's encoder delay and padding (samples), read from
// the frame at `frame_offset`; nothing when that frame has no Xing/Info tag.
struct XingFigures {
  std::optional<std::uint32_t> frames;
  std::uint64_t frames_field_offset = 0;  // in the file
  std::string encoder;                    // the LAME tag's 9 bytes, e.g. "LAME3.100"
  std::optional<std::uint32_t> delay;
  std::optional<std::uint32_t> padding;
};
std::optional<XingFigures> ReadXingFrame(const Bytes& file, std::uint64_t frame_offset);

// PCM samples per channel in one frame of that version and layer.
std::uint32_t SamplesPerFrame(int version, int layer);

}  // namespace zolmp3::test

#endif
