// Files made by lame (a real encoder's Xing/LAME frame and ID3 tags): load, compare with
// id3lib's own reading, save and reload.
#include <gtest/gtest.h>
#include <id3/tag.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Mp3Info.h"
#include "fixtures.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

bool HaveTools() {
  return std::system("command -v lame >/dev/null 2>&1 && command -v sox >/dev/null 2>&1") == 0;
}

// Encodes one second of a tone; `options` are lame's.
bool Encode(const fs::path& out, const std::string& options) {
  const std::string command =
      "sox -n -r 44100 -c 1 -t wav - synth 1 sine 440 2>/dev/null | "
      "lame --quiet " +
      options + " - '" + out.string() + "'";
  return std::system(command.c_str()) == 0 && fs::exists(out);
}

TEST(CMp3InfoLame, LoadsAndSavesEncodedFiles) {
  if (!HaveTools()) GTEST_SKIP() << "lame or sox is not installed";
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"cbr.mp3", "-b 128 --tt 'Lame title' --ta 'Lame artist' --add-id3v2"},
      {"vbr.mp3", "-V 4 --tt 'VBR title' --id3v2-only"},
      {"crc.mp3", "-b 96 -p --tt 'CRC title' --id3v1-only"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.File(c.name);
    ASSERT_TRUE(Encode(path, c.options)) << "file " << c.name << ": lame failed";
    ID3_Tag own;
    own.Link(path.c_str(), static_cast<flags_t>(ID3TT_ALL));
    const std::string title = FrameText(own, ID3FID_TITLE);
    ASSERT_NE(title, "<none>") << "file " << c.name;

    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
    EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), title) << "file " << c.name;
    ASSERT_NE(own.GetMp3HeaderInfo(), nullptr) << "file " << c.name << ": id3lib header";
    const Mp3_Headerinfo intended = IntendedRecord(path);
    EXPECT_EQ(std::memcmp(info.GetMP3Header(), &intended, kRecordBytes), 0)
        << "file " << c.name << ": record";

    const Bytes before = ReadFile(path);
    const std::size_t audio_begin = own.GetPrependedBytes();
    const std::size_t audio_end = before.size() - own.GetAppendedBytes();
    const Bytes audio(before.begin() + audio_begin, before.begin() + audio_end);
    SetFrameText(info.GetID3Tag(), ID3FID_TITLE, "Saved title");
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1) << "file " << c.name;
    ID3_Tag saved;
    saved.Link(path.c_str(), static_cast<flags_t>(ID3TT_ALL));
    EXPECT_EQ(FrameText(saved, ID3FID_TITLE), "Saved title") << "file " << c.name;
    const Bytes after = ReadFile(path);
    ASSERT_LE(saved.GetPrependedBytes() + saved.GetAppendedBytes(), after.size());
    EXPECT_EQ(
        Bytes(after.begin() + saved.GetPrependedBytes(), after.end() - saved.GetAppendedBytes()),
        audio)
        << "file " << c.name << ": audio";
    CMp3Info reloaded;
    ASSERT_EQ(reloaded.LoadMp3(Wide(path)), 1);
    EXPECT_EQ(std::memcmp(reloaded.GetMP3Header(), info.GetMP3Header(),
                          offsetof(Mp3_Headerinfo, original) + 1),
              0)
        << "file " << c.name << ": record after the save";
  }
}

// MPEG 2.5 (8 kHz) codes its version as 0, the value every field of a scan's record has that
// the scan does not write; the object still says which way the record was filled.
TEST(CMp3InfoLame, TellsWhoReadAnMpeg25File) {
  if (!HaveTools()) GTEST_SKIP() << "lame or sox is not installed";
  TempDir dir;
  const fs::path encoded = dir.File("mpeg25.mp3");
  ASSERT_TRUE(Encode(encoded, "-b 32 --resample 8")) << "file mpeg25.mp3: lame failed";
  // Junk ahead of the first frame defeats id3lib's single look for a header; not the scan.
  const fs::path junk_first = dir.File("mpeg25_junk_first.mp3");
  WriteFile(junk_first, Concat({Bytes{0xFF, 0x00}, Bytes(300, 0x11), ReadFile(encoded)}));

  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(encoded)), 1) << "file mpeg25.mp3";
  const auto* record = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  EXPECT_EQ(info.GetHeaderSource(), CMp3Info::kFromId3lib) << "file mpeg25.mp3";
  EXPECT_EQ(record->version, MPEGVERSION_2_5) << "file mpeg25.mp3: version";
  EXPECT_EQ(record->frequency, 8000u) << "file mpeg25.mp3: frequency";

  ASSERT_EQ(info.LoadMp3(Wide(junk_first)), 1) << "file mpeg25_junk_first.mp3";
  record = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  EXPECT_EQ(info.GetHeaderSource(), CMp3Info::kFromScan) << "file mpeg25_junk_first.mp3";
  EXPECT_TRUE(record->original) << "file mpeg25_junk_first.mp3: no frame header met";
  EXPECT_EQ(record->frequency, 8000u) << "file mpeg25_junk_first.mp3: frequency";
  EXPECT_EQ(record->bitrate, 32000) << "file mpeg25_junk_first.mp3: bit rate";

  // The same object, back to a file id3lib reads: the answer follows the load.
  ASSERT_EQ(info.LoadMp3(Wide(encoded)), 1) << "file mpeg25.mp3, second load";
  EXPECT_EQ(info.GetHeaderSource(), CMp3Info::kFromId3lib) << "file mpeg25.mp3, second load";
}

}  // namespace
}  // namespace zolmp3::test
