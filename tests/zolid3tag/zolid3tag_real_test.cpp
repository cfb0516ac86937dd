// CZolID3Tag with the real tag library on real files: figures from the scan for MP3 paths and
// from TagLib for others, and saves checked by reading the target with TagLib itself.
#include <gtest/gtest.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ZolID3Tag.h"
#include "fixtures.h"
#include "music_figures.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// The bit rate is turned into whole bytes per second before the division, and both divisions round
// down: 1,000,000 bytes at 192000 bit/s is 1000000 / 24000 = 41. A rate below 8 would divide by
// zero, so callers pass a real rate.
std::uint32_t Seconds(std::size_t bytes, std::uint32_t bit_rate) {
  return static_cast<std::uint32_t>(bytes / (bit_rate / 8));
}

// The shell's own lookup answers this: `command -v` exits with 0 when it finds the program. Tests
// skip on a false answer instead of failing.
bool HasTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command on paths of the test's temporary directory (no quotes in them).
bool RunShell(const std::string& command) {
  // A zero status means the whole command line succeeded. In a chain joined by `&&`, a failing
  // first program makes the status nonzero as well.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Single quotes keep the shell from splitting a path at spaces or expanding characters in it. A
// path that itself holds a single quote would end the quoting early.
std::string Q(const fs::path& path) {
  return "'" + path.string() + "'";
}

// ---- MP3 paths: the scan's figures ----

FrameSpec Layout(std::uint32_t bit_rate, std::uint32_t sample_rate, int mode) {
  // Fixes the Layer III setup so that a case names just what it varies. Mode 3 is single channel;
  // the cases with modes 0, 1 and 2 expect two channels.
  return MakeFrameSpec(1, 3, bit_rate, sample_rate, mode);
}

// Works on its own copy, so one base layout can serve protected and plain cases alike. With the
// CRC on, the private bit decides whether the first or the last reported header supplies the
// figures.
FrameSpec Protected(FrameSpec frame_spec, bool private_bit) {
  frame_spec.crc = true;
  frame_spec.private_bit = private_bit;
  return frame_spec;
}

// Free-format frames of 450 bytes at 48000 Hz: 150 kbit/s, a rate without a table index. libmad
// rounds a free rate to whole kbit/s, so other frame lengths would not stay in sync.
FrameSpec FreeFormat(int mode) {
  // A bit rate of 0 goes with the explicit frame length below, which then sets the rate: a Layer
  // III frame of 150000 bit/s at 48000 Hz takes 144 * 150000 / 48000 = 450 bytes.
  FrameSpec frame_spec = Layout(0, 48000, mode);
  frame_spec.free_format_bytes = 450;
  return frame_spec;
}

// The size must be at least that of the input, because a smaller one would cut frames off instead
// of adding zero bytes.
Bytes PaddedTo(Bytes bytes, std::size_t size) {
  bytes.resize(size, 0);
  return bytes;
}

// The name is part of the test, since its extension picks the MP3 path and comes in several letter
// cases. The figures are compared as one record.
struct Mp3Case {
  std::string name;
  Bytes bytes;
  Figures figures;
};

// A case whose playing time is the whole file's size over the byte rate.
Mp3Case Scanned(std::string name, Bytes bytes, std::uint32_t bit_rate, std::uint32_t sample_rate,
                std::uint32_t channels) {
  // Taken before the return statement moves the bytes away; the size read after the move could no
  // longer be relied on.
  const std::uint32_t play_time = Seconds(bytes.size(), bit_rate);
  return {std::move(name), std::move(bytes), {1, bit_rate, sample_rate, channels, play_time}};
}

std::vector<Mp3Case> Mp3Cases() {
  // These two layouts differ in bit rate and in channel count, so in a file that joins them the
  // reported figures tell which header was used.
  const FrameSpec mono128 = Layout(128000, 44100, 3);
  const FrameSpec stereo64 = Layout(64000, 44100, 0);
  // The first two cases write the playing time out by hand. The mono frames fill 9592 * 417 =
  // 3,999,864 bytes, which alone would give 249 seconds at 16000 bytes per second; the padding to
  // 4,000,000 makes it 250, so the case shows that the whole file size counts.
  return {
      // 9592 frames of 417 bytes, then zero bytes up to 4,000,000.
      {"mono128k.mp3", PaddedTo(Frames(mono128, 9592), 4000000), {1, 128000, 44100, 1, 250}},
      {"fraction.MP3",
       PaddedTo(Frames(Layout(192000, 44100, 3), 1500), 1000000),
       {1, 192000, 44100, 1, 41}},
      Scanned("stereo48k.Mp3", Frames(Layout(256000, 48000, 0), 400), 256000, 48000, 2),
      Scanned("joint.mp3", Frames(Layout(160000, 32000, 1), 400), 160000, 32000, 2),
      Scanned("dual.mp3", Frames(Layout(96000, 44100, 2), 400), 96000, 44100, 2),
      // CRC without the private bit: the last reported header counts. The file ends right
      // behind the last frame, which libmad does not report; the two before it are alike.
      Scanned(
          "crc.mp3",
          Concat({Frames(Protected(mono128, false), 300), Frames(Protected(stereo64, false), 3)}),
          64000, 44100, 2),
      // CRC with the private bit: the first header ends the scan.
      Scanned("crc-private.mp3",
              Concat({Frames(Protected(mono128, true), 300), Frames(Protected(stereo64, true), 3)}),
              128000, 44100, 1),
      // Free format runs to the end too: the channel count of the last frames shows it. TagLib
      // takes no free-format header; the tag library opens it by the scan's confirmation.
      Scanned("free.mp3", Concat({Frames(FreeFormat(3), 300), Frames(FreeFormat(0), 3)}), 150000,
              48000, 2),
      // A long tag before the audio: the first chunk holds no frame.
      Scanned("tagged.mp3", Concat({Id3v2Tag({{"TIT2", "Title"}}, 3, 70000), Frames(mono128, 400)}),
              128000, 44100, 1),
  };
}

// A fresh object and a separate file per case keep one case's figures from showing up in the next.
TEST(ZolID3TagRealFiles, Mp3PathFiguresComeFromTheScan) {
  TempDir dir;
  for (const Mp3Case& c : Mp3Cases()) {
    SCOPED_TRACE("file " + c.name);
    WriteFile(dir.File(c.name), c.bytes);
    CZolID3Tag tag;
    // An expectation, not an assertion: the scan's figures do not depend on the library opening
    // the file, so they are still compared when this fails.
    EXPECT_EQ(tag.LoadMp3(Wide(dir.File(c.name))), 1) << "the tag library opens it";
    EXPECT_EQ(FiguresOf(tag), c.figures);
  }
}

// Here the valid flag means that the scan ran, not that it found audio. With no frame there is no
// bit rate to divide by, and the playing time must be 0 too.
TEST(ZolID3TagRealFiles, Mp3PathOfAFileWithoutFramesIsValidWithZeroFigures) {
  TempDir dir;
  const fs::path path = dir.File("silence.mp3");
  WriteFile(path, Bytes(30000, 0));
  CZolID3Tag tag;
  tag.LoadMp3(Wide(path));  // whether TagLib opens it is up to TagLib
  EXPECT_EQ(FiguresOf(tag), (Figures{1, 0, 0, 0, 0})) << "file silence.mp3";
}

// Covers both ways an open can fail, a path with no file behind it and a file whose content the
// library does not accept, for the MP3 path and for others.
TEST(ZolID3TagRealFiles, PathsThatCannotBeOpened) {
  TempDir dir;
  WriteFile(dir.File("notes.txt"), Bytes(5000, 'x'));
  WriteFile(dir.File("noise.flac"), RandomBytes(5000, 7));
  const std::string names[] = {"missing.mp3", "missing.flac", "notes.txt", "noise.flac"};
  for (const std::string& name : names) {
    SCOPED_TRACE("file " + name);
    CZolID3Tag tag;
    EXPECT_EQ(tag.LoadMp3(Wide(dir.File(name))), 0);
    EXPECT_EQ(FiguresOf(tag), kNoFigures);
    // After a failed load there is no tag to copy, so the save must give 0.
    EXPECT_EQ(tag.SaveMp3(Wide(dir.File("target.mp3")), 0), 0);
  }
}

// ---- other paths: TagLib's figures ----

struct MadeFile {
  // Also the source of the test's name, so names must stay distinct once their dots have become
  // underscores.
  std::string name;
  std::string make;  // shell command; $IN and $OUT stand for the paths
  // The program checked for in addition to sox, which every row uses to make its tone.
  std::string tool;
  std::uint32_t sample_rate;
  std::uint32_t channels;
  std::uint32_t bit_rate;  // 0 when it depends on the encoder
};

// GoogleTest finds this overload by its argument type and prints the file name in messages in
// place of the object's raw bytes.
void PrintTo(const MadeFile& m, std::ostream* os) {
  *os << m.name;
}

// Fills in a copy of the command, putting quoted paths where the placeholders stand. Each search
// starts again from the front and so sees inserted text too; a path containing a placeholder would
// keep the loop going.
std::string Expand(std::string command, const fs::path& in, const fs::path& out) {
  for (std::size_t at; (at = command.find("$OUT")) != std::string::npos;) {
    command.replace(at, 4, Q(out));
  }
  for (std::size_t at; (at = command.find("$IN")) != std::string::npos;) {
    command.replace(at, 3, Q(in));
  }
  return command;
}

// A bit rate is given where the format fixes it: the WAV has 22050 * 2 channels * 16 bits =
// 705600, and twolame is told to use 192 kbit/s. The last row goes through an intermediate WAV at
// $IN, because twolame encodes what sox has made.
const MadeFile kMadeFiles[] = {
    {"tone.flac", "sox -n -r 44100 -c 2 -b 16 $OUT synth 3 sine 440", "sox", 44100, 2, 0},
    {"tone.ogg", "sox -n -r 48000 -c 1 $OUT synth 3 sine 440", "sox", 48000, 1, 0},
    {"tone.wav", "sox -n -r 22050 -c 2 -b 16 $OUT synth 3 sine 440", "sox", 22050, 2, 705600},
    {"tone.mp2", "sox -n -r 44100 -c 2 -b 16 $IN synth 3 sine 440 && twolame -b 192 $IN $OUT",
     "twolame", 44100, 2, 192000},
};

// Needs no state of its own; it just carries the row to the test.
class ZolID3TagOtherPaths : public testing::TestWithParam<MadeFile> {};

TEST_P(ZolID3TagOtherPaths, FiguresComeFromTagLib) {
  const MadeFile& m = GetParam();
  SCOPED_TRACE("file " + m.name);
  // Checked for each row, as the twolame row starts with sox as well. Skipping comes before any
  // file is made.
  if (!HasTool("sox")) GTEST_SKIP() << "sox is not installed";
  if (!HasTool(m.tool)) GTEST_SKIP() << m.tool << " is not installed";
  TempDir dir;
  const fs::path out = dir.File(m.name);
  ASSERT_TRUE(RunShell(Expand(m.make, dir.File(m.name + ".in.wav"), out))) << m.make;

  // TagLib is asked directly about the same file, which gives a reference that does not pass
  // through the class under test.
  const TagLib::FileRef ref(out.c_str(), true, TagLib::AudioProperties::Accurate);
  ASSERT_FALSE(ref.isNull());
  const TagLib::AudioProperties* properties = ref.audioProperties();
  ASSERT_NE(properties, nullptr);

  CZolID3Tag tag;
  ASSERT_EQ(tag.LoadMp3(Wide(out)), 1);
  const Figures got = FiguresOf(tag);
  EXPECT_EQ(got.valid, 1);
  EXPECT_EQ(got.sample_rate, m.sample_rate) << "sample_rate";
  EXPECT_EQ(got.channels, m.channels) << "channels";
  EXPECT_EQ(got.play_time, static_cast<std::uint32_t>(properties->lengthInSeconds()))
      << "play_time";
  // A check that does not lean on TagLib: each tone is synthesized for 3 seconds, with one second
  // allowed for encoder padding and rounding.
  EXPECT_NEAR(got.play_time, 3, 1) << "play_time";
  // TagLib reports kbit/s, rounded.
  EXPECT_NEAR(got.bit_rate, properties->bitrate() * 1000.0, 1000) << "bit_rate";
  if (m.bit_rate != 0) {
    EXPECT_NEAR(got.bit_rate, m.bit_rate, 1000) << "bit_rate";
  }
  // Rows without a fixed rate have just the comparison with TagLib above, which a rate of 0 on
  // both sides would satisfy.
  EXPECT_GT(got.bit_rate, 0u) << "bit_rate";
}

INSTANTIATE_TEST_SUITE_P(MadeWithTools, ZolID3TagOtherPaths, testing::ValuesIn(kMadeFiles),
                         [](const testing::TestParamInfo<MadeFile>& param_info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so tone.flac becomes tone_flac.
                           std::string name = param_info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// ---- saves, read back with TagLib ----

struct TextFields {
  // The strings hold UTF-8; they are converted on the way into TagLib and back again for the
  // comparison.
  std::string title, artist, album;
  unsigned year;
  std::string comment;
  unsigned track;
  std::string genre;
};

// The text mixes scripts and symbols that no single 8-bit character set holds, so a conversion
// that loses characters on the way shows up in at least one field.
const TextFields kSourceFields = {"Grüße aus Köln",   "東京事変", "Ålbum – ñ",        1999,
                                  "Ça va? ✓ ünïcödé", 7,          "Chanson française"};

// Without the encoding argument TagLib would read the bytes as Latin-1 and split each non-ASCII
// letter into several characters.
TagLib::String U8(const std::string& s) {
  return TagLib::String(s, TagLib::String::UTF8);
}

// An assertion that fails here ends this helper but not the calling test, which goes on and fails
// at its later checks.
void WriteTagWithTagLib(const fs::path& path, const TextFields& f) {
  TagLib::FileRef ref(path.c_str());
  ASSERT_FALSE(ref.isNull()) << "file " << path;
  TagLib::Tag* tag = ref.tag();
  tag->setTitle(U8(f.title));
  tag->setArtist(U8(f.artist));
  tag->setAlbum(U8(f.album));
  tag->setYear(f.year);
  tag->setComment(U8(f.comment));
  tag->setTrack(f.track);
  tag->setGenre(U8(f.genre));
  ASSERT_TRUE(ref.save()) << "file " << path;
}

// Opens the file anew, so the comparison sees what is on disk and not an object still in memory.
// Passing true to to8Bit asks for UTF-8, the form the expected strings have.
void ExpectTagReadsBack(const fs::path& path, const TextFields& f) {
  const TagLib::FileRef ref(path.c_str());
  ASSERT_FALSE(ref.isNull()) << "file " << path;
  const TagLib::Tag* tag = ref.tag();
  ASSERT_NE(tag, nullptr) << "file " << path;
  EXPECT_EQ(tag->title().to8Bit(true), f.title) << "file " << path << ": title";
  EXPECT_EQ(tag->artist().to8Bit(true), f.artist) << "file " << path << ": artist";
  EXPECT_EQ(tag->album().to8Bit(true), f.album) << "file " << path << ": album";
  EXPECT_EQ(tag->year(), f.year) << "file " << path << ": year";
  EXPECT_EQ(tag->comment().to8Bit(true), f.comment) << "file " << path << ": comment";
  EXPECT_EQ(tag->track(), f.track) << "file " << path << ": track";
  EXPECT_EQ(tag->genre().to8Bit(true), f.genre) << "file " << path << ": genre";
}

// Looks for the needle as one unbroken run at any position, so a tag may stand before or behind
// the audio as long as no audio byte moved against another. An empty needle would always be found.
bool Contains(const Bytes& haystack, const Bytes& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

// Decoded samples of an audio file, through sox.
Bytes Samples(const fs::path& path, const fs::path& scratch) {
  // Failure gives an empty result, so a caller must make sure that at least one side of a
  // comparison is not empty.
  if (!RunShell("sox " + Q(path) + " -t s16 " + Q(scratch))) return {};
  return ReadFile(scratch);
}

TEST(ZolID3TagRealFiles, SaveWritesTheSevenFieldsThatTagLibReadsBack) {
  TempDir dir;
  const Bytes audio = Frames(Layout(128000, 44100, 1), 200);
  // The accented name also sends a non-ASCII path through the conversion to a wide string.
  const fs::path source = dir.File("Quelle – ü.mp3");
  WriteFile(source, audio);
  WriteTagWithTagLib(source, kSourceFields);

  const fs::path bare = dir.File("ziel-ohne-tag.mp3");
  WriteFile(bare, audio);
  const fs::path retag = dir.File("Цель.mp3");
  WriteFile(retag, audio);
  // Every old value differs from the source's, so a field that the save left alone is noticed.
  WriteTagWithTagLib(retag, {"Old", "Old", "Old", 1970, "Old", 1, "Old"});

  // The source comes last because saving into it rewrites the file that the other rounds load.
  std::vector<fs::path> targets = {bare, retag, source};
  for (const fs::path& target : targets) {
    SCOPED_TRACE("target " + target.filename().string());
    CZolID3Tag tag;
    ASSERT_EQ(tag.LoadMp3(Wide(source)), 1);
    EXPECT_EQ(tag.SaveMp3(Wide(target), 0), 1);
    ExpectTagReadsBack(target, kSourceFields);
    EXPECT_TRUE(Contains(ReadFile(target), audio)) << "file " << target << ": audio changed";
  }
}

TEST(ZolID3TagRealFiles, SaveAcrossFormats) {
  if (!HasTool("sox")) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const fs::path flac = dir.File("tone.flac");
  ASSERT_TRUE(RunShell("sox -n -r 44100 -c 2 -b 16 " + Q(flac) + " synth 1 sine 440"));
  const fs::path tagged_flac = dir.File("tagged.flac");
  // Copied before the tag is written, which leaves tone.flac as the untagged target.
  fs::copy_file(flac, tagged_flac);
  WriteTagWithTagLib(tagged_flac, kSourceFields);

  const Bytes audio = Frames(Layout(128000, 44100, 1), 200);
  const fs::path tagged_mp3 = dir.File("tagged.mp3");
  WriteFile(tagged_mp3, audio);
  WriteTagWithTagLib(tagged_mp3, kSourceFields);
  const fs::path bare_mp3 = dir.File("bare.mp3");
  WriteFile(bare_mp3, audio);

  // Decoded before the save, as the reference for the check at the end.
  const Bytes flac_samples = Samples(flac, dir.File("before.raw"));
  ASSERT_FALSE(flac_samples.empty());

  {
    SCOPED_TRACE("from tagged.flac into bare.mp3");
    CZolID3Tag tag;
    ASSERT_EQ(tag.LoadMp3(Wide(tagged_flac)), 1);
    EXPECT_EQ(tag.SaveMp3(Wide(bare_mp3), 0), 1);
    ExpectTagReadsBack(bare_mp3, kSourceFields);
    EXPECT_TRUE(Contains(ReadFile(bare_mp3), audio)) << "file bare.mp3: audio changed";
  }
  {
    SCOPED_TRACE("from tagged.mp3 into tone.flac");
    CZolID3Tag tag;
    ASSERT_EQ(tag.LoadMp3(Wide(tagged_mp3)), 1);
    EXPECT_EQ(tag.SaveMp3(Wide(flac), 0), 1);
    ExpectTagReadsBack(flac, kSourceFields);
    // The file's bytes must change when it takes a tag, so the decoded samples are compared
    // instead.
    EXPECT_EQ(Samples(flac, dir.File("after.raw")), flac_samples) << "file tone.flac: samples";
  }
}

TEST(ZolID3TagRealFiles, SaveIntoAReadOnlyFileFailsAndLeavesItAlone) {
  TempDir dir;
  const Bytes audio = Frames(Layout(128000, 44100, 1), 200);
  const fs::path source = dir.File("source.mp3");
  WriteFile(source, audio);
  WriteTagWithTagLib(source, kSourceFields);

  const fs::path target = dir.File("read-only.mp3");
  WriteFile(target, audio);
  WriteTagWithTagLib(target, {"Old", "Old", "Old", 1970, "Old", 1, "Old"});
  // Taken after the old tag is in place, so that even a partly replaced tag counts as a change.
  const Bytes before = ReadFile(target);
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  CZolID3Tag tag;
  ASSERT_EQ(tag.LoadMp3(Wide(source)), 1);
  EXPECT_EQ(tag.SaveMp3(Wide(target), 0), 0) << "file read-only.mp3";
  EXPECT_EQ(ReadFile(target), before) << "file read-only.mp3: bytes changed";
  // The mode is checked too: a save must not have made the file writable along the way and left it
  // so.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read)
      << "file read-only.mp3: mode";
}

}  // namespace
}  // namespace zolmp3::test
