// The tool's own pure helpers: text decoding, the figures' source, and printable output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engines.h"
#include "output.h"
#include "text.h"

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

TEST(FiguresSourceTest, ScanRecordsAreToldFromId3libCopies) {
  Mp3_Headerinfo scan;
  std::memset(&scan, 0, sizeof scan);
  scan.layer = MPEGLAYER_III;
  scan.bitrate = MP3BITRATE_128K;
  scan.channelmode = MP3CHANNELMODE_STEREO;
  scan.frequency = 44100;
  scan.time = 250;
  scan.original = true;
  EXPECT_EQ(FiguresSource(scan), "scan");

  Mp3_Headerinfo copy = scan;
  copy.version = MPEGVERSION_2_5;  // zero, like the scan leaves it
  copy.framesize = 417;
  copy.original = false;
  EXPECT_EQ(FiguresSource(copy), "id3lib") << "frame size set";
  copy.framesize = 0;
  copy.modeext = MP3MODEEXT_FALSE;
  EXPECT_EQ(FiguresSource(copy), "id3lib") << "mode extension set";

  Mp3_Headerinfo nothing;
  std::memset(&nothing, 0, sizeof nothing);
  EXPECT_EQ(FiguresSource(nothing), "") << "no header met";
}

TEST(OutputTest, ControlCharactersAreEscaped) {
  EXPECT_EQ(Printable("a\nb\x7f"), "a\\x0ab\\x7f");
  EXPECT_EQ(Printable("\u00e9"), "\u00e9");
  EXPECT_EQ(PlayingTime(250), "250 s (4:10)");
  EXPECT_EQ(PlayingTime(3723), "3723 s (1:02:03)");
}

}  // namespace
}  // namespace zolmp3::cli
