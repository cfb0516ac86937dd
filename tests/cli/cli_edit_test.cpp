// --set, --remove, --strip, --id3v2-version, --id3v1 and --dry-run on every format the tag
// library writes: files made by the encoders, their fields set up by mutagen, and read back by
// mutagen (and metaflac), which must find the new values and every other field as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

// The smallest Monkey's Audio 3.99 file TagLib and mutagen read (no encoder is packaged): the
// descriptor, the header, a one-entry seek table and a frame of zeros.
Bytes MonkeysAudio() {
  constexpr std::uint32_t kFrameBytes = 4000;
  Bytes bytes = {'M', 'A', 'C', ' '};
  const auto u16 = [&bytes](std::uint32_t value) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const auto u32 = [&bytes](std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  u16(3990);  // version
  u16(0);
  u32(52);  // descriptor bytes
  u32(24);  // header bytes
  u32(4);   // seek table bytes
  u32(0);   // header data bytes
  u32(kFrameBytes);
  u32(0);
  u32(0);                            // terminating data bytes
  bytes.insert(bytes.end(), 16, 0);  // MD5
  u16(2000);                         // compression level
  u16(0);                            // format flags
  u32(73728);                        // blocks per frame
  u32(22050);                        // blocks in the final frame
  u32(1);                            // frames
  u16(16);                           // bits per sample
  u16(2);                            // channels
  u32(44100);                        // sampling frequency
  u32(52 + 24 + 4);                  // the seek table: the frame's offset
  bytes.insert(bytes.end(), kFrameBytes, 0);
  return bytes;
}

struct Format {
  std::string extension;
  std::string command;  // makes $OUT from $WAV; empty: MonkeysAudio()
  std::string kind;     // the field set mutagen starts the file with: id3, vorbis, mp4, ape
  std::string album;    // the line of the dump that holds the album, without its value
};

const std::vector<Format>& Formats() {
  static const std::vector<Format> formats = {
      {"mp3", "lame --quiet $WAV $OUT", "id3", "talb="},
      {"mp2", "twolame --quiet $WAV $OUT", "id3", "talb="},
      {"flac", "flac --silent $WAV -o $OUT", "vorbis", "album="},
      {"ogg", "oggenc --quiet $WAV -o $OUT", "vorbis", "album="},
      {"opus", "opusenc --quiet $WAV $OUT", "vorbis", "album="},
      {"spx", "speexenc $WAV $OUT", "vorbis", "album="},
      {"m4a", "ffmpeg -loglevel error -i $WAV -c:a aac $OUT", "mp4", "\u00a9alb="},
      {"wav", "cp $WAV $OUT", "id3", "talb="},
      {"aiff", "ffmpeg -loglevel error -i $WAV $OUT", "id3", "talb="},
      {"wv", "wavpack -q $WAV -o $OUT", "ape", "album="},
      {"ape", "", "ape", "album="},
  };
  return formats;
}

std::string Replaced(std::string text, const std::string& name, const std::string& value) {
  text.replace(text.find(name), name.size(), value);
  return text;
}

bool EndsWithId3v1(const Bytes& bytes) {
  return bytes.size() >= 128 && bytes[bytes.size() - 128] == 'T' &&
         bytes[bytes.size() - 127] == 'A' && bytes[bytes.size() - 126] == 'G';
}

class EditTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_dir_ = new TempDir();
    pristine_ = new std::map<std::string, Bytes>();
  }

  // The format's file without tags, encoded at its first use in the test binary.
  static const Bytes* Pristine(const Format& format) {
    const auto found = pristine_->find(format.extension);
    if (found != pristine_->end()) return &found->second;
    const std::string wav = suite_dir_->File("tone.wav").string();
    if (!std::filesystem::exists(wav) &&
        !RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuoted(wav) + " synth 0.5 sine 440 2>&1")
             .succeeded) {
      return nullptr;
    }
    const std::string out = suite_dir_->File("pristine." + format.extension).string();
    if (format.command.empty()) {
      WriteFile(out, MonkeysAudio());
    } else {
      const std::string command =
          Replaced(Replaced(format.command, "$WAV", ShellQuoted(wav)), "$OUT", ShellQuoted(out));
      if (!RunCommand(command + " 2>&1").succeeded) return nullptr;
    }
    return &((*pristine_)[format.extension] = ReadFile(out));
  }

  static void TearDownTestSuite() {
    delete pristine_;
    delete suite_dir_;
  }

  // A fresh copy of the format's file, with mutagen's field set (for ID3: as `version`).
  std::string Make(const Format& format, const std::string& name, int version = 4) {
    const Bytes* pristine = Pristine(format);
    if (pristine == nullptr) {
      ADD_FAILURE() << "no ." << format.extension << " file could be made";
      return "";
    }
    const std::string path = dir_.File(name + "." + format.extension).string();
    WriteFile(path, *pristine);
    const CommandResult setup =
        Oracle("setup " + format.kind + " " + ShellQuoted(path) + " " + std::to_string(version));
    EXPECT_TRUE(setup.succeeded) << "mutagen setting up " << path << ": " << setup.output;
    return path;
  }

  static CommandResult Oracle(const std::string& arguments) {
    return RunCommand("/usr/bin/python3 " + ShellQuoted(TAGS_ORACLE_PATH) + " " + arguments +
                      " 2>&1");
  }

  // Every field as mutagen shows it, one line each.
  static std::vector<std::string> Dump(const std::string& path) {
    return Lines(Oracle("dump " + ShellQuoted(path)).output);
  }

  static std::vector<std::string> Values(const std::string& path, const std::string& key) {
    return Lines(Oracle("values " + ShellQuoted(path) + " " + ShellQuoted(key)).output);
  }

  static const Format& FormatOf(const std::string& extension) {
    for (const Format& format : Formats()) {
      if (format.extension == extension) return format;
    }
    throw std::invalid_argument(extension);
  }

  TempDir dir_;
  static TempDir* suite_dir_;
  static std::map<std::string, Bytes>* pristine_;
};

