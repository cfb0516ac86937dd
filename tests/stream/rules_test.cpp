// The stream module's pure rules, on bytes whose meaning is known by construction.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "frame_crc.h"
#include "free_format.h"
#include "trailing_tags.h"
#include "vbr_header.h"

namespace zolmp3::stream {
namespace {

using id3v2::View;
using test::Bytes;

TEST(StreamRules, CrcOfTheCheckValue) {
  // "123456789": CRC-16/ARC gives 0xBB3D; MSB-first with 0x8005 from 0xFFFF (CRC-16/CMS) 0xAEE7.
  const std::string text = "123456789";
  const Bytes bytes(text.begin(), text.end());
  EXPECT_EQ(Crc16Reflected(View(bytes)), 0xBB3D);
  EXPECT_EQ(Crc16Bits(View(bytes), 0, 72, 0xFFFF), 0xAEE7);
  EXPECT_EQ(Crc16Update(View(bytes), 0, 72, 0xFFFF), 0xAEE7) << "by bytes";
  for (std::size_t first : {0, 3, 8, 13}) {
    for (std::size_t count : {0, 5, 16, 29, 40}) {
      EXPECT_EQ(Crc16Update(View(bytes), first, count, 0xFFFF),
                Crc16Bits(View(bytes), first, count, 0xFFFF))
          << "bits " << first << " to " << first + count;
    }
  }
}

// LAME's tag CRC eight bytes at a time against its bit-by-bit definition, over every length up
// to past the tag's 190 bytes, from a start value of 0 and of another.
TEST(StreamRules, ReflectedCrcBySlicesIsCrcByBits) {
  const Bytes bytes = test::RandomBytes(200, 11);
  for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{0x8C5A}}) {
    for (std::size_t count = 0; count <= bytes.size(); ++count) {
      EXPECT_EQ(Crc16Reflected(View(bytes).Sub(0, count), start),
                Crc16ReflectedBits(View(bytes).Sub(0, count), start))
          << count << " bytes from " << start;
    }
  }
}

// The table ways of working the CRC out (sixteen bytes at a time; a start value carried over
// zeros and added to the bytes' CRC from 0) against the bit-by-bit definition, over lengths
// around the table's sixteen bytes.
TEST(StreamRules, CrcByTablesIsCrcByBits) {
  const Bytes bytes = test::RandomBytes(80, 7);
  for (std::size_t first : {0, 3, 8, 48}) {
    for (std::size_t count : {0, 5, 128, 136, 255, 256, 264, 400}) {
      EXPECT_EQ(Crc16Update(View(bytes), first, count, 0xFFFF),
                Crc16Bits(View(bytes), first, count, 0xFFFF))
          << "bits " << first << " to " << first + count;
    }
  }
  for (const std::uint16_t start :
       {std::uint16_t{0x0000}, std::uint16_t{0xFFFF}, std::uint16_t{0x1234}}) {
    for (std::size_t count : {0, 1, 2, 9, 15, 16, 17, 31, 32, 33, 70}) {
      const auto by_parts = static_cast<std::uint16_t>(Crc16OverZeros(start, count) ^
                                                       Crc16OfBytes(bytes.data() + 3, count));
      EXPECT_EQ(by_parts, Crc16Bits(View(bytes), 24, count * 8, start))
          << count << " bytes from " << start;
    }
  }
}

// The CRC of a head and a few bytes (the Layer III way: carry-less multiplication where the CPU
// has it, else the tables) against the bit-by-bit definition, over random bytes of every length
// it takes.
TEST(StreamRules, CrcAfterHeadIsCrcByBits) {
  const std::optional<std::uint16_t> probe = Crc16AfterHeadClmul(0, nullptr, 0);
  for (unsigned seed = 1; seed <= 8; ++seed) {
    const Bytes bytes = test::RandomBytes(2 + kShortCrcBytes, seed);
    const auto head = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    for (std::size_t count = 0; count <= kShortCrcBytes; ++count) {
      const std::uint16_t by_bits = Crc16Bits(View(bytes), 0, (2 + count) * 8, 0);
      EXPECT_EQ(Crc16AfterHead(head, bytes.data() + 2, count), by_bits)
          << count << " bytes, seed " << seed;
      if (probe) {
        EXPECT_EQ(Crc16AfterHeadClmul(head, bytes.data() + 2, count),
                  std::optional<std::uint16_t>(by_bits))
            << "carry-less, " << count << " bytes, seed " << seed;
      }
    }
  }
  EXPECT_EQ(Crc16AfterHeadClmul(0, nullptr, kShortCrcBytes + 1), std::nullopt) << "too long";
}

