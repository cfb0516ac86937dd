// CZolID3Tag against a recording stand-in for the tag library: which library calls each
// operation makes, in which order, with which handles, and what it makes of each answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ZolID3Tag.h"
#include "fields/tag_fields.h"
#include "fixtures.h"
#include "music_figures.h"
#include "recording_zol_id3tag.h"

namespace zolmp3::test {
namespace {

using recording::FileScript;
using Calls = std::vector<std::string>;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Spells a path the way the recorder does, so that expected and recorded lines can be compared as
// text.
std::string P(const std::wstring& path) {
  return recording::PathText(path);
}
// Builds the recorder's handle names, such as F2 for the second opened file.
std::string N(const char* prefix, int number) {
  return prefix + std::to_string(number);
}

// The calls of a load of an other path that the library opens as file `n`, with its header.
Calls OtherLoadCalls(const std::wstring& path, int n, const FileScript& s) {
  // File, tag and header of one open share the number, which starts at 1 after a reset. The four
  // figures are read in a fixed order, and a changed order fails the comparison as surely as a
  // missing call.
  const std::string h = N("H", n);
  return {"set_option(1)",
          "open(" + P(path) + ") -> " + N("F", n),
          "get_tag(" + N("F", n) + ") -> " + N("T", n),
          "get_header(" + N("F", n) + ") -> " + h,
          "header_play_time(" + h + ") -> " + std::to_string(s.play_time),
          "header_bit_rate(" + h + ") -> " + std::to_string(s.bit_rate),
          "header_sample_rate(" + h + ") -> " + std::to_string(s.sample_rate),
          "header_channels(" + h + ") -> " + std::to_string(s.channels)};
}

// The calls of a load of an MP3 path that the library opens as file `n`: over the descriptor the
// scan read, so the file is opened once; the header handle is fetched and never read.
Calls Mp3LoadCalls(const std::wstring& path, int n) {
  // Compared as a complete list, so a single read of the library's header figures on an MP3 path
  // would fail the test.
  return {"set_option(1)", "open_fd(" + P(path) + ") -> " + N("F", n),
          "get_tag(" + N("F", n) + ") -> " + N("T", n),
          "get_header(" + N("F", n) + ") -> " + N("H", n)};
}

// The calls of a save from tag `source` (whose getters give `values`) into file `n`.
Calls SaveCalls(const std::wstring& target, int source, const FileScript& source_script, int n,
                int save_result) {
  // The source is not opened again; its held tag is read. For source tag 1 with first value 11 and
  // target file 2, the field lines begin with get_field_a(T1) -> 11 and set_field_a(T2, 11).
  Calls calls = {"open(" + P(target) + ") -> " + N("F", n),
                 "get_tag(" + N("F", n) + ") -> " + N("T", n)};
  const char letters[] = "abcdefg";
  // Each value is written right after it is read, so gets and sets alternate instead of forming
  // two blocks.
  for (int i = 0; i < 7; ++i) {
    const std::string value = std::to_string(source_script.fields[i]);
    calls.push_back(std::string("get_field_") + letters[i] + "(" + N("T", source) + ") -> " +
                    value);
    calls.push_back(std::string("set_field_") + letters[i] + "(" + N("T", n) + ", " + value + ")");
  }
  // This is the library's raw answer, which may be any number; SaveMp3 reduces it to 0 or 1.
  calls.push_back("save(" + N("F", n) + ") -> " + std::to_string(save_result));
  // A save cleans up before it closes its target, the reverse of the order in which a loaded file
  // is released. Both happen whatever the save answered.
  calls.push_back("cleanup()");
  calls.push_back("close(" + N("F", n) + ")");
  return calls;
}

// What an object does to give up its loaded file, whether in the destructor, at the next load or
// when it is assigned to.
Calls ReleaseCalls(int n) {
  return {"close(" + N("F", n) + ")", "cleanup()"};
}

// Takes the first list by value, so a shared list such as the release calls can head the expected
// list of many cases.
Calls Concat(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The values are far from those of the MP3 files made here (905000 against 32000 bit/s), so a test
// can tell whether figures came from the library or from the scan. The seven fields differ from
// each other, which exposes a swapped pair.
FileScript SourceScript() {
  FileScript s;
  s.play_time = 187;
  s.bit_rate = 905000;
  s.sample_rate = 48000;
  s.channels = 2;
  s.fields = {11, 12, 13, 14, 15, 16, 17};
  return s;
}

FileScript TargetScript() {
  FileScript s;
  s.fields = {21, 22, 23, 24, 25, 26, 27};  // never read by a save
  return s;
}

// The MP3 files of these tests: 32 kbit/s single-channel Layer III at 44100 Hz, no CRC.
constexpr FrameSpec kMono32k{1, 3, 32000, 44100, 3};

// Each test runs against the recorder's shared state, which is reset before it and checked for
// leaks and misuse after it. Tests that loop over cases repeat both steps themselves, since handle
// numbers must start at 1 for each case.
class ZolID3TagCalls : public testing::Test {
 protected:
  void SetUp() override { recording::Reset(); }
  // By now the objects local to the test body are destroyed, so a file still open is one that
  // nobody will close.
  void TearDown() override { ExpectLibraryClean(); }

  // No handle was used wrongly (a second close among them) and every opened file was closed.
  static void ExpectLibraryClean() {
    EXPECT_THAT(recording::Misuses(), IsEmpty()) << "handles misused";
    EXPECT_EQ(recording::OpenFileCount(), 0u) << "files left open";
  }

  // Only builds the name and makes no file; many tests rely on the path not existing.
  std::wstring Path(const std::string& name) const { return Wide(dir_.File(name)); }

  // An MP3 file of 100 frames; returns its path and sets `figures` to what its scan gives.
  std::wstring Mp3File(const std::string& name, Figures* figures) const {
    // At 32000 bit/s a frame takes 104 bytes and a second 4000, so 100 frames are 10400 bytes and
    // the playing time is 10400 / 4000 = 2 seconds, rounded down.
    const Bytes bytes = Frames(kMono32k, 100);
    WriteFile(dir_.File(name), bytes);
    *figures = {1, 32000, 44100, 1, static_cast<std::uint32_t>(bytes.size() / 4000)};
    return Path(name);
  }

  TempDir dir_;
};

// An object that has loaded nothing must refuse a save before the library hears of the target, and
// has nothing to release at its end.
TEST_F(ZolID3TagCalls, NewObjectIsEmptyAndSavesNothing) {
  {
    CZolID3Tag tag;
    EXPECT_EQ(FiguresOf(tag), kNoFigures);
    EXPECT_EQ(tag.SaveMp3(Path("target.mp3"), 0), 0);
    EXPECT_THAT(recording::TakeCalls(), IsEmpty());
  }
  EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "destroying an empty object";
}

TEST_F(ZolID3TagCalls, PathWithoutExtensionIsRefusedBeforeAnyOpen) {
  // In ".mp3", ".hidden" and "./song" the sole dot is the first character, which does not start an
  // extension. The last path needs its explicit length of 14 (9 characters, the NUL, then 4),
  // because a plain literal would end at the NUL and turn into the acceptable song.flac.
  const std::wstring paths[] = {Path("song"), L"",       L".mp3",
                                L".hidden",   L"./song", std::wstring(L"song.flac\0.txt", 14)};
  for (const std::wstring& path : paths) {
    SCOPED_TRACE("path " + testing::PrintToString(path));
    {
      CZolID3Tag tag;
      EXPECT_EQ(tag.LoadMp3(path), 0);
      EXPECT_EQ(FiguresOf(tag), kNoFigures);
      EXPECT_EQ(tag.SaveMp3(Path("target.flac"), 0), 0);
      // The option is set before the path is looked at, so this one call is expected even for a
      // refused path.
      EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(Calls{"set_option(1)"}));
    }
    EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "destroying";
  }
}

TEST_F(ZolID3TagCalls, OtherPathTakesTheLibrarysFigures) {
  // None of these files exists: for other paths only the library looks at the file.
  const std::string names[] = {"song.flac", "song.",         "song.mp3x", "song.mp3.flac",
                               "SONG.MP2",  "album.d/track", "song.mp"};
  for (const std::string& name : names) {
    SCOPED_TRACE("file " + name);
    // Starts the handle numbers again at 1, and must come before the script is set.
    recording::Reset();
    const std::wstring path = Path(name);
    recording::Script(path, SourceScript());
    {
      CZolID3Tag tag;
      EXPECT_EQ(tag.LoadMp3(path), 1);
      EXPECT_EQ(FiguresOf(tag), (Figures{1, 905000, 48000, 2, 187}));
      EXPECT_THAT(recording::TakeCalls(),
                  ElementsAreArray(OtherLoadCalls(path, 1, SourceScript())));
    }
    // The object lives in an inner block so that the calls of its destructor can be examined here.
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1))) << "destroying";
    // Repeated in each round because the next reset starts a new record, and the check at teardown
    // would see the last round alone.
    ExpectLibraryClean();
  }
}

