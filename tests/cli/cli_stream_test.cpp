// The stream engine, the default engine and --check, on generated files: lame's output against
// the encoded input's length and mutagen, damaged streams against where they were damaged.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "schema_keys.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// An unpadded frame takes 144 * 128000 / 44100 = 417.96 bytes, rounded down to 417. The damage
// offsets below are multiples of this, so it must change together with what MonoFrames writes.
constexpr std::size_t kMonoFrameBytes = 417;  // MonoFrames: MPEG-1 Layer III, 128 kbit/s, 44.1 kHz

// Expects one JSON object per line. A line that does not parse throws, which fails the calling
// test, and a run that printed nothing is expected to give an empty list, as the --check cases for
// clean files need.
std::vector<json> ParseLines(const std::string& out) {
  std::vector<json> objects;
  for (const std::string& line : Lines(out)) objects.push_back(json::parse(line));
  return objects;
}

// The alias json is ordered_json, which keeps keys in the order they were parsed. Comparing this
// list therefore checks the order of the keys as well as their names; with plain nlohmann::json
// they would come back sorted.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// True only when both programs are on the PATH. The shell is started anew at each call, once for
// the suite and once more before each of its tests.
bool HaveEncoders() {
  return RunCommand("command -v lame >/dev/null && command -v sox >/dev/null").succeeded;
}

// mutagen's playing time of an MP3 file, from the system's Python.
std::optional<double> MutagenLength(const std::string& path) {
  // The path reaches Python as sys.argv[1], so it needs quoting for the shell only and not for the
  // Python source. repr prints enough digits for std::stod to read back the same double.
  const CommandResult run = RunCommand(
      "/usr/bin/python3 -c 'import sys, mutagen.mp3 as m; print(repr(m.MP3(sys.argv[1]).info."
      "length))' " +
      ShellQuoted(path) + " 2>/dev/null");
  const std::vector<std::string> lines = Lines(run.output);
  // An absent Python or mutagen ends here as well as a file mutagen rejects, because stderr is
  // thrown away. The caller takes nullopt as nothing to compare with, not as a failure.
  if (!run.succeeded || lines.empty()) return std::nullopt;
  return std::stod(lines[0]);
}

// lame's output of a sox input of a known length.
struct Encoded {
  std::string name;
  std::string lame_options;
  // The length test takes 44100 as MPEG-1 with 1152 samples a frame and every other rate as MPEG-2
  // with 576. A case at 48000 or 32000 Hz would need those two choices extended.
  int rate;
  int channels;
  // No count in the table is a whole number of frames: 100001 is 86 * 1152 + 929, and 44101 is 76
  // * 576 + 325. A reader that reported frames times samples per frame, without taking off delay
  // and padding, would thus be caught.
  std::uint64_t samples;  // of the input, per channel
  const char* bit_rate_mode;
  const char* vbr_header;
};

// The order matters: tests pick cases by index. Entry 0 must stay the 100001-sample stereo CBR
// file whose figures are written out in the text test, and entry 1 the VBR file with a Xing
// header. New cases belong at the end.
const std::vector<Encoded>& EncodedCases() {
  static const std::vector<Encoded> cases = {
      {"cbr128", "-b 128", 44100, 2, 100001, "cbr", "Info"},
      {"vbr_v4", "-V 4", 44100, 2, 200003, "vbr", "Xing"},
      {"abr96", "--abr 96", 44100, 1, 150000, "abr", "Xing"},
      {"mpeg2_cbr64", "-b 64", 22050, 1, 44101, "cbr", "Info"},
  };
  return cases;
}

