// The figures of CMp3Info's record where id3lib works them out wrongly, against the same figures
// worked out here from first principles, mutagen's length and libmad's frames; and the record
// only where a frame confirms the header id3lib read.
#include <gtest/gtest.h>
#include <id3/tag.h>
#include <mad.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Mp3Info.h"
#include "fixtures.h"
#include "header_record.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// The figures id3lib works out of its first header.
enum Figure : unsigned { kVbrBitRate = 1, kFrameSize = 2, kFrames = 4, kTime = 8 };

struct FigureField {
  Figure figure;
  const char* name;
  std::uint32_t Mp3_Headerinfo::*field;
};
constexpr FigureField kFigures[] = {
    {kVbrBitRate, "vbr_bitrate", &Mp3_Headerinfo::vbr_bitrate},
    {kFrameSize, "framesize", &Mp3_Headerinfo::framesize},
    {kFrames, "frames", &Mp3_Headerinfo::frames},
    {kTime, "time", &Mp3_Headerinfo::time},
};

// What libmad finds in the audio from its first header on: the frames and the first one's
// length.
struct LibmadFrames {
  std::size_t count = 0;
  std::size_t first_length = 0;
};

LibmadFrames CountFrames(const Bytes& file, std::size_t begin, std::size_t end) {
  Bytes audio(file.begin() + static_cast<std::ptrdiff_t>(begin),
              file.begin() + static_cast<std::ptrdiff_t>(end));
  audio.resize(audio.size() + MAD_BUFFER_GUARD, 0);
  struct mad_stream stream;
  struct mad_header header;
  mad_stream_init(&stream);
  mad_header_init(&header);
  mad_stream_buffer(&stream, audio.data(), audio.size());
  LibmadFrames frames;
  std::vector<const unsigned char*> starts;
  for (;;) {
    if (mad_header_decode(&header, &stream) == -1) {
      if (MAD_RECOVERABLE(stream.error)) continue;
      break;
    }
    starts.push_back(stream.this_frame);
  }
  mad_header_finish(&header);
  mad_stream_finish(&stream);
  frames.count = starts.size();
  if (starts.size() >= 2) frames.first_length = static_cast<std::size_t>(starts[1] - starts[0]);
  return frames;
}

// mutagen's length in seconds of each file.
std::map<std::string, double> MutagenLengths(const std::vector<fs::path>& paths) {
  std::string command =
      "/usr/bin/python3 -c 'import sys, mutagen.mp3\n"
      "for p in sys.argv[1:]: print(mutagen.mp3.MP3(p).info.length)'";
  for (const fs::path& path : paths) command += " " + ShellQuoted(path.string());
  const CommandResult result = RunCommand(command);
  std::map<std::string, double> lengths;
  if (!result.succeeded) return lengths;
  const std::vector<std::string> lines = Lines(result.output);
  for (std::size_t i = 0; i < lines.size() && i < paths.size(); ++i) {
    lengths[paths[i].filename().string()] = std::stod(lines[i]);
  }
  return lengths;
}

struct ArithmeticCase {
  std::string name;
  std::string lame_options;  // encoded from a tone by lame, or
  std::string twolame_options;
  Bytes bytes;     // as given
  unsigned wrong;  // the figures id3lib gets wrong
};

