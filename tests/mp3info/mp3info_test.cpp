// CMp3Info through its public interface: loads (id3lib's record or the scan's), deep copies,
// saves and the files id3lib cannot take as they are.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <id3/tag.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "Mp3Info.h"
#include "MusicHeader.h"
#include "fixtures.h"
#include "id3v2/tag_header.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

// GetMP3Header is null on a new object, so this may be called only after a load. A failed load is
// enough, since it still leaves a zeroed record to refer to.
const Mp3_Headerinfo& Record(CMp3Info& info) {
  return *static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
}

// The text goes only into failure messages. A byte comparison alone would say that two records
// differ but not in which figure.
std::string Describe(const Mp3_Headerinfo& r) {
  return "layer " + std::to_string(r.layer) + " version " + std::to_string(r.version) +
         " bitrate " + std::to_string(r.bitrate) + " channelmode " + std::to_string(r.channelmode) +
         " modeext " + std::to_string(r.modeext) + " emphasis " + std::to_string(r.emphasis) +
         " crc " + std::to_string(r.crc) + " vbr_bitrate " + std::to_string(r.vbr_bitrate) +
         " frequency " + std::to_string(r.frequency) + " framesize " + std::to_string(r.framesize) +
         " frames " + std::to_string(r.frames) + " time " + std::to_string(r.time) +
         " privatebit " + std::to_string(r.privatebit) + " copyrighted " +
         std::to_string(r.copyrighted) + " original " + std::to_string(r.original);
}

// Compares the records as raw bytes, so padding inside the first kRecordBytes counts as well.
// Expected records built in the tests therefore start from `{}`, which zeroes the figures they do
// not set.
void ExpectSameRecord(const Mp3_Headerinfo& actual, const Mp3_Headerinfo& expected,
                      const std::string& file) {
  EXPECT_EQ(std::memcmp(&actual, &expected, kRecordBytes), 0)
      << "file " << file << ": record\n  actual   " << Describe(actual) << "\n  expected "
      << Describe(expected);
}

