// Tags that id3lib cannot read as they stand: compressed frames (which crash it), ID3v2.4
// layouts, unsynchronisation and extended headers. CMp3Info shows id3lib a rewritten tag in
// front of the file's own audio.
#include <gtest/gtest.h>
#include <unistd.h>

#include <id3/tag.h>
#include <csignal>
#include <cstdlib>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Mp3Info.h"
#include "fixtures.h"
#include "id3v2/tag_header.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

const Bytes kArtistFrame = RawFrame(3, "TPE1", TextData("Plain artist"));

// Appends the ID3v2.4 footer: "3DI" and the header's other seven bytes.
Bytes WithFooter(const Bytes& tag) {
  const auto footer = id3v2::TagFooterBytes(*id3v2::ParseTagHeader(id3v2::View(tag)));
  return Concat({tag, Bytes(footer.begin(), footer.end())});
}

Bytes Utf8(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

struct TagCase {
  const char* name;
  Bytes tag;
  bool crashes_id3lib;  // linking the file straight into id3lib crashes
  std::string title;    // expected TIT2 (TT2) text, "<none>" when dropped
  std::string artist;   // expected TPE1 (TP1) text
};

std::vector<TagCase> Cases() {
  const std::string title = "Compressed title, long enough to be worth squeezing";
  const Bytes v3_body = Concat({kArtistFrame, CompressedV3TextFrame("TIT2", title)});
  // ID3v2.3 extended header: size 6, no flags, no padding.
  const Bytes v3_extended = Concat({BigEndian(6), Bytes{0, 0}, BigEndian(0)});
  const Bytes raw_title = TextData(title);
  const Bytes encrypted_compressed =
      RawFrame(3, "TIT2",
               Concat({BigEndian(static_cast<std::uint32_t>(raw_title.size())), Bytes{0x80},
                       ZlibCompress(raw_title)}),
               0x00, 0xC0);
  const Bytes damaged = RawFrame(3, "TIT2", Concat({BigEndian(40), Bytes(20, 0x5A)}), 0x00, 0x80);
  const Bytes grouped = RawFrame(3, "TIT2",
                                 Concat({BigEndian(static_cast<std::uint32_t>(raw_title.size())),
                                         Bytes{0x07}, ZlibCompress(raw_title)}),
                                 0x00, 0xA0);
  const std::string long_text(300, 'L');  // frame size above 127: syncsafe differs from plain
  const Bytes v4_artist = RawFrame(4, "TPE1", TextData("Plain artist"));
  const Bytes v4_unsync_title =
      RawFrame(4, "TIT2", Unsynchronise(TextData("\xFF\xFE title")), 0x00, 0x02);
  const Bytes v4_extended = Concat({Syncsafe(6), Bytes{1, 0}});
  const Bytes v22_inner = RawFrame(2, "TP1", TextData("Plain artist"));
  const Bytes cdm =
      RawFrame(2, "CDM",
               Concat({Bytes{'z'}, BigEndian(static_cast<std::uint32_t>(v22_inner.size())),
                       ZlibCompress(v22_inner)}));
  return {
      {"v23_compressed.mp3", RawTag(3, 0, 0, v3_body), true, title, "Plain artist"},
      {"v23_unsync_compressed.mp3", RawTag(3, 0, 0x80, Unsynchronise(v3_body)), true, title,
       "Plain artist"},
      {"v23_extended_compressed.mp3", RawTag(3, 0, 0x40, Concat({v3_extended, v3_body})), true,
       title, "Plain artist"},
      {"v23_grouped_compressed.mp3", RawTag(3, 0, 0, Concat({kArtistFrame, grouped})), true, title,
       "Plain artist"},
      {"v23_encrypted_compressed.mp3",
       RawTag(3, 0, 0, Concat({kArtistFrame, encrypted_compressed})), true, "<none>",
       "Plain artist"},
      {"v23_damaged_zlib.mp3", RawTag(3, 0, 0, Concat({kArtistFrame, damaged})), true, "<none>",
       "Plain artist"},
      {"v24_compressed.mp3",
       RawTag(4, 0, 0, Concat({v4_artist, CompressedV4TextFrame("TIT2", title)})), false, title,
       "Plain artist"},
      {"v24_reserved_bit.mp3",
       RawTag(4, 0, 0, Concat({v4_artist, RawFrame(4, "TIT2", TextData(title), 0x00, 0x80)})),
       false, title, "Plain artist"},
      {"v24_utf8.mp3",
       RawTag(
           4, 0, 0,
           Concat({RawFrame(4, "TPE1", Concat({Bytes{3}, Utf8("Plain artist")})),
                   RawFrame(4, "TIT2", Concat({Bytes{3}, Utf8("Tr\xC3\xA4ume \xE2\x99\xAA")}))})),
       false, "Tr\xC3\xA4ume \xE2\x99\xAA", "Plain artist"},
      {"v24_utf8_latin1.mp3",
       RawTag(4, 0, 0,
              Concat({v4_artist, RawFrame(4, "TIT2", Concat({Bytes{3}, Utf8("Tr\xC3\xA4ume")}))})),
       false, "Tr\xE4ume", "Plain artist"},
      {"v24_long_frame.mp3",
       RawTag(4, 0, 0, Concat({RawFrame(4, "TIT2", TextData(long_text)), v4_artist})), false,
       long_text, "Plain artist"},
      {"v24_unsync_frame.mp3", RawTag(4, 0, 0, Concat({v4_artist, v4_unsync_title})), false,
       "\xFF\xFE title", "Plain artist"},
      {"v24_extended_footer.mp3",
       WithFooter(RawTag(4, 0, 0x50,
                         Concat({v4_extended, v4_artist, RawFrame(4, "TIT2", TextData(title))}))),
       false, title, "Plain artist"},
      {"v221_cdm.mp3", RawTag(2, 1, 0, Concat({RawFrame(2, "TT2", TextData(title)), cdm})), true,
       title, "Plain artist"},
  };
}

void PrintTo(const TagCase& c, std::ostream* out) {
  *out << c.name;
}

class CompressedFrames : public testing::TestWithParam<TagCase> {};

// Shows that each fixture marked so crashes id3lib when it reads the file itself, and that the
// others do not.
TEST_P(CompressedFrames, IdLibAloneCrashesOnlyWhereExpected) {
  const TagCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir.File(c.name);
  WriteFile(path, Concat({c.tag, Frames(FrameSpec{}, 20)}));
  if (c.crashes_id3lib) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FreshTag(path), "") << "file " << c.name;
  } else {
    EXPECT_NE(FreshTag(path), nullptr) << "file " << c.name;
  }
}

