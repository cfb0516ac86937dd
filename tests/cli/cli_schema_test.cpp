// The output for programs: one JSON schema for every engine, --csv and --format, checked by
// Python's json and csv modules as a script would read them; frame names in the text output and
// paths as given.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "csv.h"
#include "fixtures.h"
#include "flac_bytes.h"
#include "output.h"
#include "schema.h"
#include "schema_keys.h"
#include "tag_bytes.h"
#include "template.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

using json = nlohmann::ordered_json;

// The expected values further down hang on this count: 230400 / 44100 is 5.22449, which the tools
// report as a duration of 5.224 and a play_time of 5. Change both along with it.
constexpr std::size_t kFrames = 200;  // 200 * 1152 samples at 44100 Hz: 5.224 s

// The README's table, as a script relies on it: for each key the JSON types it may have
// ("null" where it may be absent). Checked in Python, the reader scripts use.
constexpr const char* kTypeCheck = R"PY(
import json, sys
types = {
  "path": "str", "engine": "str", "source": "str?", "mode": "str?", "mpeg_version": "str?",
  "layer": "int?", "channel_mode": "str?", "channels": "int?", "sample_rate": "int?",
  "bit_rate": "int?", "bit_rate_mode": "str?", "vbr_header": "str?", "frames": "int?",
  "frames_counted": "bool?", "encoder": "str?", "encoder_delay": "int?",
  "encoder_padding": "int?", "lame_tag_crc_ok": "bool?", "samples": "int?", "gapless": "bool?",
  "duration": "float?", "play_time": "int?", "audio_offset": "int?", "audio_length": "int?",
  "tags": "list?", "problems": "list?", "tag": "dict?", "text_frames": "list?",
}
tag_types = {"title": "str?", "artist": "str?", "album": "str?", "year": "int?",
             "track": "int?", "track_total": "int?", "genre": "str?", "comment": "str?"}
def ok(value, want):
    if value is None: return want.endswith("?")
    want = want.rstrip("?")
    if want == "int": return type(value) is int
    if want == "float": return type(value) in (int, float) and not isinstance(value, bool)
    if want == "str": return type(value) is str and value != ""
    return type(value).__name__ == want
problems = []
key_sets = {}
for name in sys.argv[1:]:
    for number, line in enumerate(open(name, encoding="utf-8"), 1):
        where = "%s line %d" % (name, number)
        o = json.loads(line)
        if "error" in o:
            if list(o) != ["path", "error", "detail"]: problems.append(where + ": error keys " + str(list(o)))
            if not isinstance(o["detail"], str) or not o["detail"]: problems.append(where + ": empty detail")
            continue
        key_sets.setdefault(tuple(o), where)
        for key, want in types.items():
            if key not in o: problems.append(where + ": no key " + key)
            elif not ok(o[key], want): problems.append("%s: %s is %r, not %s" % (where, key, o[key], want))
        for key in ("channels", "sample_rate", "bit_rate", "layer"):
            if o.get(key) == 0: problems.append(where + ": " + key + " 0, not null")
        if isinstance(o.get("tag"), dict):
            if list(o["tag"]) != list(tag_types): problems.append(where + ": tag keys " + str(list(o["tag"])))
            for key, want in tag_types.items():
                if not ok(o["tag"].get(key), want): problems.append("%s: tag.%s is %r" % (where, key, o["tag"].get(key)))
                if o["tag"].get(key) == 0: problems.append(where + ": tag." + key + " 0, not null")
        for frame in o.get("text_frames") or []:
            if list(frame) != ["id", "name", "description", "text"]: problems.append(where + ": frame keys " + str(list(frame)))
if len(key_sets) != 1: problems.append("key sets differ: " + repr(key_sets))
print("\n".join(problems) if problems else "OK")
)PY";

