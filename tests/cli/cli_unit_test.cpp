// The tool's own pure helpers: text items and genres, the figures' source, and printable
// output. (Decoding is the text codec's, tested in tests/text.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit.h"
#include "engines.h"
#include "file_checks.h"
#include "fixtures.h"
#include "output.h"
#include "text.h"

namespace zolmp3::cli {
namespace {

TEST(TextTest, TextItemsAreJoined) {
  EXPECT_EQ(JoinTextItems(std::string("Rock\0Pop\0", 9)), "Rock / Pop");
}

TEST(TextTest, GenreReferencesBecomeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(17)", "Rock"}, {"17", "Rock"},     {"(0)", "Blues"}, {"(17)Indie", "Indie"},
      {"Jazz", "Jazz"}, {"(255)", "(255)"}, {"(RX)", "(RX)"}, {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(GenreText(text), name) << "genre " << text;
}

// The load says who filled the record; its fields are not looked at for that, since id3lib's
// record can hold nothing but what a scan writes (MPEG 2.5 is version 0).
TEST(FiguresSourceTest, TheLoadSaysWhoFilledTheRecord) {
  Mp3_Headerinfo record;
  std::memset(&record, 0, sizeof record);
  record.version = MPEGVERSION_2_5;
  record.layer = MPEGLAYER_III;
  record.bitrate = MP3BITRATE_32K;
  record.channelmode = MP3CHANNELMODE_SINGLE_CHANNEL;
  record.frequency = 8000;
  record.time = 3;
  record.original = true;
  EXPECT_EQ(FiguresSource(CMp3Info::kFromId3lib, record), "id3lib");
  EXPECT_EQ(FiguresSource(CMp3Info::kFromScan, record), "scan");
  record.original = false;
  EXPECT_EQ(FiguresSource(CMp3Info::kFromId3lib, record), "id3lib") << "id3lib's original 0";
  EXPECT_EQ(FiguresSource(CMp3Info::kFromScan, record), "") << "no header met";

  Mp3_Headerinfo nothing;
  std::memset(&nothing, 0, sizeof nothing);
  EXPECT_EQ(FiguresSource(CMp3Info::kFromScan, nothing), "") << "no header met";
  EXPECT_EQ(FiguresSource(CMp3Info::kNoHeader, nothing), "") << "nothing loaded";
}

// --set and --remove take the names users know, TXXX:NAME and keys in capitals, each for the
// tag library's name of its field, and list them all when they meet another name.
TEST(EditFieldTest, NamesMapToTheTagLibraryNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"title", "TITLE"},         {"artist", "ARTIST"},
      {"album", "ALBUM"},         {"albumartist", "ALBUMARTIST"},
      {"year", "DATE"},           {"date", "DATE"},
      {"track", "TRACKNUMBER"},   {"disc", "DISCNUMBER"},
      {"genre", "GENRE"},         {"comment", "COMMENT"},
      {"composer", "COMPOSER"},   {"bpm", "BPM"},
      {"lyrics", "LYRICS"},       {"compilation", "COMPILATION"},
      {"TXXX:Mood", "TXXX:Mood"}, {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_GAIN"},
  };
  for (const auto& [name, key] : cases) {
    std::string error;
    const std::optional<EditField> field = FieldOfName(name, &error);
    ASSERT_TRUE(field.has_value()) << "field " << name << ": " << error;
    EXPECT_EQ(field->key, key) << "field " << name;
  }
  for (const std::string bad : {"colour", "Title", "TXXX:", "A=B", "TXXX:a=b"}) {
    std::string error;
    EXPECT_FALSE(FieldOfName(bad, &error).has_value()) << "field " << bad;
    EXPECT_NE(error.find("unknown field '" + bad +
                         "' (title, artist, album, albumartist, year, "
                         "date, track, disc, genre, comment, composer, bpm, lyrics, compilation, "
                         "TXXX:NAME, or a key in capitals (MOOD))"),
              std::string::npos)
        << error;
  }
}

// A field given again collects values; an empty value and --remove remove it; a value of the
// wrong form, or a field both set and removed, is a usage error.
TEST(EditFieldTest, SetsAndRemovesMakeOnePlan) {
  EditPlan plan;
  std::string error;
  for (const char* set : {"artist=A", "artist=B", "year=2019-05-04", "track=3/12", "album="}) {
    EXPECT_TRUE(AddSet(set, &plan, &error)) << set << ": " << error;
  }
  EXPECT_TRUE(AddRemove("TXXX:Mood", &plan, &error)) << error;
  ASSERT_EQ(plan.fields.size(), 5u);
  EXPECT_EQ(plan.fields[0].values, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(plan.fields[1].values, (std::vector<std::string>{"2019-05-04"}));
  EXPECT_EQ(plan.fields[2].values, (std::vector<std::string>{"3/12"}));
  EXPECT_TRUE(plan.fields[3].values.empty()) << "album removed";
  EXPECT_EQ(plan.fields[4].key, "TXXX:Mood");
  EXPECT_TRUE(plan.fields[4].values.empty()) << "Mood removed";
  struct Bad {
    const char* set;
    const char* error;
  };
  for (const Bad& bad :
       {Bad{"year=19x9", "year takes a year"}, Bad{"track=1/", "track takes N or N/M"},
        Bad{"disc=x", "disc takes N or N/M"}, Bad{"bpm=fast", "bpm takes digits"},
        Bad{"compilation=yes", "compilation takes 0 or 1"},
        Bad{"album=x", "album is both set and removed"}, Bad{"title", "--set takes FIELD=VALUE"}}) {
    EXPECT_FALSE(AddSet(bad.set, &plan, &error)) << bad.set;
    EXPECT_NE(error.find(bad.error), std::string::npos) << bad.set << ": " << error;
  }
  EXPECT_FALSE(AddRemove("artist", &plan, &error));
  EXPECT_EQ(error, "artist is both set and removed");
}

// The checks never take a directory or a FIFO for a file, whatever the name.
TEST(FileChecksTest, OnlyRegularFilesAreTakenForFiles) {
  test::TempDir dir;
  test::WriteFile(dir.File("file.mp3"), test::Bytes(100, 0));
  ASSERT_EQ(::mkdir(dir.File("folder.mp3").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File("pipe.mp3").c_str(), 0644), 0);
  struct Case {
    std::string name;
    Failure read;
    Failure write;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"file.mp3", Failure::kNone, Failure::kNone, ""},
      {"folder.mp3", Failure::kNotReadable, Failure::kNotWritten, "a directory"},
      {"pipe.mp3", Failure::kNotReadable, Failure::kNotWritten, "not a regular file"},
      {"missing.mp3", Failure::kMissing, Failure::kMissing, ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.name).string();
    std::string read_detail;
    std::string write_detail;
    std::string failed_read_detail;
    EXPECT_EQ(CheckReadable(path, &read_detail), c.read) << "file " << path << ": read";
    EXPECT_EQ(CheckFailedRead(path, &failed_read_detail), c.read) << "file " << path;
    EXPECT_EQ(CheckWritable(path, &write_detail), c.write) << "file " << path << ": write";
    EXPECT_EQ(read_detail, c.detail) << "file " << path;
    EXPECT_EQ(write_detail, c.detail) << "file " << path;
  }
  EXPECT_EQ(ErrorText(EIO), "I/O error");
  EXPECT_EQ(ErrorText(ENAMETOOLONG), "path too long");
}

TEST(OutputTest, ControlCharactersAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\nb\x7f", "a\\x0ab\\x7f"},
      {"\u00e9", "\u00e9"},
      {"\x1b[31mred\a", "\\x1b[31mred\\x07"},
      {"tab\there\r", "tab\\x09here\\x0d"},
      {"csi\u009b2J", "csi\\xc2\\x9b2J"},                    // C1 controls in their UTF-8 form
      {"\u0080\u009f\u00a0", "\\xc2\\x80\\xc2\\x9f\u00a0"},  // U+00A0 is text
      {"\xc2", "\\xc2"},  // bytes that are not UTF-8 (a path's) too
      {"a\xff\xc3\xa9\xed\xa0\x80", "a\\xff\u00e9\\xed\\xa0\\x80"},  // but not the text between
      {std::string("nul\0end", 7), "nul\\x00end"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(Printable(text), shown) << "text " << ::testing::PrintToString(text);
  }
  EXPECT_EQ(PlayingTime(250), "250 s (4:10)");
  EXPECT_EQ(PlayingTime(3723), "3723 s (1:02:03)");
}

TEST(OutputTest, DurationShowsMillisecondsAndTheClock) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0.000 s (0:00.000)"},
      {2612, "2.612 s (0:02.612)"},
      {59999, "59.999 s (0:59.999)"},
      {600005, "600.005 s (10:00.005)"},
      {3723004, "3723.004 s (1:02:03.004)"},
  };
  for (const auto& [milliseconds, shown] : cases) {
    EXPECT_EQ(Duration(milliseconds), shown) << milliseconds << " ms";
  }
}

}  // namespace
}  // namespace zolmp3::cli