// A load counts as successful once the file is open, even if no header can be had. The figures
// then stay empty, and that alone is enough to refuse a save although a tag is held.
TEST_F(ZolID3TagCalls, OtherPathWithoutHeaderLoadsWithoutFiguresAndAllowsNoSave) {
  const std::wstring path = Path("song.ogg");
  FileScript script = SourceScript();
  script.has_header = false;
  recording::Script(path, script);
  {
    CZolID3Tag tag;
    EXPECT_EQ(tag.LoadMp3(path), 1);
    EXPECT_EQ(FiguresOf(tag), kNoFigures);
    EXPECT_THAT(recording::TakeCalls(),
                ElementsAreArray(Calls{"set_option(1)", "open(" + P(path) + ") -> F1",
                                       "get_tag(F1) -> T1", "get_header(F1) -> null"}));
    EXPECT_EQ(tag.SaveMp3(Path("target.mp3"), 0), 0) << "a tag is held but no figures";
    EXPECT_THAT(recording::TakeCalls(), IsEmpty());
  }
  EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1)));
}

// With no file handle gained there is nothing to fetch from, nothing to close and no cleanup to
// make.
TEST_F(ZolID3TagCalls, OtherPathThatTheLibraryCannotOpenLeavesTheObjectEmpty) {
  const std::wstring path = Path("song.flac");
  FileScript script = SourceScript();
  script.open_fails = true;
  recording::Script(path, script);
  {
    CZolID3Tag tag;
    EXPECT_EQ(tag.LoadMp3(path), 0);
    EXPECT_EQ(FiguresOf(tag), kNoFigures);
    EXPECT_THAT(recording::TakeCalls(),
                ElementsAreArray(Calls{"set_option(1)", "open(" + P(path) + ") -> null"}));
  }
  EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "destroying";
}

