// CMp3Stream over streams made in code: a table of fixtures with the figures and problems they
// were built to have, each checked against libmad's full decode too.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Mp3Stream.h"
#include "fixtures.h"
#include "id3v2/tag_header.h"
#include "stream_checks.h"
#include "stream_corpus.h"

namespace zolmp3::test {
namespace {

using TagKind = CMp3Stream::TagKind;
using Rate = CMp3Stream::BitRateMode;

// Keeps the order and any repeats of stream.tags(), so comparing with the result checks where the
// tags stand relative to each other, not just which kinds were found.
std::vector<TagKind> TagsOf(const CMp3Stream& stream) {
  std::vector<TagKind> kinds;
  for (const auto& tag : stream.tags()) kinds.push_back(tag.kind);
  return kinds;
}

// The default mode 3 is mono, which is why the cases that name no mode expect one channel; modes 0
// and 1 are given where two are expected.
FrameSpec Layout(int version, int layer, std::uint32_t bit_rate, std::uint32_t sample_rate,
                 int mode = 3) {
  return MakeFrameSpec(version, layer, bit_rate, sample_rate, mode);
}

// Bytes of junk that hold no 0xFF, so that no header can start in them.
Bytes Junk(std::size_t count, std::uint32_t seed) {
  Bytes junk = RandomBytes(count, seed);
  std::replace(junk.begin(), junk.end(), std::uint8_t{0xFF}, std::uint8_t{0x7F});
  return junk;
}

// An APEv2 tag with one item, header and footer.
Bytes ApeTag() {
  const std::string key = "Title";
  const std::string value = "Stream";
  Bytes item;
  // Low byte first, as APE tags store their numbers: 2000 is written as D0 07 00 00.
  auto put32 = [](Bytes* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The item is the value's length, its flags, the key ended by a zero byte, and the value with no
  // terminator: 4 + 4 + 6 + 6 = 20 bytes.
  put32(&item, static_cast<std::uint32_t>(value.size()));
  put32(&item, 0);
  item.insert(item.end(), key.begin(), key.end());
  item.push_back(0);
  item.insert(item.end(), value.begin(), value.end());
  auto block = [&](bool header) {
    const std::string id = "APETAGEX";
    Bytes out(id.begin(), id.end());
    put32(&out, 2000);
    // The size field counts the items and the footer but not the header: 20 + 32 = 52 here, while
    // the whole tag takes 84 bytes.
    put32(&out, static_cast<std::uint32_t>(item.size() + 32));
    put32(&out, 1);
    // Bit 31 says that the tag has a header and is set in both blocks; bit 29 marks the block that
    // is the header, so it alone tells the two apart.
    put32(&out, (1u << 31) | (header ? 1u << 29 : 0));
    // Eight reserved zero bytes fill the block up to its fixed 32: 8 for the id, 16 for the four
    // numbers, 8 here.
    out.resize(out.size() + 8, 0);
    return out;
  };
  return Concat({block(true), item, block(false)});
}

Bytes Text(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// The six digits before the end mark count from LYRICSBEGIN to the last field, without the digits
// or the mark: the body's 35 characters give "000035". A reader starting at the end steps back by
// that number to find the tag's start. The seventh char of the buffer is for snprintf's
// terminator.
Bytes Lyrics3v2() {
  const std::string body = "LYRICSBEGININD00003110LYR00005hello";
  char size[7];
  std::snprintf(size, sizeof size, "%06zu", body.size());
  return Text(body + size + "LYRICS200");
}

// Frame `index` of `frames` given another bit-rate index, so that its length no longer leads
// to the next header.
Bytes WithBitRateIndex(Bytes frames, std::size_t offset, int index) {
  // `offset` is the byte where the frame starts. The bit-rate index is the upper half of the
  // header's third byte; the lower half, with the sample rate and the padding bit, has to stay as
  // it was.
  frames[offset + 2] = static_cast<std::uint8_t>((frames[offset + 2] & 0x0F) | (index << 4));
  return frames;
}

// Layer III frames whose main data begins `begin` bytes back (the bit reservoir), at the frames
// starting at `offsets`: the side information's first 9 bits in MPEG-1, 8 in MPEG-2.
Bytes WithMainDataBegin(Bytes frames, std::initializer_list<std::pair<std::size_t, unsigned>> at,
                        bool mpeg1 = true) {
  // Offset 4 is right behind the header, so this fits only frames without a CRC word. In MPEG-1
  // the upper eight of the nine bits fill byte 4 and the last one goes into the top of byte 5: 300
  // gives 150 and a clear bit. The other bits of byte 5 belong to later fields and are kept. In
  // MPEG-2 `begin` must be below 256.
  for (const auto& [offset, begin] : at) {
    if (mpeg1) {
      frames[offset + 4] = static_cast<std::uint8_t>(begin >> 1);
      frames[offset + 5] =
          static_cast<std::uint8_t>((frames[offset + 5] & 0x7F) | (begin & 1) << 7);
    } else {
      frames[offset + 4] = static_cast<std::uint8_t>(begin);
    }
  }
  return frames;
}

// One stream and what the walk has to report of it. Cases are filled in by position, so a new
// member belongs at the end with a default, or each case has to change. Left out, the last three
// mean no tags, audio from byte 0 and one frame of slack.
struct MadeCase {
  std::string name;
  Bytes bytes;
  int layer;
  int sample_rate;
  int channels;
  std::uint64_t frames;
  Rate rate_mode;
  Found problems;
  std::vector<TagKind> tags = {};
  // Where the first frame starts, behind any leading tag and junk.
  std::uint64_t audio_offset = 0;
  // Frames libmad may decode fewer or more than the walk counts (damage costs it frames).
  std::uint64_t mad_slack_frames = 1;
};

// Builds each stream from whole pieces, so that the offset of a problem can be worked out from the
// sizes of the pieces ahead of it rather than read off the result.
std::vector<MadeCase> MadeCases() {
  std::vector<MadeCase> cases;
  const FrameSpec cbr = Layout(1, 3, 128000, 44100);
  // 144 * 128000 / 44100 is 417.96, cut down to 417 as the frames carry no padding. Every offset
  // below written as a multiple of `len` relies on all frames having this one length.
  const std::size_t len = FrameBytes(cbr);  // 417
  const Bytes id3 = Id3v2Tag({{"TIT2", "Title"}});
  const Bytes id3v1 = Id3v1Tag("Title", "Artist");

  cases.push_back({"mpeg1_layer3_cbr", Frames(cbr, 50), 3, 44100, 1, 50, Rate::kConstant, {}});
  // One frame is enough for audio when it stands between a tag and the file's end tag. The same
  // frame behind junk is not: see lone_header_behind_junk further down.
  cases.push_back({"one_frame_alone",
                   Concat({id3, Frame(cbr), id3v1}),
                   3,
                   44100,
                   1,
                   1,
                   Rate::kConstant,
                   {},
                   {TagKind::kId3v2, TagKind::kId3v1},
                   id3.size()});
  cases.push_back({"mpeg2_layer3_stereo",
                   Frames(Layout(2, 3, 64000, 22050, 0), 40),
                   3,
                   22050,
                   2,
                   40,
                   Rate::kConstant,
                   {}});
  cases.push_back({"mpeg25_layer3",
                   Frames(Layout(25, 3, 32000, 11025), 30),
                   3,
                   11025,
                   1,
                   30,
                   Rate::kConstant,
                   {}});
  cases.push_back({"mpeg1_layer2_48k",
                   Frames(Layout(1, 2, 192000, 48000, 0), 30),
                   2,
                   48000,
                   2,
                   30,
                   Rate::kConstant,
                   {}});
  cases.push_back({"mpeg2_layer2",
                   Frames(Layout(2, 2, 64000, 24000, 1), 30),
                   2,
                   24000,
                   2,
                   30,
                   Rate::kConstant,
                   {}});
  cases.push_back({"mpeg1_layer1",
                   Frames(Layout(1, 1, 384000, 44100, 0), 30),
                   1,
                   44100,
                   2,
                   30,
                   Rate::kConstant,
                   {}});
  {
    FrameSpec crc = cbr;
    crc.crc = true;
    cases.push_back({"layer3_crc_correct", Frames(crc, 30), 3, 44100, 1, 30, Rate::kConstant, {}});
    Bytes flipped = Frames(crc, 30);
    // Byte 5 is the low half of the CRC word behind the four header bytes. The header and the side
    // information stay intact, so the frame is still found and counted, and the one problem is
    // placed at the frame's start, not at the changed byte.
    flipped[7 * len + 5] ^= 0x01;
    cases.push_back({"layer3_crc_flipped",
                     flipped,
                     3,
                     44100,
                     1,
                     30,
                     Rate::kConstant,
                     {{Kind::kFrameCrcMismatch, 7 * len}}});
  }
  {
    // The fixtures' Layer I and II CRC words cover the header alone, not the bit allocation:
    // every frame's is wrong, as libmad says too.
    FrameSpec crc = Layout(1, 1, 256000, 48000, 3);
    crc.crc = true;
    Found all;
    for (std::size_t i = 0; i < 5; ++i)
      all.emplace_back(Kind::kFrameCrcMismatch, i * FrameBytes(crc));
    cases.push_back({"layer1_crc_wrong", Frames(crc, 5), 1, 48000, 1, 5, Rate::kConstant, all});
    FrameSpec crc2 = Layout(1, 2, 128000, 44100, 1);
    crc2.crc = true;
    Found all2;
    for (std::size_t i = 0; i < 5; ++i)
      all2.emplace_back(Kind::kFrameCrcMismatch, i * FrameBytes(crc2));
    cases.push_back({"layer2_crc_wrong", Frames(crc2, 5), 2, 44100, 2, 5, Rate::kConstant, all2});
  }
  {
    // A bit rate of 0 in the header marks free format, where the header gives no length; the 300
    // bytes have to be found from the distance between headers.
    FrameSpec free = Layout(1, 3, 0, 44100);
    free.free_format_bytes = 300;
    cases.push_back({"free_format", Frames(free, 30), 3, 44100, 1, 30, Rate::kFree, {}});
  }
  // Three tags of different formats stand one behind the other after the audio. Each has to be
  // recognised for the one ahead of it to be reached from the end, and all are expected in file
  // order.
  cases.push_back({"tags_around",
                   Concat({id3, Frames(cbr, 20), ApeTag(), Lyrics3v2(), id3v1}),
                   3,
                   44100,
                   1,
                   20,
                   Rate::kConstant,
                   {},
                   {TagKind::kId3v2, TagKind::kApe, TagKind::kLyrics3, TagKind::kId3v1},
                   id3.size()});
  // This older form has no size field to step back by, so its start has to be found by looking for
  // the word LYRICSBEGIN.
  cases.push_back({"lyrics3v1",
                   Concat({Frames(cbr, 20), Text("LYRICSBEGINsome words LYRICSEND"), id3v1}),
                   3,
                   44100,
                   1,
                   20,
                   Rate::kConstant,
                   {},
                   {TagKind::kLyrics3, TagKind::kId3v1}});
  {
    // An ID3v2.4 tag with a footer behind the audio, found from the end; one without, found by
    // the walk at the frame boundary; an ID3v1 tag between two files joined.
    const id3v2::TagHeader header{4, 0, id3v2::kTagFooter, 20};
    const auto head = id3v2::TagHeaderBytes(header);
    const auto foot = id3v2::TagFooterBytes(header);
    // The 20 in the header counts the body alone; with ten bytes each for header and footer the
    // tag takes 40.
    const Bytes footed =
        Concat({Bytes(head.begin(), head.end()), Bytes(20, 0), Bytes(foot.begin(), foot.end())});
    cases.push_back({"id3v24_footer_behind",
                     Concat({Frames(cbr, 20), footed}),
                     3,
                     44100,
                     1,
                     20,
                     Rate::kConstant,
                     {},
                     {TagKind::kId3v2}});
    cases.push_back({"id3v2_behind_without_footer",
                     Concat({Frames(cbr, 20), Id3v2Tag({{"TIT2", "x"}}, 4)}),
                     3,
                     44100,
                     1,
                     20,
                     Rate::kConstant,
                     {},
                     {TagKind::kId3v2}});
    cases.push_back({"id3v1_between_files",
                     Concat({Frames(cbr, 20), id3v1, Frames(cbr, 20), id3v1}),
                     3,
                     44100,
                     1,
                     40,
                     Rate::kConstant,
                     {},
                     {TagKind::kId3v1, TagKind::kId3v1}});
  }
  // A tag in the middle is neither junk nor the end of the audio: the frames on both sides add up
  // to 40.
  cases.push_back({"id3v2_between_streams",
                   Concat({Frames(cbr, 20), id3, Frames(cbr, 20)}),
                   3,
                   44100,
                   1,
                   40,
                   Rate::kConstant,
                   {},
                   {TagKind::kId3v2}});
  // The junk is reported where it begins, right behind the tag, while the audio offset lies past
  // all 333 bytes of it.
  cases.push_back({"junk_before",
                   Concat({id3, Junk(333, 1), Frames(cbr, 20)}),
                   3,
                   44100,
                   1,
                   20,
                   Rate::kConstant,
                   {{Kind::kJunkBefore, id3.size()}},
                   {TagKind::kId3v2},
                   id3.size() + 333});
  cases.push_back({"junk_inside",
                   Concat({Frames(cbr, 20), Junk(500, 2), Frames(cbr, 20)}),
                   3,
                   44100,
                   1,
                   40,
                   Rate::kConstant,
                   {{Kind::kJunkInside, 20 * len}},
                   {},
                   0,
                   2});
  // Index 10 is 160000 bit/s, which makes frame 10 claim 522 bytes. Its end then falls 105 bytes
  // past the next header, at 417, instead of on one. The walk has to go back for that header, or
  // it would lose more than this frame.
  cases.push_back({"lost_sync",
                   WithBitRateIndex(Frames(cbr, 30), 10 * len, 10),
                   3,
                   44100,
                   1,
                   29,  // the frame that runs into the next is not counted
                   Rate::kConstant,
                   {{Kind::kLostSync, 10 * len}},
                   {},
                   0,
                   2});
  {
    // The last frame keeps 317 of its 417 bytes. It is reported at its start and left out of the
    // count, hence 29.
    Bytes cut = Frames(cbr, 30);
    cut.resize(cut.size() - 100);
    cases.push_back({"truncated_last_frame",
                     cut,
                     3,
                     44100,
                     1,
                     29,
                     Rate::kConstant,
                     {{Kind::kTruncatedFrame, 29 * len}}});
  }
  // The end tag is still recognised, so the junk is only what lies between the last frame and the
  // tag.
  cases.push_back({"junk_after",
                   Concat({Frames(cbr, 30), Junk(300, 3), id3v1}),
                   3,
                   44100,
                   1,
                   30,
                   Rate::kConstant,
                   {{Kind::kJunkAfter, 30 * len}},
                   {TagKind::kId3v1}});
  // Zeros behind the audio count as padding: unlike the random bytes of junk_after they give no
  // problem.
  cases.push_back({"zeros_after",
                   Concat({Frames(cbr, 30), Bytes(1000, 0)}),
                   3,
                   44100,
                   1,
                   30,
                   Rate::kConstant,
                   {}});
  {
    const FrameSpec at48 = Layout(1, 3, 128000, 48000);
    // The change is reported once, at the first frame of the new rate, and sample_rate_hz() stays
    // that of the first frame.
    cases.push_back({"sample_rate_change",
                     Concat({Frames(cbr, 30), Frames(at48, 30)}),
                     3,
                     44100,
                     1,
                     60,
                     Rate::kConstant,
                     {{Kind::kSampleRateChange, 30 * len}}});
    // Layer II has 1152 samples a frame in MPEG-2 as well, where Layer III would have 576; the
    // sample count check below needs that. All three changes fall on the same frame, and their
    // order in the list is compared too. The mode is expected to stay constant although the second
    // half runs at 64000.
    const FrameSpec mpeg2_layer2 = Layout(2, 2, 64000, 22050);
    cases.push_back({"version_and_layer_change",
                     Concat({Frames(cbr, 20), Frames(mpeg2_layer2, 20)}),
                     3,
                     44100,
                     1,
                     40,
                     Rate::kConstant,
                     {{Kind::kVersionChange, 20 * len},
                      {Kind::kLayerChange, 20 * len},
                      {Kind::kSampleRateChange, 20 * len}}});
  }
  // Behind a break in the stream (its start, junk) a frame whose main data begins further back
  // than the main data met since is not played (libmad skips it), nor counted; the frames of
  // the break are kept in the main data a later frame may begin in (mono: 396 bytes a frame).
  {
    // The first frame behind the junk wants 300 bytes of main data and none has been met since the
    // break, so it is not counted. Its own 417 - 4 - 17 = 396 bytes are kept, which is enough for
    // the 300 the second one wants: 20 + 19 = 39. The slack of 0 makes libmad agree to the sample.
    const Bytes after = WithMainDataBegin(Frames(cbr, 20), {{0, 300}, {len, 300}});
    cases.push_back({"reservoir_behind_junk",
                     Concat({Frames(cbr, 20), Junk(500, 3), after}),
                     3,
                     44100,
                     1,
                     39,
                     Rate::kConstant,
                     {{Kind::kJunkInside, 20 * len}},
                     {},
                     0,
                     0});
    // Here the second frame wants 500 bytes and only 396 are there, so it is dropped as well. The
    // third begins in its own data and plays: 20 + 18 = 38.
    const Bytes two = WithMainDataBegin(Frames(cbr, 20), {{0, 300}, {len, 500}, {2 * len, 0}});
    cases.push_back({"reservoir_behind_junk_two_frames",
                     Concat({Frames(cbr, 20), Junk(500, 4), two}),
                     3,
                     44100,
                     1,
                     38,
                     Rate::kConstant,
                     {{Kind::kJunkInside, 20 * len}},
                     {},
                     0,
                     0});
    // The start of the file is a break like any other. Frame 0 wants 100 bytes from ahead of it
    // and is not counted, yet this is no problem to report, and the audio still begins at byte 0.
    cases.push_back({"reservoir_before_the_stream",
                     WithMainDataBegin(Frames(cbr, 30), {{0, 100}, {len, 0}}),
                     3,
                     44100,
                     1,
                     29,
                     Rate::kConstant,
                     {},
                     {},
                     0,
                     0});
    const FrameSpec mpeg2 = Layout(2, 3, 64000, 22050, 0);  // 208 bytes, 187 of main data
    const std::size_t len2 = FrameBytes(mpeg2);
    // The same with MPEG-2's 8-bit field: the first frame wants 200 bytes and finds none, the
    // second wants 150 of the 187 now kept and plays.
    const Bytes after2 = WithMainDataBegin(Frames(mpeg2, 20), {{0, 200}, {len2, 150}}, false);
    cases.push_back({"reservoir_behind_junk_mpeg2",
                     Concat({Frames(mpeg2, 20), Junk(300, 5), after2}),
                     3,
                     22050,
                     2,
                     39,
                     Rate::kConstant,
                     {{Kind::kJunkInside, 20 * len2}},
                     {},
                     0,
                     0});
  }
  {
    Bytes varying;
    for (int i = 0; i < 20; ++i) {
      varying = Concat({varying, Frame(Layout(1, 3, i % 2 ? 160000 : 128000, 44100))});
    }
    cases.push_back({"bit_rate_varies", varying, 3, 44100, 1, 20, Rate::kVariable, {}});
  }
  return cases;
}

// Writes each case to a file, compares the walk's figures with the case, then holds them against
// libmad's decode as a second opinion that shares no expectations with the case. All cases run in
// one test, so the trace is what names the failing one; a failed ASSERT ends the loop and skips
// the cases behind it.
TEST(StreamMade, FiguresProblemsAndLibmadAgree) {
  TempDir dir;
  for (const MadeCase& made : MadeCases()) {
    SCOPED_TRACE(made.name);
    const auto path = dir.File(made.name + ".mp3");
    WriteFile(path, made.bytes);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
    EXPECT_TRUE(stream.has_audio());
    EXPECT_EQ(stream.layer(), made.layer);
    EXPECT_EQ(stream.sample_rate_hz(), made.sample_rate);
    EXPECT_EQ(stream.channels(), made.channels);
    EXPECT_EQ(stream.frame_count(), made.frames);
    EXPECT_TRUE(stream.frames_counted());
    EXPECT_EQ(stream.bit_rate_mode(), made.rate_mode);
    EXPECT_EQ(ProblemsOf(stream), made.problems) << Describe(stream);
    EXPECT_EQ(TagsOf(stream), made.tags);
    EXPECT_EQ(stream.audio_offset_bytes(), made.audio_offset);
    EXPECT_LE(stream.audio_offset_bytes() + stream.audio_length_bytes(), made.bytes.size());
    EXPECT_FALSE(stream.gapless());
    EXPECT_EQ(stream.sample_count(),
              made.frames * static_cast<std::uint64_t>(stream.samples_per_frame()))
        << "the fixtures change samples per frame nowhere";

    const DecodedFigures mad = DecodeWithLibmad(made.bytes);
    // The slack is turned from frames into samples: 2 frames of MPEG-1 Layer III allow a
    // difference of 2304.
    const std::uint64_t slack =
        made.mad_slack_frames * static_cast<std::uint64_t>(stream.samples_per_frame());
    EXPECT_LE(mad.samples, stream.sample_count() + slack)
        << "libmad decoded " << mad.frames << " frames";
    // Both bounds add the slack instead of subtracting it, since these counts are unsigned and a
    // difference below zero would wrap to a huge number.
    EXPECT_GE(mad.samples + slack, stream.sample_count())
        << "libmad decoded " << mad.frames << " frames";
    // Most cases expect this list to be empty, so libmad has to find no CRC error there either.
    std::vector<std::uint64_t> crc_problems;
    for (const auto& [kind, offset] : ProblemsOf(stream)) {
      if (kind == Kind::kFrameCrcMismatch) crc_problems.push_back(offset);
    }
    EXPECT_EQ(crc_problems, mad.crc_errors) << "CRC mismatches against libmad's";
  }
}

// Layer I frames whose CRC word libmad's own CRC routine wrote, over the bit allocation up to
// the joint stereo bound as libmad reads it: libmad's decode and the walk both accept them, and
// both reject the frame whose allocation is then changed.
TEST(StreamMade, LayerICrcWrittenByLibmadMatches) {
  // Below the bound each channel has its own 4-bit allocation, above it the channels share one.
  // Mode 1 with extension 1 puts the bound at subband 8: 8 * 2 + 24 = 40 allocations, 160 bits.
  // Mono has 32 of them, and modes 0 and 2 have 64.
  struct Case {
    int mode;
    int extension;
    unsigned bits;  // 4 * (bound * channels + (32 - bound))
  } cases[] = {{3, 0, 128}, {0, 0, 256}, {2, 0, 256}, {1, 1, 4 * (8 * 2 + 24)}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode) + " extension " + std::to_string(c.extension));
    FrameSpec shape = Layout(1, 1, 256000, 48000, c.mode);
    shape.crc = true;
    const std::size_t len = FrameBytes(shape);
    Bytes frames = Frames(shape, 8);
    for (std::size_t i = 0; i < 8; ++i) {
      // The mode extension sits in the header's last byte, which the CRC covers, so it has to be
      // set before the CRC word is written.
      frames[i * len + 3] = static_cast<std::uint8_t>(frames[i * len + 3] | (c.extension << 4));
      SetCrcWithMad(&frames, i * len, c.bits);
    }
    frames[5 * len + 6] = 0x10;  // band 0 of channel 0 gets bits: the CRC no longer fits
    const auto path = dir.File("layer1.mp1");
    WriteFile(path, frames);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
    EXPECT_EQ(ProblemsOf(stream), (Found{{Kind::kFrameCrcMismatch, 5 * len}})) << Describe(stream);
    EXPECT_EQ(DecodeWithLibmad(frames).crc_errors, std::vector<std::uint64_t>{5 * len});
  }
}

// Each half has to be divided by its own rate: 0.7837 s and 0.72 s make 1.5037 s. All 60 frames
// taken at the first rate would give 1.5673 s.
TEST(StreamMade, DurationSumsEachSampleRatesFrames) {
  TempDir dir;
  const auto path = dir.File("rates.mp3");
  WriteFile(path, Concat({Frames(Layout(1, 3, 128000, 44100), 30),
                          Frames(Layout(1, 3, 128000, 48000), 30)}));
  CMp3Stream stream;
  ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
  EXPECT_NEAR(stream.duration_seconds(), 30 * 1152.0 / 44100 + 30 * 1152.0 / 48000, 1e-9);
}

// Finding no audio is a result, not a failure: the load still returns 1, and kNoAudio is the sole
// problem, with no junk reported beside it. Of 200000 random bytes about one place in 2048, some
// 98, begins with a header's eleven set bits by chance, so a lone header must not count. Neither
// may two in a row whose sample rates differ.
TEST(StreamMade, DataWithoutFramesHasNoAudio) {
  TempDir dir;
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
           {"random", RandomBytes(200000, 7)},
           {"empty", {}},
           {"tag_only", Id3v2Tag({{"TIT2", "x"}})},
           {"lone_header_behind_junk", Concat({Junk(100, 9), Frame(Layout(1, 3, 128000, 44100))})},
           {"headers_of_two_streams",
            Concat({Frame(Layout(1, 3, 128000, 44100)), Frame(Layout(1, 3, 128000, 48000))})},
           {"id3v1_only", Id3v1Tag("x")}}) {
    SCOPED_TRACE(name);
    const auto path = dir.File(name + ".mp3");
    WriteFile(path, bytes);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
    EXPECT_FALSE(stream.has_audio());
    EXPECT_EQ(stream.frame_count(), 0u);
    EXPECT_EQ(stream.duration_seconds(), 0.0);
    ASSERT_EQ(stream.problems().size(), 1u) << Describe(stream);
    EXPECT_EQ(stream.problems()[0].kind, Kind::kNoAudio);
  }
}