// Encodes the files once for the whole suite and shares them through the static dir_, since
// running sox and lame for every test would be slow. The tests only read these files, so their
// order does not matter.
class StreamEngineEncoded : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves dir_ null. That is harmless only because SetUp skips each test on the same condition
    // before its body can call Path, which dereferences dir_.
    if (!HaveEncoders()) return;
    dir_ = std::make_unique<TempDir>();
    for (const Encoded& c : EncodedCases()) {
      const std::string wav = dir_->File(c.name + ".wav").string();
      // The s after the synth length makes sox count samples instead of seconds, which gives the
      // input its exact known length. -R makes sox's output repeatable, and 2>&1 brings its error
      // text into the failure message.
      const CommandResult input =
          RunCommand("sox -R -r " + std::to_string(c.rate) + " -c " + std::to_string(c.channels) +
                     " -n -b 16 " + ShellQuoted(wav) + " synth " + std::to_string(c.samples) +
                     "s sine 300-3000 gain -3 2>&1");
      // ADD_FAILURE records the failure and lets the loop go on, so one run shows every case that
      // could not be made.
      if (!input.succeeded) ADD_FAILURE() << c.name << ": sox failed: " << input.output;
      const CommandResult made =
          RunCommand("lame --quiet " + c.lame_options + " " + ShellQuoted(wav) + " " +
                     ShellQuoted(Path(c)) + " 2>&1");
      if (!made.succeeded) ADD_FAILURE() << c.name << ": lame failed: " << made.output;
    }
  }
  // Lets go of the directory when the suite ends instead of at static destruction, when the
  // program is already shutting down.
  static void TearDownTestSuite() { dir_.reset(); }
  void SetUp() override {
    if (!HaveEncoders()) GTEST_SKIP() << "lame or sox is not installed";
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, and only with the encoders installed;
  // otherwise dir_ is null.
  static std::string Path(const Encoded& c) { return dir_->File(c.name + ".mp3").string(); }

  static std::unique_ptr<TempDir> dir_;
};
std::unique_ptr<TempDir> StreamEngineEncoded::dir_;

// Gapless: the sample count is the input's, the duration that count at the rate to the
// millisecond, and mutagen's length (which keeps the decoder's delay) within one frame of it.
TEST_F(StreamEngineEncoded, JsonGivesTheInputsLengthAndAgreesWithMutagen) {
  std::vector<std::string> args = {"--json", "-j", "1", "--engine", "stream"};
  // All files go into a single run, and the results are matched to the cases by position. The test
  // thus also relies on records coming out in argument order.
  for (const Encoded& c : EncodedCases()) args.push_back(Path(c));
  const ToolRun run = RunZolmp3info(args);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<json> objects = ParseLines(run.out);
  // Has to stop the test on a mismatch, because the loop below uses the index of each object to
  // look up its case.
  ASSERT_EQ(objects.size(), EncodedCases().size()) << run.out;
  const std::vector<std::string>& keys = SchemaKeys();
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Encoded& c = EncodedCases()[i];
    const json& object = objects[i];
    SCOPED_TRACE("file " + Path(c));
    EXPECT_EQ(Keys(object), keys);
    EXPECT_EQ(object["engine"], "stream");
    EXPECT_EQ(object["mode"], "exact");
    EXPECT_EQ(object["layer"], 3);
    EXPECT_EQ(object["mpeg_version"], c.rate == 44100 ? "1" : "2");
    EXPECT_EQ(object["sample_rate"], c.rate);
    EXPECT_EQ(object["channels"], c.channels);
    EXPECT_EQ(object["bit_rate_mode"], c.bit_rate_mode);
    EXPECT_EQ(object["vbr_header"], c.vbr_header);
    EXPECT_EQ(object["samples"], c.samples) << "the input's sample count";
    EXPECT_TRUE(object["gapless"].get<bool>());
    // The ASSERT forms here and at the delay and padding stop the test before the get calls below:
    // on a null value those would throw and hide which field was wrong.
    ASSERT_TRUE(object["duration"].is_number_float()) << object["duration"];
    const double seconds = static_cast<double>(c.samples) / c.rate;
    // The expected value is rounded to the millisecond in the same way as the output: 100001 /
    // 44100 becomes 2.268. The 1e-9 only absorbs floating-point noise, so an error of one
    // millisecond still fails.
    EXPECT_NEAR(object["duration"].get<double>(), std::round(seconds * 1000) / 1000, 1e-9);
    ASSERT_TRUE(object["encoder_delay"].is_number_integer()) << object["encoder_delay"];
    ASSERT_TRUE(object["encoder_padding"].is_number_integer()) << object["encoder_padding"];
    const std::uint64_t spf = c.rate == 44100 ? 1152 : 576;
    // Every decoded sample must be accounted for as input, delay or padding. With 88 frames, for
    // instance, cbr128 decodes to 88 * 1152 = 101376 samples, so delay and padding together would
    // have to be 1375. The sum is checked because the split and the frame count depend on the
    // installed lame.
    EXPECT_EQ(object["frames"].get<std::uint64_t>() * spf,
              c.samples + object["encoder_delay"].get<std::uint64_t>() +
                  object["encoder_padding"].get<std::uint64_t>())
        << "frames against samples, delay and padding";
    EXPECT_EQ(object["encoder"].get<std::string>().rfind("LAME", 0), 0u) << object["encoder"];
    EXPECT_EQ(object["lame_tag_crc_ok"], true);
    EXPECT_EQ(object["problems"], json::array()) << "clean lame output";
    EXPECT_EQ(object["tags"], json::array());
    // The tolerance of one frame is 1152 / 44100 or 576 / 22050 of a second, about 26.1 ms in both
    // cases.
    if (const std::optional<double> length = MutagenLength(Path(c))) {
      EXPECT_NEAR(object["duration"].get<double>(), *length, static_cast<double>(spf) / c.rate)
          << "mutagen's length";
    }
  }
}

