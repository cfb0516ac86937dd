// CZolID3Tag::SaveMp3 and the tool's --copy-tag change only the fields that differ between
// source and target: every other frame of the target, described comments (iTunNORM, iTunSMPB)
// among them, stays as it was, a full date stays while the year does, several genres or artists
// stay separate values, and no ID3v1 tag appears. Files are made with lame and tagged with
// mutagen, which also reads the result.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ZolID3Tag.h"
#include "fixtures.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// An absolute path, so the check for mutagen and the later runs use the same interpreter whatever
// PATH says.
constexpr const char* kPython = "/usr/bin/python3";

std::string Q(const fs::path& path) {
  return ShellQuoted(path.string());
}

// True only when the command exits with 0. The redirection binds to the last command of a list, so
// a caller that joins several must put them in parentheses, as HaveTools() does.
bool RunShell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

bool HaveTools() {
  return RunShell("(command -v lame && command -v sox)") &&
         RunShell(std::string(kPython) + " -c 'import mutagen'");
}

std::string Helper() {
  return std::string(kPython) + " " + ZOLMP3INFO_TAG_FRAMES_PY;
}

// A fresh file of `kind` ("mp3" or "flac") with the tag that the Python `code` builds in `t`.
bool MakeTagged(const TempDir& dir, const fs::path& path, const std::string& kind,
                const std::string& code) {
  const fs::path wav = dir.File("tone.wav");
  // The tone is made once per directory and serves every later file in it.
  if (!fs::exists(wav) && !RunShell("sox -n -r 44100 -c 1 " + Q(wav) + " synth 1 sine 440")) {
    return false;
  }
  // For FLAC, sox picks the output format from the extension of the path, so that path has to end
  // in .flac.
  const std::string encode = kind == "flac" ? "sox " + Q(wav) + " " + Q(path)
                                            : "lame --quiet -b 128 " + Q(wav) + " " + Q(path);
  const fs::path code_file = dir.File("code.py");
  // The temporary stream is closed at the end of this statement, so the code is on disk before the
  // helper reads it.
  std::ofstream(code_file) << code;
  // Encoding comes first, as it writes the file anew and would drop a tag that was already there.
  return RunShell(encode) &&
         RunShell(Helper() + " make " + Q(path) + " " + kind + " " + Q(code_file));
}

// What mutagen reads: frame key to its values.
std::map<std::string, std::string> Frames(const fs::path& path, const std::string& kind) {
  std::map<std::string, std::string> frames;
  const std::string command = Helper() + " dump " + Q(path) + " " + kind + " 2>&1";
  for (const std::string& line : Lines(RunCommand(command).output)) {
    // The key ends at the first tab or equals sign, whichever comes earlier. A line with neither
    // becomes both key and value, so an error message, merged in by 2>&1, shows up as a frame of
    // its own.
    const std::size_t tab = line.find_first_of("\t=");
    // Appends, so a key that occurs on several lines keeps all its values: 'Rock' and then 'Pop'
    // give 'Rock''Pop'.
    frames[line.substr(0, tab)] += tab == std::string::npos ? line : line.substr(tab + 1);
  }
  return frames;
}

// The ways a tag is copied from a source file into a target file.
struct CopyWay {
  // Used in failure messages to tell which way went wrong.
  const char* name;
  std::function<bool(const fs::path& source, const fs::path& target)> copy;
};

const std::vector<CopyWay>& CopyWays() {
  // Holds the tool's way only when the build defines ZOLMP3INFO_TOOL_PATH; otherwise the tests
  // cover the class alone.
  static const std::vector<CopyWay> ways = {
      {"CZolID3Tag::SaveMp3",
       [](const fs::path& source, const fs::path& target) {
         // A new object for each copy, so nothing carries over from an earlier file. The save runs
         // only if the load returned 1.
         CZolID3Tag tag;
         return tag.LoadMp3(Wide(source)) == 1 && tag.SaveMp3(Wide(target), 0) == 1;
       }},
#ifdef ZOLMP3INFO_TOOL_PATH
      {"zolmp3info --copy-tag",
       [](const fs::path& source, const fs::path& target) {
         return RunShell(std::string(ZOLMP3INFO_TOOL_PATH) + " --copy-tag " + Q(source) + " " +
                         Q(target));
       }},
#endif
  };
  return ways;
}

// Checks that `after` holds what `before` held, but for `changes` (key to the new values; ""
// for a frame that must be gone).
void ExpectOnlyChanged(const std::string& what, const std::map<std::string, std::string>& before,
                       const std::map<std::string, std::string>& after,
                       const std::map<std::string, std::string>& changes) {
  // Builds the full map the target should now have, then compares in both directions: the first
  // loop finds lost or altered frames, the second finds extra ones. A frame that should be gone
  // but is still there is reported by the second loop as added.
  std::map<std::string, std::string> expected = before;
  for (const auto& [key, value] : changes) {
    if (value.empty()) {
      expected.erase(key);
    } else {
      expected[key] = value;
    }
  }
  for (const auto& [key, value] : expected) {
    const auto found = after.find(key);
    EXPECT_TRUE(found != after.end() && found->second == value)
        << what << ": frame " << key << " should be " << value << ", is "
        << (found == after.end() ? "missing" : found->second);
  }
  for (const auto& [key, value] : after) {
    EXPECT_TRUE(expected.count(key) == 1)
        << what << ": frame " << key << " = " << value << " was added";
  }
}