TEST_P(CompressedFrames, LoadKeepsFramesAndTheAudioFigures) {
  const TagCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir.File(c.name);
  const fs::path bare = dir.File("bare.mp3");
  const Bytes audio = Frames(FrameSpec{}, 40);
  WriteFile(path, Concat({c.tag, audio}));
  WriteFile(bare, audio);
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
  const ID3_Tag& tag = *info.GetID3Tag();
  EXPECT_EQ(FrameText(tag, ID3FID_TITLE), c.title) << "file " << c.name << ": title";
  EXPECT_EQ(FrameText(tag, ID3FID_LEADARTIST), c.artist) << "file " << c.name << ": artist";
  EXPECT_EQ(tag.NumFrames(), c.title == "<none>" ? 1u : 2u) << "file " << c.name << ": frames";
  // id3lib's figures for the same audio without any tag.
  ASSERT_NE(FreshTag(bare)->GetMp3HeaderInfo(), nullptr);
  const Mp3_Headerinfo own = IntendedRecord(bare);
  EXPECT_EQ(std::memcmp(info.GetMP3Header(), &own, kRecordBytes), 0)
      << "file " << c.name << ": record differs from the untagged audio's";
}

// The rewritten tag is only what id3lib reads: saving writes an ID3v2.3 tag that a load reads
// back, over a target whose own tag has compressed frames (which the saved tag keeps
// compressed, so id3lib is not linked to it straight).
TEST_P(CompressedFrames, SaveRoundTripsThroughAFreshIdLibTag) {
  const TagCase& c = GetParam();
  TempDir dir;
  const fs::path path = dir.File(c.name);
  const Bytes audio = Frames(FrameSpec{}, 30);
  WriteFile(path, Concat({c.tag, audio}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  ASSERT_EQ(info.SaveMp3(Wide(path), 0), 1) << "file " << c.name;
  CMp3Info reloaded;
  ASSERT_EQ(reloaded.LoadMp3(Wide(path)), 1);
  EXPECT_EQ(FrameText(*reloaded.GetID3Tag(), ID3FID_TITLE), c.title)
      << "file " << c.name << ": saved title";
  EXPECT_EQ(FrameText(*reloaded.GetID3Tag(), ID3FID_LEADARTIST), c.artist)
      << "file " << c.name << ": saved artist";
  const Bytes bytes = ReadFile(path);
  const auto v2 =
      static_cast<std::size_t>(id3v2::LeadingTagsEnd(id3v2::View(bytes), id3v2::PastEnd::kNotATag));
  ASSERT_LE(v2 + 128, bytes.size());
  EXPECT_EQ(Bytes(bytes.begin() + v2, bytes.end() - 128), audio) << "file " << c.name << ": audio";
}

// id3lib looks for a second tag right behind the first one's body, footer flag or not: a
// compressed frame there must be found too.
TEST(CompressedFrames, TagRightBehindAnUnknownVersionWithFooterFlag) {
  TempDir dir;
  const fs::path path = dir.File("behind_footer.mp3");
  const Bytes unknown = RawTag(4, 0x30, 0x10, Bytes{});  // ID3v2.4.48, empty, footer flag
  const Bytes second = RawTag(3, 0, 0,
                              Concat({CompressedV3TextFrame("TIT2", "Second tag"),
                                      RawFrame(3, "TPE1", TextData("Artist"))}));
  WriteFile(path, Concat({unknown, second, Frames(FrameSpec{}, 10)}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file behind_footer.mp3";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Second tag") << "file behind_footer.mp3";
}

// Two tags in a row, one of them rewritten (its frame was compressed): id3lib reads the frames
// of both, whichever comes first.
TEST(CompressedFrames, TwoTagsInARowOneOfThemRewritten) {
  const Bytes rewritten = RawTag(3, 0, 0, CompressedV3TextFrame("TIT2", "Compressed title"));
  const Bytes plain = RawTag(3, 0, 0, RawFrame(3, "TPE1", TextData("Plain artist")));
  struct Case {
    const char* name;
    Bytes tags;
  };
  const Case cases[] = {{"rewritten_first.mp3", Concat({rewritten, plain})},
                        {"plain_first.mp3", Concat({plain, rewritten})}};
  TempDir dir;
  for (const Case& c : cases) {
    const fs::path path = dir.File(c.name);
    WriteFile(path, Concat({c.tags, Frames(FrameSpec{}, 10)}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
    EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Compressed title")
        << "file " << c.name << ": title";
    EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_LEADARTIST), "Plain artist")
        << "file " << c.name << ": artist";
  }
}

// id3lib loops for ever on a UTF-16 string that ends its frame with an odd byte; such strings
// lose that byte.
TEST(OddUtf16Frames, LoadNeverHangsAndKeepsTheWholeUnits) {
  const Bytes odd_list = {1, 'a', 0, 'b'};  // no byte order mark, three bytes of text
  const Bytes odd_title = {1, 0xFF, 0xFE, 'O', 0, 'd', 0, 'd'};
  struct Case {
    const char* name;
    Bytes tag;
    std::size_t frames;
  };
  const Case cases[] = {
      {"ipl_v22.mp3", RawTag(2, 0, 0, RawFrame(2, "IPL", odd_list)), 1},
      {"ipls_v23.mp3", RawTag(3, 0, 0, RawFrame(3, "IPLS", odd_list)), 1},
      {"ipls_v24.mp3", RawTag(4, 0, 0, RawFrame(4, "IPLS", odd_list)), 1},
      {"ipls_utf8_v23.mp3", RawTag(3, 0, 0, RawFrame(3, "IPLS", Bytes{3, 'a', 0, 'b'})), 1},
      {"ipls_utf16be_v22.mp3", RawTag(2, 0, 0, RawFrame(2, "IPL", Bytes{2, 0, 'a', 0})), 1},
      // id3lib takes "IPL\0" for the people list: identifiers end at a NUL.
      {"ipl_nul_v23.mp3",
       RawTag(3, 0, 0, RawFrame(3, std::string("IPL\0", 4), Bytes{3, 0xA1, 0xFF, 'b'})), 0},
      {"title_v23.mp3",
       RawTag(3, 0, 0,
              Concat({RawFrame(3, "TIT2", odd_title), RawFrame(3, "TPE1", TextData("A"))})),
       2},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir.File(c.name);
    WriteFile(path, c.tag);  // nothing behind the tag: the string ends at the end of the file
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
    EXPECT_EQ(info.GetID3Tag()->NumFrames(), c.frames) << "file " << c.name << ": frames";
  }
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(dir.File("title_v23.mp3"))), 1);
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), "Od") << "file title_v23.mp3: title";
}