// Fast mode trusts the VBR header frame's count: the same samples and duration, and says so.
TEST_F(StreamEngineEncoded, FastModeTrustsTheVbrHeaderCount) {
  // The VBR case is used because its frames differ in size, so a count guessed from the file size
  // and the first frame would not match the exact one.
  const Encoded& c = EncodedCases()[1];
  const ToolRun exact = RunZolmp3info({"--json", "--engine", "stream", Path(c)});
  const ToolRun fast = RunZolmp3info({"--json", "--engine", "stream", "--fast", Path(c)});
  ASSERT_EQ(exact.status, 0) << exact.err;
  ASSERT_EQ(fast.status, 0) << fast.err;
  const json exact_object = json::parse(Lines(exact.out).at(0));
  const json fast_object = json::parse(Lines(fast.out).at(0));
  SCOPED_TRACE("file " + Path(c));
  // These two checks show that the fast path really ran. Without them, equal figures could simply
  // mean that --fast was ignored.
  EXPECT_EQ(fast_object["mode"], "fast");
  EXPECT_EQ(fast_object["frames_counted"], false);
  for (const char* key : {"frames", "samples", "duration", "encoder_delay", "encoder_padding"}) {
    EXPECT_EQ(fast_object[key], exact_object[key]) << key;
  }
}

// The human form: every figure on a labelled line, the duration to the millisecond.
TEST_F(StreamEngineEncoded, TextShowsEveryFigure) {
  const Encoded& c = EncodedCases()[0];
  // The encoder string, frame count, delay, padding and bit rate depend on the installed lame, so
  // they are taken from a JSON run of the same file. The test then checks that text and JSON
  // agree, while figures fixed by the input are written out.
  const ToolRun json_run = RunZolmp3info({"--json", "--engine", "stream", Path(c)});
  const ToolRun run = RunZolmp3info({"--no-progress", "--engine", "stream", Path(c)});
  ASSERT_EQ(run.status, 0) << run.err;
  const json object = json::parse(Lines(json_run.out).at(0));
  const auto number = [&](const char* key) {
    return std::to_string(object[key].get<std::uint64_t>());
  };
  // 100001 samples at 44100 Hz: 2.267573 s.
  const std::string expected =
      Path(c) +
      "\n"
      "  MPEG version:       1\n"
      "  layer:              III\n"
      "  channel mode:       joint stereo\n"
      "  channels:           2\n"
      "  sampling frequency: 44100 Hz\n"
      "  frames:             " +
      number("frames") +
      "\n"
      "  bit rate:           " +
      number("bit_rate") +
      " bit/s average (cbr)\n"
      "  VBR header:         Info\n"
      "  encoder:            " +
      object["encoder"].get<std::string>() +
      "\n"
      "  encoder delay:      " +
      number("encoder_delay") +
      " samples\n"
      "  encoder padding:    " +
      number("encoder_padding") +
      " samples\n"
      "  duration:           2.268 s (0:02.268)\n"
      "  samples:            100001 (gapless: delay and padding taken off)\n"
      "  audio offset:       0\n"
      "  audio length:       " +
      number("audio_length") +
      " bytes\n"
      "  tags found:         none\n"
      "  problems:           none\n";
  EXPECT_EQ(run.out, expected) << "file " << Path(c);
  // The encoded file has no tags, so the audio starts at offset 0 and must fill the whole file.
  EXPECT_EQ(object["audio_length"], fs::file_size(Path(c)));
}

