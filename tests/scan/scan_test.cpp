// The frame-header scan over generated MPEG streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>

#include "fixtures.h"
#include "header_codes.h"
#include "header_skip.h"
#include "id3v2/tag_header.h"
#include "scan/header_confirm.h"
#include "scan/header_scan.h"

namespace zolmp3::scan {
namespace {

using test::Bytes;
using test::Concat;
using test::Frames;
using test::FrameSpec;
using test::MakeFrameSpec;

// The outcome of both steps over one file. The records start as zeros, so a field that is still
// zero was not filled by a scan.
struct Scanned {
  bool opened;
  _music_header_t music;
  Mp3_Headerinfo info;
};

// Runs both header steps over `bytes` written to a file named `name`.
Scanned ScanBytes(const std::string& name, const Bytes& bytes) {
  test::TempDir dir;
  const auto path = dir.File(name);
  test::WriteFile(path, bytes);
  Scanned out{};
  // Clears the padding too, because the four-million-byte test compares the whole record with
  // memcmp.
  std::memset(&out.info, 0, sizeof out.info);
  // The type of the record pointer selects the step: _music_header_t for the music-header step,
  // Mp3_Headerinfo for the header-info step.
  out.opened = RunHeaderScan(test::Wide(path), &out.music);
  // Whether the file opens must not depend on the step, so the second result is checked against
  // the first.
  EXPECT_EQ(out.opened, RunHeaderScan(test::Wide(path), &out.info)) << name;
  return out;
}

struct StreamCase {
  const char* name;
  FrameSpec frame_spec;
  std::uint32_t channels;
  int channel_mode_code;
  int layer_code;
};

class StreamFigures : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFigures, BothStepsReportTheFirstHeader) {
  const StreamCase& c = GetParam();
  // The 40 frames share one header, so the two steps must agree wherever in the stream they stop.
  const Bytes bytes = Frames(c.frame_spec, 40);
  const Scanned s = ScanBytes(c.name, bytes);
  SCOPED_TRACE(std::string("file ") + c.name);
  ASSERT_TRUE(s.opened);
  // Whole file size over bytes per second, fraction dropped. At 8000 bit/s a frame of 8000 Hz
  // Layer III has 72 bytes, so 40 of them make 2880 bytes, and 2880 / 1000 gives 2 seconds.
  const auto expected_time = static_cast<std::uint32_t>(bytes.size() / (c.frame_spec.bit_rate / 8));
  EXPECT_EQ(s.music.bit_rate, c.frame_spec.bit_rate) << "bit_rate";
  EXPECT_EQ(s.music.sample_rate, c.frame_spec.sample_rate) << "sample_rate";
  EXPECT_EQ(s.music.channels, c.channels) << "channels";
  EXPECT_EQ(s.music.play_time, expected_time) << "play_time";
  EXPECT_EQ(s.music.valid, 0) << "valid is never written by the scan";
  EXPECT_EQ(s.info.layer, c.layer_code) << "layer";
  EXPECT_EQ(s.info.channelmode, c.channel_mode_code) << "channelmode";
  // The bitrate enum holds the rate in bit/s as its value, which is why a plain cast can be
  // compared with the spec.
  EXPECT_EQ(static_cast<std::uint32_t>(s.info.bitrate), c.frame_spec.bit_rate) << "bitrate";
  EXPECT_EQ(s.info.frequency, c.frame_spec.sample_rate) << "frequency";
  EXPECT_EQ(s.info.time, expected_time) << "time";
  EXPECT_TRUE(s.info.original) << "original";
}

// Between them the cases use the four channel modes, the three layers and MPEG-1, MPEG-2 and
// MPEG-2.5. MPEG-2.5 appears with Layer III alone.
INSTANTIATE_TEST_SUITE_P(
    Streams, StreamFigures,
    ::testing::Values(
        StreamCase{"mpeg1-l3-stereo.mp3", MakeFrameSpec(1, 3, 128000, 44100, 0), 2, 0, 1},
        StreamCase{"mpeg1-l3-joint.mp3", MakeFrameSpec(1, 3, 192000, 48000, 1), 2, 1, 1},
        StreamCase{"mpeg1-l3-dual.mp3", MakeFrameSpec(1, 3, 160000, 32000, 2), 2, 2, 1},
        StreamCase{"mpeg1-l3-mono.mp3", MakeFrameSpec(1, 3, 64000, 44100, 3), 1, 3, 1},
        StreamCase{"mpeg1-l1.mp3", MakeFrameSpec(1, 1, 192000, 44100, 0), 2, 0, 3},
        StreamCase{"mpeg1-l2.mp3", MakeFrameSpec(1, 2, 128000, 48000, 0), 2, 0, 2},
        StreamCase{"mpeg2-l3.mp3", MakeFrameSpec(2, 3, 64000, 22050, 1), 2, 1, 1},
        StreamCase{"mpeg2-l2.mp3", MakeFrameSpec(2, 2, 96000, 24000, 3), 1, 3, 2},
        StreamCase{"mpeg2-l1.mp3", MakeFrameSpec(2, 1, 128000, 16000, 0), 2, 0, 3},
        StreamCase{"mpeg25-l3.mp3", MakeFrameSpec(25, 3, 32000, 11025, 3), 1, 3, 1},
        StreamCase{"mpeg25-l3-8k.mp3", MakeFrameSpec(25, 3, 8000, 8000, 0), 2, 0, 1}));

TEST(HeaderScan, WorkedExampleOfFourMillionBytes) {
  // Mono Layer III at 128 kbit/s and 44.1 kHz padded with zeros to exactly 4,000,000 bytes.
  Bytes bytes = Frames(MakeFrameSpec(1, 3, 128000, 44100, 3), 4000000 / 417);
  // At 417 bytes a frame, 9592 frames make 3,999,864 bytes and this adds 136 zeros. The playing
  // time divides the whole file, so it is exactly 4,000,000 / 16,000 = 250 seconds.
  bytes.resize(4000000, 0);
  const Scanned s = ScanBytes("four-million.mp3", bytes);
  EXPECT_EQ(s.music.bit_rate, 128000u);
  EXPECT_EQ(s.music.sample_rate, 44100u);
  EXPECT_EQ(s.music.channels, 1u);
  EXPECT_EQ(s.music.play_time, 250u);

  Mp3_Headerinfo expected;
  // Zeroes padding and the fields not set below, as ScanBytes does. Without it the memcmp would
  // compare indeterminate bytes.
  std::memset(&expected, 0, sizeof expected);
  expected.layer = MPEGLAYER_III;
  expected.channelmode = MP3CHANNELMODE_SINGLE_CHANNEL;
  expected.bitrate = MP3BITRATE_128K;
  expected.frequency = 44100;
  expected.time = 250;
  expected.original = true;
  // Comparing the raw record also catches a write to a field this test does not name.
  EXPECT_EQ(std::memcmp(&s.info, &expected, sizeof expected), 0)
      << "four-million.mp3: Mp3_Headerinfo differs from the expected record";
}

TEST(HeaderScan, PlayingTimeDropsTheFraction) {
  // An unpadded frame has 626 bytes. Dividing by 627 keeps the frames below a million bytes, so
  // the resize adds zeros and cuts no frame. 1,000,000 / 24,000 is 41.67, which must come out as
  // 41.
  Bytes bytes = Frames(MakeFrameSpec(1, 3, 192000, 44100, 0), 1000000 / 627);
  bytes.resize(1000000, 0);
  EXPECT_EQ(ScanBytes("one-million.mp3", bytes).music.play_time, 41u) << "one-million.mp3";
}

TEST(HeaderScan, WritesOnlyItsFieldsOfTheHeaderInfo) {
  test::TempDir dir;
  const auto path = dir.File("fields.mp3");
  test::WriteFile(path, Frames(MakeFrameSpec(1, 3, 128000, 44100, 0), 20));
  // Fill the record with a pattern byte by byte (the enum fields get no values of their own).
  alignas(Mp3_Headerinfo) unsigned char raw[sizeof(Mp3_Headerinfo)];
  // A nonzero pattern shows a stray write of zero as well as one of a real value.
  std::memset(raw, 0x5A, sizeof raw);
  auto* info = reinterpret_cast<Mp3_Headerinfo*>(raw);
  ASSERT_TRUE(RunHeaderScan(test::Wide(path), info));
  // The byte ranges the step may write, as offset and size: four bytes for the enums and integers,
  // one for the bool. A new output field of the step needs an entry here.
  struct Field {
    std::size_t offset, size;
  } const written[] = {
      {offsetof(Mp3_Headerinfo, layer), 4},       {offsetof(Mp3_Headerinfo, bitrate), 4},
      {offsetof(Mp3_Headerinfo, channelmode), 4}, {offsetof(Mp3_Headerinfo, frequency), 4},
      {offsetof(Mp3_Headerinfo, time), 4},        {offsetof(Mp3_Headerinfo, original), 1},
  };
  // Goes over the record byte by byte, so the padding between the fields is checked as well.
  for (std::size_t i = 0; i < sizeof raw; ++i) {
    bool is_written = false;
    for (const Field& f : written) is_written |= i >= f.offset && i < f.offset + f.size;
    if (!is_written) {
      EXPECT_EQ(raw[i], 0x5A) << "fields.mp3: byte " << i << " changed";
    }
  }
  // Shows that the step did write. A record left alone would pass the loop above.
  EXPECT_EQ(info->frequency, 44100u) << "fields.mp3: frequency";
}

// Streams where the music-header step goes on behind the first header and ends on the last.
TEST(HeaderScan, CrcProtectedStreamRunsToTheLastReportedHeader) {
  // CRC protection makes the music-header step go on behind the first header, so the record ends
  // up with the figures of the last header it takes.
  FrameSpec first = MakeFrameSpec(1, 3, 128000, 44100, 3);
  first.crc = true;
  // The second half differs in bit rate alone. A different sampling frequency would refute the
  // last frame in front of the change, as ConfirmHeaderRules shows.
  FrameSpec last = first;
  last.bit_rate = 160000;
  last.sample_rate = 44100;
  // The tag puts 128 bytes behind the last frame. libmad needs at least 8 there to report it.
  const Bytes bytes = Concat({Frames(first, 30), Frames(last, 30), test::Id3v1Tag("t")});
  const Scanned s = ScanBytes("crc.mp3", bytes);
  EXPECT_EQ(s.music.bit_rate, 160000u) << "crc.mp3: bit_rate of the last header";
  // 20,000 is the last header's 160,000 bit/s in bytes per second, and it divides the whole file,
  // tag included.
  EXPECT_EQ(s.music.play_time, bytes.size() / 20000) << "crc.mp3: play_time";
  EXPECT_EQ(static_cast<std::uint32_t>(s.info.bitrate), 128000u)
      << "crc.mp3: the header-info step stops at the first header";
}

TEST(HeaderScan, PrivateBitStopsACrcProtectedStream) {
  FrameSpec first = MakeFrameSpec(1, 3, 128000, 44100, 3);
  first.crc = true;
  // The one difference from the stream of the test before. With this bit set the step stops at the
  // first header in spite of the CRC, so the 160 kbit/s half must leave no trace.
  first.private_bit = true;
  FrameSpec last = first;
  last.bit_rate = 160000;
  const Scanned s = ScanBytes("crc-private.mp3", Concat({Frames(first, 30), Frames(last, 30)}));
  EXPECT_EQ(s.music.bit_rate, 128000u) << "crc-private.mp3: bit_rate";
}

TEST(HeaderScan, UnprotectedStreamStopsAtTheFirstHeader) {
  const FrameSpec first = MakeFrameSpec(1, 3, 128000, 44100, 3);
  FrameSpec last = first;
  last.bit_rate = 160000;
  // Neither CRC nor free format gives a reason to go on, so the rate of the second half is not
  // seen.
  const Scanned s = ScanBytes("plain.mp3", Concat({Frames(first, 30), Frames(last, 30)}));
  EXPECT_EQ(s.music.bit_rate, 128000u) << "plain.mp3: bit_rate";
}

TEST(HeaderScan, FreeFormatRunsThroughWithTheWorkedOutRate) {
  // 480 bytes every 1152 samples at 48 kHz: exactly 160 kbit/s.
  FrameSpec first = MakeFrameSpec(1, 3, 0, 48000, 3);
  // The header says nothing about the length, so the scan has to take it from the distance to the
  // next header: 480 * 8 * 48000 / 1152 = 160,000 bit/s.
  first.free_format_bytes = 480;
  FrameSpec last = first;
  last.mode = 0;  // stereo: only a run to the end sees it
  const Bytes bytes = Concat({Frames(first, 30), Frames(last, 30), test::Id3v1Tag("t")});
  const Scanned s = ScanBytes("free.mp3", bytes);
  EXPECT_EQ(s.music.bit_rate, 160000u) << "free.mp3: bit_rate";
  EXPECT_EQ(s.music.play_time, bytes.size() / 20000) << "free.mp3: play_time";
  EXPECT_EQ(s.music.channels, 2u) << "free.mp3: channels of the last header";
  // The header-info step stops at the first header in free format too, so it still reports mono
  // where the music-header step has gone on to stereo.
  EXPECT_EQ(s.info.channelmode, MP3CHANNELMODE_SINGLE_CHANNEL) << "free.mp3: first header";
}

TEST(HeaderScan, FiguresComeFromTheFirstFrameBehindJunk) {
  const FrameSpec frame_spec = MakeFrameSpec(1, 3, 128000, 44100, 1);
  struct Case {
    const char* name;
    // Number of zero bytes in front of the first frame. The larger count makes the scan carry its
    // search on over more than one read.
    std::size_t junk;
  } cases[] = {{"junk-1k.mp3", 1000}, {"junk-over-one-chunk.mp3", 100000}};
  for (const Case& c : cases) {
    const Bytes bytes = Concat({Bytes(c.junk, 0), Frames(frame_spec, 20)});
    const Scanned s = ScanBytes(c.name, bytes);
    SCOPED_TRACE(c.name);
    EXPECT_EQ(s.music.bit_rate, 128000u) << "bit_rate";
    EXPECT_EQ(s.music.channels, 2u) << "channels";
    // With 100,000 bytes of junk and about 8,340 of audio the result is 108,340 / 16,000 = 6
    // seconds. The audio alone would give 0.
    EXPECT_EQ(s.music.play_time, bytes.size() / 16000) << "play_time divides the whole file";
  }
}

TEST(HeaderScan, SkipsLeadingId3v2TagsWhateverTheyHold) {
  // Embedded pictures hold random bytes and, now and then, runs that look like frames; the
  // figures must still come from the audio behind the tags.
  const FrameSpec frame_spec = MakeFrameSpec(1, 3, 192000, 48000, 3);
  // Four of these in a row confirm one another, so confirmation would not turn them down. They
  // stay out of the result only because the tag is skipped whole. Layer, rates and channels differ
  // from the real audio, so taking one shows up in the checks.
  const FrameSpec lookalike = MakeFrameSpec(1, 2, 32000, 32000, 0);
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const Bytes picture = Concat({test::RandomBytes(20000, seed), Frames(lookalike, 4),
                                  test::RandomBytes(20000, seed + 100)});
    // The second tag makes the skipping repeat: what stands behind a tag may be another tag.
    const Bytes bytes = Concat({test::Id3v2TagWithBody(picture),
                                test::Id3v2Tag({{"TIT2", "second tag"}}), Frames(frame_spec, 20)});
    const std::string name = "picture-tag-" + std::to_string(seed) + ".mp3";
    const Scanned s = ScanBytes(name, bytes);
    SCOPED_TRACE(name);
    EXPECT_EQ(s.music.bit_rate, 192000u) << "bit_rate";
    EXPECT_EQ(s.music.sample_rate, 48000u) << "sample_rate";
    EXPECT_EQ(s.music.channels, 1u) << "channels";
    // The tags count towards the size: some 52,000 bytes over 24,000 give 2 seconds, where the
    // 11,520 bytes of audio would give 0.
    EXPECT_EQ(s.music.play_time, bytes.size() / 24000) << "play_time";
    EXPECT_EQ(s.info.layer, MPEGLAYER_III) << "layer";
    EXPECT_EQ(s.info.channelmode, MP3CHANNELMODE_SINGLE_CHANNEL) << "channelmode";
  }
}