TempDir* EditTest::suite_dir_ = nullptr;
std::map<std::string, Bytes>* EditTest::pristine_ = nullptr;

std::vector<std::string> Sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `lines` with each line that starts with `prefix` replaced by `replacement` (none: dropped).
std::vector<std::string> WithLine(std::vector<std::string> lines, const std::string& prefix,
                                  const std::vector<std::string>& replacement) {
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
              lines.end());
  lines.insert(lines.end(), replacement.begin(), replacement.end());
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(EditTest, SetWritesEveryFormatAndKeepsEveryOtherField) {
  for (const Format& format : Formats()) {
    SCOPED_TRACE("format " + format.extension);
    const std::string path = Make(format, "song");
    if (path.empty()) continue;
    const std::vector<std::string> before = Dump(path);
    ASSERT_GT(before.size(), 8u) << "mutagen's fields of " << path;
    const ToolRun run = RunZolmp3info({"--no-progress", "--set", "album=New album", path});
    EXPECT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    EXPECT_EQ(Sorted(Dump(path)), WithLine(before, format.album, {format.album + "New album"}))
        << "file " << path << ": mutagen finds the new album and every other field unchanged";
  }
  // metaflac reads the FLAC file's Vorbis comment the same way.
  const std::string flac = Make(FormatOf("flac"), "metaflac");
  ASSERT_EQ(RunZolmp3info({"--no-progress", "--set", "album=New album", flac}).status, 0);
  const CommandResult tags = RunCommand("metaflac --export-tags-to=- " + ShellQuoted(flac));
  EXPECT_EQ(Sorted(Lines(tags.output)),
            Sorted({"TITLE=Old title", "ARTIST=Artist A", "ARTIST=Artist B", "ALBUM=New album",
                    "DATE=2019-05-04", "TRACKNUMBER=3", "GENRE=Rock", "COMPOSER=Composer C",
                    "MOOD=calm", "COMMENT=Old comment"}))
      << "metaflac's tags of " << flac;
}

