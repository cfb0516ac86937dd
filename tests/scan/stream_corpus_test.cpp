// The stream corpus against readers known to be right on it: its construction truth, libmad's
// full decode, the LAME tags, ffprobe and mutagen.
#include "stream_corpus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "fixtures.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// The pointers refer to entries inside the corpus, so they are good only while those entries stay
// where they are.
std::vector<const CorpusEntry*> WithAudio() {
  std::vector<const CorpusEntry*> entries;
  for (const CorpusEntry& entry : Corpus().entries()) {
    if (entry.has_audio) entries.push_back(&entry);
  }
  return entries;
}

// A sync is eleven set bits: a byte of 0xFF and the top three bits of the next. FF FB passes,
// since FB & E0 is E0; FF 5B does not. An offset at the last byte or beyond gives false, which
// keeps both reads in range. The rest of the header is not looked at, so random bytes can pass by
// chance.
bool IsSync(const Bytes& bytes, std::uint64_t offset) {
  return offset + 1 < bytes.size() && bytes[offset] == 0xFF && (bytes[offset + 1] & 0xE0) == 0xE0;
}

TEST(StreamCorpus, EveryEntryIsWhereItsTruthSays) {
  std::map<std::string, int> names;
  for (const CorpusEntry& entry : Corpus().entries()) {
    SCOPED_TRACE(entry.name);
    // The map starts a new name at 0, so the first use gives 1 and a repeat gives 2 and fails.
    EXPECT_EQ(++names[entry.name], 1) << "two entries named " << entry.name;
    ASSERT_TRUE(fs::exists(entry.path));
    const Bytes bytes = ReadFile(entry.path);
    for (const TagPlacement& tag : entry.tags) {
      EXPECT_LE(tag.offset + tag.bytes, bytes.size()) << TagKindName(tag.kind);
    }
    if (!entry.has_audio) continue;
    // The audio is a half-open range: audio_end is one past its last byte and may equal the file's
    // size.
    EXPECT_LT(entry.audio_offset, entry.audio_end);
    EXPECT_LE(entry.audio_end, bytes.size());
    const bool junk_first = entry.HasProblem(ProblemKind::kJunkBefore);
    if (!junk_first) {
      EXPECT_TRUE(IsSync(bytes, entry.audio_offset)) << "no frame at audio_offset";
    }
    for (const StreamProblem& problem : entry.problems) {
      SCOPED_TRACE(ProblemKindName(problem.kind));
      EXPECT_LE(problem.offset, bytes.size());
      switch (problem.kind) {
        case ProblemKind::kJunkBefore:  // may start with a false sync
          break;
        case ProblemKind::kJunkInside:
        case ProblemKind::kJunkAfter:
          // Junk that began with a sync could be taken for a frame, and its offset would no longer
          // be where a reader first misses one.
          EXPECT_FALSE(IsSync(bytes, problem.offset)) << "a frame header where junk should be";
          break;
        case ProblemKind::kCrcMismatch:
          // This has to be fatal: the next line reads the byte behind the offset, which exists
          // only if IsSync held.
          ASSERT_TRUE(IsSync(bytes, problem.offset));
          // The lowest bit of the second header byte is 0 when a CRC word follows the header: FA
          // is protected, FB is not.
          EXPECT_EQ(bytes[problem.offset + 1] & 1, 0) << "frame not CRC-protected";
          break;
        default:
          // The remaining kinds, such as lost sync, a cut last frame or a change of sample rate,
          // are placed at the header of the frame concerned.
          EXPECT_TRUE(IsSync(bytes, problem.offset)) << "no frame header at " << problem.offset;
      }
    }
  }
}