// Each way of the Layer III check this CPU has (a multiple of the polynomial or not, by
// carry-less multiplication in general or wide registers; and by the tables) against the
// bit-by-bit CRC of random frames, for each size of side information: the right word matches,
// and a flip of any covered bit (head, word, side information) breaks it, while the bytes ahead
// of the head are not looked at. The frame is held in a vector of its exact size, so that
// AddressSanitizer sees a read past it.
TEST(StreamRules, LayerIIICrcCheckIsCrcByBits) {
  EXPECT_EQ(LayerIIICrcCheckFor(18), nullptr) << "no header gives 18 bytes of side information";
  EXPECT_EQ(LayerIIICrcWaysFor(18).count, 0u);
  for (const std::size_t side : {9, 17, 32}) {
    const LayerIIICrcWays ways = LayerIIICrcWaysFor(side);
    ASSERT_GE(ways.count, 1u) << "the tables' way at least, " << side << " bytes";
    EXPECT_EQ(ways.ways[0], LayerIIICrcCheckFor(side)) << "the first way is the one picked";
    for (unsigned seed = 1; seed <= 6; ++seed) {
      const std::size_t covered_end = 6 + side;
      Bytes frame = test::RandomBytes(covered_end, seed);
      std::uint16_t crc = Crc16Bits(View(frame), 16, 16, 0xFFFF);
      crc = Crc16Bits(View(frame), 48, side * 8, crc);
      frame[4] = static_cast<std::uint8_t>(crc >> 8);
      frame[5] = static_cast<std::uint8_t>(crc);
      auto check = [&](const std::string& what, bool expected) {
        EXPECT_EQ(LayerIIICrcMatches(frame.data(), side), expected)
            << what << ", " << side << " bytes of side information, seed " << seed;
        for (std::size_t way = 0; way < ways.count; ++way) {
          EXPECT_EQ(ways.ways[way](frame.data()), expected)
              << "way " << way << " of " << ways.count << ", " << what << ", " << side
              << " bytes, seed " << seed;
        }
      };
      check("the right word", true);
      for (std::size_t bit = 0; bit < covered_end * 8; ++bit) {
        frame[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> bit % 8);
        check("bit " + std::to_string(bit) + " flipped", bit < 16);
        frame[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> bit % 8);
      }
    }
  }
}

TEST(StreamRules, FixtureLayer3CrcMatchesAndAFlipBreaksIt) {
  test::FrameSpec shape = test::MakeFrameSpec(2, 3, 64000, 22050, 0);
  shape.crc = true;
  Bytes frame = test::Frame(shape);
  const auto header = scan::ParseFrameHeader(View(frame), 0);
  ASSERT_TRUE(header);
  EXPECT_EQ(CrcCoveredBits(View(frame), *header), std::optional<std::size_t>(17 * 8));
  EXPECT_EQ(FrameCrcMatches(View(frame), *header), std::optional<bool>(true));
  frame[6 + 16] ^= 0x10;  // the side information's last byte
  EXPECT_EQ(FrameCrcMatches(View(frame), *header), std::optional<bool>(false));
  frame[6 + 16] ^= 0x10;
  frame[6 + 17] ^= 0x10;  // behind it: not covered
  EXPECT_EQ(FrameCrcMatches(View(frame), *header), std::optional<bool>(true));
  EXPECT_EQ(FrameCrcMatches(View(frame).Sub(0, 20), *header), std::nullopt) << "too short to tell";
}