// Several values by repeating a field, every field name users know, and a TXXX frame (a Vorbis
// key, an MP4 freeform item) of a name of one's own.
TEST_F(EditTest, SetWritesSeveralValuesTheNamedFieldsAndFreeNames) {
  const std::vector<std::string> sets = {
      "artist=New A", "artist=New B",    "albumartist=Band", "year=2001",     "track=4/9",
      "disc=1/2",     "composer=Writer", "bpm=120",          "compilation=1", "lyrics=La la",
      "genre=Jazz",   "comment=Notes",   "TXXX:Catalog=AB-1"};
  struct Case {
    std::string extension;
    std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // key, values
  };
  const std::vector<Case> cases = {
      {"mp3",
       {{"TPE1", {"New A", "New B"}},
        {"TPE2", {"Band"}},
        {"TDRC", {"2001"}},
        {"TRCK", {"4/9"}},
        {"TPOS", {"1/2"}},
        {"TCOM", {"Writer"}},
        {"TBPM", {"120"}},
        {"TCMP", {"1"}},
        {"USLT", {"La la"}},
        {"TCON", {"Jazz"}},
        {"TXXX:Catalog", {"AB-1"}},
        {"TXXX:Mood", {"calm"}},
        {"TIT2", {"Old title"}}}},
      {"flac",
       {{"ARTIST", {"New A", "New B"}},
        {"ALBUMARTIST", {"Band"}},
        {"DATE", {"2001"}},
        {"TRACKNUMBER", {"4/9"}},
        {"DISCNUMBER", {"1/2"}},
        {"COMPOSER", {"Writer"}},
        {"BPM", {"120"}},
        {"COMPILATION", {"1"}},
        {"LYRICS", {"La la"}},
        {"GENRE", {"Jazz"}},
        {"COMMENT", {"Notes"}},
        {"CATALOG", {"AB-1"}},
        {"MOOD", {"calm"}},
        {"TITLE", {"Old title"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + c.extension);
    const std::string path = Make(FormatOf(c.extension), "fields");
    std::vector<std::string> arguments = {"--no-progress"};
    for (const std::string& set : sets) {
      arguments.push_back("--set");
      arguments.push_back(set);
    }
    arguments.push_back(path);
    const ToolRun run = RunZolmp3info(arguments);
    ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    for (const auto& [key, values] : c.expected) {
      EXPECT_EQ(Values(path, key), values) << "file " << path << ": mutagen's " << key;
    }
  }
}

// --remove takes a field off every tag that holds it; --strip takes every tag off, pictures too.
TEST_F(EditTest, RemoveAndStripTakeOffWhatTheyName) {
  for (const std::string extension : {"mp3", "flac", "m4a", "wv", "ogg", "aiff", "wav"}) {
    SCOPED_TRACE("format " + extension);
    const Format& format = FormatOf(extension);
    const std::string path = Make(format, "remove");
    const std::vector<std::string> before = Dump(path);
    const ToolRun run =
        RunZolmp3info({"--no-progress", "--remove", "album", "--remove", "TXXX:Mood", path});
    ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    const std::string mood = format.kind == "id3"   ? "txxx=Mood="
                             : format.kind == "mp4" ? "----:com.apple.itunes:mood="
                                                    : "mood=";
    EXPECT_EQ(Sorted(Dump(path)), WithLine(WithLine(before, format.album, {}), mood, {}))
        << "file " << path << ": album and mood gone, every other field there";

    const std::string stripped = Make(format, "strip");
    const Bytes had = ReadFile(stripped);
    const ToolRun strip = RunZolmp3info({"--no-progress", "--strip", stripped});
    ASSERT_EQ(strip.status, 0) << "file " << stripped << ": " << strip.err;
    const std::vector<std::string> left = Dump(stripped);
    const bool empty = left == std::vector<std::string>{"no tags"} || left.empty() ||
                       (format.kind == "id3" && left == std::vector<std::string>{"id3v2.4"});
    EXPECT_TRUE(empty) << "file " << stripped << " keeps: " << ::testing::PrintToString(left);
    EXPECT_LT(ReadFile(stripped).size(), had.size()) << "file " << stripped;
  }
}

// MP3: the tag's own version stays unless --id3v2-version asks for one; a new tag is 2.4, and
// the ID3v1 tag is kept, written or removed as --id3v1 says.
TEST_F(EditTest, Id3VersionsAndId3v1AsAsked) {
  struct Case {
    std::string name;
    int made_as;  // mutagen's version; 0: no tag at all
    std::vector<std::string> options;
    std::string version;  // what mutagen then reports
  };
  const std::vector<Case> cases = {
      {"2.3 stays 2.3", 3, {}, "id3v2.3"},
      {"2.4 stays 2.4", 4, {}, "id3v2.4"},
      {"2.3 written as 2.4", 3, {"--id3v2-version", "4"}, "id3v2.4"},
      {"2.4 written as 2.3", 4, {"--id3v2-version", "3"}, "id3v2.3"},
      {"a new tag is 2.4", 0, {}, "id3v2.4"},
  };
  const Format& mp3 = FormatOf("mp3");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    if (c.made_as == 0) {
      path = dir_.File("bare.mp3").string();
      WriteFile(path, *Pristine(mp3));
    } else {
      path = Make(mp3, "v" + std::to_string(c.made_as), c.made_as);
    }
    const std::vector<std::string> before = Dump(path);
    std::vector<std::string> arguments = {"--no-progress", "--set", "title=New"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(path);
    const ToolRun run = RunZolmp3info(arguments);
    ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    const std::vector<std::string> after = Dump(path);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.front(), c.version) << "file " << path;
    if (c.made_as != 0) {
      EXPECT_EQ(Sorted(WithLine(after, "id3v2.", {})),
                WithLine(WithLine(before, "id3v2.", {}), "tit2=", {"tit2=New"}))
          << "file " << path << ": the other frames, as mutagen reads them in either version";
    }
    EXPECT_FALSE(EndsWithId3v1(ReadFile(path))) << "file " << path << ": no ID3v1 tag added";
  }

  // --id3v1: keep (the default) updates the one there is, write adds one, remove takes it off.
  const std::string with_v1 = Make(mp3, "with-v1");
  ASSERT_TRUE(
      RunCommand("/usr/bin/python3 -c 'import sys, mutagen.mp3; f = mutagen.mp3.MP3(sys.argv[1]); "
                 "f.save(v1=2)' " +
                 ShellQuoted(with_v1))
          .succeeded);
  ASSERT_TRUE(EndsWithId3v1(ReadFile(with_v1))) << "mutagen's ID3v1 tag in " << with_v1;
  struct Mode {
    std::string mode;
    bool had;
    bool has;
  };
  for (const Mode& m : {Mode{"keep", true, true}, Mode{"write", false, true},
                        Mode{"remove", true, false}, Mode{"keep", false, false}}) {
    SCOPED_TRACE("--id3v1 " + m.mode + (m.had ? " on a file with one" : " on a file without"));
    const std::string path = dir_.File("v1-" + m.mode + (m.had ? "-had.mp3" : ".mp3")).string();
    WriteFile(path, m.had ? ReadFile(with_v1) : *Pristine(mp3));
    const ToolRun run =
        RunZolmp3info({"--no-progress", "--id3v1", m.mode, "--set", "title=Title One", path});
    ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    const Bytes written = ReadFile(path);
    ASSERT_EQ(EndsWithId3v1(written), m.has) << "file " << path;
    if (m.has) {
      const std::string title(written.end() - 125, written.end() - 125 + 9);
      EXPECT_EQ(title, "Title One") << "file " << path << ": the ID3v1 title";
    }
  }
}

// --dry-run names what would change, old and new (the fields set, then those removed; a value
// set to what it is is no change), and leaves every byte as it was.
TEST_F(EditTest, DryRunShowsTheChangesAndWritesNothing) {
  const std::string path = Make(FormatOf("flac"), "dry");
  const Bytes before = ReadFile(path);
  const ToolRun run =
      RunZolmp3info({"--no-progress", "--dry-run", "--set", "album=New album", "--set",
                     "title=Old title", "--remove", "composer", "--set", "artist=Solo", path});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, path +
                         " (dry run, nothing written)\n"
                         "  album:              'Old album' -> 'New album'\n"
                         "  artist:             'Artist A', 'Artist B' -> 'Solo'\n"
                         "  composer:           'Composer C' -> (none)\n");
  EXPECT_EQ(ReadFile(path), before) << "file " << path << " changed by a dry run";

  const ToolRun json =
      RunZolmp3info({"--json", "--dry-run", "--set", "album=New album", "--strip", path});
  EXPECT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out,
            "{\"path\":\"" + path +
                "\",\"dry_run\":true,\"changes\":[{\"field\":\"album\",\"old\":[\"Old album\"],"
                "\"new\":[\"New album\"]}],\"strip\":true,\"id3v1\":\"keep\","
                "\"id3v2_version\":null}\n");
  EXPECT_EQ(ReadFile(path), before) << "file " << path << " changed by a dry run";
}