TEST(HeaderScan, TagClaimingToRunPastTheEndIsNotSkipped) {
  // The body is empty, so the real frames start right behind the tag header and lie inside the
  // size it claims.
  Bytes tag = test::Id3v2TagWithBody({});
  // Byte 6 is the highest of four size bytes that carry 7 bits each, so 0x7F stands for 127 * 2^21
  // = 266,338,304 bytes. Skipping that far would lose the audio, so the scan must search from the
  // tag on.
  tag[6] = 0x7F;  // declares about 256 MB
  const Bytes bytes = Concat({tag, Frames(MakeFrameSpec(1, 3, 128000, 44100, 3), 20)});
  EXPECT_EQ(ScanBytes("oversized-tag.mp3", bytes).music.bit_rate, 128000u)
      << "oversized-tag.mp3: bit_rate";
}

TEST(HeaderScan, StartsRightBehindEachLeadingTag) {
  // The first frame differs from the rest: a scan that starts a few bytes late reports the
  // second one. ID3v2.4 alone has a footer; flag 0x10 on an older tag (damage) adds none.
  const FrameSpec first = MakeFrameSpec(1, 3, 64000, 44100, 0);
  const FrameSpec rest = MakeFrameSpec(1, 3, 128000, 44100, 3);
  // One 64 kbit/s stereo frame in front of 128 kbit/s mono ones. They share the sampling
  // frequency, so the second frame confirms the first.
  const Bytes audio = Concat({test::Frame(first), Frames(rest, 20)});
  const Bytes body = test::RandomBytes(200, 7);
  // The footer is named in each case, not worked out from the header.
  auto tag = [&body](std::uint8_t major, std::uint8_t flags, bool footer) {
    // The declared size covers the body alone. Neither the ten header bytes nor the ten of a
    // footer are counted in it.
    const id3v2::TagHeader header{major, 0, flags, static_cast<std::uint32_t>(body.size())};
    const auto head = id3v2::TagHeaderBytes(header);
    Bytes out = Concat({Bytes(head.begin(), head.end()), body});
    // A footer repeats the header with its identifier reversed, so the encoded size bytes are
    // copied from the header.
    if (footer)
      out.insert(out.end(), {'3', 'D', 'I', major, 0, flags, head[6], head[7], head[8], head[9]});
    return out;
  };
  // Taking flag 0x10 for a footer on version 2 or 3 would start the scan ten bytes late, behind
  // the first frame's header. In the last case the same slip would miss the start of the second
  // tag.
  const struct {
    const char* name;
    Bytes tags;
  } cases[] = {
      {"v22-flag10.mp3", tag(2, 0x10, false)},
      {"v23-flag10.mp3", tag(3, 0x10, false)},
      {"v24-footer.mp3", tag(4, 0x10, true)},
      {"v23-flag10-then-v24-footer.mp3", Concat({tag(3, 0x10, false), tag(4, 0x10, true)})},
  };
  for (const auto& c : cases) {
    const Scanned s = ScanBytes(c.name, Concat({c.tags, audio}));
    EXPECT_EQ(s.music.bit_rate, 64000u) << c.name << ": bit_rate of the first frame";
    EXPECT_EQ(s.music.channels, 2u) << c.name << ": channels of the first frame";
    EXPECT_EQ(s.info.channelmode, MP3CHANNELMODE_STEREO) << c.name;
  }
}

