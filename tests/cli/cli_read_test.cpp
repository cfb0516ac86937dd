// The tool's output for both engines, as text and as JSON Lines, on generated files.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flac_bytes.h"
#include "schema_keys.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

// Parsed keeping the order of the keys, which the tool promises to keep stable.
using json = nlohmann::ordered_json;

// Each frame is 417 bytes and holds 1152 samples. Measured by samples the audio lasts 2000 * 1152
// / 44100 = 52.245 s, by size 834000 / 16000 = 52.1 s. The tests expect the first as the duration
// and the second, in whole seconds, as the playing time.
constexpr std::size_t kFrameCount = 2000;  // 834000 bytes of audio: 52 s at 128000 bit/s

// Mixes Latin-1 and UTF-16 text so that both conversions to UTF-8 are exercised. "(17)" is an
// ID3v1 genre number that must come out as Rock, and "3/12" carries a track and a total. The
// composer and the "mood" text lie outside the seven common fields, which is where the engines
// differ.
Bytes RichTag() {
  return Id3v2TagWithBody(Concat({
      Latin1FrameV23("TIT2", "Title \xe9"),
      Utf16FrameV23("TPE1", u"\u00c4rtist \u4e2d"),
      Latin1FrameV23("TALB", "Album"),
      Latin1FrameV23("TYER", "2001"),
      Latin1FrameV23("TRCK", "3/12"),
      Latin1FrameV23("TCON", "(17)"),
      CommentFrameV23("", "A comment"),
      Latin1FrameV23("TCOM", "Composer"),
      UserTextFrameV23("mood", "calm"),
  }));
}

// Gives each test two files with the same audio: one with a rich tag, which id3lib can read, and
// one without a tag whose leading junk forces the fallback to the frame scan.
class ReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tagged_ = dir_.File("tagged.mp3").string();
    // Kept as a member because the size of the tag counts in the tag engine's expected playing
    // time.
    tag_ = RichTag();
    WriteFile(tagged_, Concat({tag_, MonoFrames(kFrameCount)}));
    // A false sync word ahead of the audio: id3lib gives up on it, the frame scan does not.
    scanned_ = dir_.File("scanned.mp3").string();
    // The junk is 4 + 50 = 54 bytes long. The test of the scan's text output repeats that number
    // in its expected playing time, so the two have to change together.
    WriteFile(scanned_,
              Concat({Bytes{0xFF, 0xFB, 0xFF, 0xFF}, Bytes(50, 0), MonoFrames(kFrameCount)}));
  }

  // Playing time by the scan's rule: the whole file's size over the byte rate.
  std::uint32_t ScanTime(std::size_t file_bytes) const {
    // Whole seconds, rounded down by the integer division: 128000 / 8 is 16000 bytes per second,
    // and 834054 / 16000 gives 52. The rate is fixed, so this holds only for files made of
    // MonoFrames. Bytes ahead of the audio count as playing time too.
    return static_cast<std::uint32_t>(file_bytes / (128000 / 8));
  }

  TempDir dir_;
  std::string tagged_;
  std::string scanned_;
  Bytes tag_;
};

TEST_F(ReadTest, Mp3EngineTextShowsFiguresAndEveryTextFrame) {
  const ToolRun run = RunZolmp3info({"--no-progress", "--engine", "mp3", tagged_});
  ASSERT_EQ(run.status, 0) << "file " << tagged_ << ": exit status; stderr: " << run.err;
  // Nothing may be written to stderr for a good file, not even a warning.
  EXPECT_EQ(run.err, "") << "file " << tagged_;
  // The complete output is compared, so order, labels and column padding are all part of the
  // check. The track appears as "3/12", just as the tag has it, and the user text frame is
  // labelled with its own description, "mood".
  const std::string expected = tagged_ +
                               "\n"
                               "  MPEG version:       1\n"
                               "  layer:              III\n"
                               "  channel mode:       single channel\n"
                               "  bit rate:           128000 bit/s\n"
                               "  sampling frequency: 44100 Hz\n"
                               "  playing time:       52 s (0:52), estimate from the first header\n"
                               "  duration:           52.245 s (0:52.245)\n"
                               "  figures from:       id3lib\n"
                               "  title:              Title \u00e9\n"
                               "  artist:             \u00c4rtist \u4e2d\n"
                               "  album:              Album\n"
                               "  year:               2001\n"
                               "  track:              3/12\n"
                               "  genre:              Rock\n"
                               "  comment:            A comment\n"
                               "  composer:           Composer\n"
                               "  mood:               calm\n";
  EXPECT_EQ(run.out, expected) << "file " << tagged_ << ": text output";
}