// The mp3 engine's time is an estimate unless id3lib read a Xing frame's count; the tag
// engine's MPEG time always is (the file's size over the first header's byte rate); a FLAC
// file's time is the tag library's own.
TEST_F(StreamEngineEncoded, RecordEnginesSayWhenThePlayingTimeIsAnEstimate) {
  TempDir dir;
  const std::string plain = dir.File("plain.mp3").string();
  // These frames carry no Xing header, so there is no frame count for id3lib to read and the mp3
  // engine has to estimate.
  WriteFile(plain, MonoFrames(300));
  const std::string flac = dir.File("tone.flac").string();
  ASSERT_TRUE(
      RunCommand("sox -n -r 44100 -c 2 " + ShellQuoted(flac) + " synth 2 sine 440 2>&1").succeeded);
  const std::string vbr = Path(EncodedCases()[1]);
  struct Case {
    std::string engine;
    std::string path;
    bool estimate;
  };
  // The same VBR file appears with both engines and opposite answers, which shows that the note
  // follows from how the engine got its time and not from the file alone.
  const std::vector<Case> cases = {
      {"mp3", plain, true}, {"mp3", vbr, false},  {"tag", plain, true},
      {"tag", vbr, true},   {"tag", flac, false},
  };
  // The measured duration follows on a line of its own, for MPEG audio and FLAC alike.
  const std::string note = ", estimate from the first header\n";
  for (const Case& c : cases) {
    const ToolRun run = RunZolmp3info({"--no-progress", "--engine", c.engine, c.path});
    ASSERT_EQ(run.status, 0) << "file " << c.path << ": " << run.err;
    std::string line;
    bool duration = false;
    for (const std::string& l : Lines(run.out)) {
      // Lines yields lines without their ends, so the newline is put back. The note ends in a
      // newline too, and must therefore be the very last thing on the line.
      if (l.rfind("  playing time:", 0) == 0) line = l + "\n";
      duration = duration || l.rfind("  duration:", 0) == 0;
    }
    EXPECT_TRUE(duration) << "file " << c.path << ", engine " << c.engine << ":\n" << run.out;
    ASSERT_FALSE(line.empty()) << "file " << c.path << ", engine " << c.engine << ":\n" << run.out;
    // A test for a suffix. The size comparison must come first: on a shorter line the unsigned
    // subtraction would wrap and compare would throw.
    const bool noted = line.size() > note.size() &&
                       line.compare(line.size() - note.size(), note.size(), note) == 0;
    EXPECT_EQ(noted, c.estimate) << "file " << c.path << ", engine " << c.engine << ": " << line;
  }
}

// A stream damaged at known places: a run of junk behind the ID3v2 tag, junk between two
// frames, a last frame cut short. Each problem is named at the byte where it starts.
class DamagedStream : public ::testing::Test {
 protected:
  // Runs before each test, so each has its own pair of files. With a tag of T bytes, the damaged
  // file has junk at T, its first frame at T + 300, the inner junk at T + 300 + 41700 = T + 42000,
  // and the cut frame at T + 42000 + 50 + 41700 = T + 83750.
  void SetUp() override {
    tag_ = Id3v2Tag({{"TIT2", "Damaged"}});
    clean_ = dir_.File("clean.mp3").string();
    WriteFile(clean_, Concat({tag_, MonoFrames(200)}));
    damaged_ = dir_.File("damaged.mp3").string();
    const Bytes frame = MonoFrames(1);
    // The leading junk is 0x55 because a frame header starts with 0xFF, so no byte of it can pass
    // for one. The last piece keeps 200 of 417 bytes: its header is whole, which makes it a
    // recognisable frame that ends too early.
    WriteFile(damaged_,
              Concat({tag_, Bytes(kJunkBefore, 0x55), MonoFrames(100), RandomBytes(kJunkInside, 7),
                      MonoFrames(100), Bytes(frame.begin(), frame.begin() + 200)}));
  }