// Answers true for a size of zero. Callers pass the full sizeof of the record, so the bytes after
// its last member are checked too.
bool IsAllZero(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// With the default spec the frames are mono Layer III at 128 kbit/s and 44100 Hz. One frame is 144
// * 128000 / 44100, so 417 bytes or 418 with padding, and forty of them last about one second.
Bytes Audio(const FrameSpec& frame_spec = FrameSpec{}, std::size_t count = 40) {
  return Frames(frame_spec, count);
}

// The directory iterator gives names in no fixed order, so a set is needed before two listings can
// be compared. It does not descend into subdirectories.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// All checks are made by the compiler: a moved member stops the build, and the body does nothing
// at run time. Code that reads these records by offset depends on the exact numbers, so a new or
// reordered member is a break even if every other test passes.
TEST(CMp3InfoAbi, RecordLayoutsAreFixed) {
  static_assert(sizeof(_music_header_t) == 20);
  static_assert(offsetof(_music_header_t, valid) == 0);
  static_assert(offsetof(_music_header_t, bit_rate) == 4);
  static_assert(offsetof(_music_header_t, sample_rate) == 8);
  static_assert(offsetof(_music_header_t, channels) == 12);
  static_assert(offsetof(_music_header_t, play_time) == 16);
  static_assert(sizeof(Mp3_Headerinfo) == 52);
  static_assert(offsetof(Mp3_Headerinfo, layer) == 0);
  static_assert(offsetof(Mp3_Headerinfo, bitrate) == 8);
  static_assert(offsetof(Mp3_Headerinfo, channelmode) == 12);
  static_assert(offsetof(Mp3_Headerinfo, frequency) == 32);
  static_assert(offsetof(Mp3_Headerinfo, time) == 44);
  static_assert(offsetof(Mp3_Headerinfo, original) == 50);
  // Three members: two pointers and a flag.
  static_assert(sizeof(CMp3Info) == 3 * sizeof(void*));
}

TEST(CMp3Info, NewObjectHoldsNothingAndSavesNothing) {
  TempDir dir;
  const fs::path target = dir.File("target.mp3");
  // The target is an ordinary writable file with a tag and audio, so the only cause for the save
  // to return 0 is that the object holds no tag.
  const Bytes original = Concat({Id3v2Tag({{"TIT2", "Keep"}}), Audio()});
  WriteFile(target, original);
  CMp3Info info;
  EXPECT_EQ(info.GetID3Tag(), nullptr);
  EXPECT_EQ(info.GetMP3Header(), nullptr);
  EXPECT_EQ(info.SaveMp3(Wide(target), 0), 0);
  EXPECT_EQ(ReadFile(target), original) << "file target.mp3 changed";
}

// id3lib finds the header: the record is id3lib's, field for field, with the figures id3lib
// works out of the header as its formulas mean them.
TEST(CMp3InfoLoad, CopiesIdLibsRecord) {
  struct Case {
    const char* name;
    FrameSpec frame_spec;
  };
  // Each spec leaves the defaults in other header fields, so that a figure copied from the wrong
  // place shows in at least one case. This one changes the layer, the rates and the channel mode
  // together.
  FrameSpec layer2;
  layer2.layer = 2;
  layer2.bit_rate = 192000;
  layer2.sample_rate = 48000;
  layer2.mode = 0;
  // MPEG-2 Layer III carries 576 samples a frame instead of 1152, so the frame size halves its
  // factor: 72 * 64000 / 22050 gives 208 bytes. A formula that ignores the version would give
  // twice that.
  FrameSpec mpeg2;
  mpeg2.version = 2;
  mpeg2.bit_rate = 64000;
  mpeg2.sample_rate = 22050;
  mpeg2.mode = 1;
  // Sets the header's single-bit flags, which the record keeps in fields of their own, and keeps
  // the default bit rate.
  FrameSpec crc_dual;
  crc_dual.crc = true;
  crc_dual.mode = 2;
  crc_dual.copyright = true;
  crc_dual.original = true;
  crc_dual.sample_rate = 32000;
  const Case cases[] = {{"mono.mp3", FrameSpec{}},
                        {"layer2.mp3", layer2},
                        {"mpeg2.mp3", mpeg2},
                        {"crc_dual.mp3", crc_dual}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.File(c.name);
    WriteFile(path, Concat({Id3v2Tag({{"TIT2", c.name}}), Audio(c.frame_spec), Id3v1Tag(c.name)}));
    // A second, independent parse proves that id3lib sees a header here. Without this check the
    // load could fall back to the scan and the case would no longer test the copying of id3lib's
    // record.
    const auto own = FreshTag(path);
    ASSERT_NE(own->GetMp3HeaderInfo(), nullptr) << "file " << c.name << ": id3lib finds no header";
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
    ExpectSameRecord(Record(info), IntendedRecord(path), c.name);
    EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), c.name) << "file " << c.name;
  }
}

// id3lib finds no header (junk at the start defeats its single look): the scan fills five
// figures and `original`, the rest stays zero.
TEST(CMp3InfoLoad, ScansWhenIdLibFindsNoHeader) {
  TempDir dir;
  const fs::path path = dir.File("junk_first.mp3");
  // 0xFF looks like the start of a frame sync, but the sync also needs the top three bits of the
  // next byte, which 0x00 lacks. The junk is 702 bytes long and holds no other 0xFF.
  const Bytes junk = Concat({Bytes{0xFF, 0x00}, Bytes(700, 0x11)});
  const Bytes bytes = Concat({junk, Audio()});
  WriteFile(path, bytes);
  ASSERT_EQ(FreshTag(path)->GetMp3HeaderInfo(), nullptr) << "file junk_first.mp3: id3lib header";
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  Mp3_Headerinfo expected{};
  expected.layer = MPEGLAYER_III;
  expected.bitrate = MP3BITRATE_128K;
  expected.channelmode = MP3CHANNELMODE_SINGLE_CHANNEL;
  expected.frequency = 44100;
  // 128 kbit/s is 16000 bytes a second, and the scan divides the size of the whole file, junk
  // included. Forty frames of about 417 bytes plus 702 bytes of junk are some 17400 bytes, which
  // the integer division turns into 1 second.
  expected.time = static_cast<std::uint32_t>(bytes.size() / 16000);
  expected.original = true;
  ExpectSameRecord(Record(info), expected, "junk_first.mp3");
  EXPECT_EQ(info.GetID3Tag()->NumFrames(), 0u) << "file junk_first.mp3: frames";
}