// A file that cannot take the write is named with the reason and fails the run; the others are
// written. A run that wrote nothing says so.
TEST_F(EditTest, FilesThatCannotBeWrittenAreNamed) {
  const std::string good = Make(FormatOf("ogg"), "good");
  const std::string locked = Make(FormatOf("flac"), "locked");
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const std::string text = dir_.File("notes.ogg").string();
  WriteFile(text, Bytes(3000, 'x'));
  const Bytes locked_bytes = ReadFile(locked);
  const ToolRun run = RunZolmp3info({"--no-progress", "--set", "title=X", good, locked, text});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(locked + ": could not be written"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(text + ": not audio"), std::string::npos) << run.err;
  EXPECT_EQ(Values(good, "TITLE"), std::vector<std::string>{"X"}) << "file " << good;
  EXPECT_EQ(ReadFile(locked), locked_bytes) << "file " << locked;

  const ToolRun none = RunZolmp3info({"--no-progress", "--set", "title=X", text});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "zolmp3info: " + text +
                          ": not audio (not written: no run of MPEG audio frames or other audio "
                          "signature found)\nzolmp3info: no file was written\n");
}

// --help names each tag option, and a dry run without one is a usage error.
TEST(EditUsageTest, HelpListsTheTagOptions) {
  const ToolRun help = RunZolmp3info({"--help"});
  ASSERT_EQ(help.status, 0);
  for (const char* option :
       {"--set FIELD=VALUE", "--remove FIELD", "--strip", "--id3v2-version 3|4",
        "--id3v1 keep|write|remove", "--dry-run", "albumartist", "TXXX:NAME"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option << " in: " << help.out;
  }
  const ToolRun dry = RunZolmp3info({"--dry-run", "x.mp3"});
  EXPECT_EQ(dry.status, 2);
  EXPECT_EQ(dry.err,
            "zolmp3info: --dry-run shows what --set, --remove, --strip, --id3v2-version or "
            "--id3v1 would change; none was given\nRun with --help for more information.\n");
}

}  // namespace
}  // namespace zolmp3::test
