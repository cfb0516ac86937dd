// --set and --copy-tag: round trips on temporary files, and the files the tool refuses to write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures.h"
#include "flac_bytes.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

// Parsed keeping the order of the keys, which the tool promises to keep stable.
using json = nlohmann::ordered_json;

// Length of the shared test audio, about 170 KB going by the 72000 frames that make about 30 MB
// further down. The size-limit test counts on the audio being nearly the whole file.
constexpr std::size_t kFrameCount = 400;

// A tag with one frame for each of the seven fields the tool edits, plus TCOM, which no field
// covers, so that a test can see an unrelated frame survive a save. TRCK is "5" with no slash, so
// a reading shows track 5 and a null track_total. Tests call this again to build the bytes they
// expect, so it must return the same bytes on each call.
Bytes SourceTag() {
  return Id3v2TagWithBody(Concat({
      Latin1FrameV23("TIT2", "Source title"),
      Latin1FrameV23("TPE1", "Source artist"),
      Latin1FrameV23("TALB", "Source album"),
      Latin1FrameV23("TYER", "1987"),
      Latin1FrameV23("TRCK", "5"),
      Latin1FrameV23("TCON", "Jazz"),
      CommentFrameV23("", "Source comment"),
      Latin1FrameV23("TCOM", "Keeps me"),
  }));
}

// Looks for `block` as one unbroken run at any offset, since a save that changes the tag's size
// moves the audio. An empty block is found in any non-empty haystack, so such a check would prove
// nothing.
bool ContainsBlock(const Bytes& haystack, const Bytes& block) {
  return std::search(haystack.begin(), haystack.end(), block.begin(), block.end()) !=
         haystack.end();
}

// Runs the tool with --json in front of `arguments` and parses its single output line. It returns
// a value, so it can't use the ASSERT macros, which need a void function; it records a failure and
// returns null JSON instead. Callers hold the result as const, and looking up a key in a const
// null throws, which ends that test as failed.
json ReadJson(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"--json"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  const ToolRun run = RunZolmp3info(all);
  EXPECT_EQ(run.status, 0) << "reading back: " << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  if (lines.size() != 1) {
    ADD_FAILURE() << "expected one JSON line, got: " << run.out;
    return json();
  }
  return json::parse(lines[0]);
}

// Each test gets a new fixture object, hence its own directory and audio. The usual course is to
// build a file with Make, run the tool on it, then judge the result twice: by raw bytes, which
// show what was or wasn't touched, and by a reader (ReadJson or MutagenText), which shows what the
// tag now means.
class WriteTest : public ::testing::Test {
 protected:
  // Returns the path as a string because it serves both as a tool argument and as the start of the
  // error message a test looks for. Calling it again with the same name puts the given bytes back,
  // as the signal test does in each round.
  std::string Make(const std::string& name, const Bytes& bytes) {
    const std::string path = dir_.File(name).string();
    WriteFile(path, bytes);
    return path;
  }

  TempDir dir_;
  // Const, so that a test can write it to a file and later compare against the very same bytes.
  const Bytes audio_ = MonoFrames(kFrameCount);
};

