// CMp3Stream over the output of lame, twolame and ffmpeg, made from inputs of a known length:
// LAME's gapless count must give that length exactly, libmad's full decode the frames, mutagen
// the duration and bit-rate mode of LAME files; damaged copies give their problems at the
// offsets ffprobe gives for their frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Mp3Stream.h"
#include "fixtures.h"
#include "stream_checks.h"
#include "stream_corpus.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;
using Rate = CMp3Stream::BitRateMode;

// An input of exactly `samples` samples at `rate`.
fs::path MakeWav(const TempDir& dir, const std::string& name, int rate, int channels,
                 std::uint64_t samples) {
  const fs::path path = dir.File(name);
  // The s behind the synth length makes sox count samples instead of seconds: 100001s is exactly
  // 100001 samples. The redirection puts sox's own messages into the output shown on failure.
  const CommandResult made =
      RunCommand("sox -R -r " + std::to_string(rate) + " -c " + std::to_string(channels) +
                 " -n -b 16 " + ShellQuoted(path.string()) + " synth " + std::to_string(samples) +
                 "s sine 300-3000 gain -3 2>&1");
  // A fatal assertion cannot be used in a function that returns a value. The failure is recorded
  // and the path still returned, so the encoder that reads it may fail as well.
  if (!made.succeeded) ADD_FAILURE() << "sox failed: " << made.output;
  return path;
}

// The table below fills these fields by position, so a new field or a changed order has to be
// matched in every row.
struct Encoded {
  std::string name;
  std::string command;  // %i the input, %o the output
  // Also the rate expected of the encoded stream, so the command must not let the encoder resample
  // to another one.
  int input_rate;
  int channels;
  std::uint64_t input_samples;
  // Separate from lame_encoder because ffmpeg's libmp3lame output has a usable delay and padding,
  // but is not compared with mutagen.
  bool exact_samples;  // a LAME tag whose delay and padding give the input's length
  bool lame_encoder;   // mutagen reads its LAME tag
  int layer;
  Rate rate_mode;
};

std::vector<Encoded> EncodedCases() {
  // None of the input lengths is a whole number of frames, so a count that ignored the padding
  // would not match. Two rows force the rate with --resample, because lame may otherwise pick a
  // lower one for a low bit rate. The rows used as sources of damage need more than 50 frames.
  return {
      {"lame_cbr128", "lame --quiet -b 128 %i %o", 44100, 2, 100001, true, true, 3,
       Rate::kConstant},
      {"lame_vbr", "lame --quiet -V 2 %i %o", 44100, 2, 200003, true, true, 3, Rate::kVariable},
      {"lame_abr", "lame --quiet --abr 100 --resample 44.1 %i %o", 44100, 2, 150000, true, true, 3,
       Rate::kAverage},
      {"lame_mono_crc", "lame --quiet -m m -p -b 64 %i %o", 48000, 1, 96001, true, true, 3,
       Rate::kConstant},
      {"lame_stereo_crc", "lame --quiet -p -b 128 %i %o", 44100, 2, 100001, true, true, 3,
       Rate::kConstant},
      {"lame_mpeg2_mono_crc", "lame --quiet -m m -p -b 64 %i %o", 22050, 1, 44101, true, true, 3,
       Rate::kConstant},
      {"lame_mpeg2", "lame --quiet -b 64 %i %o", 22050, 1, 44101, true, true, 3, Rate::kConstant},
      {"lame_mpeg25_vbr", "lame --quiet -V 5 %i %o", 8000, 1, 16007, true, true, 3,
       Rate::kVariable},
      {"lame_no_tag_cbr", "lame --quiet -t -b 96 --resample 44.1 %i %o", 44100, 2, 300001, false,
       false, 3, Rate::kConstant},
      {"lame_no_tag_vbr", "lame --quiet -t -V 4 %i %o", 44100, 2, 100001, false, false, 3,
       Rate::kVariable},
      {"twolame_192", "twolame --quiet -b 192 %i %o", 44100, 2, 100001, false, false, 2,
       Rate::kConstant},
      {"twolame_crc_mono", "twolame --quiet -p -m m -b 96 %i %o", 48000, 1, 100001, false, false, 2,
       Rate::kConstant},
      {"twolame_mpeg2_crc", "twolame --quiet -p -b 64 %i %o", 24000, 2, 100001, false, false, 2,
       Rate::kConstant},
      {"ffmpeg_libmp3lame", "ffmpeg -v error -y -i %i -c:a libmp3lame -b:a 128k %o", 44100, 2,
       100001, true, false, 3, Rate::kConstant},
      {"ffmpeg_mp2", "ffmpeg -v error -y -i %i -c:a mp2 -b:a 160k %o", 44100, 2, 100001, false,
       false, 2, Rate::kConstant},
  };
}