// Compares every CSV row, read by Python's csv module, with the JSON object of the same file.
constexpr const char* kCsvCheck = R"PY(
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline="", encoding="utf-8")))
objects = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
header = rows[0]
problems = []
if header != sys.argv[3].split(","): problems.append("header " + repr(header))
if len(rows) - 1 != len(objects): problems.append("%d rows for %d objects" % (len(rows) - 1, len(objects)))
def text(value):
    if value is None: return ""
    if isinstance(value, bool): return "true" if value else "false"
    if isinstance(value, float): return "%.3f" % value
    return str(value)
for row, o in zip(rows[1:], objects):
    if len(row) != len(header): problems.append("row of %d fields: %r" % (len(row), row))
    for key, got in zip(header, row):
        if "error" in o: want = o.get(key)
        elif key in ("error", "detail"): want = None
        elif key in o: want = o[key]
        else: want = (o.get("tag") or {}).get(key)
        if got != text(want): problems.append("%s: %s is %r, JSON says %r" % (o["path"], key, got, want))
print("\n".join(problems) if problems else "OK")
)PY";

// The order of the result is the order in the JSON text, because json is nlohmann's ordered_json
// here. The plain nlohmann::json sorts its keys, and the comparisons with SchemaKeys() would then
// say nothing about the order the tool writes.
std::vector<std::string> Keys(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Runs a script text with its arguments and hands back what it printed. Callers compare the whole
// result with "OK\n", so a list of problems fails the test and shows up in its message. The script
// and each argument are quoted for the shell one by one, since the scripts are full of quotes and
// line breaks.
std::string Python(const std::string& script, const std::vector<std::string>& arguments) {
  std::string command = "/usr/bin/python3 -c " + ShellQuoted(script);
  for (const std::string& argument : arguments) command += " " + ShellQuoted(argument);
  // With stderr joined to stdout, a Python traceback lands in the output. The prefix on a failed
  // run keeps it from ever equalling "OK\n".
  const CommandResult result = RunCommand(command + " 2>&1");
  return result.succeeded ? result.output : "python3 failed: " + result.output;
}

// The header line that --csv should print, joined from the keys with commas and no quoting.
// kCsvCheck also takes it as a single argument and splits it at the commas again.
std::string FlatKeyList() {
  std::string list;
  for (std::string_view key : cli::FlatKeys()) {
    if (!list.empty()) list += ",";
    list += key;
  }
  return list;
}

// The sample files are written once and shared by all tests of the suite, so a test may add files
// under other names but must leave these as they are. missing.mp3 must never be created, as
// several tests count on its failure.
class SchemaTest : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test. The tag values are chosen for
  // trouble: the title holds a comma and quotes, the first comment a line break, and TRCK carries
  // both a number and a total. The frames from TPOS on feed the test of the text output. The
  // comment described as iTunNORM follows the plain one, whose text is the one expected under the
  // key comment.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    WriteFile(Path("tagged.mp3"), Concat({Id3v2TagWithBody(Concat({
                                              Latin1FrameV23("TIT2", "Title, \"quoted\""),
                                              Latin1FrameV23("TPE1", "Artist"),
                                              Latin1FrameV23("TYER", "2001"),
                                              Latin1FrameV23("TRCK", "3/12"),
                                              CommentFrameV23("", "two\nlines"),
                                              Latin1FrameV23("TPOS", "1/2"),
                                              Latin1FrameV23("TKEY", "Am"),
                                              Latin1FrameV23("TCOM", "Composer"),
                                              UserTextFrameV23("mood", "calm"),
                                              CommentFrameV23("iTunNORM", "0000AAAA"),
                                          })),
                                          MonoFrames(kFrames)}));
    // The same audio without a tag, so its duration matches tagged.mp3 while its tag fields come
    // out null or empty.
    WriteFile(Path("bare.mp3"), MonoFrames(kFrames));
    // 441000 samples at 44100 Hz give exactly 10 s, the 10.0 expected below.
    WriteFile(Path("sound.flac"), MinimalFlac(44100, 2, 441000, 4000));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // Usable only between SetUpTestSuite and TearDownTestSuite, since it dereferences dir_.
  static std::string Path(const std::string& name) { return dir_->File(name).string(); }
  // The order matters: tests find results by index, 0 for the tagged file, 1 for the bare one, 2
  // for the FLAC file and 3 for the missing one. Append new files at the end.
  static std::vector<std::string> Files() {
    return {Path("tagged.mp3"), Path("bare.mp3"), Path("sound.flac"), Path("missing.mp3")};
  }

  // Static because GoogleTest builds a new fixture object for each test, while the directory has
  // to outlast them all.
  static std::unique_ptr<TempDir> dir_;
};