TEST_F(ReadTest, Mp3EngineNamesTheScanWhenId3libFindsNoHeader) {
  const ToolRun run = RunZolmp3info({"--no-progress", "--engine", "mp3", scanned_});
  ASSERT_EQ(run.status, 0) << "file " << scanned_ << ": exit status; stderr: " << run.err;
  // The scan reports no MPEG version, so the line says "unknown" instead of being left out. The
  // file has no tag, and the output therefore ends with the source of the figures.
  const std::string expected = scanned_ +
                               "\n"
                               "  MPEG version:       unknown\n"
                               "  layer:              III\n"
                               "  channel mode:       single channel\n"
                               "  bit rate:           128000 bit/s\n"
                               "  sampling frequency: 44100 Hz\n"
                               "  playing time:       " +
                               std::to_string(ScanTime(54 + kFrameCount * 417)) +
                               " s (0:52), estimate from the first header\n"
                               "  duration:           52.245 s (0:52.245)\n"
                               "  figures from:       scan\n";
  EXPECT_EQ(run.out, expected) << "file " << scanned_ << ": text output";
}

TEST_F(ReadTest, TagEngineTextShowsFiguresAndTheSevenFields) {
  const ToolRun run = RunZolmp3info({"--no-progress", "--engine", "tag", tagged_});
  ASSERT_EQ(run.status, 0) << "file " << tagged_ << ": exit status; stderr: " << run.err;
  // The tag engine estimates from the size of the whole file, so the tag's own bytes are added to
  // those of the audio.
  const std::uint32_t seconds = ScanTime(tag_.size() + kFrameCount * 417);
  // Differs from the mp3 engine's output for the same file: a channel count in place of the
  // channel mode, no version, layer or source, the track without its total, and no lines for the
  // composer or the mood.
  const std::string expected = tagged_ +
                               "\n"
                               "  bit rate:           128000 bit/s\n"
                               "  sampling frequency: 44100 Hz\n"
                               "  channels:           1\n"
                               "  playing time:       " +
                               std::to_string(seconds) +
                               " s (0:52), estimate from the first header\n"
                               "  duration:           52.245 s (0:52.245)\n"
                               "  title:              Title \u00e9\n"
                               "  artist:             \u00c4rtist \u4e2d\n"
                               "  album:              Album\n"
                               "  year:               2001\n"
                               "  track:              3\n"
                               "  genre:              Rock\n"
                               "  comment:            A comment\n";
  EXPECT_EQ(run.out, expected) << "file " << tagged_ << ": text output";
}