TEST(HeaderScan, LastFrameNeedsEightBytesBehindIt) {
  const Bytes frame = test::Frame(MakeFrameSpec(1, 3, 128000, 44100, 3));
  // The 128 bytes of the tag satisfy libmad's need for bytes behind the frame, and the tag also
  // ends the audio.
  const Scanned with_tag = ScanBytes("frame-v1.mp3", Concat({frame, test::Id3v1Tag("t")}));
  EXPECT_EQ(with_tag.music.bit_rate, 128000u) << "frame-v1.mp3: bit_rate";
  // Seven zeros are one byte short of what libmad needs. Eight zeros are enough in the next test,
  // so the count alone makes the difference.
  const Scanned short_tail = ScanBytes("frame-7.mp3", Concat({frame, Bytes(7, 0)}));
  EXPECT_EQ(short_tail.music.bit_rate, 0u) << "frame-7.mp3: bit_rate";
  EXPECT_FALSE(short_tail.info.original) << "frame-7.mp3: original";
}

// libmad reports a lone frame with 8 bytes behind it: it counts where it ends the audio (the end
// of the file, zeros up to it, a tag), not in front of other data.
TEST(HeaderScan, LoneFrameCountsWhereItEndsTheAudio) {
  const Bytes frame = test::Frame(MakeFrameSpec(1, 3, 128000, 44100, 3));
  // The 100,000 zeros make the scan look far past the frame: zeros up to the end confirm it, zeros
  // with data behind them do not. An ID3v1 tag counts only as the last 128 bytes of the file,
  // while an APE or ID3v2 tag counts wherever it follows.
  const struct {
    const char* name;
    Bytes behind;
    std::uint32_t bit_rate;
  } cases[] = {
      {"lone-zeros.mp3", Bytes(8, 0), 128000},
      {"lone-many-zeros.mp3", Bytes(100000, 0), 128000},
      {"lone-ape.mp3", Concat({Bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'}, Bytes(200, 7)}),
       128000},
      {"lone-id3v2.mp3", test::Id3v2Tag({{"TIT2", "behind"}}), 128000},
      {"lone-random.mp3", test::RandomBytes(200, 3), 0},
      {"lone-zeros-then-data.mp3", Concat({Bytes(100000, 0), Bytes(300, 0x11)}), 0},
      {"lone-id3v1-not-at-end.mp3", Concat({test::Id3v1Tag("t"), Bytes(300, 0x11)}), 0},
  };
  for (const auto& c : cases) {
    const Scanned s = ScanBytes(c.name, Concat({frame, c.behind}));
    EXPECT_EQ(s.music.bit_rate, c.bit_rate) << c.name << ": bit_rate";
    // The original flag tells whether the header-info step took a header at all.
    EXPECT_EQ(s.info.original, c.bit_rate != 0) << c.name << ": original";
  }
}

// Data that is not MPEG audio holds headers libmad reports: none counts unless the next frame
// confirms it, and the figures come from the audio behind such data.
TEST(HeaderScan, UnconfirmedHeadersAreSkipped) {
  test::TempDir dir;
  const auto flac = dir.File("noise.flac");
  // Five seconds of white noise hardly compress, so the FLAC data is close to random and sync
  // patterns turn up in it by chance. The -R option makes sox produce the same noise on each run.
  ASSERT_TRUE(test::RunCommand("sox -R -n -r 32000 -c 1 " + test::ShellQuoted(flac.string()) +
                               " synth 5 whitenoise 2>/dev/null")
                  .succeeded)
      << "noise.flac: sox failed";
  const FrameSpec audio = MakeFrameSpec(1, 3, 128000, 44100, 1);
  // Shares the sampling frequency of the frames behind it, so they confirm it, and its own rate
  // tells it apart from them.
  const FrameSpec first_differs = MakeFrameSpec(1, 3, 64000, 44100, 1);
  const Bytes false_sync = {0xFF, 0xFB, 0xB0, 0x44};  // 192 kbit/s, 626 bytes
  // With 100 bytes of filler the first real frame starts at offset 104 and ends near 312, inside
  // the 626 bytes the false header claims. After refuting a header the scan must therefore go on
  // close behind it, not behind the frame it announces, or it would report 128,000 instead of
  // 64,000.
  const struct {
    const char* name;
    Bytes bytes;
    std::uint32_t bit_rate;  // 0: no header counts
  } cases[] = {
      {"flac-named.mp3", test::ReadFile(flac), 0},
      {"random-mebibyte-first.mp3", Concat({test::RandomBytes(1 << 20, 21), Frames(audio, 115)}),
       128000},
      {"false-sync-first.mp3", Concat({false_sync, Bytes(200, 0x11), Frames(audio, 385)}), 128000},
      // The false frame would reach past the first real one, which differs from the rest.
      {"false-sync-over-the-first-frame.mp3",
       Concat({false_sync, Bytes(100, 0x11), test::Frame(first_differs), Frames(audio, 50)}),
       64000},
      {"random-only.mp3", test::RandomBytes(1 << 20, 22), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Scanned s = ScanBytes(c.name, c.bytes);
    EXPECT_EQ(s.music.bit_rate, c.bit_rate) << c.name << ": bit_rate";
    EXPECT_EQ(s.music.sample_rate, c.bit_rate == 0 ? 0u : 44100u) << c.name << ": sample_rate";
    // The test for zero also keeps the division from a zero divisor. For the mebibyte case
    // 1,048,576 bytes of noise and about 48,000 of audio give 68 seconds.
    EXPECT_EQ(s.music.play_time, c.bit_rate == 0 ? 0u : c.bytes.size() / (c.bit_rate / 8))
        << c.name << ": play_time";
    EXPECT_EQ(static_cast<std::uint32_t>(s.info.bitrate), c.bit_rate) << c.name << ": bitrate";
    // Layer codes run from 1 to 3, so 0 means the field was left alone.
    EXPECT_EQ(s.info.layer, c.bit_rate == 0 ? 0 : MPEGLAYER_III) << c.name << ": layer";
    EXPECT_EQ(s.info.original, c.bit_rate != 0) << c.name << ": original";
  }
}

TEST(HeaderScan, RecordUntouchedWithoutAHeaderOrFile) {
  test::TempDir dir;
  test::WriteFile(dir.File("empty.mp3"), {});
  // The letter a is never 0xFF, the byte a frame header starts with, so the file is read to its
  // end without a candidate.
  test::WriteFile(dir.File("text.mp3"), Bytes(200000, 'a'));
  ASSERT_EQ(::mkdir(dir.File("folder.mp3").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(dir.File("fifo.mp3").c_str(), 0644), 0);
  // The scan returns true once a file is opened, even if it finds no header, as the empty and the
  // text file show. The last two paths cannot be passed on as they are: a lone surrogate has no
  // UTF-8 form, and an embedded null would end the name early in a C call.
  struct Case {
    std::wstring path;
    bool opened;
  } cases[] = {
      {test::Wide(dir.File("empty.mp3")), true},
      {test::Wide(dir.File("text.mp3")), true},
      {test::Wide(dir.File("missing.mp3")), false},
      {test::Wide(dir.File("folder.mp3")), false},
      {test::Wide(dir.File("fifo.mp3")), false},  // must not block waiting for a writer
      {test::Wide(dir.File("bad")) + L'\xD800', false},
      {test::Wide(dir.File("nul")) + L'\0' + L"x", false},
  };
  for (const Case& c : cases) {
    // Narrowing the characters one by one is enough for a label in the failure output; the scan
    // gets the wide path.
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    _music_header_t music;
    // The pattern is not zero, so clearing the record would count as a change too.
    std::memset(&music, 0x77, sizeof music);
    const _music_header_t before = music;
    EXPECT_EQ(RunHeaderScan(c.path, &music), c.opened) << "result";
    EXPECT_EQ(std::memcmp(&music, &before, sizeof music), 0) << "record changed";
  }
}

TEST(HeaderScan, HostileStreamsEnd) {
  // Sync-like bytes and random data: every run must end and report at most plausible figures.
  const Bytes ff(300000, 0xFF);
  FrameSpec free_spec = MakeFrameSpec(1, 3, 0, 44100, 3);
  // 2000 bytes per frame work out to 2000 * 8 * 44100 / 1152 = 612,500 bit/s, well above the
  // highest fixed Layer III rate of 320,000.
  free_spec.free_format_bytes = 2000;
  const Bytes inputs[] = {ff, test::RandomBytes(300000, 7), test::RandomBytes(300000, 8),
                          Concat({Frames(free_spec, 200)})};
  int index = 0;
  for (const Bytes& bytes : inputs) {
    const std::string name = "hostile-" + std::to_string(index++) + ".mp3";
    const Scanned s = ScanBytes(name, bytes);
    EXPECT_TRUE(s.opened) << name;
    // Zero means that no header counted, which is fine for these inputs. A rate that is reported
    // must reach 8000, the lowest in the MPEG tables.
    if (s.music.bit_rate != 0) {
      EXPECT_GE(s.music.bit_rate, 8000u) << name << ": bit_rate";
    }
  }
}

TEST(HeaderScan, FileOverFourGibibytesKeepsItsFullSize) {
  test::TempDir dir;
  const auto path = dir.File("huge.mp3");
  // A plain stream, so the music-header step stops at the first header, which the second frame
  // confirms. The result does not hang on reading the gigabytes behind it.
  test::WriteFile(path, Frames(MakeFrameSpec(1, 3, 128000, 44100, 3), 50));
  // A size cut to 32 bits would be 1,000,000 and give 62 seconds. The full 4,295,967,296 bytes
  // give 268,497.
  constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + 1000000;
  // Growing the file this way leaves a hole that reads as zeros and takes no disk space where
  // sparse files are supported.
  if (::truncate(path.c_str(), static_cast<off_t>(kSize)) != 0) GTEST_SKIP() << "no sparse files";
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // st_blocks counts units of 512 bytes. More than 64 MiB in use means that the hole was really
  // allocated.
  if (static_cast<std::uint64_t>(info.st_blocks) * 512 > 64 * 1024 * 1024) {
    GTEST_SKIP() << "the file system does not keep huge.mp3 sparse";
  }
  _music_header_t music{};
  ASSERT_TRUE(RunHeaderScan(test::Wide(path), &music));
  EXPECT_EQ(music.play_time, kSize / 16000) << "huge.mp3: play_time";
}

// The music-header step as it was before it let libmad skip the audio and the repeated frames:
// every header is taken, and every frame it goes on behind is decoded and synthesised (a skipped
// header has no frame to decode).
enum mad_flow DecodingMusicHeaderStep(void* context, struct mad_header const* header) {
  const enum mad_flow flow = ScanMusicHeaderEveryFrame(context, header);
  // MAD_FLOW_IGNORE tells libmad to leave a frame undecoded, and MAD_FLOW_CONTINUE to decode it.
  // The exchange is made only where the step took the header; a stop or another answer passes
  // through, so both variants end at the same place.
  return flow == MAD_FLOW_IGNORE && !SkippedLastHeader(context) ? MAD_FLOW_CONTINUE : flow;
}

// Skipping the decoding of the frames the scan goes on behind, and the frames that repeat a
// header, changes no record: over encoder output (CRC-protected, free format, mono and stereo,
// joint stereo, MPEG-2) and damaged copies of it.
TEST(HeaderScan, RecordsAreTheSameWithoutDecodingTheAudio) {
  test::TempDir dir;
  const auto wav = dir.File("tone.wav");
  // The two channels carry different tones, 440 and 660 Hz, so the stereo and joint stereo
  // encodings get channels that differ.
  ASSERT_TRUE(test::RunCommand("sox -n -r 44100 -c 2 " + test::ShellQuoted(wav.string()) +
                               " synth 3 sine 440 sine 660 2>/dev/null")
                  .succeeded);
  // The -p option adds the CRC that makes the step go on behind the first header, and free format
  // does so as well. A plain stream would stop at once and leave nothing to compare.
  struct Encoded {
    const char* name;
    const char* lame_options;
  } encoded[] = {
      {"crc-stereo.mp3", "-p -b 128"},
      {"crc-joint.mp3", "-p -m j -b 160"},
      {"crc-abr.mp3", "-p --abr 96"},
      {"crc-mono.mp3", "-p -m m -b 64"},
      {"crc-vbr.mp3", "-p -V 2"},
      {"crc-mpeg2.mp3", "-p --resample 22.05 -b 64"},
      {"free-320.mp3", "--freeformat -b 320"},
      {"free-mono.mp3", "--freeformat -m m -b 96"},
  };
  std::vector<std::pair<std::string, Bytes>> files;
  for (const Encoded& e : encoded) {
    const auto path = dir.File(e.name);
    const bool made =
        test::RunCommand(std::string("lame --quiet ") + e.lame_options + " " +
                         test::ShellQuoted(wav.string()) + " " + test::ShellQuoted(path.string()))
            .succeeded;
    ASSERT_TRUE(made) << e.name << ": lame failed";
    const Bytes bytes = test::ReadFile(path);
    files.emplace_back(e.name, bytes);
    // Damage: flipped bytes all through the audio, a cut in the middle of a frame, junk inside.
    Bytes flipped = bytes;
    // XOR with a nonzero value changes each chosen byte. The step of 1499 bytes is no multiple of
    // a 417-byte frame, so the damage moves about between headers, side information and audio
    // data.
    for (std::size_t i = 997; i < flipped.size(); i += 1499) flipped[i] ^= 0x5A;
    files.emplace_back(std::string("flipped-") + e.name, flipped);
    files.emplace_back(std::string("cut-") + e.name,
                       Bytes(bytes.begin(), bytes.begin() + bytes.size() / 2 + 77));
    const Bytes junk = test::RandomBytes(3000, 11);
    // The junk goes in a third of the way through, and the original bytes all stay, so the scan
    // has to find the stream again behind it.
    Bytes inside(bytes.begin(), bytes.begin() + bytes.size() / 3);
    inside.insert(inside.end(), junk.begin(), junk.end());
    inside.insert(inside.end(), bytes.begin() + bytes.size() / 3, bytes.end());
    files.emplace_back(std::string("junk-inside-") + e.name, inside);
  }
  // LAME writes Layer III only, so the Layer II stream comes from the fixtures.
  FrameSpec crc = MakeFrameSpec(1, 2, 192000, 48000, 0);
  crc.crc = true;
  files.emplace_back("crc-layer2.mp3", Frames(crc, 50));
  for (const auto& [name, bytes] : files) {
    const auto path = dir.File(name);
    test::WriteFile(path, bytes);
    _music_header_t skipped;
    _music_header_t decoded;
    // Both records start from the same pattern, so bytes neither run writes compare equal and a
    // write made by only one of them shows in the memcmp.
    std::memset(&skipped, 0x55, sizeof skipped);
    std::memset(&decoded, 0x55, sizeof decoded);
    // This form of RunHeaderScan takes the step as a function and its record, which lets the
    // decoding variant run over the same file.
    ASSERT_TRUE(RunHeaderScan(test::Wide(path), &ScanMusicHeader, &skipped)) << name;
    ASSERT_TRUE(RunHeaderScan(test::Wide(path), &DecodingMusicHeaderStep, &decoded)) << name;
    EXPECT_EQ(skipped.bit_rate, decoded.bit_rate) << name << ": bit_rate";
    EXPECT_EQ(skipped.sample_rate, decoded.sample_rate) << name << ": sample_rate";
    EXPECT_EQ(skipped.channels, decoded.channels) << name << ": channels";
    EXPECT_EQ(skipped.play_time, decoded.play_time) << name << ": play_time";
    EXPECT_EQ(std::memcmp(&skipped, &decoded, sizeof skipped), 0) << name << ": record bytes";
  }
}

// The confirmation of one header over bytes at hand: what follows the frame decides, and bytes
// that stop before it does leave it open.
TEST(ScanHelpers, ConfirmHeaderRules) {
  const FrameSpec cbr = MakeFrameSpec(1, 3, 128000, 44100, 3);
  FrameSpec other_rate = cbr;
  other_rate.sample_rate = 48000;
  // Bit rate 0 marks free format; the frame length is given on the next line.
  FrameSpec free_spec = MakeFrameSpec(1, 3, 0, 48000, 3);
  free_spec.free_format_bytes = 480;  // 160 kbit/s
  const Bytes frame = test::Frame(cbr);
  const Bytes free_frames = Frames(free_spec, 3);
  using C = Confirmation;
  // Being refuted and being open are kept apart. A frame one byte short is refuted where the file
  // ends there, but needs more bytes where it goes on. Zeros likewise confirm only once they are
  // known to reach the end. A free-format header needs another free-format one behind it, so a
  // fixed-rate header of the same frequency refutes it.
  const struct {
    const char* name;
    Bytes bytes;
    bool ends_file;
    // The rate worked out from earlier free-format frames, 0 if there is none. The last frame of a
    // stream has no next header to measure to, so its length can come only from this.
    std::uint32_t free_bit_rate;
    C answer;
  } cases[] = {
      {"same stream behind", Frames(cbr, 2), false, 0, C::kConfirmed},
      {"other sampling frequency behind", Concat({frame, test::Frame(other_rate)}), false, 0,
       C::kRefuted},
      {"frame ends the file", frame, true, 0, C::kConfirmed},
      {"frame cut by the end", Bytes(frame.begin(), frame.end() - 1), true, 0, C::kRefuted},
      {"frame beyond the bytes", Bytes(frame.begin(), frame.end() - 1), false, 0,
       C::kNeedsMoreBytes},
      {"zeros to the end", Concat({frame, Bytes(50, 0)}), true, 0, C::kConfirmed},
      {"zeros, more to come", Concat({frame, Bytes(50, 0)}), false, 0, C::kNeedsMoreBytes},
      {"zeros, then ID3v1 at the end", Concat({frame, Bytes(50, 0), test::Id3v1Tag("t")}), true, 0,
       C::kConfirmed},
      {"ID3v1 not at the end", Concat({frame, test::Id3v1Tag("t"), Bytes(10, 1)}), true, 0,
       C::kRefuted},
      {"ID3v2 behind", Concat({frame, test::Id3v2Tag({{"TIT2", "t"}}), Bytes(300, 1)}), false, 0,
       C::kConfirmed},
      {"junk behind", Concat({frame, Bytes(300, 0x11)}), false, 0, C::kRefuted},
      {"junk, then more to come", Concat({frame, Bytes(100, 0x11)}), false, 0, C::kNeedsMoreBytes},
      {"free format, same stream behind", free_frames, false, 0, C::kConfirmed},
      {"free format, a fixed-rate header of its frequency behind",
       Concat({test::Frame(free_spec), Frames(other_rate, 3)}), true, 0, C::kRefuted},
      {"free format, last frame before ID3v1",
       Concat({test::Frame(free_spec), test::Id3v1Tag("t")}), true, 160000, C::kConfirmed},
      {"free format, no rate and nothing behind",
       Concat({test::Frame(free_spec), test::Id3v1Tag("t")}), true, 0, C::kRefuted},
      {"not a header", Bytes(300, 0x11), true, 0, C::kRefuted},
  };
  for (const auto& c : cases) {
    const HeaderConfirmation got =
        ConfirmHeader(id3v2::View(c.bytes), 0, c.ends_file, c.free_bit_rate);
    // The casts let a failure print the answers as numbers.
    EXPECT_EQ(static_cast<int>(got.answer), static_cast<int>(c.answer)) << c.name;
  }
  // libmad's free-format rate from the distance to the next header of its layer and frequency.
  const auto free_end = FindFreeFormatEnd(id3v2::View(free_frames), 0);
  // Guards the two dereferences that follow.
  ASSERT_TRUE(free_end.has_value());
  EXPECT_EQ(free_end->next, 480u);
  // 480 * 8 * 48000 / 1152 = 160,000.
  EXPECT_EQ(free_end->bit_rate, 160000u);
  // The count per frame depends on layer and version: 384 in Layer I, 1152 in Layer II even for
  // MPEG-2, and 576 in Layer III for the versions below MPEG-1, half of its MPEG-1 count.
  EXPECT_EQ(SamplesPerFrame(FrameHeader{1, 1, 32000, 32000, false}), 384u);
  EXPECT_EQ(SamplesPerFrame(FrameHeader{2, 2, 32000, 16000, false}), 1152u);
  EXPECT_EQ(SamplesPerFrame(FrameHeader{25, 3, 8000, 8000, false}), 576u);
}

// Zeros behind a frame are skipped in the source however far they run.
TEST(ScanHelpers, ConfirmHeaderInSkipsAnyRunOfZeros) {
  const Bytes frame = test::Frame(MakeFrameSpec(1, 3, 128000, 44100, 3));
  // The 300,000 zeros decide nothing by themselves. The end of the file or a tag behind them
  // confirms the frame, and other data refutes it.
  const struct {
    const char* name;
    Bytes bytes;
    bool confirmed;
  } cases[] = {
      {"zeros to the end", Concat({frame, Bytes(300000, 0)}), true},
      {"zeros, then ID3v1", Concat({frame, Bytes(300000, 0), test::Id3v1Tag("t")}), true},
      {"zeros, then APE",
       Concat(
           {frame, Bytes(300000, 0), Bytes{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'}, Bytes(100, 3)}),
       true},
      {"zeros, then junk", Concat({frame, Bytes(300000, 0), Bytes(500, 0x11)}), false},
      {"same stream behind", Concat({frame, frame}), true},
  };
  for (const auto& c : cases) {
    // The working buffer belongs to the caller, so its size can be checked once the call is done.
    std::vector<std::uint8_t> window;
    // Stands in for a file. A request that runs past the end fails as a whole and copies nothing,
    // so the caller has to keep its reads within the size it was given.
    auto read = [&c](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
      if (offset + count > c.bytes.size()) return false;
      std::memcpy(out, c.bytes.data() + offset, count);
      return true;
    };
    EXPECT_EQ(ConfirmHeaderIn(read, 0, c.bytes.size(), 0, &window), c.confirmed) << c.name;
    // The zeros must be passed over piece by piece: collecting the whole run would let memory grow
    // with the file.
    EXPECT_LE(window.size(), kConfirmWindowBytes) << c.name << ": window";
  }
}

TEST(ScanHelpers, PlayingTimeSaturates) {
  // 8000 bit/s are 1000 bytes a second, and the largest 64-bit size over that is far beyond 32
  // bits. The result stays at the maximum instead of wrapping round.
  EXPECT_EQ(PlayTimeSeconds(std::numeric_limits<std::uint64_t>::max(), 8000),
            std::numeric_limits<std::uint32_t>::max());
  // 7 / 8 is 0 bytes per second in whole numbers, so the answer is 0 and no division by zero takes
  // place.
  EXPECT_EQ(PlayTimeSeconds(1000, 7), 0u);
  EXPECT_EQ(PlayTimeSeconds(4000000, 128000), 250u);
}

TEST(ScanHelpers, CodeTables) {
  // The three arrays run in parallel. The last entry, 7, is no libmad mode and checks the answers
  // for an unknown one: 0 channels and code -1.
  const int modes[] = {MAD_MODE_SINGLE_CHANNEL, MAD_MODE_DUAL_CHANNEL, MAD_MODE_JOINT_STEREO,
                       MAD_MODE_STEREO, 7};
  const std::uint32_t channels[] = {1, 2, 2, 2, 0};
  // The codes run against libmad's numbering: 3 minus the mode, so single channel, 0 in libmad,
  // becomes 3 and stereo becomes 0.
  const int channel_modes[] = {3, 2, 1, 0, -1};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ChannelsForMode(modes[i]), channels[i]) << "mode " << modes[i];
    EXPECT_EQ(ChannelModeCodeForMode(modes[i]), channel_modes[i]) << "mode " << modes[i];
  }
  const int layers[] = {MAD_LAYER_I, MAD_LAYER_II, MAD_LAYER_III, 0};
  // For the real layers the code is 4 minus the layer. Layer 0 does not exist and gives -1.
  const int layer_codes[] = {3, 2, 1, -1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(LayerCodeForLayer(layers[i]), layer_codes[i]) << "layer " << layers[i];
  }
}

}  // namespace
}  // namespace zolmp3::scan