TEST(CMp3InfoLoad, FileWithoutFramesGivesZeroRecord) {
  TempDir dir;
  const fs::path path = dir.File("tag_only.mp3");
  // The filler has no 0xFF byte, so no frame sync can be found in it. The load still has to return
  // 1: the result tells that the file could be read, not that it holds audio.
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "Only a tag"}}), Bytes(300, 0x22)}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file tag_only.mp3";
  EXPECT_TRUE(IsAllZero(info.GetMP3Header(), sizeof(Mp3_Headerinfo))) << "file tag_only.mp3";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Only a tag");
}

TEST(CMp3InfoLoad, UnreadablePathsGiveZeroWithEmptyTagAndRecord) {
  TempDir dir;
  // Opening a FIFO for reading blocks until a writer comes, and none does here. A load that opens
  // the path the plain way would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0644), 0);
  // A missing file, a directory, a FIFO, an empty path and a lone surrogate, which has no valid
  // UTF-8 form and so cannot become a file name. All must end in the same state.
  const std::wstring cases[] = {Wide(dir.File("missing.mp3")), Wide(dir.path()),
                                Wide(dir.File("fifo")), L"", std::wstring(1, wchar_t(0xD800))};
  for (const std::wstring& path : cases) {
    // The index is printed in place of the path because one of the paths cannot be converted to
    // text.
    SCOPED_TRACE(testing::Message() << "path #" << (&path - cases));
    CMp3Info info;
    EXPECT_EQ(info.LoadMp3(path), 0);
    // Both pointers were null before the call. After a failed load callers may use them without a
    // check, and find an empty tag and a zero record.
    ASSERT_NE(info.GetID3Tag(), nullptr);
    EXPECT_EQ(info.GetID3Tag()->NumFrames(), 0u);
    ASSERT_NE(info.GetMP3Header(), nullptr);
    EXPECT_TRUE(IsAllZero(info.GetMP3Header(), sizeof(Mp3_Headerinfo)));
  }
}

// A file without write permission keeps its tag: it is opened for reading only.
TEST(CMp3InfoLoad, ReadOnlyFileKeepsItsTag) {
  TempDir dir;
  const fs::path path = dir.File("readonly.mp3");
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "Read only"}}), Audio()}));
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file readonly.mp3";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Read only") << "file readonly.mp3";
  ExpectSameRecord(Record(info), IntendedRecord(path), "readonly.mp3");
}

TEST(CMp3InfoLoad, SecondLoadReplacesEverything) {
  TempDir dir;
  const fs::path first = dir.File("first.mp3");
  const fs::path second = dir.File("second.mp3");
  // The order of the three loads matters: a scanned file without tags, then a tagged one that
  // id3lib reads, then a missing one. Each leaves something the next has to clear, such as the
  // scan's `original` or the two text frames.
  WriteFile(first, Concat({Bytes{0xFF, 0x00}, Bytes(100, 0x11), Audio()}));  // scanned
  WriteFile(second, Concat({Id3v2Tag({{"TIT2", "Second"}, {"TPE1", "Artist"}}), Audio()}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(first)), 1);
  EXPECT_TRUE(Record(info).original) << "file first.mp3: scanned";
  ASSERT_EQ(info.LoadMp3(Wide(second)), 1);
  EXPECT_EQ(info.GetID3Tag()->NumFrames(), 2u) << "file second.mp3: frames";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Second");
  ExpectSameRecord(Record(info), IntendedRecord(second), "second.mp3");
  EXPECT_EQ(info.LoadMp3(Wide(dir.File("missing.mp3"))), 0);
  EXPECT_EQ(info.GetID3Tag()->NumFrames(), 0u) << "file missing.mp3: frames";
  EXPECT_TRUE(IsAllZero(info.GetMP3Header(), sizeof(Mp3_Headerinfo))) << "file missing.mp3";
}