TEST(StreamMade, ProblemsAreBoundedAndSayHowManyWereLeftOut) {
  // 600 CRC-protected frames, every CRC flipped.
  FrameSpec crc = Layout(1, 3, 128000, 44100);
  crc.crc = true;
  Bytes frames = Frames(crc, 600);
  // Byte 4 is the upper half of the CRC word, so the headers stay whole and the walk still meets
  // all 600 frames.
  for (std::size_t i = 0; i < 600; ++i) frames[i * FrameBytes(crc) + 4] ^= 0x80;
  TempDir dir;
  const auto path = dir.File("crc.mp3");
  WriteFile(path, frames);
  CMp3Stream stream;
  ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
  // The list stops at 256, and the last entry kept also tells of the 600 - 256 = 344 left out. The
  // limit holds for the list alone; the frame count goes on.
  ASSERT_EQ(stream.problems().size(), 256u);
  EXPECT_NE(stream.problems().back().detail.find("344 more"), std::string::npos)
      << stream.problems().back().detail;
  EXPECT_EQ(stream.frame_count(), 600u);
}

// Two or three frames end the audio when only zeros follow them, however many: in both modes,
// whatever the walk's read block holds of the zeros.
TEST(StreamMade, AShortStreamEndsInZerosOfAnyLength) {
  // With no zeros the frames reach the end of the file, the plainest case. The junk in front
  // matters because a lone frame behind junk is no audio, so two frames are the shortest run
  // expected to pass here.
  TempDir dir;
  for (const std::size_t zeros :
       {std::size_t{0}, std::size_t{100}, std::size_t{60000}, std::size_t{300000}}) {
    for (const std::size_t frames : {std::size_t{2}, std::size_t{3}}) {
      const std::string name = std::to_string(frames) + "_frames_" + std::to_string(zeros) + ".mp3";
      const auto path = dir.File(name);
      WriteFile(path, Concat({Junk(3000, 5), Frames(Layout(1, 3, 128000, 44100), frames),
                              Bytes(zeros, 0)}));
      for (const CMp3Stream::Mode mode : {CMp3Stream::Mode::kExact, CMp3Stream::Mode::kFast}) {
        CMp3Stream stream;
        ASSERT_EQ(stream.LoadMp3(Wide(path), mode), 1) << name;
        EXPECT_TRUE(stream.has_audio()) << name << (mode == CMp3Stream::Mode::kFast ? " fast" : "");
        EXPECT_EQ(stream.frame_count(), frames) << name;
      }
    }
  }
}