// id3lib parses the next frame from where a frame's fields ended, not from where its size says,
// so a picture frame that ends early makes it read a people list from the middle that runs out
// of the tag with an odd byte. The reader stops id3lib when it keeps going back to one place.
TEST(OddUtf16Frames, LoopsInsideMisreadFramesAreBroken) {
  // Found by fuzzing: an ID3v2.3 tag of 26 bytes holding "APIC" (4 bytes of data) whose last
  // byte starts "IPLS", followed by bytes that are no tag.
  const Bytes input = {0x49, 0x44, 0x33, 0x03, 0x00, 0x00, 0x10, 0x00, 0x00, 0x1A, 0x41, 0x50,
                       0x49, 0x43, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x49,
                       0x50, 0x4C, 0x53, 0x00, 0x00, 0x00, 0x10, 0x01, 0x02, 0x03, 0xEC, 0xEC,
                       0x49, 0x44, 0x34, 0x43, 0x00, 0x00, 0x00, 0x61, 0x1A, 0x41, 0x50, 0x49,
                       0x43, 0x00, 0x00, 0x00, 0x10, 0x01, 0x02, 0x03, 0x10, 0xFF, 0x49, 0x00};
  TempDir dir;
  const fs::path path = dir.File("misread.mp3");
  WriteFile(path, input);
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file misread.mp3";
  EXPECT_NE(info.GetID3Tag(), nullptr);
  EXPECT_NE(info.GetMP3Header(), nullptr);
}