// Each load says which way it filled the record, whatever an earlier load of the object did;
// copies answer as their source.
TEST(CMp3InfoLoad, TellsWhichWayTheRecordWasFilled) {
  TempDir dir;
  // 8000 Hz exists only in MPEG-2.5, the extension below MPEG-2, so this header checks that
  // id3lib's way of filling the record is still taken for it.
  FrameSpec mpeg25;
  mpeg25.version = 25;
  mpeg25.bit_rate = 32000;
  mpeg25.sample_rate = 8000;
  struct Case {
    const char* name;
    Bytes bytes;
    // Also decides whether the file is written at all: a case that expects 0 is left missing on
    // disk.
    int load_result;
    CMp3Info::HeaderSource source;
  };
  const Bytes junk = Concat({Bytes{0xFF, 0x00}, Bytes(100, 0x11)});
  // The first four cases switch between id3lib and the scan each time, so a source left over from
  // the previous load of `reused` would be wrong in the next one. Keep that alternation when
  // adding cases. A file without frames and a missing file both count as scanned, since id3lib
  // supplied no header.
  const Case cases[] = {
      {"mono.mp3", Audio(), 1, CMp3Info::kFromId3lib},
      {"junk_first.mp3", Concat({junk, Audio()}), 1, CMp3Info::kFromScan},
      {"mpeg25.mp3", Audio(mpeg25), 1, CMp3Info::kFromId3lib},
      {"mpeg25_junk_first.mp3", Concat({junk, Audio(mpeg25)}), 1, CMp3Info::kFromScan},
      {"no_frames.mp3", Bytes(300, 0x22), 1, CMp3Info::kFromScan},
      {"missing.mp3", {}, 0, CMp3Info::kFromScan},
  };
  // Lives through the whole loop, while `fresh` is new for each case. Both must answer alike.
  CMp3Info reused;
  EXPECT_EQ(reused.GetHeaderSource(), CMp3Info::kNoHeader) << "new object";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.File(c.name);
    if (c.load_result == 1) WriteFile(path, c.bytes);
    CMp3Info fresh;
    ASSERT_EQ(fresh.LoadMp3(Wide(path)), c.load_result) << "file " << c.name;
    ASSERT_EQ(reused.LoadMp3(Wide(path)), c.load_result) << "file " << c.name;
    EXPECT_EQ(fresh.GetHeaderSource(), c.source) << "file " << c.name << ": new object";
    EXPECT_EQ(reused.GetHeaderSource(), c.source) << "file " << c.name << ": reused object";
    // IntendedRecord describes what id3lib's header should give, so it is no measure for a scanned
    // record.
    if (c.source == CMp3Info::kFromId3lib) {
      ExpectSameRecord(Record(fresh), IntendedRecord(path), c.name);
    }
    const CMp3Info constructed(fresh);
    CMp3Info assigned;
    assigned = fresh;
    EXPECT_EQ(constructed.GetHeaderSource(), c.source) << "file " << c.name << ": copy";
    EXPECT_EQ(assigned.GetHeaderSource(), c.source) << "file " << c.name << ": assigned copy";
  }
  // Assignment must carry over the empty state too. `reused` has just been through a load, and its
  // source has to go back to kNoHeader.
  CMp3Info blank;
  reused = blank;
  EXPECT_EQ(reused.GetHeaderSource(), CMp3Info::kNoHeader) << "assigned from a new object";
}