// The fields the target and the sources have in common, as mutagen frames.
const std::string kTitle = "t.add(TIT2(encoding=3, text=['Same title']))\n";
const std::string kArtist = "t.add(TPE1(encoding=3, text=['Same artist']))\n";
const std::string kAlbum = "t.add(TALB(encoding=3, text=['Same album']))\n";
const std::string kDate = "t.add(TDRC(encoding=3, text=['2019-05-04']))\n";
const std::string kTrack = "t.add(TRCK(encoding=3, text=['3']))\n";
const std::string kGenre = "t.add(TCON(encoding=3, text=['Jazz']))\n";
const std::string kComment =
    "t.add(COMM(encoding=3, lang='eng', desc='', text=['plain comment']))\n";
// Comments with a description have frame keys of their own, apart from the plain comment's
// COMM::eng, so a change to that key must leave these two alone.
const std::string kItunes =
    "t.add(COMM(encoding=1, lang='eng', desc='iTunNORM', text=[' 0000AAAA 0000BBBB']))\n"
    "t.add(COMM(encoding=1, lang='eng', desc='iTunSMPB', text=[' 00000000 00000210']))\n";
// Joined from the strings above and used by the table below. Globals in one source file are
// initialised from top to bottom, so this order has to stay.
const std::string kTarget = kTitle + kArtist + kAlbum + kDate + kTrack + kGenre + kComment +
                            kItunes + "t.add(TXXX(encoding=3, desc='MOOD', text=['calm']))\n";

// One copy: what both tags hold before it and what may differ in the target afterwards. Frames not
// named in `changes` must come out equal, so an empty map means that the copy alters nothing.
struct KeepCase {
  const char* name;
  std::string source;  // mutagen code for the source's tag
  std::string target;  // and the target's
  std::map<std::string, std::string> changes;
};

// Each source repeats the target's shared fields except the one under test, because a field
// missing from the source counts as a change too: without kComment, COMM::eng must go. For dates
// only the year is compared. 2019-12-31 over 2019-05-04 leaves the target's date, while 2021-01-02
// replaces it with the bare year 2021. The "v1" and "version" lines are further Python code for
// the helper, added behind the frames.
const KeepCase kKeepCases[] = {
    {"empty comment removes the plain comment only",
     kTitle + kArtist + kAlbum + kDate + kTrack + kGenre,
     kTarget,
     {{"COMM::eng", ""}}},
    {"a source whose only comment is described has no comment",
     kTitle + kArtist + kAlbum + kDate + kTrack + kGenre + kItunes,
     kTarget,
     {{"COMM::eng", ""}}},
    {"a new comment replaces the plain comment's text",
     kTitle + kArtist + kAlbum + kDate + kTrack + kGenre +
         "t.add(COMM(encoding=3, lang='eng', desc='', text=['new comment']))\n",
     kTarget,
     {{"COMM::eng", "lang='eng' desc='' text=['new comment']"}}},
    {"the same year keeps the full date",
     kTitle + kArtist + kAlbum + "t.add(TDRC(encoding=3, text=['2019-12-31']))\n" + kTrack +
         kGenre + kComment,
     kTarget,
     {}},
    {"another year replaces the date",
     kTitle + kArtist + kAlbum + "t.add(TDRC(encoding=3, text=['2021-01-02']))\n" + kTrack +
         kGenre + kComment,
     kTarget,
     {{"TDRC", "text=['2021']"}}},
    {"several genres and artists stay separate values",
     kTitle + "t.add(TPE1(encoding=3, text=['A', 'B']))\n" + kAlbum + kDate + kTrack +
         "t.add(TCON(encoding=3, text=['Rock', 'Pop']))\n" + kComment,
     kTarget,
     {{"TPE1", "text=['A', 'B']"}, {"TCON", "text=['Rock', 'Pop']"}}},
    {"a target with an ID3v1 tag keeps one",
     "t.add(TIT2(encoding=3, text=['New title']))\n" + kArtist + kAlbum + kDate + kTrack + kGenre +
         kComment,
     kTarget + "v1 = True\n",
     {{"TIT2", "text=['New title']"}, {"ID3v1", "'New title'"}}},
    {"an ID3v2.3 target keeps TYER and TDAT for the same year",
     "t.add(TIT2(encoding=3, text=['New title']))\n" + kArtist + kAlbum + kDate + kTrack + kGenre,
     kTarget + "version = 3\n",
     {{"TIT2", "text=['New title']"}, {"COMM::eng", ""}}},
    // ID3v2.3 defines no NUL-separated values: "/" as 2.3 readers expect.
    {"an ID3v2.3 target gets several artists joined with a slash",
     kTitle + "t.add(TPE1(encoding=3, text=['A', 'B']))\n" + kAlbum + kDate + kTrack + kGenre +
         kComment,
     kTarget + "version = 3\n",
     {{"TPE1", "text=['A/B']"}}},
};