std::string Filled(std::string command, const fs::path& in, const fs::path& out) {
  // Both placeholders must be in the command: if one is missing, find gives npos and replace
  // throws. Only the first occurrence of each is filled.
  command.replace(command.find("%i"), 2, ShellQuoted(in.string()));
  command.replace(command.find("%o"), 2, ShellQuoted(out.string()));
  return command + " 2>&1";
}

// The offsets ffprobe gives for the audio frames (the VBR header frame not among them).
std::vector<std::uint64_t> FrameOffsets(const fs::path& path) {
  const CommandResult probe =
      RunCommand("ffprobe -v error -select_streams a -show_entries packet=pos -of csv=p=0 " +
                 ShellQuoted(path.string()));
  std::vector<std::uint64_t> offsets;
  for (const std::string& line : Lines(probe.output)) {
    // Lines that do not start with a digit, such as N/A for an unknown position, are passed over.
    // The number ends at the first character that is not a digit, so a trailing comma does no
    // harm. If ffprobe gives nothing the list is empty, which the callers' checks on its size
    // catch.
    if (!line.empty() && line[0] >= '0' && line[0] <= '9') offsets.push_back(std::stoull(line));
  }
  return offsets;
}

struct MutagenInfo {
  double length = 0;
  std::string mode;  // "CBR", "VBR", "ABR", "UNKNOWN"
  std::string encoder;
};

std::optional<MutagenInfo> Mutagen(const fs::path& path) {
  // The script prints three lines in the order of the struct's fields. repr keeps the full
  // precision of the length, and the split takes CBR out of BitrateMode.CBR.
  const CommandResult run = RunCommand(
      "/usr/bin/python3 -c 'import sys, mutagen.mp3 as m; i = m.MP3(sys.argv[1]).info; "
      "print(repr(i.length)); print(str(i.bitrate_mode).split(\".\")[-1]); "
      "print(i.encoder_info)' " +
      ShellQuoted(path.string()));
  const std::vector<std::string> lines = Lines(run.output);
  // An exception in the script ends python with a failure status, so a file mutagen cannot read
  // gives nullopt. The check on the count protects the three reads below.
  if (!run.succeeded || lines.size() < 3) return std::nullopt;
  return MutagenInfo{std::stod(lines[0]), lines[1], lines[2]};
}

// The names are spelt as mutagen spells its modes, since the two are compared as text. Free format
// has no name of its own there and falls under UNKNOWN.
const char* RateName(Rate rate) {
  switch (rate) {
    case Rate::kConstant:
      return "CBR";
    case Rate::kVariable:
      return "VBR";
    case Rate::kAverage:
      return "ABR";
    default:
      return "UNKNOWN";
  }
}

