// The tool's own pure helpers: text items and genres, the figures' source, and printable
// output. (Decoding is the text codec's, tested in tests/text.)
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engines.h"
#include "file_checks.h"
#include "fixtures.h"
#include "output.h"
#include "tag_write.h"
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

// --set takes the seven names users see, each for its own field, and names them all when it
// meets another.
TEST(AssignmentTest, FieldNamesAreTheSevenOfTheTable) {
  const std::vector<std::pair<std::string, TagField>> cases = {
      {"title", TagField::kTitle}, {"artist", TagField::kArtist},   {"album", TagField::kAlbum},
      {"year", TagField::kYear},   {"comment", TagField::kComment}, {"track", TagField::kTrack},
      {"genre", TagField::kGenre}};
  for (const auto& [name, field] : cases) {
    std::string error;
    const std::optional<Assignment> assignment = ParseAssignment(name + "=1", &error);
    ASSERT_TRUE(assignment.has_value()) << "field " << name << ": " << error;
    EXPECT_EQ(assignment->field, field) << "field " << name;
    EXPECT_EQ(FieldName(field), name);
  }
  std::string error;
  EXPECT_FALSE(ParseAssignment("composer=x", &error).has_value());
  EXPECT_EQ(error, "unknown field 'composer' (title, artist, album, year, comment, track, genre)");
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
