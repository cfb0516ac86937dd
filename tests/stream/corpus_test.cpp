// CMp3Stream over the stream corpus: the figures its construction fixes, libmad's full decode,
// the encoders' input lengths, and the damage each file was made with, at its offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Mp3Stream.h"
#include "fixtures.h"
#include "stream_checks.h"
#include "stream_corpus.h"

namespace zolmp3::test {
namespace {

Kind KindOf(ProblemKind kind) {
  switch (kind) {
    case ProblemKind::kJunkBefore:
      return Kind::kJunkBefore;
    case ProblemKind::kJunkInside:
      return Kind::kJunkInside;
    case ProblemKind::kJunkAfter:
      return Kind::kJunkAfter;
    case ProblemKind::kLostSync:
      return Kind::kLostSync;
    case ProblemKind::kTruncatedLastFrame:
      return Kind::kTruncatedFrame;
    case ProblemKind::kCrcMismatch:
      return Kind::kFrameCrcMismatch;
    case ProblemKind::kLameTagCrcMismatch:
      return Kind::kLameTagCrcMismatch;
    case ProblemKind::kXingCountMismatch:
      return Kind::kFrameCountMismatch;
    case ProblemKind::kVersionChange:
      return Kind::kVersionChange;
    case ProblemKind::kLayerChange:
      return Kind::kLayerChange;
    case ProblemKind::kSampleRateChange:
      return Kind::kSampleRateChange;
  }
  return Kind::kNoAudio;
}

CMp3Stream::BitRateMode ModeOf(RateMode mode) {
  switch (mode) {
    case RateMode::kCbr:
      return CMp3Stream::BitRateMode::kConstant;
    case RateMode::kVbr:
      return CMp3Stream::BitRateMode::kVariable;
    case RateMode::kAbr:
      return CMp3Stream::BitRateMode::kAverage;
    case RateMode::kFree:
      return CMp3Stream::BitRateMode::kFree;
    default:
      return CMp3Stream::BitRateMode::kUnknown;
  }
}

TEST(StreamCorpusWalk, FiguresAndProblemsAreThoseTheFilesWereMadeWith) {
  for (const CorpusEntry& entry : Corpus().entries()) {
    SCOPED_TRACE(entry.name + ": " + entry.what);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(entry.path)), 1);
    EXPECT_EQ(stream.has_audio(), entry.has_audio) << Describe(stream);
    if (!entry.has_audio || !stream.has_audio()) continue;
    EXPECT_EQ(stream.layer(), entry.layer);
    EXPECT_EQ(stream.sample_rate_hz(), static_cast<int>(entry.sample_rate));
    EXPECT_EQ(stream.channels(), static_cast<int>(entry.channels));
    EXPECT_EQ(stream.bit_rate_mode(), ModeOf(entry.rate_mode));
    EXPECT_EQ(stream.vbr_header() != CMp3Stream::VbrHeader::kNone, entry.xing_frame);
    EXPECT_EQ(stream.gapless(), entry.lame_tag);
    if (entry.frames) {
      EXPECT_EQ(stream.frame_count(), *entry.frames);
    }
    if (!entry.HasProblem(ProblemKind::kJunkBefore)) {
      EXPECT_EQ(stream.audio_offset_bytes(), entry.audio_offset);
    }

    Found expected;
    for (const StreamProblem& problem : entry.problems)
      expected.emplace_back(KindOf(problem.kind), problem.offset);
    Found found;
    for (const auto& problem : stream.problems())
      found.emplace_back(problem.kind, problem.offset_bytes);
    // Problems at one offset in any order.
    std::sort(found.begin(), found.end(), [](const auto& x, const auto& y) {
      return x.second < y.second || (x.second == y.second && x.first < y.first);
    });
    std::sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) {
      return x.second < y.second || (x.second == y.second && x.first < y.first);
    });
    EXPECT_EQ(found, expected) << Describe(stream);

    // The tags take the bytes the corpus placed them in, each starting with its signature (the
    // corpus's order of the tags behind the audio is its writers' intent, not always the file's).
    const Bytes bytes = ReadFile(entry.path);
    std::uint64_t ours = 0;
    for (const auto& tag : stream.tags()) {
      ours += tag.size_bytes;
      const char* signature = tag.kind == CMp3Stream::TagKind::kId3v2   ? "ID3"
                              : tag.kind == CMp3Stream::TagKind::kId3v1 ? "TAG"
                              : tag.kind == CMp3Stream::TagKind::kApe   ? "APETAGEX"
                                                                        : "LYRICSBEGIN";
      const std::string at(bytes.begin() + static_cast<std::ptrdiff_t>(tag.offset_bytes),
                           bytes.begin() + static_cast<std::ptrdiff_t>(
                                               tag.offset_bytes + std::string(signature).size()));
      EXPECT_EQ(at, signature) << "tag at " << tag.offset_bytes;
    }
    std::uint64_t placed = 0;
    for (const TagPlacement& tag : entry.tags) placed += tag.bytes;
    EXPECT_EQ(stream.tags().size(), entry.tags.size());
    EXPECT_EQ(ours, placed);
  }
}

TEST(StreamCorpusWalk, DurationIsWithinOneFrameOfLibmadAndExactForLameInput) {
  for (const CorpusEntry& entry : Corpus().entries()) {
    if (!entry.has_audio) continue;
    SCOPED_TRACE(entry.name + ": " + entry.what);
    CMp3Stream stream;
    ASSERT_EQ(stream.LoadMp3(Wide(entry.path)), 1);
    if (!stream.has_audio()) continue;  // the other test says so
    const DecodedFigures mad = DecodeWithLibmad(entry.path);
    ASSERT_TRUE(mad.ran);
    // Behind junk or lost bytes libmad skips the frames whose main data began before; so does
    // the stream's count.
    const double slack = 1.001;
    // libmad plays the VBR header frame as a frame of silence, and knows no gap.
    const double frame = static_cast<double>(stream.samples_per_frame()) / stream.sample_rate_hz();
    const double header_frame = stream.vbr_header() == CMp3Stream::VbrHeader::kNone ? 0 : frame;
    double gap = 0;
    if (stream.gapless()) {
      gap = static_cast<double>(stream.encoder_delay_samples() + stream.encoder_padding_samples()) /
            stream.sample_rate_hz();
    }
    EXPECT_LE(mad.seconds, stream.duration_seconds() + gap + header_frame + frame * 1.001);
    EXPECT_NEAR(stream.duration_seconds() + gap + header_frame, mad.seconds, frame * slack)
        << "libmad: " << mad.frames << " frames, ours " << stream.frame_count();
    if (entry.lame_tag && entry.input_samples) {
      EXPECT_EQ(stream.sample_count(), *entry.input_samples);
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