// id3lib's ID3v1 parse looks at the ID3v2 frames through ISO-8859-1, which cuts every UTF-16
// character to its low byte in place, and it sets the track number from ID3v1.1.
TEST(CMp3InfoLoad, IdThreeVersionOneValuesDoNotOverwriteVersionTwoFrames) {
  TempDir dir;
  const fs::path path = dir.File("both_tags.mp3");
  // Encoding 1 is UTF-16 with a byte order mark, and FF FE makes it little-endian. The last
  // character is U+266A, stored as 6A 26. Cut to its low byte it becomes 0x6A, the letter j, so
  // the damaged title reads "Widej". Plain ASCII letters would survive the cut and hide the
  // damage.
  const Bytes utf16_title = {1, 0xFF, 0xFE, 'W', 0, 'i', 0, 'd', 0, 'e', 0, 0x6A, 0x26};
  // A picture between the text frames: the repair reads the frames around it.
  const Bytes picture =
      Concat({{0, 'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0}, RandomBytes(200000, 5)});
  // The 200000-byte picture separates the title from the track and artist, so the repair has to
  // get past it to reach them. Zero padding closes the tag, which must not be taken for another
  // frame.
  const Bytes v2 =
      RawTag(3, 0, 0,
             Concat({RawFrame(3, "TIT2", utf16_title), RawFrame(3, "APIC", picture),
                     RawFrame(3, "TRCK", TextData("3/12")),
                     RawFrame(3, "TPE1", TextData("Version two artist")), Bytes(64, 0)}));
  // Every ID3v1 value differs from its ID3v2 counterpart, so it is plain which one won. The track
  // is 3 against "3/12": an overwrite would lose the total.
  WriteFile(path, Concat({v2, Audio(),
                          Id3v1Tag("V1 title", "V1 artist", "V1 album", "1999", "V1 comment", 3)}));
  const auto own = FreshTag(path);
  // Checks that the damage really occurs when id3lib reads the file alone. If it did not, the
  // title check below would pass without any repair.
  ASSERT_EQ(FrameText(*own, ID3FID_TITLE), "Widej") << "id3lib no longer mangles the title";
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  // This reference is used again after the save, so it also relies on SaveMp3 keeping the held tag
  // object in place.
  const ID3_Tag& tag = *info.GetID3Tag();
  // E2 99 AA is U+266A in UTF-8, so the whole character came through and not only its low byte.
  EXPECT_EQ(FrameText(tag, ID3FID_TITLE), "Wide\xE2\x99\xAA") << "file both_tags.mp3: title";
  EXPECT_EQ(FrameText(tag, ID3FID_TRACKNUM), "3/12") << "file both_tags.mp3: track";
  EXPECT_EQ(FrameText(tag, ID3FID_LEADARTIST), "Version two artist") << "file both_tags.mp3";
  // The album exists only in ID3v1. It must still arrive: ID3v2 takes precedence frame by frame,
  // and ID3v1 fills what is left.
  EXPECT_EQ(FrameText(tag, ID3FID_ALBUM), "V1 album") << "file both_tags.mp3: album from ID3v1";
  EXPECT_TRUE(tag.HasTagType(ID3TT_ID3V1)) << "file both_tags.mp3: ID3v1";
  EXPECT_NE(tag.Find(ID3FID_PICTURE), nullptr) << "file both_tags.mp3: picture";
  ExpectSameRecord(Record(info), IntendedRecord(path), "both_tags.mp3");

  // Saving renders ID3v1 from the tag without touching the held frames, and the saved file
  // reads back the same.
  ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1);
  EXPECT_EQ(FrameText(tag, ID3FID_TITLE), "Wide\xE2\x99\xAA") << "held title after the save";
  CMp3Info reloaded;
  ASSERT_EQ(reloaded.LoadMp3(Wide(path)), 1);
  EXPECT_EQ(FrameText(*reloaded.GetID3Tag(), ID3FID_TITLE), "Wide\xE2\x99\xAA")
      << "file both_tags.mp3: title after the save";
  // The reloaded file now has an ID3v1 tag made from these frames, so this load goes through the
  // same merge a second time.
  EXPECT_EQ(FrameText(*reloaded.GetID3Tag(), ID3FID_TRACKNUM), "3/12")
      << "file both_tags.mp3: track after the save";
}

// The held tag's frames replace the target's tags; the bytes between stay exactly.
TEST(CMp3InfoSave, ReplacesTargetTagsAndKeepsTheBytesBetween) {
  TempDir dir;
  const fs::path source = dir.File("source.mp3");
  const fs::path target = dir.File("target.mp3");
  WriteFile(source, Concat({Id3v2Tag({{"TIT2", "Source"}, {"TPE1", "Source artist"}}), Audio()}));
  FrameSpec stereo;
  stereo.mode = 0;
  // The target's audio differs from the source's in channel mode and frame count, 25 against 40,
  // so audio copied from the wrong file would be noticed. The trailing text is neither a frame nor
  // a tag and has to survive as well.
  const Bytes middle = Concat({Audio(stereo, 25), Bytes{'A', 'P', 'P', 'E', 'N', 'D', 'E', 'D'}});
  WriteFile(target, Concat({Id3v2Tag({{"TIT2", "Old"}, {"TALB", "Old album"}}, 4, 100), middle,
                            Id3v1Tag("Old v1", "Old v1 artist")}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(source)), 1);
  // Changes the held tag in memory only. The save must write this value and not read the source
  // file again.
  SetFrameText(info.GetID3Tag(), ID3FID_TITLE, "New title");
  ASSERT_EQ(info.SaveMp3(Wide(target), 12345), 1) << "file target.mp3";

  const auto saved = FreshTag(target);
  // Title and artist only. The count would be higher if the target's album were kept or if the new
  // ID3v1 tag were read back as additional frames.
  EXPECT_EQ(saved->NumFrames(), 2u) << "file target.mp3: frames";
  EXPECT_EQ(FrameText(*saved, ID3FID_TITLE), "New title") << "file target.mp3";
  EXPECT_EQ(FrameText(*saved, ID3FID_LEADARTIST), "Source artist") << "file target.mp3";
  EXPECT_EQ(FrameText(*saved, ID3FID_ALBUM), "<none>") << "file target.mp3: album merged in";
  EXPECT_TRUE(saved->HasTagType(ID3TT_ID3V1)) << "file target.mp3: ID3v1";
  EXPECT_TRUE(saved->HasTagType(ID3TT_ID3V2)) << "file target.mp3: ID3v2";

  const Bytes bytes = ReadFile(target);
  // Room for at least an ID3v2 header and an ID3v1 tag. The subtractions of 128 below would
  // otherwise start before the buffer.
  ASSERT_GT(bytes.size(), 10u + 128u);
  ASSERT_EQ(std::memcmp(bytes.data(), "ID3\x03\x00", 5), 0) << "file target.mp3: ID3v2.3";
  // The size includes the 10-byte header, so it is the offset of the first byte after the tag. A
  // tag that claims to run past the end of the file does not count as one.
  const auto v2_size = static_cast<std::size_t>(
      id3v2::TagBytesAt(id3v2::View(bytes), bytes.size(), id3v2::PastEnd::kNotATag));
  ASSERT_LE(v2_size + 128, bytes.size());
  EXPECT_EQ(Bytes(bytes.begin() + v2_size, bytes.end() - 128), middle)
      << "file target.mp3: audio and appended bytes";
  // An ID3v1 tag is the last 128 bytes: the three letters TAG, then the title. The 12 bytes
  // compared are 3 of marker and 9 of "New title".
  EXPECT_EQ(std::memcmp(&bytes[bytes.size() - 128], "TAGNew title", 12), 0)
      << "file target.mp3: ID3v1 title";
}

TEST(CMp3InfoSave, AddsTagsToAnUntaggedFile) {
  TempDir dir;
  const fs::path source = dir.File("source.mp3");
  const fs::path target = dir.File("bare.mp3");
  WriteFile(source, Concat({Id3v2Tag({{"TIT2", "Tagged"}}), Audio()}));
  const Bytes audio = Audio();
  WriteFile(target, audio);
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(source)), 1);
  ASSERT_EQ(info.SaveMp3(Wide(target), 0), 1);
  const auto saved = FreshTag(target);
  EXPECT_EQ(FrameText(*saved, ID3FID_TITLE), "Tagged") << "file bare.mp3";
  EXPECT_TRUE(saved->HasTagType(ID3TT_ID3V1)) << "file bare.mp3: ID3v1";
  const Bytes bytes = ReadFile(target);
  // Here id3lib itself tells how long the leading tag is, which also shows that it accepts the tag
  // that was written.
  const std::size_t v2_size = saved->GetPrependedBytes();
  ASSERT_LE(v2_size + 128, bytes.size());
  EXPECT_EQ(Bytes(bytes.begin() + v2_size, bytes.end() - 128), audio) << "file bare.mp3: audio";
}