// The fast figures are marked as not counted, yet have to equal the exact ones. The 2000 frames of
// 417 bytes take 834000 bytes; divided by the nominal 417.96 bytes a frame that would give only
// 1995, so the real frame length matters, as does leaving both tags out of the audio.
TEST(StreamMade, FastModeTakesTheFramesOfACbrStream) {
  TempDir dir;
  const auto path = dir.File("long.mp3");
  WriteFile(path, Concat({Id3v2Tag({{"TIT2", "x"}}), Frames(Layout(1, 3, 128000, 44100), 2000),
                          Id3v1Tag("x")}));
  CMp3Stream exact;
  ASSERT_EQ(exact.LoadMp3(Wide(path)), 1);
  CMp3Stream fast;
  ASSERT_EQ(fast.LoadMp3(Wide(path), CMp3Stream::Mode::kFast), 1);
  EXPECT_TRUE(exact.frames_counted());
  EXPECT_FALSE(fast.frames_counted());
  EXPECT_EQ(fast.mode(), CMp3Stream::Mode::kFast);
  EXPECT_EQ(fast.frame_count(), exact.frame_count());
  EXPECT_EQ(fast.duration_seconds(), exact.duration_seconds());
  EXPECT_EQ(fast.average_bit_rate_bps(), exact.average_bit_rate_bps());
}

