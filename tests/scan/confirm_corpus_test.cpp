// Confirmed headers over the stream corpus: the first header that counts is the audio's own on
// every file with audio, whatever is in front of it, and nothing counts in files without audio.
// The same for CMp3Info, whichever of id3lib and the scan fills its record.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "Mp3Info.h"
#include "fixtures.h"
#include "header_codes.h"
#include "scan/header_scan.h"
#include "stream_corpus.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

TEST(ConfirmedHeaders, FirstHeaderThatCountsIsTheAudiosOwn) {
  ASSERT_FALSE(Corpus().entries().empty());
  for (const CorpusEntry& entry : Corpus().entries()) {
    SCOPED_TRACE(entry.name);
    _music_header_t music{};
    Mp3_Headerinfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_TRUE(scan::RunHeaderScan(Wide(entry.path), &music)) << entry.name;
    ASSERT_TRUE(scan::RunHeaderScan(Wide(entry.path), &info)) << entry.name;
    CMp3Info object;
    ASSERT_EQ(object.LoadMp3(Wide(entry.path)), 1) << entry.name;
    const auto& record = *static_cast<const Mp3_Headerinfo*>(object.GetMP3Header());
    if (!entry.has_audio) {
      EXPECT_EQ(music.sample_rate, 0u) << entry.name << ": the scan took a header in no audio";
      EXPECT_FALSE(info.original) << entry.name << ": the scan took a header in no audio";
      EXPECT_EQ(object.GetHeaderSource(), CMp3Info::kFromScan) << entry.name;
      EXPECT_FALSE(record.original) << entry.name << ": CMp3Info took a header in no audio";
      continue;
    }
    const bool runs_on = entry.HasProblem(ProblemKind::kSampleRateChange) ||
                         entry.HasProblem(ProblemKind::kVersionChange);
    EXPECT_EQ(record.frequency, entry.sample_rate) << entry.name << ": CMp3Info's frequency";
    // libmad reports no frame without 8 bytes behind it in its buffer (MAD_BUFFER_GUARD).
    if (entry.frames == 1u && entry.audio_end + MAD_BUFFER_GUARD > fs::file_size(entry.path)) {
      EXPECT_FALSE(info.original) << entry.name << ": the scan took a lone frame at the end";
      continue;
    }
    EXPECT_EQ(info.frequency, entry.sample_rate) << entry.name << ": first header's frequency";
    EXPECT_EQ(scan::ChannelsForMode(3 - static_cast<int>(info.channelmode)), entry.channels)
        << entry.name << ": first header's channels";
    if (!runs_on) {
      EXPECT_EQ(music.sample_rate, entry.sample_rate) << entry.name << ": sample_rate";
    }
  }
}

}  // namespace
}  // namespace zolmp3::test