std::unique_ptr<TempDir> SchemaTest::dir_;

// Puts the options before the files on the command line. The options come in by value, so the
// caller's list is left alone.
std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& files) {
  options.insert(options.end(), files.begin(), files.end());
  return options;
}

// Runs each engine over the same four files and saves its output as one JSON object per line. The
// saved files then go to a single Python run, because only there can the key sets of different
// engines be compared with each other.
TEST_F(SchemaTest, EveryEngineGivesTheSameKeysWithTheirTypesAndNulls) {
  std::vector<std::string> outputs;
  std::map<std::string, std::vector<json>> objects;
  for (const std::string engine : {"auto", "stream", "mp3", "tag"}) {
    const ToolRun run = RunZolmp3info(With({"--json", "-j", "1", "--engine", engine}, Files()));
    EXPECT_EQ(run.status, 1) << "engine " << engine << ": the missing file fails the run";
    const std::string out = dir_->File("engine-" + engine + ".jsonl").string();
    WriteFile(out, Bytes(run.out.begin(), run.out.end()));
    outputs.push_back(out);
    for (const std::string& line : Lines(run.out)) objects[engine].push_back(json::parse(line));
    // An ASSERT, not an EXPECT: the indexes up to 3 used below would run past the end of a shorter
    // list.
    ASSERT_EQ(objects[engine].size(), Files().size()) << "engine " << engine << "\n" << run.out;
  }
  // The script wants each listed key present even when its value is null, and takes a 0 in
  // channels, sample_rate, bit_rate or layer as a problem, since an unknown figure must be null.
  // It tests int with type() because isinstance would let true and false pass as integers in
  // Python.
  EXPECT_EQ(Python(kTypeCheck, outputs), "OK\n");

  // The same figure under the same key: the tag's fields and the measured duration agree.
  for (const std::string engine : {"auto", "mp3", "tag"}) {
    const json& tagged = objects[engine][0];
    SCOPED_TRACE("engine " + engine + ", file " + Path("tagged.mp3"));
    EXPECT_EQ(Keys(tagged), SchemaKeys());
    // Exact comparison of doubles works here, as the parsed text 5.224 and the literal 5.224 give
    // the same double.
    EXPECT_EQ(tagged["duration"], 5.224);
    EXPECT_EQ(tagged["tag"]["title"], "Title, \"quoted\"");
    // The tag stores text, the JSON numbers: "2001" becomes 2001, and "3/12" gives track 3.
    EXPECT_EQ(tagged["tag"]["year"], 2001);
    EXPECT_EQ(tagged["tag"]["track"], 3);
    EXPECT_TRUE(tagged["tag"]["album"].is_null());
    // For a file without a tag these engines still give a tag object, with null in its fields.
    // That differs from the stream engine, where tag itself is null.
    const json& bare = objects[engine][1];
    EXPECT_TRUE(bare["tag"]["year"].is_null()) << "file " << Path("bare.mp3");
    EXPECT_TRUE(bare["tag"]["title"].is_null()) << "file " << Path("bare.mp3");
  }
  EXPECT_EQ(objects["stream"][0]["duration"], 5.224);
  // On a non-const object operator[] adds a null for an absent key, so this line alone would
  // accept a missing tag key. The type check above is what requires the key to be there.
  EXPECT_TRUE(objects["stream"][0]["tag"].is_null()) << "the stream engine reads no tag";
  EXPECT_TRUE(objects["stream"][0]["play_time"].is_null()) << "no record";
  EXPECT_EQ(objects["mp3"][0]["play_time"], 5) << "the record's whole seconds stay";
  EXPECT_EQ(objects["tag"][2]["duration"], 10.0) << "the FLAC file's 441000 samples at 44100 Hz";
  EXPECT_EQ(objects["auto"][2]["duration"], 10.0) << "the FLAC file, default engine";
  // The same FLAC file that the tag and auto engines measure is refused by the stream engine, with
  // an error object in place of the figures.
  EXPECT_EQ(objects["stream"][2]["error"], "not audio");
  EXPECT_EQ(objects["tag"][3]["error"], "missing");
}