TEST(StreamObject, CopiesAreDeepAndAFailedLoadLeavesNothing) {
  TempDir dir;
  const auto path = dir.File("a.mp3");
  WriteFile(path, Concat({Frames(Layout(1, 3, 128000, 44100), 20), Junk(100, 4)}));
  CMp3Stream stream;
  ASSERT_EQ(stream.LoadMp3(Wide(path)), 1);
  // Both ways of copying are used before the original is cleared by a failed load; a copy that
  // shared its lists with the original would lose its problem then.
  CMp3Stream copy(stream);
  CMp3Stream assigned;
  assigned = stream;
  // A failed load returns 0 and also drops what the earlier, successful one had found.
  EXPECT_EQ(stream.LoadMp3(Wide(dir.File("missing.mp3"))), 0);
  EXPECT_FALSE(stream.has_audio());
  EXPECT_TRUE(stream.problems().empty());
  EXPECT_EQ(stream.encoder_delay_samples(), -1);
  for (const CMp3Stream* kept : {&copy, &assigned}) {
    EXPECT_EQ(kept->frame_count(), 20u);
    ASSERT_EQ(kept->problems().size(), 1u);
    EXPECT_EQ(kept->problems()[0].kind, Kind::kJunkAfter);
  }
  EXPECT_EQ(stream.LoadMp3(Wide(dir.path())), 0) << "a directory";
}

// The loop needs the kinds to be numbered from 0 without gaps and kSampleRateChange to be the
// last; a kind added behind it has to become the new bound. The names are compared in the order of
// the enum, so moving a kind means moving its name in the list.
TEST(StreamObject, EveryProblemKindHasAName) {
  std::vector<std::string> names;
  for (int kind = 0; kind <= static_cast<int>(Kind::kSampleRateChange); ++kind) {
    names.emplace_back(CMp3Stream::ProblemName(static_cast<Kind>(kind)));
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"no_audio", "junk_before", "junk_inside", "junk_after",
                                      "lost_sync", "truncated_frame", "frame_crc_mismatch",
                                      "lame_tag_crc_mismatch", "frame_count_mismatch",
                                      "version_change", "layer_change", "sample_rate_change"}));
}

}  // namespace
}  // namespace zolmp3::test