TEST_F(ZolID3TagCalls, Mp3PathTakesTheScannedFiguresAndNeverReadsTheLibrarysHeader) {
  // The extension is compared without regard to case, and the last one decides, so a.flac.mp3
  // takes the scan as well.
  const std::string names[] = {"song.mp3", "SONG.MP3", "song.Mp3", "song.mP3", "a.flac.mp3"};
  for (const std::string& name : names) {
    SCOPED_TRACE("file " + name);
    recording::Reset();
    Figures scanned{};
    const std::wstring path = Mp3File(name, &scanned);
    // The script offers other figures than the file has, so any use of the library's header would
    // show in the comparison below.
    recording::Script(path, SourceScript());
    {
      CZolID3Tag tag;
      EXPECT_EQ(tag.LoadMp3(path), 1);
      EXPECT_EQ(FiguresOf(tag), scanned);
      EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(Mp3LoadCalls(path, 1)));
    }
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1))) << "destroying";
    ExpectLibraryClean();
  }
}

// The playing time divides the whole size, also past 4 GiB (a sparse file: frames, then a hole).
TEST_F(ZolID3TagCalls, Mp3PathOfAFileOver4GiBKeepsItsWholeSize) {
  const std::string name = "huge.mp3";
  WriteFile(dir_.File(name), Frames(kMono32k, 100));
  // The braces give the 5 a wide type before the shift, which would overflow an int. The size is
  // 5,368,709,243 bytes and the expected time 1,342,177 seconds; a size cut to 32 bits would give
  // 268,435 instead.
  const std::uintmax_t size = (std::uintmax_t{5} << 30) + 123;
  // Extends the file without writing the added bytes, so the test needs little disk space where
  // the file system supports holes.
  std::filesystem::resize_file(dir_.File(name), size);
  CZolID3Tag tag;
  EXPECT_EQ(tag.LoadMp3(Path(name)), 1);
  EXPECT_EQ(FiguresOf(tag), (Figures{1, 32000, 44100, 1, static_cast<std::uint32_t>(size / 4000)}))
      << "file " << name;
}