  // The offsets build on one another in file order, so a change to a junk length or to the 100
  // frames in SetUp must be carried through here.
  std::uint64_t AudioStart() const { return tag_.size() + kJunkBefore; }
  std::uint64_t JunkInsideAt() const { return AudioStart() + 100 * kMonoFrameBytes; }
  std::uint64_t TruncatedAt() const { return JunkInsideAt() + kJunkInside + 100 * kMonoFrameBytes; }

  static constexpr std::size_t kJunkBefore = 300;
  static constexpr std::size_t kJunkInside = 50;
  TempDir dir_;
  Bytes tag_;
  std::string clean_;
  std::string damaged_;
};

TEST_F(DamagedStream, StreamEngineListsEachProblemAtItsOffset) {
  const ToolRun run = RunZolmp3info({"--json", "--engine", "stream", damaged_});
  ASSERT_EQ(run.status, 0) << "problems are no failure of the read: " << run.err;
  const json object = json::parse(Lines(run.out).at(0));
  SCOPED_TRACE("file " + damaged_);
  // Kept as a list and not a set, so that a problem reported twice or out of file order fails the
  // comparison.
  std::vector<std::pair<std::string, std::uint64_t>> found;
  for (const json& problem : object["problems"]) {
    EXPECT_EQ(Keys(problem), (std::vector<std::string>{"kind", "offset", "detail"}));
    EXPECT_FALSE(problem["detail"].get<std::string>().empty()) << problem.dump();
    found.emplace_back(problem["kind"], problem["offset"]);
  }
  const std::vector<std::pair<std::string, std::uint64_t>> expected = {
      {"junk_before", tag_.size()},
      {"junk_inside", JunkInsideAt()},
      {"truncated_frame", TruncatedAt()},
  };
  EXPECT_EQ(found, expected) << object["problems"].dump();
  EXPECT_EQ(object["frames"], 200) << "the cut frame is not counted";
  EXPECT_EQ(object["audio_offset"], AudioStart());
  EXPECT_EQ(object["encoder_delay"], nullptr) << "no LAME tag";
  EXPECT_EQ(object["encoder_padding"], nullptr) << "no LAME tag";
  // nlohmann reads a braced list of string and value pairs as an object, so this is an array
  // holding one tag object. The size is that of the whole tag, header included.
  EXPECT_EQ(
      object["tags"],
      json::array({{{"kind", "id3v2"}, {"version", 3}, {"offset", 0}, {"size", tag_.size()}}}));

  const ToolRun text = RunZolmp3info({"--no-progress", "--engine", "stream", damaged_});
  ASSERT_EQ(text.status, 0) << text.err;
  // Each line is rebuilt from the JSON record, which ties the two output forms together without
  // fixing the wording of the detail here.
  for (const json& problem : object["problems"]) {
    const std::string line = "  problem:            " + problem["kind"].get<std::string>() +
                             " at " + std::to_string(problem["offset"].get<std::uint64_t>()) +
                             ": " + problem["detail"].get<std::string>() + "\n";
    EXPECT_NE(text.out.find(line), std::string::npos) << "no line " << line << " in\n" << text.out;
  }
  EXPECT_EQ(text.out.find("  problems:           none\n"), std::string::npos) << text.out;
}