std::vector<ArithmeticCase> ArithmeticCases() {
  std::vector<ArithmeticCase> cases;
  // Constant bit rate without a Xing frame: every Layer III length overflows or is doubled (and
  // frames with it).
  for (int kbps : {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}) {
    cases.push_back({"cbr-mpeg1-" + std::to_string(kbps) + ".mp3",
                     "-t --resample 44.1 -b " + std::to_string(kbps),
                     "",
                     {},
                     kFrameSize | kFrames});
  }
  for (int kbps : {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}) {
    cases.push_back({"cbr-mpeg2-" + std::to_string(kbps) + ".mp3",
                     "-t --resample 22.05 -b " + std::to_string(kbps),
                     "",
                     {},
                     kFrameSize | kFrames});
  }
  for (int kbps : {8, 16, 32, 64}) {
    cases.push_back({"cbr-mpeg25-" + std::to_string(kbps) + ".mp3",
                     "-t --resample 8 -b " + std::to_string(kbps),
                     "",
                     {},
                     kFrameSize | kFrames});
  }
  // Layers I and II: id3lib's formulas and arithmetic are right.
  cases.push_back({"layer2-mpeg1-192.mp3", "", "-b 192", {}, 0});
  cases.push_back({"layer2-mpeg1-32.mp3", "", "-b 32 -m m", {}, 0});
  cases.push_back(
      {"layer1-mpeg1-448.mp3", "", "", Frames(MakeFrameSpec(1, 1, 448000, 48000, 0), 100), 0});
  cases.push_back(
      {"layer1-mpeg2-32.mp3", "", "", Frames(MakeFrameSpec(2, 1, 32000, 16000, 3), 100), 0});
  // Xing frames: the bit rate of MPEG-1 is right, of MPEG-2 and 2.5 half the real one.
  cases.push_back({"vbr-mpeg1.mp3", "-V 4 --resample 44.1", "", {}, kFrameSize});
  cases.push_back(
      {"vbr-mpeg2.mp3", "-V 6 --resample 22.05", "", {}, kVbrBitRate | kFrameSize | kTime});
  cases.push_back(
      {"vbr-mpeg25.mp3", "-V 6 --resample 11.025", "", {}, kVbrBitRate | kFrameSize | kTime});
  // Short files: the wrong length exceeds them.
  cases.push_back({"short-mpeg1-128.mp3", "", "", Frames(MakeFrameSpec(1, 3, 128000, 44100, 1), 10),
                   kFrameSize});
  cases.push_back({"short-mpeg1-320.mp3", "", "", Frames(MakeFrameSpec(1, 3, 320000, 48000, 0), 5),
                   kFrameSize});
  cases.push_back({"short-mpeg2-64.mp3", "", "", Frames(MakeFrameSpec(2, 3, 64000, 24000, 0), 300),
                   kFrameSize | kFrames});
  cases.push_back(
      {"short-layer2.mp3", "", "", Frames(MakeFrameSpec(1, 2, 192000, 48000, 0), 5), 0});
  return cases;
}

// For every case: the record is id3lib's where id3lib is right and the correct figure where it is
// not; the correct figures agree with mutagen's length and libmad's frames.
TEST(CMp3InfoFigures, WrongFiguresOfIdLibAreMendedAndRightOnesKept) {
  TempDir dir;
  const fs::path tone = dir.File("tone.wav");
  ASSERT_TRUE(RunCommand("sox -R -n -r 44100 -c 1 " + ShellQuoted(tone.string()) +
                         " synth 10 sine 440 2>/dev/null")
                  .succeeded)
      << "tone.wav: sox failed";
  const fs::path tone48 = dir.File("tone48.wav");
  ASSERT_TRUE(RunCommand("sox -R -n -r 48000 -c 2 " + ShellQuoted(tone48.string()) +
                         " synth 3 sine 440 2>/dev/null")
                  .succeeded)
      << "tone48.wav: sox failed";
  std::vector<ArithmeticCase> cases = ArithmeticCases();
  // A short VBR file behind a tag larger than its audio: id3lib compares the Xing frame's
  // offset in the whole file with the audio's size and leaves the Xing frame unread.
  {
    const fs::path vbr = dir.File("vbr-short.tmp");
    ASSERT_TRUE(RunCommand("sox -R -n -r 44100 -c 1 -t wav - synth 0.5 sine 440 2>/dev/null | "
                           "lame --quiet -V 4 - " +
                           ShellQuoted(vbr.string()))
                    .succeeded);
    cases.push_back({"vbr-behind-big-tag.mp3", "", "",
                     Concat({Id3v2Tag({{"TIT2", "big"}}, 3, 100000), ReadFile(vbr)}),
                     kVbrBitRate | kFrameSize | kTime});
  }
  std::vector<fs::path> paths;
  for (const ArithmeticCase& c : cases) {
    const fs::path path = dir.File(c.name);
    if (!c.lame_options.empty()) {
      ASSERT_TRUE(RunCommand("lame --quiet " + c.lame_options + " " + ShellQuoted(tone.string()) +
                             " " + ShellQuoted(path.string()))
                      .succeeded)
          << c.name << ": lame failed";
    } else if (!c.twolame_options.empty()) {
      ASSERT_TRUE(RunCommand("twolame --quiet " + c.twolame_options + " " +
                             ShellQuoted(tone48.string()) + " " + ShellQuoted(path.string()))
                      .succeeded)
          << c.name << ": twolame failed";
    } else {
      WriteFile(path, c.bytes);
    }
    paths.push_back(path);
  }
  const std::map<std::string, double> lengths = MutagenLengths(paths);
  ASSERT_EQ(lengths.size(), cases.size()) << "mutagen read not every file";

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ArithmeticCase& c = cases[i];
    SCOPED_TRACE(c.name);
    const fs::path& path = paths[i];
    const auto own = FreshTag(path);
    ASSERT_NE(own->GetMp3HeaderInfo(), nullptr) << c.name << ": id3lib finds no header";
    const Mp3_Headerinfo raw = *own->GetMp3HeaderInfo();
    const Mp3_Headerinfo intended = IntendedRecord(path);
    const Bytes file = ReadFile(path);
    std::size_t begin = own->GetPrependedBytes();
    while (begin < file.size() && file[begin] != 0xFF) ++begin;
    const std::size_t end = file.size() - own->GetAppendedBytes();
    // Where id3lib's wrong length exceeds the audio, it gives no frames and no time at all (a time
    // that rounds to 0 is right by chance).
    unsigned wrong = c.wrong;
    if (raw.framesize > end - begin && intended.framesize <= end - begin) {
      wrong |= kFrames | (intended.time != 0 ? unsigned{kTime} : 0u);
    }
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << c.name;
    ASSERT_EQ(info.GetHeaderSource(), CMp3Info::kFromId3lib) << c.name;
    const auto& record = *static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
    EXPECT_EQ(std::memcmp(&record, &intended, kRecordBytes), 0)
        << c.name << ": record differs from the figures worked out here";
    for (const FigureField& f : kFigures) {
      if (wrong & f.figure) {
        EXPECT_NE(raw.*f.field, intended.*f.field)
            << c.name << ": id3lib's " << f.name << " is right after all";
        EXPECT_EQ(record.*f.field, intended.*f.field) << c.name << ": " << f.name;
      } else {
        EXPECT_EQ(record.*f.field, raw.*f.field) << c.name << ": " << f.name << " not id3lib's";
      }
    }

    // The oracles: mutagen's length, libmad's frames and the first frame's length.
    const LibmadFrames frames = CountFrames(file, begin, end);
    EXPECT_EQ(record.framesize, frames.first_length) << c.name << ": framesize against libmad";
    if (record.vbr_bitrate != 0) {
      EXPECT_LE(std::abs(static_cast<double>(record.frames) - static_cast<double>(frames.count)),
                1.0)
          << c.name << ": frames against libmad's " << frames.count;
    } else {
      EXPECT_LE(std::abs(static_cast<double>(record.frames) - static_cast<double>(frames.count)),
                1.0 + static_cast<double>(frames.count) / 100)
          << c.name << ": frames against libmad's " << frames.count;
    }
    const double length = lengths.at(c.name);
    // The Xing bit rate is cut to whole kbit/s, which lengthens the time by up to that much.
    const double slack = record.vbr_bitrate != 0 ? length * 1000 / record.vbr_bitrate : 0;
    EXPECT_LE(std::abs(static_cast<double>(record.time) - length), 1.0 + slack)
        << c.name << ": time against mutagen's " << length << " s";
  }
}