TEST(StreamCorpus, LibmadDecodesTheAudioAndNothingElse) {
  for (const CorpusEntry& entry : Corpus().entries()) {
    SCOPED_TRACE(entry.name);
    const DecodedFigures decoded = DecodeWithLibmad(entry.path);
    ASSERT_TRUE(decoded.ran);
    if (!entry.has_audio) {
      EXPECT_EQ(decoded.frames, 0u) << entry.name << ": libmad found frames in no audio";
      continue;
    }
    EXPECT_GT(decoded.frames, 0u) << entry.name;
    EXPECT_EQ(decoded.sample_rate, entry.sample_rate) << entry.name << ": sample rate";
    EXPECT_EQ(decoded.channels, entry.channels) << entry.name << ": channels";
    // An entry made with a CRC mismatch must have exactly one bad frame; a second one would fail
    // here.
    if (entry.HasProblem(ProblemKind::kCrcMismatch)) {
      EXPECT_EQ(decoded.crc_errors.size(), 1u) << entry.name << ": CRC errors";
    } else {
      EXPECT_EQ(decoded.crc_errors.size(), 0u) << entry.name << ": CRC errors";
    }
    // Damage can make libmad drop frames or report errors, so the exact count is asked only of
    // clean entries whose count is known.
    if (entry.clean() && entry.frames) {
      EXPECT_EQ(decoded.frames, *entry.frames) << entry.name << ": frames";
      EXPECT_EQ(decoded.errors, 0u) << entry.name << ": libmad errors";
    }
  }
}

// A CBR lame stream holds the input, lame's 576-sample delay and its padding (up to a frame
// and the 529 samples of decoder delay), and the Info frame when there is one.
TEST(StreamCorpus, LibmadLengthOfCbrLameFilesIsTheInputsPlusDelayAndPadding) {
  for (const CorpusEntry* entry : WithAudio()) {
    if (entry->maker != "lame" || entry->rate_mode != RateMode::kCbr || !entry->input_samples ||
        !entry->clean())
      continue;
    SCOPED_TRACE(entry->name);
    const DecodedFigures decoded = DecodeWithLibmad(entry->path);
    const std::uint64_t frame = SamplesPerFrame(entry->version, entry->layer);
    // For 44100 input samples in MPEG-1 Layer III, with 1152 samples a frame, the lower bound is
    // 44100 + 576 = 44676, or 45828 with an Info frame. The upper bound adds 529 + 1152, which
    // gives 47509 in the second case.
    const std::uint64_t lowest = *entry->input_samples + 576 + (entry->xing_frame ? frame : 0);
    EXPECT_GE(decoded.samples, lowest) << entry->name << ": decoded samples";
    EXPECT_LE(decoded.samples, lowest + 529 + frame) << entry->name << ": decoded samples";
    const double input_seconds =
        static_cast<double>(*entry->input_samples) / static_cast<double>(entry->sample_rate);
    // The two frames in the tolerance are the Info frame and the padding's. At 1152 samples a
    // frame and 44100 Hz it is 3409 samples, about 0.077 seconds.
    EXPECT_NEAR(decoded.seconds, input_seconds,
                static_cast<double>(576 + 529 + 2 * frame) / entry->sample_rate)
        << entry->name << ": decoded duration";
  }
}

// The LAME tag's delay and padding: frames x samples - delay - padding is the input's length,
// and libmad plays every frame the tag counts, and the Info frame as silence.
TEST(StreamCorpus, LameTagGivesTheExactInputLength) {
  int checked = 0;
  for (const CorpusEntry* entry : WithAudio()) {
    if (!entry->lame_tag) continue;
    SCOPED_TRACE(entry->name);
    const auto xing = ReadXingFrame(ReadFile(entry->path), entry->audio_offset);
    // The optionals are dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(xing && xing->frames && xing->delay && xing->padding)
        << entry->name << ": no LAME tag at " << entry->audio_offset;
    // The tag must be present even in these entries, but a count that disagrees with the frames
    // cannot give the input's length.
    if (entry->HasProblem(ProblemKind::kXingCountMismatch)) continue;
    const std::uint64_t frame = SamplesPerFrame(entry->version, entry->layer);
    ASSERT_TRUE(entry->input_samples);
    // With 88 frames of 1152 samples, a delay of 576 and a padding of 799, this is 101376 - 576 -
    // 799 = 100001 samples.
    EXPECT_EQ(*xing->frames * frame - *xing->delay - *xing->padding, *entry->input_samples)
        << entry->name << ": gapless length from " << xing->encoder << " delay " << *xing->delay
        << " padding " << *xing->padding;
    const DecodedFigures decoded = DecodeWithLibmad(entry->path);
    // The tag's count leaves out the Info frame itself, hence the one more: 88 counted frames
    // decode to 89 x 1152 = 102528 samples.
    EXPECT_EQ(decoded.samples, (*xing->frames + 1) * frame) << entry->name << ": decoded samples";
    ++checked;
  }
  // Without this the test would pass if no entry had a LAME tag to check.
  EXPECT_GT(checked, 10);
}