// The UTF-16 bytes of `text` behind a little-endian byte-order mark, as id3lib writes them.
Bytes Utf16LeWithMark(const std::u16string& text) {
  Bytes bytes{0xFF, 0xFE};
  for (char16_t unit : text) {
    // Low byte first, to agree with the mark: U+041D becomes 1D 04. Characters beyond U+FFFF are
    // already two units in a u16string and need no special handling.
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST_F(WriteTest, SetWritesFieldsThatBothEnginesReadBack) {
  const std::string path = Make("song.mp3", Concat({SourceTag(), audio_}));
  const ToolRun run =
      RunZolmp3info({"--json", "--set", "title=Caf\u00e9", "--set",
                     "artist=\u041d\u043e\u0432\u044b\u0439", "--set", "year=1999", "--set",
                     "track=7", "--set", "comment=Changed \u00e9", "--set", "album=", path});
  // Stops here on failure, since every later check reads what this run wrote.
  ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
  SCOPED_TRACE("file " + path);
  const Bytes written = ReadFile(path);
  EXPECT_TRUE(ContainsBlock(written, audio_)) << "the audio frames are unchanged";
  EXPECT_TRUE(ContainsBlock(written, Utf16LeWithMark(u"\u041d\u043e\u0432\u044b\u0439")))
      << "artist written as UTF-16";

  // The tag library reads the ID3v2 tag.
  const json tag = ReadJson({"--engine", "tag", path});
  // An ordered_json object compares its keys in sequence, so this also fails if the tool prints
  // the same fields in another order. The null album comes from "album=", the null track_total
  // from "track=7" having no total, and the genre from the source tag, as no --set names it.
  const json expected = {{"title", "Caf\u00e9"}, {"artist", "\u041d\u043e\u0432\u044b\u0439"},
                         {"album", nullptr},     {"year", 1999},
                         {"track", 7},           {"track_total", nullptr},
                         {"genre", "Jazz"},      {"comment", "Changed \u00e9"}};
  EXPECT_EQ(tag["tag"], expected) << "tag library fields";

  // id3lib lets the ID3v1 tag, which SaveMp3 writes too, override the ID3v2 text of title,
  // artist, album, year, track and genre, so only Latin-1 values are compared here.
  const json mp3 = ReadJson({"--engine", "mp3", path});
  EXPECT_EQ(mp3["tag"]["title"], "Caf\u00e9") << "title";
  EXPECT_TRUE(mp3["tag"]["album"].is_null()) << "an empty value removes the field";
  EXPECT_EQ(mp3["tag"]["year"], 1999) << "year";
  EXPECT_EQ(mp3["tag"]["track"], 7) << "track";
  EXPECT_EQ(mp3["tag"]["genre"], "Jazz") << "genre, untouched";
  EXPECT_EQ(mp3["tag"]["comment"], "Changed \u00e9") << "comment";
  // Must be an ASSERT because the next check indexes element 0. The single entry is TCOM: frames
  // already shown as fields under "tag", the plain comment included, are not listed again in
  // text_frames.
  ASSERT_EQ(mp3["text_frames"].size(), 1u) << mp3["text_frames"].dump();
  EXPECT_EQ(mp3["text_frames"][0]["text"], "Keeps me") << "other frames survive";
  EXPECT_EQ(mp3["bit_rate"], 128000) << "bit_rate";
}

// Starts from bare frames, so the tool has to create the tag rather than edit one. The reading
// names no engine and therefore also covers the default choice.
TEST_F(WriteTest, SetIntoAFileWithoutATagAddsOne) {
  const std::string path = Make("bare.mp3", audio_);
  const ToolRun run = RunZolmp3info({"--set", "artist=New artist", "--set", "genre=Rock", path});
  ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
  const json mp3 = ReadJson({path});
  EXPECT_EQ(mp3["tag"]["artist"], "New artist") << "file " << path;
  EXPECT_EQ(mp3["tag"]["genre"], "Rock") << "file " << path;
  EXPECT_TRUE(ContainsBlock(ReadFile(path), audio_)) << "file " << path << ": audio frames";
}

// A Latin-1 COMM frame in `language`.
Bytes CommentIn(const std::string& language, const std::string& description,
                const std::string& latin1) {
  // Holds one byte of value 0, the Latin-1 encoding mark, not zero bytes. The language follows
  // without length or terminator, so it must be exactly three letters. The description ends with a
  // zero byte and the text runs to the end of the frame: "eng", "", "Old" gives 00 65 6E 67 00 4F
  // 6C 64.
  Bytes body{0};
  body.insert(body.end(), language.begin(), language.end());
  body.insert(body.end(), description.begin(), description.end());
  body.push_back(0);
  body.insert(body.end(), latin1.begin(), latin1.end());
  return FrameV23("COMM", body);
}

// The comment is one frame: the first with an empty description. Other languages' comments
// and described ones (iTunNORM) stay through a change and a removal.
TEST_F(WriteTest, SetCommentChangesOnlyThePlainCommentShown) {
  // The English plain comment comes first, so it is the one shown and changed. The German text is
  // split before its last "e" because a hex escape takes in every hex digit that follows: "\xdfe"
  // would be read as one escape, not as DF and the letter e.
  const std::string path =
      Make("comments.mp3", Concat({Id3v2TagWithBody(Concat({
                                       CommentIn("eng", "", "Old"),
                                       CommentIn("deu", "",
                                                 "Gr\xfc\xdf"
                                                 "e"),
                                       CommentIn("eng", "iTunNORM", " 0000AAAA"),
                                   })),
                                   audio_}));
  // One change and the state expected after it. The steps share one file, so each starts from what
  // the step before left.
  struct Step {
    const char* set;
    const char* comment;                                      // shown afterwards
    std::vector<std::pair<std::string, std::string>> frames;  // other COMM frames
  };
  // Setting "New" replaces "Old" and leaves both other frames. Removing it then makes the German
  // comment the first with an empty description, so that one moves from the list of other frames
  // to the shown comment, and only iTunNORM stays in the list.
  const Step steps[] = {
      {"comment=New", "New", {{"", "Gr\u00fc\u00dfe"}, {"iTunNORM", " 0000AAAA"}}},
      {"comment=", "Gr\u00fc\u00dfe", {{"iTunNORM", " 0000AAAA"}}},
  };
  for (const Step& step : steps) {
    const ToolRun run = RunZolmp3info({"--set", step.set, path});
    ASSERT_EQ(run.status, 0) << "file " << path << ": " << run.err;
    const json mp3 = ReadJson({"--engine", "mp3", path});
    EXPECT_EQ(mp3["tag"]["comment"], step.comment) << "file " << path << " after " << step.set;
    std::vector<std::pair<std::string, std::string>> comments;
    // Keeps the order of the frames in the output, so the comparison below also fails if the
    // remaining comments change places.
    for (const auto& frame : mp3["text_frames"]) {
      if (frame["id"] == "COMM") comments.emplace_back(frame["description"], frame["text"]);
    }
    EXPECT_EQ(comments, step.frames) << "file " << path << " after " << step.set << ": COMM frames";
  }
}

// Files that must come out of a --set run byte for byte as they went in.
TEST_F(WriteTest, SetLeavesFilesItMustNotWriteUnchanged) {
  struct Case {
    std::string name;
    Bytes bytes;
    bool read_only;
    std::string reason;
  };
  // Plain letters without a single FF byte, so nothing in it can look like the start of an MPEG
  // frame.
  const std::string text(3000, 'x');
  const std::vector<Case> cases = {
      {"locked.mp3", Concat({SourceTag(), audio_}), true, "could not be written"},
      {"notes.mp3", Bytes(text.begin(), text.end()), false, "not audio"},
      {"notes.flac", Bytes(text.begin(), text.end()), false, "not audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file " + c.name);
    const std::string path = Make(c.name, c.bytes);
    // The mode is set after Make has written the content. The directory stays writable, so
    // renaming a new file over this one would be possible; the refusal has to come from the file's
    // own mode.
    if (c.read_only) {
      ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    }
    const ToolRun run = RunZolmp3info({"--set", "title=X", path});
    EXPECT_EQ(run.status, 1) << "exit status";
    EXPECT_NE(run.err.find(path + ": " + c.reason), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(path), c.bytes) << "file content";
  }
}

// Names in the test directory besides `name`, sorted: what a save left behind.
std::vector<std::string> OtherNames(const std::filesystem::path& dir, const std::string& name) {
  // Directory iteration has no defined order, so the names are sorted to let tests compare against
  // a fixed list.
  std::vector<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename() != name) others.push_back(entry.path().filename().string());
  }
  std::sort(others.begin(), others.end());
  return others;
}