TEST_F(SchemaTest, ErrorsOfEveryEngineHaveADetail) {
  const std::vector<std::string> failing = {Path("junk.ogg"), Path("junk.mp3"), Path("noname"),
                                            Path("missing.mp3")};
  // Only the first three are written, each with 300 bytes of 'x'; missing.mp3 stays absent. The
  // list thus covers a foreign extension, an .mp3 without audio, a name without extension and a
  // file that isn't there.
  for (std::size_t i = 0; i < 3; ++i) WriteFile(failing[i], Bytes(300, 'x'));
  for (const std::string engine : {"auto", "stream", "mp3", "tag"}) {
    const ToolRun run = RunZolmp3info(With({"--json", "--engine", engine}, failing));
    EXPECT_EQ(Lines(run.out).size(), failing.size()) << "engine " << engine << "\n" << run.out;
    for (const std::string& line : Lines(run.out)) {
      const json object = json::parse(line);
      // Compares the order as well as the names, and shows that a failed file carries none of the
      // other schema keys, not even as nulls.
      EXPECT_EQ(Keys(object), (std::vector<std::string>{"path", "error", "detail"}))
          << "engine " << engine << ": " << line;
      // The default of value() turns an absent detail into "", so absent and empty fail alike.
      EXPECT_NE(object.value("detail", ""), "") << "engine " << engine << ": " << line;
    }
  }
}

TEST_F(SchemaTest, CsvRowsAreTheJsonValuesAsPythonsCsvModuleReadsThem) {
  // Two jobs on purpose: kCsvCheck pairs rows and objects by position, so the rows have to keep
  // the order of the arguments even when files are worked on in parallel.
  const ToolRun csv = RunZolmp3info(With({"--csv", "-j", "2"}, Files()));
  EXPECT_EQ(csv.status, 1) << csv.err;
  // The missing file has a row of its own in the CSV and is still reported on stderr.
  EXPECT_NE(csv.err.find(Path("missing.mp3") + ": missing"), std::string::npos) << csv.err;
  const ToolRun json_run = RunZolmp3info(With({"--json"}, Files()));
  const std::string csv_file = dir_->File("out.csv").string();
  const std::string json_file = dir_->File("out.jsonl").string();
  WriteFile(csv_file, Bytes(csv.out.begin(), csv.out.end()));
  WriteFile(json_file, Bytes(json_run.out.begin(), json_run.out.end()));
  // The script turns each JSON value into the text the CSV should hold: null is an empty field, a
  // bool is true or false, a float has three decimals, so 10.0 must read 10.000. Keys not found at
  // the top level are looked up in the tag object.
  EXPECT_EQ(Python(kCsvCheck, {csv_file, json_file, FlatKeyList()}), "OK\n") << csv.out;
  // The csv module would also accept a header with quoted names; this comparison pins the plain
  // text. at() throws on empty output, where [] would be undefined.
  EXPECT_EQ(Lines(csv.out).at(0), FlatKeyList()) << "the header line";
}