// ffmpeg and mutagen read no free-format stream, nor a stream of a single frame: their figures
// for those are not known to be right.
std::vector<const CorpusEntry*> ReadByPeers() {
  std::vector<const CorpusEntry*> entries;
  for (const CorpusEntry* entry : WithAudio()) {
    // An entry with no known frame count is kept, because an empty optional compares unequal to 1.
    if (entry->rate_mode != RateMode::kFree && entry->frames != 1u) entries.push_back(entry);
  }
  return entries;
}

// ffprobe on each file, four at a time (most of its time is its own start).
std::vector<CommandResult> Ffprobe(const std::vector<const CorpusEntry*>& entries) {
  // The results get their full size before any thread starts. Each thread then writes only to
  // slots it has claimed, so no lock is needed and results[k] belongs to entries[k] whatever order
  // the probes finish in.
  std::vector<CommandResult> results(entries.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // The atomic increment hands each index to one thread. A thread stops at its first index
      // past the end, so with 6 entries and 4 threads the counter finishes at 10.
      for (std::size_t k; (k = next++) < entries.size();) {
        results[k] = RunCommand(
            "ffprobe -v quiet -select_streams a:0 -show_entries stream=sample_rate,channels -of "
            "default=noprint_wrappers=1 " +
            ShellQuoted(entries[k]->path.string()));
      }
    });
  }
  // The threads hold references to this function's locals, so they must all end before it returns.
  for (std::thread& thread : threads) thread.join();
  return results;
}

TEST(StreamCorpus, FfprobeSampleRateAndChannels) {
  const std::vector<const CorpusEntry*> entries = ReadByPeers();
  const std::vector<CommandResult> results = Ffprobe(entries);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const CorpusEntry* entry = entries[k];
    const CommandResult& result = results[k];
    ASSERT_TRUE(result.succeeded) << entry->name << ": ffprobe failed";
    std::map<std::string, std::string> values;
    for (const std::string& line : Lines(result.output)) {
      const auto equals = line.find('=');
      // The line sample_rate=44100 is split at its first equals sign into key and value.
      if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A key ffprobe did not print reads as an empty string, so it fails the comparison instead of
    // throwing.
    EXPECT_EQ(values["sample_rate"], std::to_string(entry->sample_rate))
        << entry->name << ": ffprobe sample rate";
    EXPECT_EQ(values["channels"], std::to_string(entry->channels))
        << entry->name << ": ffprobe channels";
  }
}

TEST(StreamCorpus, MutagenSampleRate) {
  // The script prints one line for each path, even when mutagen throws, so line i stays with entry
  // i and an unreadable file fails only its own comparison. It uses double quotes inside because
  // the shell argument is in single quotes.
  std::string command =
      "/usr/bin/python3 -c 'import sys, mutagen.mp3\n"
      "for path in sys.argv[1:]:\n"
      "    try: print(mutagen.mp3.MP3(path).info.sample_rate)\n"
      "    except Exception as error: print(\"error\", type(error).__name__)'";
  const std::vector<const CorpusEntry*> entries = ReadByPeers();
  for (const CorpusEntry* entry : entries) command += " " + ShellQuoted(entry->path.string());
  const CommandResult result = RunCommand(command);
  ASSERT_TRUE(result.succeeded) << "mutagen did not run";
  const std::vector<std::string> lines = Lines(result.output);
  // The loop indexes both lists together, so unequal lengths must stop the test first.
  ASSERT_EQ(lines.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(lines[i], std::to_string(entries[i]->sample_rate))
        << entries[i]->name << ": mutagen sample rate";
  }
}

}  // namespace
}  // namespace zolmp3::test