// The encoders run once for the whole suite and the tests share their output through the static
// directory. Tests must therefore leave the encoded files as they are and write damaged or joined
// copies under names of their own.
class StreamEncoded : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    for (const Encoded& encoded : EncodedCases()) {
      const fs::path wav = MakeWav(*dir_, encoded.name + ".wav", encoded.input_rate,
                                   encoded.channels, encoded.input_samples);
      // Output builds the same name again from the table, so the two must change together. The
      // extension also tells ffmpeg which container to write.
      const fs::path out = dir_->File(encoded.name + (encoded.layer == 2 ? ".mp2" : ".mp3"));
      const CommandResult made = RunCommand(Filled(encoded.command, wav, out));
      // A failed encoder does not stop the others; the tests that need its file then fail on their
      // own.
      if (!made.succeeded) ADD_FAILURE() << encoded.name << ": " << made.output;
    }
  }
  static void TearDownTestSuite() { dir_.reset(); }
  // A name that is not in the table gives an empty path.
  static fs::path Output(const std::string& name) {
    for (const Encoded& encoded : EncodedCases()) {
      if (encoded.name == name) return dir_->File(name + (encoded.layer == 2 ? ".mp2" : ".mp3"));
    }
    return {};
  }
  static fs::path Scratch(const std::string& name) { return dir_->File(name); }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> StreamEncoded::dir_;

// Each row is checked against independent sources: the table for the input's figures, libmad and
// ffprobe for the frames, and mutagen for the files whose LAME tag it reads.
TEST_F(StreamEncoded, FiguresAgreeWithTheInputLibmadAndMutagen) {
  for (const Encoded& encoded : EncodedCases()) {
    SCOPED_TRACE(encoded.name);
    const fs::path path = Output(encoded.name);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
    EXPECT_TRUE(stream.has_audio());
    EXPECT_TRUE(stream.problems().empty()) << "clean encoder output:\n" << Describe(stream);
    EXPECT_EQ(stream.layer(), encoded.layer);
    EXPECT_EQ(stream.sample_rate_hz(), encoded.input_rate);
    EXPECT_EQ(stream.channels(), encoded.channels);
    EXPECT_EQ(stream.bit_rate_mode(), encoded.rate_mode);
    if (encoded.exact_samples) {
      EXPECT_TRUE(stream.has_lame_tag());
      EXPECT_TRUE(stream.lame_tag_crc_ok());
      EXPECT_TRUE(stream.gapless());
      EXPECT_EQ(stream.sample_count(), encoded.input_samples)
          << "delay " << stream.encoder_delay_samples() << ", padding "
          << stream.encoder_padding_samples();
      // The header's count and frame_count both leave out the header frame, so they agree without
      // a correction.
      EXPECT_EQ(stream.vbr_header_frame_count(), stream.frame_count());
    } else {
      EXPECT_FALSE(stream.gapless());
      // -1 stands for a delay that is not known, as distinct from a delay of zero.
      EXPECT_EQ(stream.encoder_delay_samples(), -1);
    }
    // libmad synthesises the VBR header frame as silence.
    const DecodedFigures mad = DecodeWithLibmad(ReadFile(path));
    // One more frame on libmad's side when there is a VBR header: 88 audio frames and an Info
    // frame are 89 frames to libmad, or 102528 samples at 1152 each.
    const std::uint64_t vbr_frames = stream.vbr_header() == CMp3Stream::VbrHeader::kNone ? 0 : 1;
    EXPECT_EQ(mad.frames, stream.frame_count() + vbr_frames);
    EXPECT_TRUE(mad.crc_errors.empty());
    const std::uint64_t spf = static_cast<std::uint64_t>(stream.samples_per_frame());
    EXPECT_EQ(mad.samples, (stream.frame_count() + vbr_frames) * spf);
    // ffprobe does not list the VBR header frame, so here no frame is added.
    EXPECT_EQ(FrameOffsets(path).size(), stream.frame_count()) << "ffprobe's packets";

    if (encoded.lame_encoder) {
      const std::optional<MutagenInfo> mutagen = Mutagen(path);
      ASSERT_TRUE(mutagen.has_value()) << "mutagen could not read " << path;
      // One sample at 44100 Hz lasts about 0.000023 seconds, so this tolerance still catches a
      // difference of a single sample.
      EXPECT_NEAR(mutagen->length, stream.duration_seconds(), 1e-6);
      EXPECT_EQ(mutagen->mode, RateName(encoded.rate_mode));
      std::string plain = mutagen->encoder;
      plain.erase(std::remove(plain.begin(), plain.end(), ' '), plain.end());
      // rfind with position 0 can match only at the start, which makes this a test for a prefix.
      // The spaces are removed first, and mutagen's text may go on behind our encoder string.
      EXPECT_EQ(plain.rfind(stream.encoder(), 0), 0u)
          << "mutagen: " << mutagen->encoder << ", ours: " << stream.encoder();
    }
  }
}