// Saving again, or saving a file's own tag back into it, never doubles a frame.
TEST(CMp3InfoSave, RepeatedSavesGiveTheSameFile) {
  TempDir dir;
  const fs::path path = dir.File("again.mp3");
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "Again"}, {"TPE1", "Artist"}}), Audio(),
                          Id3v1Tag("Again", "Artist")}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  // Counted after the load, when ID3v1 has already been merged in, so it is the number each later
  // round must keep.
  const std::size_t frames = info.GetID3Tag()->NumFrames();
  ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1);
  const Bytes once = ReadFile(path);
  // The second argument differs from the first save's, yet the file must come out byte for byte
  // the same.
  ASSERT_EQ(info.SaveMp3(Wide(path), 1), 1);
  EXPECT_EQ(ReadFile(path), once) << "file again.mp3: second save";
  // Reloading in each round matters: the ID3v1 tag from the previous save is parsed again beside
  // the ID3v2 frames, and values taken as new frames would add up from round to round.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(testing::Message() << "reload round " << round);
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
    EXPECT_EQ(info.GetID3Tag()->NumFrames(), frames) << "file again.mp3: frames";
    ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1);
    EXPECT_EQ(FreshTag(path)->NumFrames(), frames) << "file again.mp3: frames on disk";
  }
}