TEST_F(ZolID3TagCalls, Mp3PathWithoutFramesIsValidWithZeroFigures) {
  const std::string name = "text.mp3";
  // An MPEG frame starts with a byte of all one bits, which this text does not contain, so the
  // scan finds no header.
  WriteFile(dir_.File(name), Bytes(20000, 'a'));
  const std::wstring path = Path(name);
  recording::Script(path, SourceScript());
  CZolID3Tag tag;
  EXPECT_EQ(tag.LoadMp3(path), 1);
  EXPECT_EQ(FiguresOf(tag), (Figures{1, 0, 0, 0, 0})) << "file " << name;
  // Finding no frame does not end the load: the library is still asked to open the file and supply
  // a tag.
  EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(Mp3LoadCalls(path, 1)));
}

TEST_F(ZolID3TagCalls, Mp3PathThatCannotBeReadNeverReachesTheLibrary) {
  // A directory with an mp3 name exists but cannot be read as a file, and must be handled like a
  // missing one.
  std::filesystem::create_directory(dir_.File("folder.mp3"));
  const std::string names[] = {"missing.mp3", "folder.mp3"};
  for (const std::string& name : names) {
    SCOPED_TRACE("file " + name);
    {
      CZolID3Tag tag;
      EXPECT_EQ(tag.LoadMp3(Path(name)), 0);
      EXPECT_EQ(FiguresOf(tag), kNoFigures);
      // The scan comes before the library's open, so a path it cannot read leaves no open call in
      // the record.
      EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(Calls{"set_option(1)"}));
    }
    EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "destroying";
  }
}

// The result and the figures part ways here: the load reports 0 for the library's refusal, yet the
// scan's figures remain. On other paths a refused open leaves no figures at all.
TEST_F(ZolID3TagCalls, Mp3PathThatTheLibraryCannotOpenKeepsTheScannedFiguresOnly) {
  Figures scanned{};
  const std::wstring path = Mp3File("song.mp3", &scanned);
  FileScript script = SourceScript();
  script.open_fails = true;
  recording::Script(path, script);
  {
    CZolID3Tag tag;
    EXPECT_EQ(tag.LoadMp3(path), 0);
    EXPECT_EQ(FiguresOf(tag), scanned);
    EXPECT_THAT(recording::TakeCalls(),
                ElementsAreArray(Calls{"set_option(1)", "open_fd(" + P(path) + ") -> null"}));
    // Valid figures are not enough for a save; without a tag the target is not even opened.
    EXPECT_EQ(tag.SaveMp3(Path("target.mp3"), 0), 0) << "figures but no tag";
    EXPECT_THAT(recording::TakeCalls(), IsEmpty());
  }
  EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "destroying";
}