TEST_F(StreamEncoded, FastModeTrustsAVbrCountThatFitsTheFile) {
  for (const char* name : {"lame_vbr", "lame_cbr128", "lame_no_tag_cbr"}) {
    SCOPED_TRACE(name);
    CMp3Stream exact;
    CMp3Stream fast;
    ASSERT_EQ(exact.LoadMp3(Wide(Output(name))), 1);
    // The exact stream is loaded in the default mode and serves as the reference for the fast one.
    ASSERT_EQ(fast.LoadMp3(Wide(Output(name)), CMp3Stream::Mode::kFast), 1);
    EXPECT_FALSE(fast.frames_counted());
    // Without a count the frames are the audio's length over the mean frame length.
    const std::uint64_t off = fast.frame_count() > exact.frame_count()
                                  ? fast.frame_count() - exact.frame_count()
                                  : exact.frame_count() - fast.frame_count();
    // Only the file without a VBR header has its frames estimated from a mean length, and it may
    // be one off. The other two take the header's count, which must match exactly.
    EXPECT_LE(off, std::string(name) == "lame_no_tag_cbr" ? 1u : 0u);
    EXPECT_EQ(fast.bit_rate_mode(), exact.bit_rate_mode());
    if (exact.vbr_header() != CMp3Stream::VbrHeader::kNone) {
      EXPECT_EQ(fast.sample_count(), exact.sample_count());
      // Plain equality is right for these doubles: both modes should derive them from the same
      // sample count and rate.
      EXPECT_EQ(fast.duration_seconds(), exact.duration_seconds());
    }
    EXPECT_EQ(fast.sample_rate_hz(), exact.sample_rate_hz());
  }
}

// A recipe lists its problems in the order the stream reports them, because the test compares the
// two lists without sorting. Here that is by offset, and by order of discovery where offsets are
// equal.
struct Damage {
  std::string name;
  std::string source;
  // Makes the damaged bytes from the source's bytes and its frame offsets (ffprobe's), and
  // gives the problems expected.
  std::function<Bytes(const Bytes&, const std::vector<std::uint64_t>&, Found*)> make;
};

// Flipping the lowest bit leaves the length alone, so the source's frame offsets still hold in the
// damaged copy. A second flip of the same byte would undo the first.
void Flip(Bytes* bytes, std::uint64_t offset) {
  (*bytes)[static_cast<std::size_t>(offset)] ^= 0x01;
}