TEST(StreamRules, LayerICrcCoversTheAllocationToTheJointStereoBound) {
  struct Case {
    int mode;
    int extension;
    std::size_t bits;
  } cases[] = {{3, 0, 128}, {0, 0, 256}, {1, 0, 4 * (4 * 2 + 28)}, {1, 3, 4 * (16 * 2 + 16)}};
  for (const Case& c : cases) {
    Bytes frame = test::Frame(test::MakeFrameSpec(1, 1, 384000, 44100, c.mode));
    frame[3] = static_cast<std::uint8_t>(frame[3] | (c.extension << 4));
    const auto header = scan::ParseFrameHeader(View(frame), 0);
    EXPECT_EQ(CrcCoveredBits(View(frame), *header), std::optional<std::size_t>(c.bits))
        << "mode " << c.mode << " extension " << c.extension;
  }
}

TEST(StreamRules, LayerIIAllocationTableByRatePerChannel) {
  struct Case {
    int version;
    std::uint32_t rate;
    std::uint32_t hertz;
    std::size_t channels;
    std::size_t table;
  } cases[] = {{1, 64000, 44100, 2, 2},  {1, 64000, 32000, 2, 3},  {1, 128000, 44100, 2, 0},
               {1, 192000, 44100, 2, 1}, {1, 192000, 48000, 2, 0}, {1, 96000, 48000, 1, 0},
               {1, 96000, 44100, 1, 1},  {2, 64000, 22050, 2, 4},  {1, 0, 44100, 2, 1}};
  for (const Case& c : cases) {
    scan::FrameHeader header{c.version, 2, c.rate, c.hertz, false};
    EXPECT_EQ(LayerIIAllocationIndex(header, c.channels), c.table) << c.rate << " at " << c.hertz;
  }
}

TEST(StreamRules, TrailingTagsByTheirEnds) {
  const Bytes v11 = test::Id3v1Tag("t", "a", "", "", "c", 7);
  const Bytes v10 = test::Id3v1Tag("t", "a", "", "", "a comment long enough to fill it", 0);
  EXPECT_EQ(Id3v1Version(View(v11)), std::optional<int>(1));
  EXPECT_EQ(Id3v1Version(View(v10)), std::optional<int>(0));
  EXPECT_EQ(Id3v1Version(View(Bytes(128, 'x'))), std::nullopt);

  const std::string lyrics =
      "LYRICSBEGININD0000211"
      "000022LYRICS200";
  const Bytes l2(lyrics.begin(), lyrics.end());
  EXPECT_EQ(Lyrics3v2Bytes(View(l2).Sub(l2.size() - 15, 15)),
            std::optional<std::uint64_t>(22 + 15));
  const std::string bad = "00a022LYRICS200";
  EXPECT_EQ(Lyrics3v2Bytes(View(Bytes(bad.begin(), bad.end()))), std::nullopt);

  const std::string v1 = "xxLYRICSBEGINwords";
  EXPECT_EQ(Lyrics3v1Start(View(Bytes(v1.begin(), v1.end()))), std::optional<std::size_t>(2));

  Bytes ape(32, 0);
  const std::string id = "APETAGEX";
  std::copy(id.begin(), id.end(), ape.begin());
  ape[8] = 0xD0;  // 2000
  ape[9] = 0x07;
  ape[12] = 100;   // 100 bytes with the footer
  ape[23] = 0x80;  // has a header
  const auto tag = ParseApeFooter(View(ape));
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->version, 2);
  EXPECT_EQ(tag->size_bytes, 132u);
  EXPECT_FALSE(tag->is_header);
  ape[12] = 10;  // smaller than its own footer
  EXPECT_FALSE(ParseApeFooter(View(ape)));

  const id3v2::TagHeader header{4, 0, id3v2::kTagFooter, 1000};
  const auto footer = id3v2::TagFooterBytes(header);
  EXPECT_EQ(Id3v2FooterTagBytes(ByteView{footer.data(), footer.size()}),
            std::optional<std::uint64_t>(1020));
}