// The counterpart of a missing header: the load succeeds with figures, but the absent tag rules
// out a save, on MP3 paths and others alike.
TEST_F(ZolID3TagCalls, FileWithoutTagLoadsButSavesNothing) {
  Figures scanned{};
  const std::wstring mp3 = Mp3File("bare.mp3", &scanned);
  const std::wstring other = Path("bare.wav");
  FileScript script = SourceScript();
  script.has_tag = false;
  recording::Script(mp3, script);
  recording::Script(other, script);

  struct Case {
    std::wstring path;
    Figures figures;
    Calls calls;
  };
  const Case cases[] = {
      {mp3,
       scanned,
       {"set_option(1)", "open_fd(" + P(mp3) + ") -> F1", "get_tag(F1) -> null",
        "get_header(F1) -> H1"}},
      {other,
       {1, 905000, 48000, 2, 187},
       {"set_option(1)", "open(" + P(other) + ") -> F1", "get_tag(F1) -> null",
        "get_header(F1) -> H1", "header_play_time(H1) -> 187", "header_bit_rate(H1) -> 905000",
        "header_sample_rate(H1) -> 48000", "header_channels(H1) -> 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("path " + P(c.path));
    recording::Reset();
    // Set again after the reset, and for this round's path alone.
    recording::Script(c.path, script);
    {
      CZolID3Tag tag;
      EXPECT_EQ(tag.LoadMp3(c.path), 1);
      EXPECT_EQ(FiguresOf(tag), c.figures);
      EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(c.calls));
      EXPECT_EQ(tag.SaveMp3(Path("target.mp3"), 0), 0);
      EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "the target must not be opened";
    }
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1)));
    ExpectLibraryClean();
  }
}

TEST_F(ZolID3TagCalls, EveryLoadFirstClosesTheFileHeldBefore) {
  Figures scanned{};
  const std::wstring first = Path("first.flac");
  const std::wstring second = Path("second.flac");
  const std::wstring unopenable = Path("unopenable.flac");
  const std::wstring mp3 = Mp3File("second.mp3", &scanned);
  FileScript fails;
  fails.open_fails = true;
  // The file of the first load is always number 1, so every row expects the same release.
  const Calls release = ReleaseCalls(1);

  struct Case {
    const char* name;
    std::wstring path;
    int result;
    Figures figures;
    // These follow the release, which comes even before the option is set. A second load that
    // opens a file gets number 2, also when it names the same path again.
    Calls calls;  // of the second load, after the release
    // Empty where the second load failed: the first file is already closed then, and closing it
    // again would count as misuse.
    Calls on_destroy;
  };
  const Case cases[] = {
      {"other path",
       second,
       1,
       {1, 905000, 48000, 2, 187},
       OtherLoadCalls(second, 2, SourceScript()),
       ReleaseCalls(2)},
      {"same path again",
       first,
       1,
       {1, 905000, 48000, 2, 187},
       OtherLoadCalls(first, 2, SourceScript()),
       ReleaseCalls(2)},
      {"mp3 path", mp3, 1, scanned, Mp3LoadCalls(mp3, 2), ReleaseCalls(2)},
      {"library cannot open",
       unopenable,
       0,
       kNoFigures,
       {"set_option(1)", "open(" + P(unopenable) + ") -> null"},
       {}},
      {"no extension", Path("second"), 0, kNoFigures, {"set_option(1)"}, {}},
      {"missing mp3", Path("missing.mp3"), 0, kNoFigures, {"set_option(1)"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("second load: ") + c.name);
    recording::Reset();
    recording::Script(first, SourceScript());
    recording::Script(second, SourceScript());
    recording::Script(mp3, SourceScript());
    recording::Script(unopenable, fails);
    {
      CZolID3Tag tag;
      ASSERT_EQ(tag.LoadMp3(first), 1);
      // Drops the calls of the first load, so that the next comparison covers the second load
      // alone.
      recording::TakeCalls();
      EXPECT_EQ(tag.LoadMp3(c.path), c.result);
      EXPECT_EQ(FiguresOf(tag), c.figures);
      EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(Concat(release, c.calls)));
    }
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(c.on_destroy)) << "destroying";
    ExpectLibraryClean();
  }
}