std::vector<Damage> Damages() {
  return {
      {"crc_flipped_layer3", "lame_mono_crc",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         Bytes out = in;
         // The header takes bytes 0 to 3 and the CRC word bytes 4 and 5, so this changes the
         // stored CRC and not the data it covers.
         Flip(&out, frames[12] + 4);
         expected->emplace_back(Kind::kFrameCrcMismatch, frames[12]);
         return out;
       }},
      // Each size of Layer III side information: its last byte, the CRC word and the head's
      // private bit are covered, the byte behind the side information is not.
      {"crc_flipped_layer3_stereo", "lame_stereo_crc",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         Bytes out = in;
         // Side information starts at byte 6, behind header and CRC. For MPEG-1 stereo it is 32
         // bytes long, so its last byte is 6 + 31 = 37.
         Flip(&out, frames[10] + 6 + 31);
         Flip(&out, frames[11] + 6 + 31);
         // Byte 38 is the first one behind the side information. The CRC does not cover it, so
         // frame 20 is left out of the expected list.
         Flip(&out, frames[20] + 6 + 32);
         Flip(&out, frames[30] + 5);
         // The lowest bit of the third header byte is the private bit. The CRC covers it, yet it
         // changes neither the frame's length nor its format, so the walk from frame to frame goes
         // on undisturbed.
         Flip(&out, frames[31] + 2);
         for (const std::size_t frame : {10, 11, 30, 31})
           expected->emplace_back(Kind::kFrameCrcMismatch, frames[frame]);
         return out;
       }},
      {"crc_flipped_layer3_mpeg2_mono", "lame_mpeg2_mono_crc",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         Bytes out = in;
         // MPEG-2 mono has 9 bytes of side information: byte 14 is the last one covered and byte
         // 15, flipped in frame 20, is not.
         Flip(&out, frames[12] + 6 + 8);
         Flip(&out, frames[20] + 6 + 9);
         Flip(&out, frames[21] + 2);
         for (const std::size_t frame : {12, 21})
           expected->emplace_back(Kind::kFrameCrcMismatch, frames[frame]);
         return out;
       }},
      {"crc_flipped_layer2", "twolame_crc_mono",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         Bytes out = in;
         // Byte 5 is the second half of the CRC word; Layer II keeps it in the same place as Layer
         // III.
         Flip(&out, frames[20] + 5);
         expected->emplace_back(Kind::kFrameCrcMismatch, frames[20]);
         return out;
       }},
      {"crc_flipped_layer2_mpeg2", "twolame_mpeg2_crc",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         Bytes out = in;
         // A bit of the bit allocation the CRC covers.
         Flip(&out, frames[9] + 7);
         expected->emplace_back(Kind::kFrameCrcMismatch, frames[9]);
         return out;
       }},
      {"last_frame_cut", "lame_cbr128",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         // A frame at 128 kbit/s and 44100 Hz is 417 or 418 bytes long, so 100 bytes keep the
         // header and lose most of the body.
         Bytes out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames.back() + 100));
         // The Info frame counts the frame that is cut.
         expected->emplace_back(Kind::kFrameCountMismatch, 0);
         expected->emplace_back(Kind::kTruncatedFrame, frames.back());
         return out;
       }},
      {"xing_count_edited", "lame_vbr",
       [](const Bytes& in, const std::vector<std::uint64_t>&, Found* expected) {
         Bytes out = in;
         const std::size_t xing = 4 + 32;  // MPEG-1 stereo: behind the side information
         // The tag holds a 4-byte name, 4 bytes of flags and then the frame count, high byte
         // first, so byte 11 is the count's lowest. A count of 175 becomes 185. The sum may wrap
         // within the byte, but the count is changed either way. The LAME tag's CRC covers this
         // byte too, which is why two problems are expected.
         out[xing + 11] = static_cast<std::uint8_t>(out[xing + 11] + 10);
         // Both at the Xing frame, in the order they are found.
         expected->emplace_back(Kind::kLameTagCrcMismatch, 0);
         expected->emplace_back(Kind::kFrameCountMismatch, 0);
         return out;
       }},
      {"junk_inserted", "lame_cbr128",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         const std::uint64_t at = frames[30];
         Bytes junk = RandomBytes(777, 11);
         // With the top bit cleared no byte can be 0xFF, so the junk cannot contain a false sync.
         for (auto& byte : junk) byte &= 0x7F;
         Bytes out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
         out.insert(out.end(), junk.begin(), junk.end());
         out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at), in.end());
         // The junk goes in between two whole frames, so no frame is lost and the Info frame's
         // count still holds. Only the junk is reported, at its first byte.
         expected->emplace_back(Kind::kJunkInside, at);
         return out;
       }},
      {"bytes_cut_inside", "lame_cbr128",
       [](const Bytes& in, const std::vector<std::uint64_t>& frames, Found* expected) {
         // Frame 40 loses its last 100 bytes: its length runs into frame 41, and it is no longer
         // the whole frame the Info frame counts.
         Bytes out(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(frames[41] - 100));
         out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(frames[41]), in.end());
         expected->emplace_back(Kind::kFrameCountMismatch, 0);
         // The problem is placed at the start of the shortened frame, not at the later point where
         // the next header is missing.
         expected->emplace_back(Kind::kLostSync, frames[40]);
         return out;
       }},
  };
}