TEST(CMp3InfoSave, FailuresLeaveTheTargetUntouched) {
  TempDir dir;
  const fs::path source = dir.File("source.mp3");
  WriteFile(source, Concat({Id3v2Tag({{"TIT2", "Source"}}), Audio()}));
  const fs::path readonly = dir.File("readonly.mp3");
  const Bytes readonly_bytes = Concat({Id3v2Tag({{"TIT2", "Locked"}}), Audio()});
  WriteFile(readonly, readonly_bytes);
  ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
  fs::create_directory(dir.File("folder.mp3"));
  // Opening a FIFO for writing can block as well while nobody reads it, so the save has to turn it
  // down without waiting.
  ASSERT_EQ(::mkfifo(dir.File("fifo.mp3").c_str(), 0644), 0);

  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(source)), 1);
  // Taken once all fixtures exist. Comparing with it after each failed save shows that missing.mp3
  // was not created and that no temporary file stayed behind.
  const std::set<std::string> before = Listing(dir.path());
  const std::string names[] = {"missing.mp3", "readonly.mp3", "folder.mp3", "fifo.mp3"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(info.SaveMp3(Wide(dir.File(name)), 0), 0) << "file " << name;
    EXPECT_EQ(Listing(dir.path()), before) << "file " << name << ": files created";
  }
  EXPECT_EQ(info.SaveMp3(std::wstring(1, wchar_t(0xDC00)), 0), 0) << "lone surrogate path";
  EXPECT_EQ(ReadFile(readonly), readonly_bytes) << "file readonly.mp3 changed";
  struct stat info_stat;
  ASSERT_EQ(::stat(readonly.c_str(), &info_stat), 0);
  // The mask removes the file type bits from st_mode and leaves the permissions, which a failed
  // save must not have loosened.
  EXPECT_EQ(info_stat.st_mode & 07777, 0444u) << "file readonly.mp3: mode";
}