// id3lib takes the first byte 0xFF behind the tags for a header. Where no frame confirms it
// there, the record is the scan's, which skips such headers too; where one does, id3lib's.
TEST(CMp3InfoFigures, UnconfirmedIdLibHeaderMeansTheScan) {
  TempDir dir;
  const fs::path tone = dir.File("tone.wav");
  ASSERT_TRUE(RunCommand("sox -R -n -r 44100 -c 2 " + ShellQuoted(tone.string()) +
                         " synth 3 sine 440 2>/dev/null")
                  .succeeded);
  // The bytes `command` writes into the file it is given after its own words, before `effects`.
  auto made = [&dir](const std::string& name, const std::string& command,
                     const std::string& effects = "") {
    const fs::path path = dir.File(name);
    const bool ok =
        RunCommand(command + " " + ShellQuoted(path.string()) + " " + effects + " 2>/dev/null")
            .succeeded;
    return ok ? ReadFile(path) : Bytes();
  };
  const std::string wav = ShellQuoted(tone.string());
  const Bytes flac = made("noise.flac", "sox -R -n -r 32000 -c 1", "synth 5 whitenoise");
  const Bytes cbr = made("cbr.tmp", "lame --quiet -b 128 " + wav);
  const Bytes free_format = made("free.tmp", "lame --quiet --freeformat -b 320 " + wav);
  const Bytes riff =
      made("riff.wav", "ffmpeg -loglevel error -y -i " + wav + " -c:a libmp3lame -b:a 128k -f wav");
  for (const Bytes* bytes : {&flac, &cbr, &free_format, &riff}) {
    ASSERT_FALSE(bytes->empty()) << "a fixture could not be made";
  }
  const Bytes false_sync = {0xFF, 0xFB, 0xB0, 0x44};  // 192 kbit/s, 626 bytes
  const FrameSpec mono = MakeFrameSpec(1, 3, 128000, 44100, 3);
  const struct {
    const char* name;
    Bytes bytes;
    CMp3Info::HeaderSource source;
    std::int32_t bit_rate;  // 0: no header at all
  } cases[] = {
      {"flac-named.mp3", flac, CMp3Info::kFromScan, 0},
      {"random-mebibyte-first.mp3", Concat({RandomBytes(1 << 20, 31), cbr}), CMp3Info::kFromScan,
       128000},
      {"false-sync-first.mp3", Concat({false_sync, Bytes(200, 0x11), cbr}), CMp3Info::kFromScan,
       128000},
      {"clean.mp3", cbr, CMp3Info::kFromId3lib, 128000},
      {"lone-frame-and-id3v1.mp3", Concat({Frame(mono), Id3v1Tag("t")}), CMp3Info::kFromId3lib,
       128000},
      {"zero-padded.mp3", Concat({Frames(mono, 20), Bytes(100000, 0)}), CMp3Info::kFromId3lib,
       128000},
      {"lone-frame-and-junk.mp3", Concat({Frame(mono), Bytes(300, 0x11)}), CMp3Info::kFromScan, 0},
      {"free-format.mp3", free_format, CMp3Info::kFromId3lib, 0},
      {"riff.mp3", riff, CMp3Info::kFromId3lib, 128000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.File(c.name);
    WriteFile(path, c.bytes);
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << c.name;
    EXPECT_EQ(info.GetHeaderSource(), c.source) << c.name << ": source";
    const auto& record = *static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
    EXPECT_EQ(record.bitrate, c.bit_rate) << c.name << ": bitrate";
    if (c.source == CMp3Info::kFromScan) {
      EXPECT_EQ(record.original, c.bit_rate != 0) << c.name << ": original";
      EXPECT_EQ(record.frequency, c.bit_rate != 0 ? 44100u : 0u) << c.name << ": frequency";
      EXPECT_EQ(record.time, c.bit_rate != 0 ? c.bytes.size() / 16000 : 0u) << c.name << ": time";
    } else {
      const Mp3_Headerinfo intended = IntendedRecord(path);
      EXPECT_EQ(std::memcmp(&record, &intended, kRecordBytes), 0) << c.name << ": record";
    }
  }
}

// Pure rules: id3lib's rounding, the frame and Xing arithmetic at the edges.
TEST(CMp3InfoFigures, ArithmeticRules) {
  using mp3info::NearestQuotient;
  EXPECT_EQ(NearestQuotient(5, 2), 3u) << "halves round up, as id3lib's fto_nearest_i";
  EXPECT_EQ(NearestQuotient(7, 3), 2u);
  EXPECT_EQ(NearestQuotient(8, 3), 3u);
  EXPECT_EQ(NearestQuotient(std::uint64_t{1} << 40, 1), 0xFFFFFFFFu) << "saturates";
  const mp3info::FrameHeader mpeg1{1, 3, 128000, 44100, false};
  const mp3info::FrameHeader mpeg2{2, 3, 64000, 22050, false};
  const mp3info::FrameHeader layer1{1, 1, 448000, 48000, true};
  EXPECT_EQ(mp3info::Id3libFrameSize(mpeg1), 417u);
  EXPECT_EQ(mp3info::Id3libFrameSize(mpeg2), 208u);
  EXPECT_EQ(mp3info::Id3libFrameSize(layer1), 4u * (12 * 448000 / 48000 + 1));
  // 418 bytes a frame: 128 kbit/s for 1152 samples at 44.1 kHz; 209 bytes, 64 kbit/s for 576
  // at 22.05 kHz.
  EXPECT_EQ(mp3info::Id3libVbrBitRate(mpeg1, 0, {100, 41800}), 128000u);
  EXPECT_EQ(mp3info::Id3libVbrBitRate(mpeg1, 0, {100, 41700}), 127000u) << "whole kbit/s";
  EXPECT_EQ(mp3info::Id3libVbrBitRate(mpeg2, 0, {100, 20900}), 64000u);
  EXPECT_EQ(mp3info::Id3libVbrBitRate(mpeg2, 20900, {100, 0}), 64000u) << "no byte count";
  EXPECT_EQ(mp3info::Id3libVbrBitRate(mpeg2, 20900, {0, 20900}), 0u) << "no frame count";
  const mp3info::Id3libFigures under_one_frame = mp3info::Id3libFiguresOf(mpeg1, 416, {});
  EXPECT_EQ(under_one_frame.frames, 0u) << "less than one frame: no frames";
  EXPECT_EQ(under_one_frame.time, 0u) << "less than one frame: no time";
  // 4 GiB of audio at 8 kbit/s: the time does not wrap.
  const mp3info::FrameHeader slow{2, 3, 8000, 8000, false};
  EXPECT_EQ(mp3info::Id3libFiguresOf(slow, std::uint64_t{0xFFFFFFF0}, {}).time, 4294967280u / 1000);
}

}  // namespace
}  // namespace zolmp3::test