// A directory without audio is no failure: the status is 0, and the header is still printed, so a
// reader finds its columns.
TEST_F(SchemaTest, CsvOfNoFileIsTheHeaderLine) {
  const TempDir empty;
  const ToolRun run = RunZolmp3info({"--csv", empty.path().string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, FlatKeyList() + "\n");
}

TEST_F(SchemaTest, FormatFillsKeysAndKeepsEscapedBraces) {
  struct Case {
    std::string format;
    std::string tagged;  // the line for tagged.mp3
    std::string bare;    // for bare.mp3, without a tag
  };
  // Doubled braces stand for literal ones. In "{{{track}}}" the first pair gives "{", then {track}
  // gives 3, and the last pair gives "}", so the result is "{3}"; for the bare file it is "{}".
  // "{{track_total}}" comes out as the literal text {track_total}. Null values become empty text.
  // The line break in the comment is printed as the four characters \x0a, which keeps one line for
  // each file.
  const std::vector<Case> cases = {
      {"{artist} - {title} [{duration}]", "Artist - Title, \"quoted\" [5.224]", " -  [5.224]"},
      {"{{{track}}}/{{track_total}}={track_total}", "{3}/{track_total}=12", "{}/{track_total}="},
      {"{year}|{album}|{gapless}|{play_time}|{engine}", "2001|||5|mp3", "|||5|mp3"},
      {"{comment}", "two\\x0alines", ""},
      {"no keys", "no keys", "no keys"},
  };
  for (const Case& c : cases) {
    // The engine is fixed to mp3 because the third case prints the engine's name and play_time.
    const ToolRun run = RunZolmp3info(
        {"--engine", "mp3", "--format", c.format, Path("tagged.mp3"), Path("bare.mp3")});
    EXPECT_EQ(run.status, 0) << c.format << ": " << run.err;
    EXPECT_EQ(run.out, c.tagged + "\n" + c.bare + "\n") << "--format " << c.format;
  }
}

TEST_F(SchemaTest, FormatGivesAFailedFileALineOnlyWhenItShowsTheError) {
  const std::string missing = Path("missing.mp3");
  // The missing file comes first, so a blank line printed for it would make the output "\n\n" and
  // not "\n".
  const ToolRun plain = RunZolmp3info({"--format", "{title}", missing, Path("bare.mp3")});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "\n") << "the bare file's empty title only";
  EXPECT_EQ(plain.err, "zolmp3info: " + missing + ": missing\n");
  // Naming {error} or {detail} in the template is what gives the failed file a line on stdout. The
  // status stays 1 either way.
  const ToolRun shown = RunZolmp3info({"--format", "{path}: {error} ({detail})", missing});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.out, missing + ": missing (no such file or directory)\n");
}

