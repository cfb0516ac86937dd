// The tool's own pure helpers: text decoding, the figures' source, and printable output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cli/engines.h"
#include "cli/output.h"
#include "cli/tag_write.h"
#include "cli/text.h"

namespace zolmp3::cli {
namespace {

TEST(TextTest, Utf16BigEndianBytesDecode) {
  struct Case {
    std::string bytes;
    std::string utf8;
  };
  const std::vector<Case> cases = {
      {std::string("\x00\x41\x00\xe9", 4), "A\u00e9"},
      {std::string("\xfe\xff\x4e\x2d", 4), "\u4e2d"},      // mark dropped
      {std::string("\xd8\x3d\xde\x00", 4), "\U0001F600"},  // surrogate pair
      {std::string("\xd8\x3d\x00\x41", 4),
       "\uFFFD"
       "A"},                                        // lone high
      {std::string("\xdc\x00", 2), "\uFFFD"},       // lone low
      {std::string("\x00\x41\x00", 3), "A\uFFFD"},  // odd byte
      {std::string("\x00\x41\x00\x00\x00\x42\x00\x00", 8), std::string("A\0B\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("utf8 " + c.utf8);
    EXPECT_EQ(Utf16BeToUtf8(c.bytes), c.utf8);
  }
}

TEST(TextTest, TextItemsAndBadUtf8) {
  EXPECT_EQ(JoinTextItems(std::string("Rock\0Pop\0", 9)), "Rock / Pop");
  EXPECT_EQ(Latin1ToUtf8("Caf\xe9"), "Caf\u00e9");
  EXPECT_EQ(SanitizeUtf8("ok \u00e9"), "ok \u00e9");
  EXPECT_EQ(SanitizeUtf8("\xc0\xaf"), "\uFFFD\uFFFD") << "overlong '/'";
  EXPECT_EQ(SanitizeUtf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD") << "surrogate";
  EXPECT_EQ(SanitizeUtf8("a\xe4\xb8"), "a\uFFFD\uFFFD") << "truncated";
}

TEST(TextTest, GenreReferencesBecomeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(17)", "Rock"}, {"17", "Rock"},     {"(0)", "Blues"}, {"(17)Indie", "Indie"},
      {"Jazz", "Jazz"}, {"(255)", "(255)"}, {"(RX)", "(RX)"}, {"", ""},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(GenreText(text), name) << "genre " << text;
}

TEST(TextTest, WritingTakesLatin1OnlyWhenItFits) {
  EXPECT_TRUE(FitsLatin1(L"Caf\u00e9"));
  EXPECT_FALSE(FitsLatin1(L"\u0100"));
  EXPECT_EQ(WideToUtf16Be(L"A\U0001F600"), std::string("\x00\x41\xd8\x3d\xde\x00", 6));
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

TEST(OutputTest, ControlCharactersAreEscaped) {
  EXPECT_EQ(Printable("a\nb\x7f"), "a\\x0ab\\x7f");
  EXPECT_EQ(Printable("\u00e9"), "\u00e9");
  EXPECT_EQ(PlayingTime(250), "250 s (4:10)");
  EXPECT_EQ(PlayingTime(3723), "3723 s (1:02:03)");
}

}  // namespace
}  // namespace zolmp3::cli