// A picture frame whose MIME type never ends makes id3lib lose the frames behind it; the
// frame is dropped and the others kept.
TEST(OddUtf16Frames, CutShortFramesDoNotSwallowTheRest) {
  TempDir dir;
  const fs::path path = dir.File("cut_picture.mp3");
  WriteFile(path, Concat({RawTag(3, 0, 0,
                                 Concat({RawFrame(3, "APIC", Bytes{0, 'A', 'B', 'C'}),
                                         RawFrame(3, "TPE1", TextData("After the picture"))})),
                          Frames(FrameSpec{}, 10)}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_LEADARTIST), "After the picture")
      << "file cut_picture.mp3: artist";
  EXPECT_EQ(info.GetID3Tag()->NumFrames(), 1u) << "file cut_picture.mp3: frames";
}

// id3lib reads a play counter as four bytes and parses whatever follows inside the frame as
// frames: here one that claims compression. The counter is cut to the four bytes.
TEST(OddUtf16Frames, LongCountersHideNoFrames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes hidden = Concat({Bytes{'T', 'I', 'T', '2'}, BigEndian(12), Bytes{0x00, 0x80},
                               BigEndian(100), Bytes(8, 0x11)});
  const Bytes popm =
      RawFrame(3, "POPM", Concat({Bytes{'a', '@', 'b', 0, 0x80}, BigEndian(7), hidden}));
  TempDir dir;
  const fs::path path = dir.File("long_counter.mp3");
  WriteFile(path, Concat({RawTag(3, 0, 0, Concat({popm, RawFrame(3, "TPE1", TextData("Kept"))})),
                          Frames(FrameSpec{}, 10)}));
  EXPECT_DEATH(FreshTag(path), "") << "file long_counter.mp3: id3lib alone";
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_LEADARTIST), "Kept") << "file long_counter.mp3";
  EXPECT_EQ(info.GetID3Tag()->NumFrames(), 2u) << "file long_counter.mp3: frames";
}