TEST_F(SchemaTest, BadTemplatesAndMixedOutputsAreUsageErrors) {
  struct Case {
    std::vector<std::string> arguments;
    std::string said;  // in the message on stderr
  };
  // An empty pair of braces counts as a key with an empty name, hence the message with ''. Each
  // case needs at least two arguments, as the failure messages below print the second.
  const std::vector<Case> cases = {
      {{"--format", "{artist} {nope}"}, "unknown key 'nope'"},
      {{"--format", "{}"}, "unknown key ''"},
      {{"--format", "{artist"}, "'{' without its '}'"},
      {{"--format", "a}b"}, "a lone '}'"},
      {{"--format", ""}, "--format needs a TEMPLATE"},
      {{"--format", "{title}", "--json"}, "give one"},
      {{"--csv", "--json"}, "give one"},
      {{"--csv", "--check"}, "--check"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = c.arguments;
    // A good file ends each command line, so the options alone can cause the error.
    arguments.push_back(Path("bare.mp3"));
    const ToolRun run = RunZolmp3info(arguments);
    // Status 2 marks a wrong command line, apart from the 1 of a file that failed. The empty
    // stdout shows that the arguments are checked before any result is printed.
    EXPECT_EQ(run.status, 2) << c.arguments[1] << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.arguments[1];
    EXPECT_NE(run.err.find(c.said), std::string::npos) << c.arguments[1] << ": " << run.err;
  }
}

TEST_F(SchemaTest, TextNamesFramesAndVerboseAddsTheirIds) {
  struct Case {
    bool verbose;
    std::vector<std::string> lines;
  };
  // Whole lines are compared, so the alignment counts too. Values start after 22 characters: "
  // comment (iTunNORM):" takes 21 plus one space, and shorter labels are padded to match. With
  // --verbose the last label is longer than that column, so its value follows after a single
  // space. The TXXX frame is named by its own description, mood.
  const std::vector<Case> cases = {
      {false,
       {"  disc number:        1/2", "  key:                Am", "  composer:           Composer",
        "  mood:               calm", "  comment (iTunNORM): 0000AAAA"}},
      {true,
       {"  disc number [TPOS]: 1/2", "  key [TKEY]:         Am", "  composer [TCOM]:    Composer",
        "  mood [TXXX]:        calm", "  comment (iTunNORM) [COMM]: 0000AAAA"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--no-progress", Path("tagged.mp3")};
    if (c.verbose) arguments.insert(arguments.begin(), "--verbose");
    const ToolRun run = RunZolmp3info(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Looks for each line anywhere in the output; neither the order nor the lines in between are
    // tested.
    for (const std::string& line : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
          << "file " << Path("tagged.mp3") << (c.verbose ? " --verbose" : "") << ": no line '"
          << line << "' in\n"
          << run.out;
    }
  }
}

TEST_F(SchemaTest, PathsPrintAsGivenOnTheCommandLine) {
  const TempDir tree;
  std::filesystem::create_directories(tree.File("music/sub"));
  WriteFile(tree.File("music/sub/song.mp3").string(), MonoFrames(10));
  struct Case {
    std::string argument;
    std::string path;
  };
  // Paths are joined to the argument without being normalized: a leading "./" and a ".." stay, and
  // a trailing slash is not doubled.
  const std::vector<Case> cases = {
      {"music", "music/sub/song.mp3"},
      {"./music/", "./music/sub/song.mp3"},
      {"music/sub/song.mp3", "music/sub/song.mp3"},
      {"music/../music/sub", "music/../music/sub/song.mp3"},
  };
  for (const Case& c : cases) {
    for (const std::string form : {"--json", "--csv", "--no-progress"}) {
      // The shell changes directory first, because relative arguments only mean something from
      // inside the tree. The tool runs through RunCommand for the same reason.
      const CommandResult run = RunCommand("cd " + ShellQuoted(tree.path().string()) + " && " +
                                           ShellQuoted(ZOLMP3INFO_TOOL_PATH) + " " + form + " " +
                                           ShellQuoted(c.argument));
      ASSERT_TRUE(run.succeeded) << c.argument << " " << form;
      const std::vector<std::string> lines = Lines(run.output);
      const std::string first = form == "--csv" ? lines.at(1) : lines.at(0);
      // Cutting at the first comma is enough, because the path is the first column and these paths
      // hold nothing that needs quoting. In the text output the path stands alone on the first
      // line.
      const std::string shown = form == "--json"  ? json::parse(first)["path"].get<std::string>()
                                : form == "--csv" ? first.substr(0, first.find(','))
                                                  : first;
      EXPECT_EQ(shown, c.path) << "argument " << c.argument << " " << form;
    }
  }
}

// The help speaks of what users see: figures, tags, formats and examples, not the library's
// classes or the libraries beneath.
TEST(ToolHelp, SpeaksOfFiguresAndTagsWithExamples) {
  const ToolRun run = RunZolmp3info({"--help"});
  ASSERT_EQ(run.status, 0) << run.err;
  // A plain, case-sensitive substring search, so "scan" also rules out longer words such as
  // "scanned".
  for (const std::string word : {"CMp3", "CZolID3Tag", "id3lib", "scan"}) {
    EXPECT_EQ(run.out.find(word), std::string::npos) << "--help names " << word << ":\n" << run.out;
  }
  // The quote in "--format '{artist}" is left open on purpose: the text is only the start of an
  // example, whose template may go on.
  for (const std::string job : {"Examples:", "--json ~/Music", "--csv", "--format '{artist}",
                                "--check ~/Music", "--set artist="}) {
    EXPECT_NE(run.out.find(job), std::string::npos) << "--help lacks " << job << ":\n" << run.out;
  }
}

// A record's estimate points to the measured duration: on the next line where there is one,
// else to the stream engine.
TEST(SchemaUnits, AnEstimatedPlayingTimeNamesWhereTheMeasureIs) {
  // Filled by hand, without a file, so the text depends on these fields alone. Without a duration,
  // the estimate's line has to end with the hint to the stream engine.
  cli::Record record;
  record.path = "x.mp3";
  record.engine = cli::Engine::kMp3;
  record.play_time = 52;
  record.play_time_estimated = true;
  EXPECT_NE(cli::FormatText(record).find(
                "  playing time:       52 s (0:52), estimate from the first header; --engine "
                "stream measures it\n"),
            std::string::npos)
      << cli::FormatText(record);
  // 52245 ms is shown as 52.245 s and 0:52.245. The expected text runs across both lines, which
  // proves that the hint is gone and that the duration follows directly.
  record.duration_ms = 52245;
  EXPECT_NE(cli::FormatText(record).find("  playing time:       52 s (0:52), estimate from the "
                                         "first header\n  duration:           52.245 s "
                                         "(0:52.245)\n"),
            std::string::npos)
      << cli::FormatText(record);
}

TEST(SchemaUnits, CsvFieldsAreQuotedAsRfc4180Says) {
  // A comma, a quote, a line feed or a carriage return puts a field in quotes, and quotes inside
  // it are doubled: say "hi" becomes "say ""hi""". Spaces at the ends are kept and need no quotes,
  // and an empty field stays empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" spaced ", " spaced "},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(cli::CsvField(text), quoted) << text;
}

TEST(SchemaUnits, YearAndTrackTextGiveTheirNumbers) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> total;
  };
  // Reading stops at the first character that isn't a digit, so "2019-05-04" gives 2019, and
  // leading zeros drop out, so "03/" gives 3. Each side of the slash may be absent without harming
  // the other. Twenty nines exceed the largest 64-bit value, 18446744073709551615, and must give
  // no number, not a wrapped one.
  const std::vector<Case> cases = {
      {"2001", 2001, std::nullopt},
      {"3/12", 3, 12},
      {"03/", 3, std::nullopt},
      {"/12", std::nullopt, 12},
      {"", std::nullopt, std::nullopt},
      {"2019-05-04", 2019, std::nullopt},
      {"circa", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cli::LeadingNumber(c.text), c.number) << "'" << c.text << "'";
    EXPECT_EQ(cli::NumberBehindSlash(c.text), c.total) << "'" << c.text << "'";
  }
}

TEST(SchemaUnits, FlatKeysAreTheJsonKeysWithTheTagFlattened) {
  std::vector<std::string> expected;
  for (const std::string& key : SchemaKeys()) {
    // These keys have no place in a flat row, so CSV and templates don't offer them.
    if (key == "tags" || key == "problems" || key == "pictures" || key == "text_frames") continue;
    if (key == "tag") {
      // The tag's fields take the place of the tag key itself, in the middle of the list, so the
      // column order follows the JSON.
      expected.insert(expected.end(), TagKeys().begin(), TagKeys().end());
      continue;
    }
    expected.push_back(key);
  }
  // Successful JSON objects lack these two, but a CSV has one header for all rows, so they come
  // last and stay empty for files that worked.
  expected.push_back("error");
  expected.push_back("detail");
  const std::vector<std::string> keys(cli::FlatKeys().begin(), cli::FlatKeys().end());
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace zolmp3::test
