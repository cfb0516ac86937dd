// CMp3Stream over a file holding the input, in both modes: every load ends, and its figures
// are consistent with each other and with the file.
#include <cmath>
#include <string>

#include "Mp3Stream.h"
#include "fuzz_support.h"

namespace {

using zolmp3::fuzz::Check;

// Runs on the result of either mode. Without audio it returns early, so the range checks further
// down hold only for streams that have some.
void CheckFigures(const CMp3Stream& stream, std::size_t size) {
  const std::uint64_t file = size;
  bool changes_frame_size = false;
  std::uint64_t previous = 0;
  for (const CMp3Stream::Problem& problem : stream.problems()) {
    Check(problem.offset_bytes <= file, "a problem's offset is past the end of the file");
    Check(problem.offset_bytes >= previous, "problems out of file order");
    Check(!problem.detail.empty(), "a problem without a detail");
    previous = problem.offset_bytes;
    // A change of version or layer can change how many samples a frame holds, so
    // samples_per_frame() then no longer speaks for the whole stream. The flag loosens the sample
    // bound below.
    if (problem.kind == CMp3Stream::ProblemKind::kVersionChange ||
        problem.kind == CMp3Stream::ProblemKind::kLayerChange) {
      changes_frame_size = true;
    }
  }
  Check(stream.problems().size() <= 257, "the problems are not bounded");
  previous = 0;
  for (const CMp3Stream::Tag& tag : stream.tags()) {
    Check(tag.offset_bytes >= previous, "tags out of file order");
    // Written as a subtraction because offset plus size could wrap around. The first operand keeps
    // the offset within the file, so the difference cannot wrap: with 100 bytes and a tag at 90, a
    // size of 11 fails.
    Check(tag.offset_bytes <= file && tag.size_bytes <= file - tag.offset_bytes,
          "a tag reaches past the end of the file");
    previous = tag.offset_bytes;
  }
  // Positive infinity would pass the comparison with zero, so finiteness is tested as well.
  Check(std::isfinite(stream.duration_seconds()) && stream.duration_seconds() >= 0,
        "duration not a finite, non-negative number");
  Check(stream.average_bit_rate_bps() >= 0, "negative bit rate");
  if (!stream.has_audio()) {
    Check(stream.frame_count() == 0 && stream.sample_count() == 0 && stream.layer() == 0,
          "figures without audio");
    // The missing audio must be the first problem listed, not just one of them. The empty() test
    // has to come first, as front() needs an element.
    Check(!stream.problems().empty() &&
              stream.problems().front().kind == CMp3Stream::ProblemKind::kNoAudio,
          "no audio and no problem saying so");
    return;
  }
  Check(stream.audio_offset_bytes() <= file &&
            stream.audio_length_bytes() <= file - stream.audio_offset_bytes(),
        "the audio reaches past the end of the file");
  Check(stream.layer() >= 1 && stream.layer() <= 3, "layer out of range");
  Check(stream.channels() == 1 || stream.channels() == 2, "channels out of range");
  const std::uint64_t spf = static_cast<std::uint64_t>(stream.samples_per_frame());
  Check(spf == 384 || spf == 576 || spf == 1152, "samples per frame not 384, 576 or 1152");
  // Ten frames of 576 hold at most 5760 samples. After a version or layer change the largest frame
  // size counts instead, which allows 11520.
  Check(stream.sample_count() <= stream.frame_count() * (changes_frame_size ? 1152 : spf),
        "more samples than the frames hold");
  // An MPEG frame header takes 4 bytes, so 400 bytes hold at most 100 frames. The bound applies
  // only to a count that frames_counted() vouches for.
  if (stream.frames_counted()) {
    Check(stream.frame_count() <= file / 4, "more frames than the file holds headers");
  }
  if (stream.gapless()) {
    Check(stream.has_lame_tag() && stream.encoder_delay_samples() >= 0 &&
              stream.encoder_padding_samples() >= 0,
          "gapless without a LAME tag's delay and padding");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::wstring path =
      zolmp3::fuzz::WidePath(zolmp3::fuzz::WriteScratchFile("input.mp3", data, size));
  CMp3Stream exact;
  // Bytes without audio, even an empty file, must still load with 1; the lack of audio shows in
  // has_audio(), not in the result.
  Check(exact.LoadMp3(path) == 1, "exact load could not read its input");
  Check(exact.frames_counted() == exact.has_audio(), "exact mode did not count the frames");
  CheckFigures(exact, size);

  CMp3Stream fast;
  Check(fast.LoadMp3(path, CMp3Stream::Mode::kFast) == 1, "fast load could not read its input");
  CheckFigures(fast, size);
  // The modes must agree on the presence and start of the audio. Their frame counts and durations
  // are not compared with each other.
  Check(fast.has_audio() == exact.has_audio(), "the modes disagree on whether there is audio");
  Check(fast.audio_offset_bytes() == exact.audio_offset_bytes(),
        "the modes disagree on the audio start");

  CMp3Stream copy(exact);
  Check(copy.frame_count() == exact.frame_count() &&
            copy.problems().size() == exact.problems().size(),
        "a copy differs");
  return 0;
}