TEST_F(StreamEncoded, DamagedCopiesGiveTheirProblemsAtTheirOffsets) {
  for (const Damage& damage : Damages()) {
    SCOPED_TRACE(damage.name);
    const fs::path source = Output(damage.source);
    const std::vector<std::uint64_t> frames = FrameOffsets(source);
    // The recipes use frame indexes up to 41, so a short or empty list has to stop the test before
    // one of them runs.
    ASSERT_GT(frames.size(), 50u);
    Found expected;
    // The recipe fills expected while it makes the bytes, so this call has to come before the
    // comparison.
    const Bytes damaged = damage.make(ReadFile(source), frames, &expected);
    const fs::path path = Scratch(damage.name + ".mp3");
    WriteFile(path, damaged);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
    EXPECT_EQ(ProblemsOf(stream), expected) << Describe(stream);
    const DecodedFigures mad = DecodeWithLibmad(damaged);
    std::vector<std::uint64_t> crc;
    for (const auto& [kind, offset] : ProblemsOf(stream)) {
      if (kind == Kind::kFrameCrcMismatch) crc.push_back(offset);
    }
    // For recipes without CRC damage both lists must be empty, so this also shows that the other
    // kinds of damage raise no false CRC mismatch.
    EXPECT_EQ(crc, mad.crc_errors) << "CRC mismatches against libmad's";
  }
}

TEST_F(StreamEncoded, ConcatenatedFilesOfTwoRatesTellTheChange) {
  const fs::path first = Output("lame_cbr128");
  const fs::path wav = MakeWav(*dir_, "at48.wav", 48000, 2, 48000);
  const fs::path second = Scratch("at48.mp3");
  ASSERT_TRUE(RunCommand(Filled("lame --quiet -b 128 %i %o", wav, second)).succeeded);
  const Bytes a = ReadFile(first);
  // The second file starts at a.size(), which is where the change of sample rate must be reported.
  const Bytes joined = Concat({a, ReadFile(second)});
  const fs::path path = Scratch("joined.mp3");
  WriteFile(path, joined);
  CMp3Stream stream;
  ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
  // The second file's Info frame plays as a frame of the stream; the first's count is short.
  EXPECT_EQ(ProblemsOf(stream),
            (Found{{Kind::kFrameCountMismatch, 0}, {Kind::kSampleRateChange, a.size()}}))
      << Describe(stream);
  CMp3Stream alone;
  ASSERT_EQ(alone.LoadMp3(Wide(second)), 1);
  CMp3Stream head;
  ASSERT_EQ(head.LoadMp3(Wide(first)), 1);
  // The added frame is the second file's Info frame. Inside the joined stream it counts as an
  // ordinary frame, while alone leaves it out of its own count.
  EXPECT_EQ(stream.frame_count(), head.frame_count() + alone.frame_count() + 1);
  // The first file's delay and padding are still taken off, as in head, but the second part counts
  // in full at its own rate. If alone has 43 frames, that part lasts 44 x 1152 / 48000 = 1.056
  // seconds.
  EXPECT_NEAR(
      stream.duration_seconds(),
      head.duration_seconds() + static_cast<double>(alone.frame_count() + 1) * 1152.0 / 48000,
      1e-9);
}

}  // namespace
}  // namespace zolmp3::test