// The integer argument must have no effect on the calls, the result or the object, which is tried
// with the extreme values as well. Six saves in a row from one load also show that saving does not
// use up the held tag.
TEST_F(ZolID3TagCalls, SaveCopiesTheSevenFieldsInOrderWhateverTheIntArgument) {
  Figures scanned{};
  const std::wstring other = Path("source.flac");
  const std::wstring mp3 = Mp3File("source.mp3", &scanned);
  const std::wstring target = Path("target.mp3");
  const int ints[] = {0, 1, -1, 7, INT_MAX, INT_MIN};

  struct Case {
    std::wstring source;
    Figures figures;
    std::wstring target;
  };
  const Case cases[] = {
      {other, {1, 905000, 48000, 2, 187}, target},
      {mp3, scanned, target},
      {other, {1, 905000, 48000, 2, 187}, other},  // into the loaded file itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("from " + P(c.source) + " into " + P(c.target));
    recording::Reset();
    recording::Script(other, SourceScript());
    recording::Script(mp3, SourceScript());
    recording::Script(target, TargetScript());
    {
      CZolID3Tag tag;
      ASSERT_EQ(tag.LoadMp3(c.source), 1);
      recording::TakeCalls();
      // The loaded source is file 1, so the six saves open files 2 to 7, each closed again before
      // the next.
      int file_number = 2;
      for (const int ignored : ints) {
        SCOPED_TRACE("int argument " + std::to_string(ignored));
        EXPECT_EQ(tag.SaveMp3(c.target, ignored), 1);
        EXPECT_THAT(recording::TakeCalls(),
                    ElementsAreArray(SaveCalls(c.target, 1, SourceScript(), file_number++, 1)));
        // Holds also in the row that saves into the loaded file itself: the figures are not read
        // anew.
        EXPECT_EQ(FiguresOf(tag), c.figures) << "a save changes nothing in the object";
      }
    }
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1))) << "destroying";
    ExpectLibraryClean();
  }
}

TEST_F(ZolID3TagCalls, SaveResultIsOneForAnyNonzeroSave) {
  const std::wstring source = Path("source.flac");
  const std::wstring target = Path("target.flac");
  FileScript target_script = TargetScript();
  // Neither 0 nor 1, so passing the library's answer straight through would be noticed.
  target_script.save_result = 7;
  recording::Script(source, SourceScript());
  recording::Script(target, target_script);
  CZolID3Tag tag;
  ASSERT_EQ(tag.LoadMp3(source), 1);
  recording::TakeCalls();
  EXPECT_EQ(tag.SaveMp3(target, 0), 1);
  EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(SaveCalls(target, 1, SourceScript(), 2, 7)));
}

// Once the target is open, every way out must clean up and close it; if it could not be opened,
// there is nothing to close. In all rows the loaded source stays held and is released just once,
// at the end.
TEST_F(ZolID3TagCalls, FailingSaveClosesTheTargetItOpened) {
  const std::wstring source = Path("source.flac");
  const std::wstring target = Path("target.mp3");
  FileScript no_tag = TargetScript();
  no_tag.has_tag = false;
  FileScript save_fails = TargetScript();
  save_fails.save_result = 0;
  FileScript open_fails = TargetScript();
  open_fails.open_fails = true;

  struct Case {
    const char* name;
    FileScript target_script;
    std::wstring target;
    Calls calls;
  };
  // Without a tag in the target no field is read and no save is tried, but cleanup and close still
  // follow. The path with the NUL has 10 + 1 + 5 = 16 characters and is refused before any library
  // call, hence its empty list.
  const Case cases[] = {
      {"target without tag",
       no_tag,
       target,
       {"open(" + P(target) + ") -> F2", "get_tag(F2) -> null", "cleanup()", "close(F2)"}},
      {"save gives 0", save_fails, target, SaveCalls(target, 1, SourceScript(), 2, 0)},
      {"target cannot be opened", open_fails, target, {"open(" + P(target) + ") -> null"}},
      {"NUL inside the target path", TargetScript(), std::wstring(L"/tmp/a.mp3\0.flac", 16), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recording::Reset();
    recording::Script(source, SourceScript());
    recording::Script(target, c.target_script);
    {
      CZolID3Tag tag;
      ASSERT_EQ(tag.LoadMp3(source), 1);
      recording::TakeCalls();
      EXPECT_EQ(tag.SaveMp3(c.target, 0), 0);
      EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(c.calls));
      // A failed save leaves the figures of the loaded file untouched.
      EXPECT_EQ(FiguresOf(tag), (Figures{1, 905000, 48000, 2, 187}));
    }
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1))) << "destroying";
    ExpectLibraryClean();
  }
}