// The tag engine reads the seven fields from the tag that CZolID3Tag's load holds, so each
// file is opened by that load once (the frame scan of an .mp3 path and the tag library read one
// descriptor) and once more for the duration to the millisecond: by the stream walk for MPEG
// audio, by the tag library for other formats. Counted in the system calls that strace sees.
TEST_F(ReadTest, TagEngineOpensEachFileOnlyInTheLoad) {
  // Tries strace on a trivial command first. Being installed is not enough, as a container may
  // forbid ptrace, and then the test is skipped instead of failing.
  if (std::system("strace -f -qq -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace is not installed or may not trace here";
  }
  const std::string flac = dir_.File("sound.flac").string();
  // The FLAC covers the branch where the tag library, not the stream walk, supplies the duration.
  WriteFile(flac, MinimalFlac(44100, 2, 441000, 4000));
  struct Case {
    std::string path;
    int opens;
  };
  // Layer I without CRC: TagLib finds no frame in it, the tag library opens it all the same.
  const std::string layer1 = dir_.File("layer1.mp3").string();
  WriteFile(layer1, Frames(MakeFrameSpec(1, 1, 192000, 44100, 0), 40));
  // Two opens for every file, one in the load and one for the duration. A higher count means that
  // some step has begun to open the file by its path again.
  const std::vector<Case> cases = {{tagged_, 2}, {flac, 2}, {layer1, 2}};
  const std::string log = dir_.File("strace.log").string();
  const std::string out = dir_.File("strace.out").string();
  // LeakSanitizer cannot run under ptrace, so a sanitizer build checks leaks elsewhere.
  std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
      "strace -f -qq -e trace=?open,openat,?openat2 -o '" +
      log + "' '" + ZOLMP3INFO_TOOL_PATH + "' --no-progress -j 1 --engine tag";
  // The same options as in the command string above. The untraced run at the end uses them and its
  // output is compared with the traced one, so a change to one list needs the same change in the
  // other.
  std::vector<std::string> args = {"--no-progress", "-j", "1", "--engine", "tag"};
  for (const Case& c : cases) {
    command += " '" + c.path + "'";
    args.push_back(c.path);
  }
  command += " >'" + out + "' 2>/dev/null </dev/null";
  // strace ends with the exit status of the program it ran, so 0 here also means that the tool
  // itself succeeded. The tool's stderr is thrown away.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream log_file(log);
  std::vector<std::string> calls;
  for (std::string line; std::getline(log_file, line);) calls.push_back(line);
  for (const Case& c : cases) {
    // strace prints paths in double quotes. Searching with the quotes included matches the
    // complete path only, not a longer one that merely contains it.
    const std::string quoted = "\"" + c.path + "\"";
    std::string seen;
    int opens = 0;
    for (const std::string& call : calls) {
      if (call.find(quoted) == std::string::npos) continue;
      // Failed attempts count as well. When strace splits a call between threads, the "resumed"
      // line does not repeat the path, so such a call is still counted once.
      ++opens;
      // Collects the matching calls for the failure message, so that an unexpected open can be
      // traced to its system call.
      seen += "\n  " + call;
    }
    EXPECT_EQ(opens, c.opens) << "file " << c.path << ": opens" << seen;
  }
  std::ifstream out_file(out);
  std::stringstream traced;
  traced << out_file.rdbuf();
  const ToolRun run = RunZolmp3info(args);
  ASSERT_EQ(run.status, 0) << run.err;
  // Makes sure that the opens were counted on a run that did its normal work: tracing must not
  // change what the tool prints.
  EXPECT_EQ(traced.str(), run.out) << "output under strace";
  EXPECT_NE(run.out.find("  title:              Title \u00e9\n"), std::string::npos) << run.out;
}

// The keys come in the order in which the tool wrote them, since `json` is the ordered variant
// here. Comparing the result with SchemaKeys() therefore checks the order as well as the names.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Empty lines are not skipped: json::parse throws on one, so a stray blank line in the output
// fails the test.
std::vector<json> ParseLines(const std::string& out) {
  std::vector<json> objects;
  for (const std::string& line : Lines(out)) objects.push_back(json::parse(line));
  return objects;
}

TEST_F(ReadTest, Mp3EngineJsonHasStableKeysAndNumbers) {
  const std::string missing = dir_.File("missing.mp3").string();
  // One good file, one that needs the scan and one that does not exist. The objects are expected
  // in the order of the arguments, with the failed file keeping its place.
  const ToolRun run = RunZolmp3info({"--json", "--engine", "mp3", tagged_, scanned_, missing});
  EXPECT_EQ(run.status, 1) << "a missing file makes the exit status 1";
  const std::vector<json> objects = ParseLines(run.out);
  // Has to be an ASSERT, because objects[0] to objects[2] are used below without further checks.
  ASSERT_EQ(objects.size(), 3u) << run.out;

  const std::vector<std::string>& keys = SchemaKeys();
  const json& tagged = objects[0];
  SCOPED_TRACE("file " + tagged_);
  EXPECT_EQ(Keys(tagged), keys);
  EXPECT_EQ(tagged["path"], tagged_);
  EXPECT_EQ(tagged["engine"], "mp3");
  EXPECT_EQ(tagged["source"], "id3lib");
  EXPECT_EQ(tagged["mpeg_version"], "1");
  EXPECT_EQ(tagged["layer"], 3);
  EXPECT_EQ(tagged["channel_mode"], "single channel");
  // A JSON number, not a string holding digits, so that scripts can calculate with it directly.
  EXPECT_TRUE(tagged["bit_rate"].is_number_unsigned());
  EXPECT_EQ(tagged["bit_rate"], 128000);
  EXPECT_EQ(tagged["sample_rate"], 44100);
  EXPECT_EQ(tagged["play_time"], 52);
  EXPECT_EQ(tagged["duration"], 52.245) << "measured beside the record's whole seconds";
  EXPECT_EQ(tagged["channels"], 1) << "from the channel mode";
  EXPECT_TRUE(tagged["frames"].is_null()) << "the stream engine's figure";
  // The year and track turn into numbers here, and "3/12" is split into track 3 and track_total
  // 12. The text output shows the same frame unsplit.
  const json expected_tag = {{"title", "Title \u00e9"},
                             {"artist", "\u00c4rtist \u4e2d"},
                             {"album", "Album"},
                             {"year", 2001},
                             {"track", 3},
                             {"track_total", 12},
                             {"genre", "Rock"},
                             {"comment", "A comment"}};
  EXPECT_EQ(tagged["tag"], expected_tag);
  EXPECT_EQ(Keys(tagged["tag"]), TagKeys());
  // Only frames that have no place in "tag" are listed, so the title and its like do not appear
  // twice. The description is null for a frame kind that has none, such as TCOM.
  const json expected_frames = json::array(
      {{{"id", "TCOM"}, {"name", "composer"}, {"description", nullptr}, {"text", "Composer"}},
       {{"id", "TXXX"}, {"name", "user text"}, {"description", "mood"}, {"text", "calm"}}});
  EXPECT_EQ(tagged["text_frames"], expected_frames);

  const json& scanned = objects[1];
  EXPECT_EQ(Keys(scanned), keys) << "file " << scanned_;
  EXPECT_EQ(scanned["source"], "scan") << "file " << scanned_;
  // The scan does not supply a version, and null says so. The text output prints "unknown" for the
  // same case.
  EXPECT_TRUE(scanned["mpeg_version"].is_null()) << "file " << scanned_;
  EXPECT_TRUE(scanned["tag"]["title"].is_null()) << "file " << scanned_;
  EXPECT_TRUE(scanned["tag"]["year"].is_null()) << "file " << scanned_;
  // An empty array means that text frames were looked for and none was found. The tag engine,
  // which does not collect them, gives null instead.
  EXPECT_EQ(scanned["text_frames"], json::array()) << "file " << scanned_;

  const json& failed = objects[2];
  // A failed file gets a short object without the usual keys, so a reader of the JSON has to look
  // for "error" before using any other field.
  EXPECT_EQ(Keys(failed), (std::vector<std::string>{"path", "error", "detail"}))
      << "file " << missing;
  EXPECT_EQ(failed["error"], "missing") << "file " << missing;
  EXPECT_FALSE(failed["detail"].get<std::string>().empty()) << "file " << missing;
  // The failure is reported twice, in the JSON for scripts and on stderr for people.
  EXPECT_NE(run.err.find(missing + ": missing"), std::string::npos) << run.err;
}

TEST_F(ReadTest, TagEngineJsonHasNumbersForYearAndTrack) {
  const ToolRun run = RunZolmp3info({"--json", "--engine", "tag", tagged_});
  ASSERT_EQ(run.status, 0) << "file " << tagged_ << ": stderr " << run.err;
  const std::vector<json> objects = ParseLines(run.out);
  ASSERT_EQ(objects.size(), 1u) << run.out;
  const json& object = objects[0];
  SCOPED_TRACE("file " + tagged_);
  EXPECT_EQ(Keys(object), SchemaKeys());
  EXPECT_EQ(Keys(object["tag"]), TagKeys());
  EXPECT_EQ(object["engine"], "tag");
  EXPECT_EQ(object["bit_rate"], 128000);
  EXPECT_EQ(object["sample_rate"], 44100);
  EXPECT_EQ(object["channels"], 1);
  // The same estimate as in the text test: the tag's bytes are part of the size that is divided by
  // the byte rate.
  EXPECT_EQ(object["play_time"], ScanTime(tag_.size() + kFrameCount * 417));
  EXPECT_TRUE(object["tag"]["year"].is_number()) << "year";
  EXPECT_EQ(object["tag"]["year"], 2001);
  EXPECT_EQ(object["tag"]["track"], 3);
  EXPECT_TRUE(object["tag"]["track_total"].is_null()) << "the tag library keeps the number only";
  EXPECT_EQ(object["duration"], 52.245);
  EXPECT_TRUE(object["text_frames"].is_null()) << "the tag engine reads the seven fields only";
  EXPECT_EQ(object["tag"]["title"], "Title \u00e9");
  EXPECT_EQ(object["tag"]["genre"], "Rock");
}

// Tag text that would drive a terminal: controls in values and in the descriptions that label
// other frames are shown escaped in the text output, as in paths; JSON escapes them its own way
// and gives the text back unchanged.
TEST(ReadControls, TagTextAndLabelsAreEscaped) {
  TempDir dir;
  const std::string path = dir.File("controls.mp3").string();
  WriteFile(path,
            Concat({Id3v2TagWithBody(Concat({
                        Latin1FrameV23("TIT2", "Bad\x1b]0;owned\x07title"),
                        CommentFrameV23("", "plain"), CommentFrameV23("line\nbreak", "c\x1b[2J"),
                        UserTextFrameV23("\x1b[31mred", "v\rx"),
                        Latin1FrameV23("TCOM",
                                       "\x9b"
                                       "2J"),  // U+009B, the C1 CSI
                    })),
                    MonoFrames(100)}));
  const ToolRun text = RunZolmp3info({"--no-progress", path});
  ASSERT_EQ(text.status, 0) << "file " << path << ": stderr " << text.err;
  const std::vector<std::string> lines = Lines(text.out);
  // Escaping comes before padding: the red label takes 12 columns as shown, colon included, and 8
  // spaces fill it up to 20. A label longer than that, such as the described comment, is followed
  // by a single space. U+009B is the two bytes C2 9B in UTF-8, and both are shown escaped.
  const std::vector<std::string> expected = {
      "  title:              Bad\\x1b]0;owned\\x07title",
      "  comment:            plain",
      "  comment (line\\x0abreak): c\\x1b[2J",
      "  \\x1b[31mred:        v\\x0dx",
      "  composer:           \\xc2\\x9b2J",
  };
  for (const std::string& line : expected) {
    // Looks for the whole line, so leftover raw text before or after the escaped value would not
    // match.
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << "file " << path << ": no line " << line << " in\n"
        << text.out;
  }
  for (char c : text.out) {
    // The cast is needed where char is signed: UTF-8 bytes from 0x80 up would be negative there
    // and be taken for control bytes.
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20)
        << "file " << path << ": raw control byte " << int(c) << " in the text output";
  }

  // The tag engine gets its text through another library, so the escaping is checked for it
  // separately.
  const ToolRun tag_text = RunZolmp3info({"--no-progress", "--engine", "tag", path});
  ASSERT_EQ(tag_text.status, 0) << "file " << path << ": stderr " << tag_text.err;
  EXPECT_NE(tag_text.out.find("  title:              Bad\\x1b]0;owned\\x07title\n"),
            std::string::npos)
      << "file " << path << ": tag engine\n"
      << tag_text.out;

  const ToolRun run = RunZolmp3info({"--json", "--engine", "mp3", path});
  ASSERT_EQ(run.status, 0) << "file " << path << ": stderr " << run.err;
  for (char c : run.out) {
    EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20)
        << "file " << path << ": raw control byte " << int(c) << " in the JSON line";
  }
  // at(0) throws when there is no line at all, which fails the test cleanly instead of reading
  // past the end of the vector.
  const json object = json::parse(Lines(run.out).at(0));
  EXPECT_EQ(object["tag"]["title"], "Bad\x1b]0;owned\x07title") << "file " << path;
  // Parsing must give back the original control characters. The comment with an empty description
  // becomes the tag's comment, so only the described one is listed here, and the frames keep their
  // order in the file.
  const json expected_frames = json::array(
      {{{"id", "COMM"}, {"name", "comment"}, {"description", "line\nbreak"}, {"text", "c\x1b[2J"}},
       {{"id", "TXXX"}, {"name", "user text"}, {"description", "\x1b[31mred"}, {"text", "v\rx"}},
       {{"id", "TCOM"}, {"name", "composer"}, {"description", nullptr}, {"text", "\u009b2J"}}});
  EXPECT_EQ(object["text_frames"], expected_frames) << "file " << path;
}