// Lets GoogleTest show the case by name when it prints the parameter; it is found through the
// namespace of KeepCase.
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << c.name;
}

class CopyKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(CopyKeeps, TargetChangesInTheCopiedFieldsOnly) {
  if (!HaveTools()) GTEST_SKIP() << "lame, sox or python3-mutagen missing";
  const KeepCase& c = GetParam();
  TempDir dir;
  const fs::path source = dir.File("source.mp3");
  ASSERT_TRUE(MakeTagged(dir, source, "mp3", c.source)) << "file " << source << ": made";
  for (const CopyWay& way : CopyWays()) {
    const fs::path target = dir.File("target.mp3");
    // Made afresh for each way at the same path, so the second way does not start from the first
    // one's result. The source is shared, as it is only read.
    ASSERT_TRUE(MakeTagged(dir, target, "mp3", c.target)) << "file " << target << ": made";
    const std::string what = std::string(way.name) + ", " + c.name + ", file " + target.string();
    const auto before = Frames(target, "mp3");
    // The dump of an MP3 is expected to list ID3v1 whether or not the target has such a tag. A
    // missing key therefore means the dump failed, and a listed one lets the comparison notice a
    // tag that appears.
    ASSERT_EQ(before.count("ID3v1"), 1u) << what << ": mutagen cannot read the target";
    ASSERT_TRUE(way.copy(source, target)) << what << ": copy";
    ExpectOnlyChanged(what, before, Frames(target, "mp3"), c.changes);
  }
}

// GoogleTest allows only letters, digits and underscores in these names, and the descriptions
// contain spaces, so the index is used: case0, case1 and so on.
std::string CaseName(const ::testing::TestParamInfo<KeepCase>& param) {
  return "case" + std::to_string(param.index);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyKeeps, ::testing::ValuesIn(kKeepCases), CaseName);

// A save of the loaded file into itself changes no frame.
TEST(CopyKeepsFrames, SaveIntoTheLoadedFileChangesNothing) {
  if (!HaveTools()) GTEST_SKIP() << "lame, sox or python3-mutagen missing";
  TempDir dir;
  const fs::path path = dir.File("self.mp3");
  // mutagen keeps one TCON and one TPE1 per tag, so the frames added here replace Jazz and Same
  // artist from kTarget with two values each.
  ASSERT_TRUE(MakeTagged(dir, path, "mp3",
                         kTarget + "t.add(TCON(encoding=3, text=['Rock', 'Pop']))\n" +
                             "t.add(TPE1(encoding=3, text=['A', 'B']))\n"))
      << "file " << path;
  // Read once, before the loop. The file is not remade between the ways, so each one is measured
  // against the original state and must also cope with what the one before it wrote.
  const auto before = Frames(path, "mp3");
  for (const CopyWay& way : CopyWays()) {
    const std::string what = std::string(way.name) + ", file " + path.string();
    ASSERT_TRUE(way.copy(path, path)) << what << ": save";
    ExpectOnlyChanged(what, before, Frames(path, "mp3"), {});
  }
}

// Vorbis comments with several GENRE and ARTIST keys, copied between FLAC files.
TEST(CopyKeepsFrames, FlacKeepsSeveralGenresAndItsOtherComments) {
  if (!HaveTools()) GTEST_SKIP() << "lame, sox or python3-mutagen missing";
  TempDir dir;
  const fs::path source = dir.File("source.flac");
  ASSERT_TRUE(MakeTagged(dir, source, "flac",
                         "t['TITLE'] = ['Same']\nt['GENRE'] = ['Rock', 'Pop']\n"
                         "t['ARTIST'] = ['A', 'B']\n"))
      << "file " << source;
  for (const CopyWay& way : CopyWays()) {
    const fs::path target = dir.File("target.flac");
    // On the first pass there is nothing to remove, which fs::remove() reports by returning false,
    // not by throwing.
    fs::remove(target);
    ASSERT_TRUE(MakeTagged(dir, target, "flac",
                           "t['TITLE'] = ['Same']\nt['GENRE'] = ['Jazz']\n"
                           "t['ARTIST'] = ['Old']\nt['MOOD'] = ['calm']\n"
                           "t['REPLAYGAIN_TRACK_GAIN'] = ['-6.5 dB']\n"))
        << "file " << target;
    const std::string what = std::string(way.name) + ", file " + target.string();
    const auto before = Frames(target, "flac");
    ASSERT_TRUE(way.copy(source, target)) << what << ": copy";
    // TITLE is the same on both sides, and MOOD and REPLAYGAIN_TRACK_GAIN exist only in the
    // target, so all three must survive. The two changed keys show their values joined, as
    // Frames() appends them.
    ExpectOnlyChanged(what, before, Frames(target, "flac"),
                      {{"GENRE", "'Rock''Pop'"}, {"ARTIST", "'A''B'"}});
  }
}

}  // namespace
}  // namespace zolmp3::test