// A caller may fetch the pointer once and keep it through later loads, successful or failed, for
// as long as the object lives. The record is rewritten in place, so the kept pointer shows the
// newest figures.
TEST_F(ZolID3TagCalls, MusicHeaderStaysAtOneAddress) {
  const std::wstring path = Path("song.flac");
  recording::Script(path, SourceScript());
  CZolID3Tag tag;
  _music_header_t* const record = tag.GetMusicHeader();
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(tag.LoadMp3(path), 1);
  EXPECT_EQ(tag.GetMusicHeader(), record);
  EXPECT_EQ(record->bit_rate, 905000u) << "file song.flac: bit_rate through the first pointer";
  // This load is refused for want of an extension, yet it still has to clear the record of the
  // earlier one.
  EXPECT_EQ(tag.LoadMp3(Path("song")), 0);
  EXPECT_EQ(tag.GetMusicHeader(), record);
  EXPECT_EQ(record->valid, 0) << "path song: valid through the first pointer";
}

// If a copy shared the handles, both destructors would close the same file. A copy therefore takes
// the figures alone and cannot save, while the original goes on as the single owner.
TEST_F(ZolID3TagCalls, CopyHoldsNoHandlesAndTheOriginalClosesItsOwnOnce) {
  const std::wstring source = Path("source.flac");
  const std::wstring target = Path("target.flac");
  recording::Script(source, SourceScript());
  recording::Script(target, TargetScript());
  {
    CZolID3Tag original;
    ASSERT_EQ(original.LoadMp3(source), 1);
    recording::TakeCalls();
    {
      CZolID3Tag copy(original);
      EXPECT_EQ(FiguresOf(copy), FiguresOf(original));
      // The copy has a record of its own, so a later load in one object does not alter what the
      // other reports.
      EXPECT_NE(copy.GetMusicHeader(), original.GetMusicHeader());
      EXPECT_EQ(copy.SaveMp3(target, 0), 0) << "the copy holds no tag";
      EXPECT_THAT(recording::TakeCalls(), IsEmpty());
    }
    EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "destroying the copy";
    EXPECT_EQ(original.SaveMp3(target, 0), 1) << "the original keeps its handles";
    EXPECT_THAT(recording::TakeCalls(),
                ElementsAreArray(SaveCalls(target, 1, SourceScript(), 2, 1)));
  }
  EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1))) << "destroying";
}