// --check prints only the files with problems and fails the run when there is one, as stream
// checkers do; a file that cannot be read fails it as always.
TEST_F(DamagedStream, CheckReportsOnlyDamagedFilesAndSetsTheExitStatus) {
  const std::string missing = dir_.File("missing.mp3").string();
  // Stops right after the offset, so the wording of the detail stays free. Junk is the first
  // problem in the file, hence the first line under the path.
  const std::string damaged_text =
      damaged_ + "\n  problem:            junk_before at " + std::to_string(tag_.size());
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::vector<std::string> paths;  // JSON runs: the files listed
    std::string text_start;          // text runs: how stdout starts
  };
  // The damaged file stands both after and before the clean one, so the exit status cannot depend
  // on the last file read. An unreadable file gives the same status 1 as a damaged one, and is
  // listed as well.
  const std::vector<Case> cases = {
      {"clean file", {"--json", clean_}, 0, {}, ""},
      {"clean and damaged", {"--json", clean_, damaged_}, 1, {damaged_}, ""},
      {"clean and damaged, fast mode", {"--json", "--fast", clean_, damaged_}, 1, {damaged_}, ""},
      {"stream engine named",
       {"--json", "--engine", "stream", damaged_, clean_},
       1,
       {damaged_},
       ""},
      {"missing file", {"--json", clean_, missing}, 1, {missing}, ""},
      {"text, clean", {"--no-progress", clean_}, 0, {}, ""},
      {"text, damaged", {"--no-progress", clean_, damaged_}, 1, {}, damaged_text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--check"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = RunZolmp3info(arguments);
    EXPECT_EQ(run.status, c.status) << "exit status; stderr " << run.err;
    // The output form is read off the first argument, so --json must come first in every JSON
    // case. Otherwise its output would be checked as text.
    if (c.arguments[0] == "--json") {
      std::vector<std::string> paths;
      for (const json& object : ParseLines(run.out)) {
        paths.push_back(object["path"]);
        // The record of a file that could not be read need not have this key, so only records with
        // problems are held to the short two-key form.
        if (object.contains("problems")) {
          EXPECT_EQ(Keys(object), (std::vector<std::string>{"path", "problems"}));
          EXPECT_FALSE(object["problems"].empty()) << object.dump();
        }
      }
      EXPECT_EQ(paths, c.paths) << run.out;
    } else if (c.text_start.empty()) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_EQ(run.out.rfind(c.text_start, 0), 0u) << run.out;
      EXPECT_EQ(run.out.find(clean_), std::string::npos) << "a clean file is listed:\n" << run.out;
    }
  }
}