// Ended by SIGTERM, SIGINT or SIGHUP while it saves, the tool removes the save's temporary and
// ends by that signal; the file is its old or its new version.
TEST_F(WriteTest, SetEndedBySignalLeavesNoTemporary) {
  const Bytes old = Concat({SourceTag(), MonoFrames(72000)});  // about 30 MB: a save takes a while
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(std::string("signal ") + ::strsignal(signal_number));
    // Written afresh in each round, since the round before may have left either the old or the new
    // content.
    const std::string path = Make("big.mp3", old);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Shared with the lambda below: it tells the checks after the run whether the signal was due
    // while a temporary existed or the save finished first.
    bool in_progress = false;
    RunControl control;
    control.signal_number = signal_number;
    // Once the temporary has content, it is registered for removal.
    control.signal_when = [&] {
      // The name alone isn't enough, as the temporary may still be empty. It may also vanish
      // between the listing and the stat; stat then fails and that look counts as not in progress.
      // The |= keeps a sighting once made, whatever other names follow.
      for (const std::string& name : OtherNames(dir_.path(), "big.mp3")) {
        struct stat info {};
        in_progress |= name.rfind(".big.mp3.zoltmp-", 0) == 0 &&
                       ::stat(dir_.File(name).c_str(), &info) == 0 && info.st_size > 0;
      }
      return in_progress;
    };
    const ToolRun run =
        RunZolmp3infoControlled({"--no-progress", "--set", "title=X", path}, control);
    // The two outcomes depend on timing, and both are accepted. 128 plus the number stands for an
    // end by signal: 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP.
    if (in_progress) {
      EXPECT_EQ(run.status, 128 + signal_number) << "file " << path << ": exit status; " << run.err;
    } else {
      EXPECT_EQ(run.status, 0) << "file " << path << ": save ended before the signal; " << run.err;
    }
    EXPECT_EQ(OtherNames(dir_.path(), "big.mp3"), std::vector<std::string>{})
        << "directory " << dir_.path() << ": temporary left by a save ended by a signal";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // The same inode means no replacement took place, so the content must be the old one to the
    // byte. A new file can't have this inode number while the old file still exists, so a
    // differing number means the save got as far as its replacement.
    if (after.st_ino == before.st_ino) {
      EXPECT_TRUE(ReadFile(path) == old) << "file " << path << ": changed in place";
    }
  }
}