// Channel modes and layers as the mp3 engine names them, each from id3lib's reading.
TEST(ReadStreams, Mp3EngineNamesLayersAndChannelModes) {
  struct Case {
    FrameSpec frame_spec;
    int layer;
    const char* channel_mode;
    const char* version;
  };
  // A short alias to keep the table readable. The arguments are MPEG version, layer, bit rate,
  // sampling frequency and channel mode, and the rows below cover all four modes, 0 to 3.
  const auto frame_spec = &MakeFrameSpec;
  const std::vector<Case> cases = {
      {frame_spec(1, 3, 128000, 44100, 0), 3, "stereo", "1"},
      {frame_spec(1, 3, 192000, 48000, 1), 3, "joint stereo", "1"},
      {frame_spec(1, 2, 160000, 44100, 2), 2, "dual channel", "1"},
      {frame_spec(1, 1, 128000, 32000, 3), 1, "single channel", "1"},
      {frame_spec(2, 3, 64000, 22050, 0), 3, "stereo", "2"},
  };
  TempDir dir;
  // Five arguments come before the first path. The loop over the results uses that count to name
  // the file, so adding an option here means changing the 5 there.
  std::vector<std::string> args{"--json", "-j", "1", "--engine", "mp3"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string path = dir.File("stream" + std::to_string(i) + ".mp3").string();
    WriteFile(path, Frames(cases[i].frame_spec, 300));
    args.push_back(path);
  }
  const ToolRun run = RunZolmp3info(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json> objects = ParseLines(run.out);
  ASSERT_EQ(objects.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Argument 5 + i is the path of file i, after the five options.
    SCOPED_TRACE("file " + args[5 + i]);
    EXPECT_EQ(objects[i]["source"], "id3lib");
    EXPECT_EQ(objects[i]["layer"], cases[i].layer) << "layer";
    EXPECT_EQ(objects[i]["channel_mode"], cases[i].channel_mode) << "channel_mode";
    EXPECT_EQ(objects[i]["mpeg_version"], cases[i].version) << "mpeg_version";
    EXPECT_EQ(objects[i]["bit_rate"], cases[i].frame_spec.bit_rate) << "bit_rate";
    EXPECT_EQ(objects[i]["sample_rate"], cases[i].frame_spec.sample_rate) << "sample_rate";
  }
}

// libmad measures free-format Layer I frames of 528 bytes at 48000 Hz as 532000 bit/s, past the
// range of id3lib's bit-rate enum: the scan's figure reaches the output as the number it is (the
// sanitizer build fails the run if the tool loads it as the enum). A false sync word ahead of the
// audio makes id3lib give up, so the scan fills the record.
TEST(ReadStreams, Mp3EngineGivesAFreeFormatBitRateAboveTheEnum) {
  // A bit rate of 0 marks free format: the header states no rate, and the reader has to work it
  // out from the distance between frames.
  FrameSpec frame_spec = MakeFrameSpec(1, 1, 0, 48000, 3);
  frame_spec.free_format_bytes = 528;
  TempDir dir;
  const std::string path = dir.File("free532.mp1").string();
  WriteFile(path, Concat({Bytes{0xFF, 0xFB, 0xF0, 0x00}, Bytes(50, 0), Frames(frame_spec, 300)}));
  const ToolRun run = RunZolmp3info({"--json", "--engine", "mp3", path});
  ASSERT_EQ(run.status, 0) << "file " << path << ": stderr " << run.err;
  const json object = json::parse(Lines(run.out).at(0));
  EXPECT_EQ(object["source"], "scan") << "file " << path;
  EXPECT_EQ(object["layer"], 1) << "file " << path;
  EXPECT_EQ(object["bit_rate"], 532000) << "file " << path;
  EXPECT_EQ(object["sample_rate"], 48000) << "file " << path;
  const ToolRun text = RunZolmp3info({"--no-progress", "--engine", "mp3", path});
  ASSERT_EQ(text.status, 0) << "file " << path << ": stderr " << text.err;
  EXPECT_NE(text.out.find("  bit rate:           532000 bit/s\n"), std::string::npos)
      << "file " << path << ":\n"
      << text.out;
}

// MPEG 2.5 has version code 0, which a record filled by the scan holds as well: the tool names
// the source that the load reports, and gives a version only for id3lib's record.
TEST(ReadStreams, Mp3EngineNamesTheSourceOfAnMpeg25File) {
  // Both encoders are needed, sox for the tone and lame for the MP3. Without them the test is
  // skipped.
  if (std::system("command -v lame >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "lame or sox is not installed";
  }
  TempDir dir;
  const std::string encoded = dir.File("mpeg25.mp3").string();
  const std::string command =
      "sox -n -r 44100 -c 1 -t wav - synth 1 sine 440 2>/dev/null | "
      "lame --quiet -b 32 --resample 8 - '" +
      encoded + "'";
  // A shell pipeline returns the status of its last command, which is lame. The check that follows
  // confirms that the output file is really there.
  ASSERT_EQ(std::system(command.c_str()), 0) << "file " << encoded << ": lame failed";
  ASSERT_TRUE(std::filesystem::exists(encoded)) << "file " << encoded << ": lame made nothing";
  // A false sync word ahead of the audio: id3lib gives up on it, the frame scan does not.
  const std::string junk_first = dir.File("mpeg25_junk_first.mp3").string();
  // The same audio behind the junk, so the two files differ only in which reader ends up filling
  // the record.
  WriteFile(junk_first, Concat({Bytes{0xFF, 0xFB, 0xFF, 0xFF}, Bytes(50, 0), ReadFile(encoded)}));

  // `version` is a json value so that a row can expect either the string "2.5" or null.
  struct Case {
    std::string path;
    const char* source;
    json version;
  };
  const std::vector<Case> cases = {{encoded, "id3lib", "2.5"}, {junk_first, "scan", nullptr}};
  std::vector<std::string> args = {"--json", "-j", "1", "--engine", "mp3"};
  for (const Case& c : cases) args.push_back(c.path);
  const ToolRun run = RunZolmp3info(args);
  ASSERT_EQ(run.status, 0) << "exit status; stderr: " << run.err;
  const std::vector<json> objects = ParseLines(run.out);
  ASSERT_EQ(objects.size(), cases.size()) << run.out;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("file " + cases[i].path);
    EXPECT_EQ(objects[i]["source"], cases[i].source) << "source";
    EXPECT_EQ(objects[i]["mpeg_version"], cases[i].version) << "mpeg_version";
    // 8000 Hz exists only in MPEG 2.5. Both sources must agree on this and on the bit rate and
    // layer, so only the version and the source tell the two files apart.
    EXPECT_EQ(objects[i]["sample_rate"], 8000) << "sample_rate";
    EXPECT_EQ(objects[i]["bit_rate"], 32000) << "bit_rate";
    EXPECT_EQ(objects[i]["layer"], 3) << "layer";
  }
  const ToolRun text =
      RunZolmp3info({"--no-progress", "-j", "1", "--engine", "mp3", encoded, junk_first});
  ASSERT_EQ(text.status, 0) << "exit status; stderr: " << text.err;
  // Both files are printed in one run, so these checks show that each form occurs in the output.
  // Which file it belongs to is settled by the JSON checks above.
  EXPECT_NE(text.out.find("  MPEG version:       2.5\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  figures from:       id3lib\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  MPEG version:       unknown\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  figures from:       scan\n"), std::string::npos) << text.out;
}

}  // namespace
}  // namespace zolmp3::test