// --check and --fast are about the stream: with a record engine they are usage errors.
TEST(CheckUsage, CheckAndFastGoWithTheStreamReadersOnly) {
  TempDir dir;
  const std::string path = dir.File("a.mp3").string();
  // A readable file with whole frames, so that a failing status can come only from the options.
  WriteFile(path, MonoFrames(20));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--check", "--engine", "mp3", path},
        std::vector<std::string>{"--check", "--engine", "tag", path},
        std::vector<std::string>{"--check", "--set", "title=x", path},
        std::vector<std::string>{"--fast", "--engine", "mp3", path},
        std::vector<std::string>{"--fast", "--engine", "tag", path}}) {
    const ToolRun run = RunZolmp3info(arguments);
    // Status 2 sets a usage error apart from the 1 that --check gives for damaged or unreadable
    // files. The message prints arguments 1 and 2, so each list needs at least three entries.
    EXPECT_EQ(run.status, 2) << arguments[1] << " " << arguments[2] << ": " << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// With no --engine: for MPEG audio the measured figures and every text frame of the tag, for
// FLAC the tag engine's record.
TEST(DefaultEngine, MpegGetsTheStreamFiguresAndTheTagFrames) {
  TempDir dir;
  const std::string path = dir.File("tagged.mp3").string();
  // Each frame tests a conversion: the Latin-1 byte E9 must come out as UTF-8, (17) as the genre
  // name, and the control character 1B escaped in text. The hex escape in the last value ends
  // before the l, which is no hex digit.
  const Bytes tag = Id3v2TagWithBody(Concat({
      Latin1FrameV23("TIT2", "Title \xe9"),
      Latin1FrameV23("TPE1", "Artist"),
      Latin1FrameV23("TRCK", "3/12"),
      Latin1FrameV23("TCON", "(17)"),
      Latin1FrameV23("TCOM", "Composer"),
      UserTextFrameV23("mood", "ca\x1blm"),
  }));
  WriteFile(path, Concat({tag, MonoFrames(1000)}));
  const ToolRun run = RunZolmp3info({"--no-progress", path});
  ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
  // 1000 frames of 1152 samples at 44100 Hz: 26.122449 s; 417 bytes each over that time.
  const std::string expected = path +
                               "\n"
                               "  MPEG version:       1\n"
                               "  layer:              III\n"
                               "  channel mode:       single channel\n"
                               "  channels:           1\n"
                               "  sampling frequency: 44100 Hz\n"
                               "  frames:             1000\n"
                               "  bit rate:           127706 bit/s average (cbr)\n"
                               "  VBR header:         none\n"
                               "  encoder delay:      unknown\n"
                               "  encoder padding:    unknown\n"
                               "  duration:           26.122 s (0:26.122)\n"
                               "  samples:            1152000\n"
                               "  audio offset:       " +
                               std::to_string(tag.size()) +
                               "\n"
                               "  audio length:       417000 bytes\n"
                               "  tags found:         id3v2.3 at 0 (" +
                               std::to_string(tag.size()) +
                               " bytes)\n"
                               "  problems:           none\n"
                               "  title:              Title \u00e9\n"
                               "  artist:             Artist\n"
                               "  track:              3/12\n"
                               "  genre:              Rock\n"
                               "  composer:           Composer\n"
                               "  mood:               ca\\x1blm\n";
  // The average bit rate is 417 * 8 * 44100 / 1152 = 127706.25, cut to 127706. It falls short of
  // the nominal 128000 because these frames never carry the padding byte that would make up the
  // fraction lost in 417.96.
  EXPECT_EQ(run.out, expected) << "file " << path;

  const ToolRun json_run = RunZolmp3info({"--json", path});
  ASSERT_EQ(json_run.status, 0) << json_run.err;
  const json object = json::parse(Lines(json_run.out).at(0));
  SCOPED_TRACE("file " + path);
  EXPECT_EQ(object["engine"], "stream");
  EXPECT_EQ(object["frames"], 1000);
  EXPECT_EQ(object["duration"], 26.122);
  EXPECT_EQ(object["tag"]["title"], "Title \u00e9");
  EXPECT_EQ(object["tag"]["track"], 3) << "the number of the mp3 engine's text";
  EXPECT_EQ(object["tag"]["track_total"], 12) << "the total of the mp3 engine's text \"3/12\"";
  EXPECT_TRUE(object["tag"]["album"].is_null()) << "absent";
  // Only frames without a field of their own under tag are expected here, so TIT2, TPE1, TRCK and
  // TCON are absent. JSON keeps the control character as it is, whereas the text form shows it
  // escaped.
  EXPECT_EQ(
      object["text_frames"],
      json::array(
          {{{"id", "TCOM"}, {"name", "composer"}, {"description", nullptr}, {"text", "Composer"}},
           {{"id", "TXXX"},
            {"name", "user text"},
            {"description", "mood"},
            {"text", "ca\x1blm"}}}));
  // Copied into a string because the vector returned by Keys is gone at the end of this statement.
  const std::string last_key = Keys(object).back();
  EXPECT_EQ(last_key, "text_frames");
}

TEST(DefaultEngine, FlacGetsTheTagEnginesRecord) {
  if (!RunCommand("command -v sox >/dev/null").succeeded) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  const std::string path = dir.File("tone.flac").string();
  ASSERT_TRUE(RunCommand("sox -n -r 48000 -c 1 " + ShellQuoted(path) + " synth 2.5 sine 440 2>&1")
                  .succeeded);
  // Both output forms are compared whole, so any difference between the default choice and the
  // named tag engine shows up.
  for (const char* form : {"--no-progress", "--json"}) {
    const ToolRun by_default = RunZolmp3info({form, path});
    const ToolRun tag = RunZolmp3info({form, "--engine", "tag", path});
    ASSERT_EQ(by_default.status, 0) << "file " << path << ": " << by_default.err;
    EXPECT_EQ(by_default.out, tag.out) << "file " << path << ", " << form;
  }
  const ToolRun text = RunZolmp3info({"--no-progress", path});
  // The lines are searched for as one piece, which also fixes their order. The tone lasts 2.5 s,
  // but this playing time is in whole seconds and shows 2.
  EXPECT_NE(text.out.find("  sampling frequency: 48000 Hz\n  channels:           1\n  playing "
                          "time:       2 s (0:02)\n"),
            std::string::npos)
      << "file " << path << ":\n"
      << text.out;
}

}  // namespace
}  // namespace zolmp3::test