// Some writers put UTF-8 into ID3v2.3 tags; id3lib would read it as UTF-16.
TEST(OddUtf16Frames, Utf8InAnOlderTagIsReencoded) {
  TempDir dir;
  const fs::path path = dir.File("utf8_v23.mp3");
  const std::string title = "Tr\xC3\xA4ume \xE2\x99\xAA";
  WriteFile(path, Concat({RawTag(3, 0, 0,
                                 Concat({RawFrame(3, "TIT2", Concat({Bytes{3}, Utf8(title)})),
                                         RawFrame(3, "TALB", Bytes{3, 'A', 'l', 'b'})})),
                          Frames(FrameSpec{}, 10)}));
  CMp3Info info;
  ASSERT_EQ(info.LoadMp3(Wide(path)), 1);
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), title) << "file utf8_v23.mp3: title";
  EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_ALBUM), "Alb") << "file utf8_v23.mp3: album";
}

// Text in the newer encodings that is not well formed: each ill-formed part of UTF-8 is one
// U+FFFD (as Python and browsers count them), and UTF-16BE keeps its whole units only.
TEST(OddUtf16Frames, IllFormedTextInNewEncodingsIsReplaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    int major;
    Bytes data;
    std::string title;  // as FrameText gives it: UTF-8 for UTF-16 frames
  } cases[] = {
      {"truncated_v23.mp3", 3, Bytes{3, 'a', 0xE4, 0xB8}, "a" + fffd},
      {"surrogate_v24.mp3", 4, Bytes{3, 0xED, 0xA0, 0x80, 'z'}, fffd + fffd + fffd + "z"},
      {"overlong_v23.mp3", 3, Bytes{3, 0xC0, 0xAF}, fffd + fffd},
      {"odd_utf16be_v24.mp3", 4, Bytes{2, 0, 'a', 0}, "a"},
      {"pair_utf16be_v24.mp3", 4, Bytes{2, 0xD8, 0x3D, 0xDE, 0x00}, "\xF0\x9F\x98\x80"},
      {"lone_utf16be_v23.mp3", 3, Bytes{2, 0xDC, 0x00, 0, 'b'}, fffd + "b"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const fs::path path = dir.File(c.name);
    WriteFile(path, Concat({RawTag(c.major, 0, 0, RawFrame(c.major, "TIT2", c.data)),
                            Frames(FrameSpec{}, 10)}));
    CMp3Info info;
    ASSERT_EQ(info.LoadMp3(Wide(path)), 1) << "file " << c.name;
    EXPECT_EQ(FrameText(*info.GetID3Tag(), ID3FID_TITLE), c.title) << "file " << c.name;
  }
}

// Shows the loop: id3lib alone does not come back from such a file.
TEST(OddUtf16Frames, IdLibAloneDoesNotReturn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path path = dir.File("ipls_v23.mp3");
  WriteFile(path, RawTag(3, 0, 0, RawFrame(3, "IPLS", Bytes{1, 'a', 0, 'b'})));
  EXPECT_EXIT(
      {
        ::alarm(5);
        FreshTag(path);
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGALRM), "")
      << "file ipls_v23.mp3";
}

INSTANTIATE_TEST_SUITE_P(Tags, CompressedFrames, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<TagCase>& param_info) {
                           std::string name = param_info.param.name;
                           name = name.substr(0, name.find('.'));
                           return name;
                         });

}  // namespace
}  // namespace zolmp3::test