TEST(CMp3InfoSave, KeepsModeAndUpdatesASymlinksTarget) {
  TempDir dir;
  const fs::path source = dir.File("source.mp3");
  const fs::path real = dir.File("real.mp3");
  const fs::path link = dir.File("link.mp3");
  WriteFile(source, Concat({Id3v2Tag({{"TIT2", "Through link"}}), Audio()}));
  WriteFile(real, Concat({Id3v2Tag({{"TIT2", "Before"}}), Audio()}));
  // 0640 is not what a new file gets under the usual umask of 022, which would be 0644, so a mode
  // that was not carried over shows.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // The link's text is relative and counts from the link's own directory, not from the working
  // directory. A save that follows it by hand must resolve it that way.
  fs::create_symlink("real.mp3", link);
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(source)), 1);
  ASSERT_EQ(info.SaveMp3(Wide(link), 0), 1) << "file link.mp3";
  // Renaming a finished file over the link's path would leave a regular file here and real.mp3
  // with its old tag. The checks on the link and on real.mp3 together rule that out.
  ASSERT_TRUE(fs::is_symlink(link)) << "file link.mp3 replaced";
  EXPECT_EQ(fs::read_symlink(link), fs::path("real.mp3"));
  EXPECT_EQ(FrameText(*FreshTag(real), ID3FID_TITLE), "Through link") << "file real.mp3";
  struct stat real_stat;
  ASSERT_EQ(::stat(real.c_str(), &real_stat), 0);
  EXPECT_EQ(real_stat.st_mode & 07777, 0640u) << "file real.mp3: mode";
}

// A file past id3lib's 32-bit positions: its tags are read, its figures come from the scan.
TEST(CMp3InfoLarge, FileOver4GiBTakesItsFiguresFromTheScan) {
  TempDir dir;
  const fs::path path = dir.File("large.mp3");
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "Large"}}), Audio()}));
  // 64 KiB past 4 GiB. A size cut to 32 bits would be 65536, which looks like a valid small file
  // and would give a time of 4 seconds.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 65536;
  std::error_code error;
  // Growing the file leaves a hole that reads as zeros and takes no disk space where sparse files
  // are supported. The overload with an error code lets a file system with a smaller limit skip
  // the test instead of throwing.
  fs::resize_file(path, size, error);
  if (error) GTEST_SKIP() << "cannot make a file of " << size << " bytes: " << error.message();
  struct stat file_stat;
  ASSERT_EQ(::stat(path.c_str(), &file_stat), 0);
  // st_blocks counts units of 512 bytes. More than 64 MiB really allocated means the hole was
  // filled, and the test would then read and write gigabytes.
  if (static_cast<std::uint64_t>(file_stat.st_blocks) * 512 > (std::uint64_t{64} << 20)) {
    GTEST_SKIP() << "the file system does not make sparse files";
  }
  {
    // Only the album is set, so the title can come only from the ID3v2 tag at the front. Finding
    // both proves that each end of the file was read.
    const Bytes v1 = Id3v1Tag("", "", "Large album");
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The tag starts at size - 128, which is 4295032704 and does not fit in 32 bits. It is written
    // after the resize because it has to be the last 128 bytes.
    ASSERT_EQ(::pwrite(fd, v1.data(), v1.size(), static_cast<off_t>(size - v1.size())),
              static_cast<ssize_t>(v1.size()));
    ::close(fd);
  }
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file large.mp3";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Large") << "file large.mp3: ID3v2";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_ALBUM), "Large album") << "file large.mp3: ID3v1";
  Mp3_Headerinfo expected{};
  expected.layer = MPEGLAYER_III;
  expected.bitrate = MP3BITRATE_128K;
  expected.channelmode = MP3CHANNELMODE_SINGLE_CHANNEL;
  expected.frequency = 44100;
  // 4295032832 / 16000 is 268439 whole seconds. The hole counts as audio, since the time comes
  // from the file size and the bit rate alone.
  expected.time = static_cast<std::uint32_t>(size / 16000);
  expected.original = true;
  ExpectSameRecord(Record(info), expected, "large.mp3");
}

}  // namespace
}  // namespace zolmp3::test