TEST(StreamRules, FreeFormatLengthIsTheDistanceToTheNextHeader) {
  test::FrameSpec shape = test::MakeFrameSpec(1, 3, 0, 48000, 0);
  shape.free_format_bytes = 500;
  const Bytes frames = test::Frames(shape, 5);
  EXPECT_EQ(FreeFormatBytes(View(frames), 0), std::optional<std::size_t>(500));
  EXPECT_EQ(StartsFreeFormatRun(View(frames), 0, true), std::optional<std::size_t>(500));
  EXPECT_EQ(StartsFreeFormatRun(View(frames).Sub(0, 1200), 0, false), std::nullopt)
      << "two frames and a cut one end no audio";
  const Bytes cbr = test::Frames(test::MakeFrameSpec(1, 3, 128000, 44100, 0), 5);
  EXPECT_EQ(FreeFormatBytes(View(cbr), 0), std::nullopt) << "not free format";
}

TEST(StreamRules, VbriFieldsAtTheirFixedPlace) {
  Bytes frame = test::Frame(test::MakeFrameSpec(1, 3, 128000, 44100, 0));
  const std::string head = "VBRI";
  std::copy(head.begin(), head.end(), frame.begin() + kVbriOffset);
  frame[kVbriOffset + 13] = 0x99;  // bytes
  frame[kVbriOffset + 17] = 0x21;  // frames
  const auto header = scan::ParseFrameHeader(View(frame), 0);
  const auto vbr = ParseVbrFrame(View(frame), *header);
  ASSERT_TRUE(vbr);
  EXPECT_EQ(vbr->kind, VbrKind::kVbri);
  EXPECT_EQ(vbr->frames, std::optional<std::uint32_t>(0x21));
  EXPECT_EQ(vbr->bytes, std::optional<std::uint32_t>(0x99));
  EXPECT_FALSE(ParseLameTag(View(frame), *vbr)) << "VBRI has no LAME tag";
  const Bytes layer2 = test::Frame(test::MakeFrameSpec(1, 2, 128000, 44100, 0));
  EXPECT_FALSE(ParseVbrFrame(View(layer2), *scan::ParseFrameHeader(View(layer2), 0)));
}

TEST(StreamRules, XingFieldsAndTheLameTag) {
  // A Layer III frame with "Xing", frames and bytes, and a LAME tag whose CRC is right.
  Bytes frame = test::Frame(test::MakeFrameSpec(1, 3, 128000, 44100, 3));
  const std::size_t xing = 4 + 17;
  const std::string head = "Xing";
  std::copy(head.begin(), head.end(), frame.begin() + xing);
  frame[xing + 7] = 3;  // frames and bytes
  frame[xing + 11] = 42;
  frame[xing + 14] = 0x12;
  frame[xing + 15] = 0x34;
  const std::size_t lame = xing + 16;
  const std::string name = "LAME3.100";
  std::copy(name.begin(), name.end(), frame.begin() + lame);
  frame[lame + 9] = 0x24;   // revision 2, method 4 (VBR)
  frame[lame + 21] = 0x24;  // delay 0x240 = 576, padding 0x0AB = 171
  frame[lame + 22] = 0x00;
  frame[lame + 23] = 0xAB;
  const std::uint16_t crc = Crc16Reflected(View(frame).Sub(0, lame + 34));
  frame[lame + 34] = static_cast<std::uint8_t>(crc >> 8);
  frame[lame + 35] = static_cast<std::uint8_t>(crc);
  const auto header = scan::ParseFrameHeader(View(frame), 0);
  const auto vbr = ParseVbrFrame(View(frame), *header);
  ASSERT_TRUE(vbr);
  EXPECT_EQ(vbr->kind, VbrKind::kXing);
  EXPECT_EQ(vbr->frames, std::optional<std::uint32_t>(42));
  EXPECT_EQ(vbr->bytes, std::optional<std::uint32_t>(0x1234));
  EXPECT_EQ(vbr->lame_offset, lame);
  const auto tag = ParseLameTag(View(frame), *vbr);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->encoder, "LAME3.100");
  EXPECT_EQ(tag->method, LameMethod::kVariable);
  EXPECT_EQ(tag->delay_samples, 576);
  EXPECT_EQ(tag->padding_samples, 171);
  EXPECT_TRUE(tag->crc_ok);
  frame[lame + 22] = 1;
  EXPECT_FALSE(ParseLameTag(View(frame), *vbr)->crc_ok);
}

}  // namespace
}  // namespace zolmp3::stream