TEST_F(ZolID3TagCalls, AssignmentReleasesTheTargetsFileAndCopiesTheFiguresOnly) {
  const std::wstring first = Path("first.flac");
  const std::wstring second = Path("second.wav");
  const std::wstring target = Path("target.flac");
  FileScript second_script = SourceScript();
  // Sets the second file's figures apart from the first's, so that the assignment visibly replaces
  // them.
  second_script.bit_rate = 1411200;
  recording::Script(first, SourceScript());
  recording::Script(second, second_script);
  recording::Script(target, TargetScript());
  {
    CZolID3Tag a;
    CZolID3Tag b;
    ASSERT_EQ(a.LoadMp3(first), 1);   // F1
    ASSERT_EQ(b.LoadMp3(second), 1);  // F2
    recording::TakeCalls();

    b = a;
    // The assigned object gives up its own file, number 2. The source's file is not touched,
    // although its figures are taken over.
    EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(2)));
    EXPECT_EQ(FiguresOf(b), (Figures{1, 905000, 48000, 2, 187}));
    EXPECT_EQ(b.SaveMp3(target, 0), 0) << "the assigned object holds no tag";
    EXPECT_THAT(recording::TakeCalls(), IsEmpty());

    // The reference lets the statement below assign the object to itself. A release at that point
    // would close the very file that the object must keep, which the later save would reveal.
    CZolID3Tag& same = a;
    a = same;
    EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "self-assignment";
    EXPECT_EQ(a.SaveMp3(target, 0), 1) << "self-assignment keeps the handles";
    recording::TakeCalls();

    CZolID3Tag empty;
    // The object lost its file in the first assignment, so this one has nothing to release; it
    // still has to overwrite the figures with empty ones.
    b = empty;
    EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "assigning onto an object without file";
    EXPECT_EQ(FiguresOf(b), kNoFigures);
  }
  EXPECT_THAT(recording::TakeCalls(), ElementsAreArray(ReleaseCalls(1)))
      << "destroying: only the original's file, once";
}

// The held tag handle is the one the load got, read without any further library call, and
// gone wherever the object holds no file of its own.
TEST_F(ZolID3TagCalls, TagHandleIsTheLoadedFilesTag) {
  Figures scanned{};
  const std::wstring mp3 = Mp3File("song.mp3", &scanned);
  const std::wstring flac = Path("song.flac");
  const std::wstring bare = Path("bare.wav");
  const std::wstring failing = Path("failing.ogg");
  recording::Script(mp3, SourceScript());
  recording::Script(flac, SourceScript());
  FileScript bare_script = SourceScript();
  bare_script.has_tag = false;
  recording::Script(bare, bare_script);
  FileScript failing_script = SourceScript();
  failing_script.open_fails = true;
  recording::Script(failing, failing_script);
  {
    CZolID3Tag tag;
    EXPECT_EQ(tag.GetTagHandle(), nullptr) << "new object";
    // One object loads both files in turn, so the handle must follow from the first load's tag to
    // the second's and not stay at a closed file.
    for (const std::wstring& path : {mp3, flac}) {
      SCOPED_TRACE("path " + P(path));
      ASSERT_EQ(tag.LoadMp3(path), 1);
      recording::TakeCalls();
      const id3tag_tag_t handle = tag.GetTagHandle();
      ASSERT_NE(handle, nullptr);
      // Checked before the field reads below, which do reach the library and would hide a call
      // made by the accessor.
      EXPECT_THAT(recording::TakeCalls(), IsEmpty()) << "the accessor calls the library";
      // Read through the field table, as the tool does: the handle is the load's own T<n>.
      for (const fields::TagFieldInfo& info : fields::kTagFields) info.get(handle);
      const Calls calls = recording::TakeCalls();
      ASSERT_EQ(calls.size(), 7u);
      const std::string held = path == mp3 ? "T1" : "T2";
      EXPECT_EQ(calls.front(), "get_field_a(" + held + ") -> 11");
      EXPECT_EQ(calls.back(), "get_field_g(" + held + ") -> 17");
      const CZolID3Tag copy(tag);
      EXPECT_EQ(copy.GetTagHandle(), nullptr) << "a copy holds no handles";
    }
    // The object still holds the tag of song.flac here, so a null handle afterwards shows that the
    // load dropped it and did not merely leave it unset. The two failing loads below must keep it
    // null.
    ASSERT_EQ(tag.LoadMp3(bare), 1);
    EXPECT_EQ(tag.GetTagHandle(), nullptr) << "file without tag";
    EXPECT_EQ(tag.LoadMp3(failing), 0);
    EXPECT_EQ(tag.GetTagHandle(), nullptr) << "failed load";
    EXPECT_EQ(tag.LoadMp3(Path("song")), 0);
    EXPECT_EQ(tag.GetTagHandle(), nullptr) << "path without extension";
  }
}

}  // namespace
}  // namespace zolmp3::test
