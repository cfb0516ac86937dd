// The pure tag rewriting: byte-level rules, bounds on every input, and id3lib reading the result.
#include "id3v2_sanitize.h"

#include <gtest/gtest.h>
#include <id3/readers.h>
#include <id3/tag.h>
#include <unistd.h>

#include <string>

#include "fixtures.h"
#include "id3v2/inflate.h"
#include "id3v2/tag_header.h"
#include "id3v2/unsync.h"
#include "tag_bytes.h"

namespace zolmp3::test {
namespace {

using id3v2::Inflate;
using id3v2::ParseTagHeader;
using id3v2::Resynchronise;
using mp3info::ByteView;
using mp3info::SanitizeTag;
using mp3info::View;

// Links a fresh id3lib tag to `bytes` in memory.
std::unique_ptr<ID3_Tag> LinkBytes(const Bytes& bytes) {
  auto tag = std::make_unique<ID3_Tag>();
  ID3_MemoryReader reader(bytes.data(), static_cast<ID3_Reader::size_type>(bytes.size()));
  // Asking for ID3v2 only means a title found later cannot come from another kind of tag.
  tag->Link(reader, static_cast<flags_t>(ID3TT_ID3V2));
  return tag;
}

TEST(Id3v2Sanitize, HeaderNeedsIdVersionAndSyncsafeSize) {
  // Each case below changes one byte of this accepted header, so a refusal can only come from that
  // byte.
  const Bytes good = RawTag(3, 0, 0, Bytes(5, 0));
  ASSERT_TRUE(ParseTagHeader(View(good)));
  EXPECT_EQ(ParseTagHeader(View(good))->body_size, 5u);
  struct Case {
    const char* name;
    std::size_t index;
    std::uint8_t value;
  };
  // Bytes 0 to 2 hold the id, 3 and 4 the version, 5 the flags and 6 to 9 the size. A syncsafe
  // size byte carries seven bits, so 0x80 in the first or the last of the four must be refused.
  const Case cases[] = {{"id", 0, 'X'},
                        {"major 0xFF", 3, 0xFF},
                        {"minor 0xFF", 4, 0xFF},
                        {"size high bit", 6, 0x80},
                        {"size low byte", 9, 0x80}};
  for (const Case& c : cases) {
    Bytes bad = good;
    bad[c.index] = c.value;
    EXPECT_FALSE(ParseTagHeader(View(bad))) << c.name;
  }
  EXPECT_FALSE(ParseTagHeader(ByteView{good.data(), 9})) << "9 bytes";
}

TEST(Id3v2Sanitize, ResyncUndoesUnsynchronisation) {
  // Puts 0xFF ahead of 0xE0, of another 0xFF and of a real zero, and at the very end, so the round
  // trip meets each of these neighbours.
  const Bytes raw = {0xFF, 0xE0, 0x00, 0xFF, 0xFF, 0x00, 0x12, 0xFF};
  EXPECT_EQ(Resynchronise(View(Unsynchronise(raw))), raw);
  // Only the one zero right behind 0xFF is stuffing: FF 00 00 becomes FF 00, since the second zero
  // is data.
  EXPECT_EQ(Resynchronise(View(Bytes{0xFF, 0x00, 0x00})), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(Resynchronise(View(Bytes{0xFF})), (Bytes{0xFF}));
}

TEST(Id3v2Sanitize, InflateIsBoundedAndRejectsDamage) {
  const Bytes raw = RandomBytes(100000, 7);
  const Bytes packed = ZlibCompress(raw);
  ASSERT_TRUE(Inflate(View(packed), raw.size()));
  EXPECT_EQ(*Inflate(View(packed), raw.size()), raw);
  // The limit is inclusive: 100000 bytes pass with a limit of 100000 and fail with 99999.
  EXPECT_FALSE(Inflate(View(packed), raw.size() - 1)) << "over the limit";
  EXPECT_FALSE(Inflate(ByteView{packed.data(), packed.size() / 2}, raw.size())) << "truncated";
  EXPECT_FALSE(Inflate(View(RandomBytes(64, 3)), 1000)) << "not zlib";
  EXPECT_FALSE(Inflate(ByteView{}, 1000)) << "empty";
}

TEST(Id3v2Sanitize, LeavesTagsIdLibReadsAlone) {
  // An empty result means that the tag needs no rewrite. That covers plain frames, version 2.2,
  // whole-tag unsynchronisation in 2.3, and an unknown major version even though it holds a
  // compressed frame.
  const Bytes cases[] = {Id3v2Tag({{"TIT2", "Plain"}}, 3, 50),
                         RawTag(2, 0, 0, RawFrame(2, "TT2", TextData("Old"))),
                         RawTag(3, 0, 0x80, Unsynchronise(RawFrame(3, "TIT2", TextData("\xFF")))),
                         RawTag(5, 0, 0, CompressedV3TextFrame("TIT2", "unknown version"))};
  for (const Bytes& tag : cases) {
    EXPECT_FALSE(SanitizeTag(View(tag))) << "tag of version " << int(tag[3]);
  }
}

TEST(Id3v2Sanitize, RewriteKeepsTheExtentAndDropsFlags) {
  // The 200 zero bytes are padding that the inflated title can grow into, which lets the tag keep
  // its size.
  const Bytes body = Concat({CompressedV3TextFrame("TIT2", "Squeezed"), Bytes(200, 0)});
  // 0xE0 sets unsynchronisation (0x80), extended header (0x40) and experimental (0x20). The
  // ID3v2.3 extended header size leaves out its own four bytes, so 6 announces the six zeros that
  // follow.
  const Bytes tag = RawTag(3, 0, 0xE0, Concat({BigEndian(6), Bytes(6, 0), body}));
  const auto clean = SanitizeTag(View(tag));
  ASSERT_TRUE(clean);
  EXPECT_EQ(clean->size(), tag.size());
  EXPECT_EQ((*clean)[5], 0x20) << "only the experimental flag stays";
  const auto parsed = LinkBytes(*clean);
  EXPECT_EQ(FrameText(*parsed, ID3FID_TITLE), "Squeezed");
}

TEST(Id3v2Sanitize, GrowsWhereInflatedFramesNeedTheRoom) {
  // 5000 equal characters deflate to a small fraction of their length, and the tag has no padding
  // to take up the difference.
  const std::string text(5000, 'x');
  const Bytes tag = RawTag(3, 0, 0, CompressedV3TextFrame("TIT2", text));
  const auto clean = SanitizeTag(View(tag));
  ASSERT_TRUE(clean);
  EXPECT_GT(clean->size(), tag.size());
  EXPECT_EQ(FrameText(*LinkBytes(*clean), ID3FID_TITLE), text);
}

TEST(Id3v2Sanitize, TakesPlainSizesFromWritersThatIgnoreSyncsafe) {
  // 200 bytes stored as a plain number (0xC8): not syncsafe.
  const std::string text(199, 'p');
  // A version 3 frame inside a version 4 tag gives the plain size. Reading 0xC8 by its low seven
  // bits would give 72 and end the frame inside the text; finding the artist afterwards shows that
  // the frame boundary was right.
  Bytes frame = RawFrame(3, "TIT2", TextData(text));
  const Bytes tag = RawTag(4, 0, 0, Concat({frame, RawFrame(4, "TPE1", TextData("After"))}));
  const auto clean = SanitizeTag(View(tag));
  ASSERT_TRUE(clean);
  const auto parsed = LinkBytes(*clean);
  EXPECT_EQ(FrameText(*parsed, ID3FID_TITLE), text);
  EXPECT_EQ(FrameText(*parsed, ID3FID_LEADARTIST), "After");
}

// Frames that id3lib reads for ever (or crashes on) whatever the tag's version: an ID3v2.2
// compressed meta frame, and four-byte ids of three characters and a NUL, which id3lib takes for
// ID3v2.2 ones. The rewrite keeps the frames before them; id3lib reads it in a child that an
// alarm ends.
TEST(Id3v2Sanitize, FramesIdLibTakesForId3v22OnesAreKeptFromIt) {
  // The explicit length keeps the NUL as the fourth id character; without it the string would end
  // after three.
  const std::string cdm("CDM\0", 4);
  const std::string ipl("IPL\0", 4);
  // Encoding 1, a byte order mark, one whole unit for 'a', then a single byte where a unit needs
  // two.
  const Bytes odd_utf16 = {1, 0xFF, 0xFE, 'a', 0, 'b'};
  // Announces an inflated size of almost 2 GB (0x7FFFFFF0) with only four bytes of compressed data
  // behind it.
  const Bytes meta = Concat({Bytes{'z'}, BigEndian(0x7FFFFFF0), Bytes{0x78, 0x9C, 1, 2}});
  struct Case {
    const char* name;
    Bytes tag;
  };
  const auto v3 = [](std::uint8_t flags, const Bytes& frame) {
    return RawTag(3, 0, flags, Concat({RawFrame(3, "TIT2", TextData("Before")), frame}));
  };
  // The last RawFrame argument depends on the version: in 2.3, 0x20 means grouped and 0x40
  // encrypted, while in 2.4 it is 0x40 that means grouped.
  const Case cases[] = {
      {"v2.3 unsynchronised, CDM\\0 grouped",
       v3(0x80, RawFrame(3, cdm, TextData("abcdef"), 0, 0x20))},
      {"v2.3, CDM\\0 encrypted", v3(0, RawFrame(3, cdm, TextData("abcdef"), 0, 0x40))},
      {"v2.3, CDM\\0", v3(0, RawFrame(3, cdm, meta))},
      {"v2.3, IPL\\0 on half a UTF-16 unit", v3(0, RawFrame(3, ipl, odd_utf16))},
      {"v2.3 unsynchronised, IPL\\0 grouped",
       v3(0x80, RawFrame(3, ipl, Concat({Bytes{7}, odd_utf16}), 0, 0x20))},
      {"v2.4, CDM\\0 grouped", RawTag(4, 0, 0,
                                      Concat({RawFrame(4, "TIT2", TextData("Before")),
                                              RawFrame(4, cdm, TextData("abcdef"), 0, 0x40)}))},
      {"v2.2.0, CDM",
       RawTag(2, 0, 0, Concat({RawFrame(2, "TT2", TextData("Before")), RawFrame(2, "CDM", meta)}))},
      {"v2.2.1, CDM",
       RawTag(2, 1, 0, Concat({RawFrame(2, "TT2", TextData("Before")), RawFrame(2, "CDM", meta)}))},
  };
  for (const Case& c : cases) {
    const auto clean = SanitizeTag(View(c.tag));
    ASSERT_TRUE(clean) << c.name << ": left as it was";
    // If reading never ends, the alarm's signal kills the child, which is not an exit with code 0,
    // so the case fails instead of hanging the run. A crash fails it the same way, and the
    // remaining cases still run.
    EXPECT_EXIT(
        {
          ::alarm(10);
          ::_exit(FrameText(*LinkBytes(*clean), ID3FID_TITLE) == "Before" ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name << ": id3lib did not end reading the rewritten tag, or lost the title (code 3)";
  }
}

// Every prefix and every single-byte damage of a tag full of flagged frames: the rewrite stays
// inside its input and id3lib reads whatever comes out without crashing.
TEST(Id3v2Sanitize, CutOrDamagedTagsAreSafe) {
  const Bytes v3_body =
      Concat({CompressedV3TextFrame("TIT2", "Title title title"),
              RawFrame(3, "TPE1", TextData("Artist")), CompressedV3TextFrame("TALB", "Album")});
  // In ID3v2.4 the extended header size counts itself: four size bytes, a flag byte count of 1 and
  // one flag byte make 6. The frame flags 0x43 announce grouping (0x40), unsynchronisation (0x02)
  // and a data length (0x01).
  const Bytes v4_body = Concat({Syncsafe(6), Bytes{1, 0}, CompressedV4TextFrame("TIT2", "T4"),
                                RawFrame(4, "TPE1", Unsynchronise(TextData("\xFF\xFF")), 0, 0x43),
                                CompressedV4TextFrame("TALB", "A4")});
  const Bytes tags[] = {RawTag(3, 0, 0x80, Unsynchronise(v3_body)), RawTag(4, 0, 0x90, v4_body)};
  for (const Bytes& tag : tags) {
    SCOPED_TRACE(testing::Message() << "version " << int(tag[3]));
    // Runs from the empty input up to and including the whole tag. Each prefix is a buffer of its
    // own, so the bytes behind the cut are not there to be read.
    for (std::size_t cut = 0; cut <= tag.size(); ++cut) {
      const Bytes prefix(tag.begin(), tag.begin() + cut);
      const auto clean = SanitizeTag(View(prefix));
      if (clean) LinkBytes(*clean);
    }
    // Starts behind the ten header bytes, so the header stays valid and the damage reaches the
    // code that walks the frames.
    for (std::size_t i = 10; i < tag.size(); ++i) {
      Bytes damaged = tag;
      // XOR with a nonzero value changes whatever byte is there, for example 0x00 to 0xA5, so no
      // round repeats the undamaged tag.
      damaged[i] ^= 0xA5;
      const auto clean = SanitizeTag(View(damaged));
      // The parsed tag is dropped unchecked: damage may rightly lose frames, and the test asks
      // only that reading ends without a crash.
      if (clean) LinkBytes(*clean);
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