// Past a file-size limit the save fails like any failed write: exit status 1, the file named,
// unchanged, and no temporary left (not the end by SIGXFSZ).
TEST_F(WriteTest, SetPastAFileSizeLimitFailsAndLeavesTheFile) {
  const Bytes old = Concat({SourceTag(), audio_});
  const std::string path = Make("song.mp3", old);
  RunControl control;
  // The audio makes up nearly all of the file and is kept by a save, so half the old size can't
  // hold the new version, whatever size its tag takes.
  control.file_size_limit = old.size() / 2;
  const ToolRun run = RunZolmp3infoControlled({"--no-progress", "--set", "title=X", path}, control);
  // The default action of SIGXFSZ ends the process, so status 1 shows that the tool outlived the
  // signal and reported the failed write itself.
  EXPECT_EQ(run.status, 1) << "file " << path << ": exit status (" << 128 + SIGXFSZ
                           << " is SIGXFSZ); " << run.err;
  EXPECT_NE(run.err.find(path + ": could not be written"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadFile(path) == old) << "file " << path << ": changed by a failed save";
  EXPECT_EQ(OtherNames(dir_.path(), "song.mp3"), std::vector<std::string>{})
      << "directory " << dir_.path() << ": temporary left by a failed save";
}

// A hard-linked file is not written by either write, whose replacement would split the link:
// exit status 1, the reason on stderr, both names unchanged.
TEST_F(WriteTest, WritesRefuseHardLinkedFilesAndSayWhy) {
  const Bytes old = Concat({SourceTag(), audio_});
  const std::string source = Make("source.mp3", old);
  const std::string linked = Make("linked.mp3", old);
  const std::string other = dir_.File("second-name.mp3").string();
  // Gives the same inode a second name. Replacing linked.mp3 by rename would leave second-name.mp3
  // on the old content.
  ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
  const std::vector<std::vector<std::string>> runs = {
      {"--no-progress", "--set", "title=X", linked},
      {"--no-progress", "--copy-tag", source, linked},
  };
  for (const std::vector<std::string>& arguments : runs) {
    SCOPED_TRACE(arguments[1]);
    const ToolRun run = RunZolmp3info(arguments);
    EXPECT_EQ(run.status, 1) << "file " << linked << ": exit status";
    EXPECT_NE(run.err.find(linked + ": could not be written (has several hard links"),
              std::string::npos)
        << run.err;
    // Both names are read because the two ways of writing show up differently: a write in place
    // changes both, a replacement only the first.
    EXPECT_TRUE(ReadFile(linked) == old) << "file " << linked << " changed";
    EXPECT_TRUE(ReadFile(other) == old) << "file " << other << " changed";
    // The second name and the copy source belong here; anything more is a leftover. The extra
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(OtherNames(dir_.path(), "linked.mp3"),
              (std::vector<std::string>{"second-name.mp3", "source.mp3"}))
        << "directory " << dir_.path();
  }
}

// Another user's file that this user may write: --set does not make it the writer's own but
// refuses it and says why. Needs root, to make the file another user's.
TEST_F(WriteTest, SetRefusesAnOwnerItCannotKeep) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const Bytes old = Concat({SourceTag(), audio_});
  const std::string path = Make("theirs.mp3", old);
  // The file and its directory are opened to everyone, so that mode bits can't be the cause of the
  // refusal. What remains is ownership: a file the other user creates belongs to that user, and
  // without privilege it can't be given back to root.
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.path().c_str(), 0777), 0);
  RunControl control;
  control.user = 65533;
  const ToolRun run = RunZolmp3infoControlled({"--no-progress", "--set", "title=X", path}, control);
  EXPECT_EQ(run.status, 1) << "file " << path << ": exit status; " << run.err;
  EXPECT_NE(run.err.find(path + ": could not be written (its owner or group cannot be kept"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(ReadFile(path) == old) << "file " << path << " changed";
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The test itself runs as root here, so the file it made belongs to user 0 and must still do so.
  EXPECT_EQ(info.st_uid, 0u) << "file " << path << ": owner changed";
  EXPECT_EQ(OtherNames(dir_.path(), "theirs.mp3"), std::vector<std::string>{})
      << "directory " << dir_.path() << ": temporary left by a refused save";
}

TEST_F(WriteTest, BadSetArgumentsAreUsageErrors) {
  const std::string path = Make("song.mp3", Concat({SourceTag(), audio_}));
  // In turn: an unknown field, a field without "=", a year with a letter in it, a track with
  // nothing after the slash, a value that is not valid UTF-8, and no file at all.
  const std::vector<std::vector<std::string>> cases = {
      {"--set", "colour=red", path}, {"--set", "title", path},      {"--set", "year=19x9", path},
      {"--set", "track=1/", path},   {"--set", "title=\xff", path}, {"--set", "title=X"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE("arguments " + arguments[1]);
    const ToolRun run = RunZolmp3info(arguments);
    // Usage errors have their own status, 2; a file that can't be read or written gives 1.
    EXPECT_EQ(run.status, 2) << "exit status";
    EXPECT_NE(run.err, "") << "a usage message";
  }
  // Checked once after the loop, as all the cases that name a file share this one.
  EXPECT_EQ(ReadFile(path), Concat({SourceTag(), audio_})) << "file " << path << " unchanged";
}

TEST_F(WriteTest, CopyTagCopiesTheSevenFields) {
  const std::string source = Make("source.mp3", Concat({SourceTag(), audio_}));
  const std::string target = Make("target.mp3", audio_);
  const ToolRun run = RunZolmp3info({"--copy-tag", source, target});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "") << "a copy prints nothing";

  // The target began as bare audio, so every value read here must have come from the source.
  const json tag = ReadJson({"--engine", "tag", target});
  SCOPED_TRACE("file " + target);
  const json expected = {{"title", "Source title"},
                         {"artist", "Source artist"},
                         {"album", "Source album"},
                         {"year", 1987},
                         {"track", 5},
                         {"track_total", nullptr},
                         {"genre", "Jazz"},
                         {"comment", "Source comment"}};
  EXPECT_EQ(tag["tag"], expected);
  EXPECT_TRUE(ContainsBlock(ReadFile(target), audio_)) << "audio frames";
  EXPECT_EQ(ReadFile(source), Concat({SourceTag(), audio_})) << "the source is not changed";
}

TEST_F(WriteTest, CopyTagIntoFlacIsReadByTheTagEngine) {
  const std::string source = Make("source.mp3", Concat({SourceTag(), audio_}));
  // The play time follows from the header: 441000 samples at 44100 a second are 10 seconds. The
  // 4000 bytes behind it are filler and not decodable frames, so the copy and the reading have to
  // manage with the metadata.
  const std::string target = Make("target.flac", MinimalFlac(44100, 2, 441000, 4000));
  const ToolRun run = RunZolmp3info({"--copy-tag", source, target});
  ASSERT_EQ(run.status, 0) << run.err;
  const json tag = ReadJson({"--engine", "tag", target});
  SCOPED_TRACE("file " + target);
  EXPECT_EQ(tag["sample_rate"], 44100);
  EXPECT_EQ(tag["channels"], 2);
  EXPECT_EQ(tag["play_time"], 10);
  EXPECT_EQ(tag["tag"]["title"], "Source title");
  EXPECT_EQ(tag["tag"]["year"], 1987);
}

TEST_F(WriteTest, CopyTagFailuresNameTheFileAtFault) {
  const std::string source = Make("source.mp3", Concat({SourceTag(), audio_}));
  const std::string locked = Make("locked.mp3", audio_);
  ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  const std::string missing = dir_.File("missing.mp3").string();
  struct Case {
    std::string source, target, culprit, reason;
  };
  // In the first case both files are at fault, the source missing and the target read-only; the
  // message must name the source.
  const std::vector<Case> cases = {
      {missing, locked, missing, "missing"},
      {source, missing, missing, "missing"},
      {source, locked, locked, "could not be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("copy " + c.source + " -> " + c.target);
    const ToolRun run = RunZolmp3info({"--copy-tag", c.source, c.target});
    EXPECT_EQ(run.status, 1) << "exit status";
    EXPECT_NE(run.err.find(c.culprit + ": " + c.reason), std::string::npos) << run.err;
  }
  // Covers both cases that had this file as their target.
  EXPECT_EQ(ReadFile(locked), audio_) << "file " << locked << " unchanged";
}

// A WAV file of 16-bit mono PCM at 44.1 kHz: a sawtooth, so that its samples hold bytes FF.
Bytes PcmWav(std::size_t samples) {
  // Appends the lowest `count` bytes of `value`, lowest first, and drops the rest: 44100 in 4
  // bytes is 44 AC 00 00.
  auto le = [](Bytes* out, std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  Bytes wav{'R', 'I', 'F', 'F'};
  // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36 plus the samples. One
  // second, 44100 samples, gives 88236.
  le(&wav, static_cast<std::uint32_t>(36 + samples * 2), 4);
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<std::uint8_t>(c));
  le(&wav, 16, 4);
  le(&wav, 1, 2);  // PCM
  le(&wav, 1, 2);  // mono
  le(&wav, 44100, 4);
  // Bytes a second: 44100 samples of 2 bytes each. The 2 after it is the size of one sample across
  // all channels.
  le(&wav, 88200, 4);
  le(&wav, 2, 2);
  le(&wav, 16, 2);
  for (char c : std::string("data")) wav.push_back(static_cast<std::uint8_t>(c));
  le(&wav, static_cast<std::uint32_t>(samples * 2), 4);
  // Each value is cut to 16 bits, which makes the sawtooth: sample 1771 is 65527, stored as F7 FF,
  // and sample 1772 wraps round to 28.
  for (std::size_t i = 0; i < samples; ++i) le(&wav, static_cast<std::uint32_t>(i * 37), 2);
  return wav;
}

// What mutagen reads as the text of ID3v2 frame `id`: "-" when there is none.
std::string MutagenText(const std::string& path, const std::string& id) {
  // The script prints "-" for a file without tags as well as for a missing frame, and only the
  // first value of a frame with several. Error output is merged in, so if Python fails, the last
  // line of its message is returned and appears in the failed comparison.
  const CommandResult result = RunCommand(
      std::string("/usr/bin/python3") +
      " -c 'import sys, mutagen; f = mutagen.File(sys.argv[1]); " +
      "print(f.tags[sys.argv[2]].text[0] if f is not None and f.tags and sys.argv[2] in f.tags " +
      "else \"-\")' " + ShellQuoted(path) + " " + ShellQuoted(id) + " 2>&1");
  return Lines(result.output).empty() ? "" : Lines(result.output).back();
}

// Content that is not MPEG audio, whatever its name: --set writes none of it and --copy-tag
// none but the WAV file, a format the tag library writes; each refusal names the file and why.
TEST_F(WriteTest, WritesRefuseContentThatIsNotAudio) {
  const std::string source = Make("source.mp3", Concat({SourceTag(), audio_}));
  const Bytes junk = RandomBytes(5000, 3);
  const std::string text = "plain text \xFF\xFB\x90\x64 with a lone false sync";
  struct Case {
    std::string name;
    Bytes bytes;
    std::string set_reason;  // what --set says; --copy-tag says "not audio (not written: ..."
    bool copy_refused;
  };
  const std::string no_run = "not audio (not written: no run of MPEG audio frames found)";
  // Several cases hold something that audio also has: a valid header, a sync pattern, a tag, even
  // three real frames. They are refused because junk follows, whereas WritesTakeMpegAudio has two
  // frames accepted when an ID3v1 tag closes them.
  std::vector<Case> cases = {
      {"random.mp3", RandomBytes(100000, 42), no_run, true},
      {"one-header.mp3", Concat({HeaderBytes(FrameSpec{}), junk}), no_run, true},
      {"false-sync.mp3", Concat({Bytes(text.begin(), text.end()), Bytes(4000, 'x')}), no_run, true},
      {"tag-and-junk.mp3", Concat({SourceTag(), junk}), no_run, true},
      {"three-frames.mp3", Concat({MonoFrames(3), junk}), no_run, true},
      {"wave.mp3", PcmWav(44100), "not audio (not written: WAV content, not MPEG audio)", false},
  };
  // A small ELF program; copied, never shipped.
  if (std::filesystem::exists("/bin/true")) {
    cases.push_back({"program.mp3", ReadFile("/bin/true"), no_run, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE("file " + c.name);
    const std::string path = Make(c.name, c.bytes);
    // --set goes first and must leave the file as it was, since the copy below runs on the same
    // file.
    const ToolRun set = RunZolmp3info({"--no-progress", "--set", "genre=Rock", path});
    EXPECT_EQ(set.status, 1) << "--set exit status; " << set.err;
    EXPECT_NE(set.err.find(path + ": " + c.set_reason), std::string::npos) << set.err;
    EXPECT_TRUE(ReadFile(path) == c.bytes) << "file " << path << " changed by --set";
    const ToolRun copy = RunZolmp3info({"--no-progress", "--copy-tag", source, path});
    if (c.copy_refused) {
      EXPECT_EQ(copy.status, 1) << "--copy-tag exit status; " << copy.err;
      // --copy-tag gives a different reason from --set because it also accepts other audio
      // formats, and so reports that it found no signature of those either.
      EXPECT_NE(copy.err.find(path + ": not audio (not written: no run of MPEG audio frames or "
                                     "other audio signature found)"),
                std::string::npos)
          << copy.err;
      EXPECT_TRUE(ReadFile(path) == c.bytes) << "file " << path << " changed by --copy-tag";
    } else {
      EXPECT_EQ(copy.status, 0) << "--copy-tag exit status; " << copy.err;
      EXPECT_EQ(MutagenText(path, "TIT2"), "Source title") << "mutagen's reading";
    }
  }
}

// MPEG audio as encoders make it and the smallest that ends its audio cleanly: both writes
// take it, and mutagen reads what they wrote.
TEST_F(WriteTest, WritesTakeMpegAudio) {
  const std::string source = Make("source.mp3", Concat({SourceTag(), audio_}));
  const std::string wav = dir_.File("tone.wav").string();
  // Every encoder below reads this file, so the test stops here if it can't be made.
  ASSERT_TRUE(
      RunCommand("sox -n -r 44100 -c 2 -b 16 " + ShellQuoted(wav) + " synth 1 sine 440 2>&1")
          .succeeded)
      << "sox making " << wav;
  struct Case {
    std::string name;
    std::string command;  // makes $OUT from $WAV; empty: `bytes` is the file
    Bytes bytes;
  };
  // The list varies what surrounds the frames and what kind they are: plain encoder output, a
  // leading ID3v2 tag whose title "Old" the copy must replace, the lower sample rate of MPEG-2,
  // Layer II, and two frames closed by an ID3v1 tag.
  const std::vector<Case> cases = {
      {"lame.mp3", "lame --quiet $WAV $OUT", {}},
      {"tagged.mp3", "lame --quiet --add-id3v2 --tt Old $WAV $OUT", {}},
      {"mpeg2.mp3", "lame --quiet --resample 22.05 $WAV $OUT", {}},
      {"twolame.mp2", "twolame --quiet $WAV $OUT", {}},
      {"two-frames.mp3", "", Concat({MonoFrames(2), Id3v1Tag("Old")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("file " + c.name);
    const std::string path = dir_.File(c.name).string();
    if (c.command.empty()) {
      WriteFile(path, c.bytes);
    } else {
      std::string command = c.command;
      // 4 is the length of either placeholder. A command must contain both: if one is not found,
      // replace throws out_of_range.
      command.replace(command.find("$WAV"), 4, ShellQuoted(wav));
      command.replace(command.find("$OUT"), 4, ShellQuoted(path));
      ASSERT_TRUE(RunCommand(command + " 2>&1").succeeded) << command;
    }
    const ToolRun set = RunZolmp3info({"--no-progress", "--set", "genre=Rock", path});
    EXPECT_EQ(set.status, 0) << "--set exit status; " << set.err;
    EXPECT_EQ(MutagenText(path, "TCON"), "Rock") << "mutagen's reading after --set";
    // Runs on the file --set has just written, so it also shows that the tool accepts its own
    // output.
    const ToolRun copy = RunZolmp3info({"--no-progress", "--copy-tag", source, path});
    EXPECT_EQ(copy.status, 0) << "--copy-tag exit status; " << copy.err;
    EXPECT_EQ(MutagenText(path, "TIT2"), "Source title") << "mutagen's reading after the copy";
  }
}

}  // namespace
}  // namespace zolmp3::test
