// The tool's own pure helpers: text items and genres, the figures' source, and printable
// output. (Decoding is the text codec's, tested in tests/text.)
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engines.h"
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
