// A sparse MP3 file of more than 4 GiB: an ID3v2 tag, frames, a hole with a block of random
// bytes beyond 4 GiB, a few frames and an ID3v1 tag at the end. Both classes load it without
// reading it into memory and with the playing time of the full size; a save either writes a correct
// file or returns 0 and leaves it untouched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <id3/misc_support.h>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "fault_support.h"
#include "id3v2/tag_header.h"

namespace zolmp3::faults {
namespace {

constexpr std::uint64_t kFileBytes = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 20);
constexpr std::uint64_t kMarkerOffset = (std::uint64_t{1} << 32) + 65536;
constexpr std::size_t kMarkerBytes = 65536;
constexpr std::size_t kHeadFrames = 500;
constexpr std::size_t kTailFrames = 50;
constexpr std::size_t kId3v1Bytes = 128;
constexpr std::uint64_t kNeededFreeBytes = 12ull << 30;
// A load may use this much memory beyond what the process had; the file is a thousand times more.
constexpr long kMaxGrowthKiB = 64 * 1024;
constexpr const char* kHugeTitle = "Huge title";
constexpr const char* kChangedTitle = "Changed title of the huge file";

// A title that fits in the old tag's padding, and one that makes the tag grow past it.
std::vector<std::string> SavedTitles() {
  return {kChangedTitle, std::string(6000, 'L') + " title"};
}

std::uint32_t ExpectedPlayTime() {
  return static_cast<std::uint32_t>(kFileBytes / (kStampedBitRate / 8));
}

// Peak resident memory in KiB, after resetting it to the present use when `reset`.
long PeakResidentKiB(bool reset) {
  if (reset) {
    std::ofstream("/proc/self/clear_refs") << "5";
  }
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// What a child reports about one load or save.
struct Report {
  int result = -1;
  std::uint32_t bit_rate = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t play_time = 0;
  long growth_kib = -1;
  char title[64] = {};
};

void SetTitle(Report* report, const std::string& title) {
  std::strncpy(report->title, title.c_str(), sizeof(report->title) - 1);
}

// Runs `body` in a child that measures its peak memory growth; nullopt when the child died.
std::optional<Report> InChild(const std::function<void(Report*)>& body) {
  Pipe pipe;
  ChildProcess child([&] {
    Report report;
    const long before = PeakResidentKiB(true);
    body(&report);
    report.growth_kib = PeakResidentKiB(false) - before;
    return pipe.Send(&report, sizeof(report)) ? 0 : kExitSetupFailed;
  });
  Report report;
  if (!pipe.Receive(&report, sizeof(report))) return std::nullopt;
  if (child.Wait() != 0) return std::nullopt;
  return report;
}

Bytes ReadRange(const fs::path& path, std::uint64_t offset, std::size_t count) {
  Bytes bytes(count);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::pread(fd, bytes.data(), count, static_cast<off_t>(offset));
  ::close(fd);
  if (got != static_cast<ssize_t>(count)) return {};
  return bytes;
}

std::uint64_t Id3v2TagBytes(const Bytes& head) {
  const auto header = id3v2::ParseTagHeader(id3v2::View(head));
  return header ? id3v2::TagExtent(*header) : 0;
}

class HugeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct statvfs space;
    ASSERT_EQ(::statvfs(dir_.path().c_str(), &space), 0);
    if (std::uint64_t{space.f_bavail} * space.f_frsize < kNeededFreeBytes) {
      GTEST_SKIP() << "less than 12 GB free in " << dir_.path();
    }
    path_ = dir_.File("huge.mp3");
    ASSERT_NO_FATAL_FAILURE(MakeHugeFile());
  }

  // Writes the sparse file; skips the test where the file system makes no sparse files.
  void MakeHugeFile() {
    head_ = test::Concat({test::Id3v2Tag({{"TIT2", kHugeTitle}, {"TPE1", "Huge artist"}}, 3, 2048),
                          StampedFrames(kHeadFrames)});
    marker_ = test::RandomBytes(kMarkerBytes, 4242);
    // Frames at the end too, as in a real file: TagLib looks for the last frame backwards from
    // the end, byte by byte, which takes minutes through gigabytes without one.
    tail_ = test::Concat({StampedFrames(kTailFrames), test::Id3v1Tag(kHugeTitle, "Huge artist")});
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << "file " << path_ << ": create";
    const bool written =
        ::pwrite(fd, head_.data(), head_.size(), 0) == static_cast<ssize_t>(head_.size()) &&
        ::pwrite(fd, marker_.data(), marker_.size(), static_cast<off_t>(kMarkerOffset)) ==
            static_cast<ssize_t>(marker_.size()) &&
        ::pwrite(fd, tail_.data(), tail_.size(), static_cast<off_t>(kFileBytes - tail_.size())) ==
            static_cast<ssize_t>(tail_.size());
    struct stat info;
    const bool stated = ::fstat(fd, &info) == 0;
    ::close(fd);
    if (!written || !stated || static_cast<std::uint64_t>(info.st_size) != kFileBytes ||
        std::uint64_t(info.st_blocks) * 512 > (64u << 20)) {
      GTEST_SKIP() << "the file system of " << dir_.path() << " makes no sparse files";
    }
  }

  // The file is still exactly what MakeHugeFile wrote.
  void ExpectUntouched() {
    EXPECT_EQ(fs::file_size(path_), kFileBytes) << "file " << path_ << ": size";
    EXPECT_EQ(ReadRange(path_, 0, head_.size()), head_) << "file " << path_ << ": tag and frames";
    EXPECT_EQ(ReadRange(path_, kMarkerOffset, kMarkerBytes), marker_)
        << "file " << path_ << ": block beyond 4 GiB";
    EXPECT_EQ(ReadRange(path_, kFileBytes - tail_.size(), tail_.size()), tail_)
        << "file " << path_ << ": frames and ID3v1 tag at the end";
  }

  // The file was saved: a new ID3v2 tag, then the old audio bytes unchanged, then an ID3v1 tag.
  void ExpectSaved(const std::string& title_read_back, const std::string& title) {
    const std::uint64_t old_tag = Id3v2TagBytes(head_);
    const std::uint64_t new_tag = Id3v2TagBytes(ReadRange(path_, 0, 10));
    ASSERT_GT(new_tag, 0u) << "file " << path_ << ": no ID3v2 tag after the save";
    const std::uint64_t audio = kFileBytes - old_tag - kId3v1Bytes;
    EXPECT_EQ(fs::file_size(path_), new_tag + audio + kId3v1Bytes)
        << "file " << path_ << ": size (old ID3v2 tag " << old_tag << ", new " << new_tag << ")";
    const Bytes frames(head_.begin() + static_cast<std::ptrdiff_t>(old_tag), head_.end());
    EXPECT_EQ(ReadRange(path_, new_tag, frames.size()), frames)
        << "file " << path_ << ": frames behind the tag";
    EXPECT_EQ(ReadRange(path_, kMarkerOffset - old_tag + new_tag, kMarkerBytes), marker_)
        << "file " << path_ << ": block beyond 4 GiB";
    const Bytes last_frames(tail_.begin(), tail_.end() - kId3v1Bytes);
    EXPECT_EQ(ReadRange(path_, new_tag + audio - last_frames.size(), last_frames.size()),
              last_frames)
        << "file " << path_ << ": frames at the end";
    const Bytes v1 = ReadRange(path_, new_tag + audio, kId3v1Bytes);
    EXPECT_TRUE(v1.size() == kId3v1Bytes && std::memcmp(v1.data(), "TAG", 3) == 0)
        << "file " << path_ << ": no ID3v1 tag at the end";
    EXPECT_EQ(title_read_back, title) << "file " << path_ << ": title after the save";
  }

  test::TempDir dir_;
  fs::path path_;
  Bytes head_;
  Bytes marker_;
  Bytes tail_;
};

TEST_F(HugeFileTest, ZolId3TagLoadsWithTheFullSizeAndLittleMemory) {
  const fs::path probe = dir_.File("probe.mp3");
  test::WriteFile(probe, OldTargetContent(10));
  const auto report = InChild([&](Report* out) {
    CZolID3Tag object;
    out->result = object.LoadMp3(test::Wide(path_));
    const _music_header_t* header = object.GetMusicHeader();
    out->bit_rate = header->bit_rate;
    out->sample_rate = header->sample_rate;
    out->channels = header->channels;
    out->play_time = header->play_time;
    // The held tag shows in what a save copies into another file.
    if (object.SaveMp3(test::Wide(probe), 0) == 1) SetTitle(out, TitleThroughZolId3Tag(probe));
  });
  ASSERT_TRUE(report.has_value()) << "file " << path_ << ": the loading child died";
  EXPECT_EQ(report->result, 1) << "file " << path_ << ": LoadMp3";
  EXPECT_EQ(report->bit_rate, kStampedBitRate) << "file " << path_ << ": bit_rate";
  EXPECT_EQ(report->sample_rate, kStampedSampleRate) << "file " << path_ << ": sample_rate";
  EXPECT_EQ(report->channels, 1u) << "file " << path_ << ": channels";
  EXPECT_EQ(report->play_time, ExpectedPlayTime()) << "file " << path_ << ": play_time";
  EXPECT_STREQ(report->title, kHugeTitle) << "file " << path_ << ": title of the held tag";
  RecordProperty("peak_growth_kib", std::to_string(report->growth_kib));
  EXPECT_LT(report->growth_kib, kMaxGrowthKiB) << "file " << path_ << ": peak memory growth, KiB";
  ExpectUntouched();
}

TEST_F(HugeFileTest, ZolId3TagSaveWritesACorrectFileOrNothing) {
  for (const std::string& title : SavedTitles()) {
    SCOPED_TRACE("title of " + std::to_string(title.size()) + " characters");
    ASSERT_NO_FATAL_FAILURE(MakeHugeFile());
    const fs::path source = dir_.File("source.mp3");
    test::WriteFile(source, test::Concat({test::Id3v2Tag({{"TIT2", title}}), StampedFrames(20)}));
    const auto report = InChild([&](Report* out) {
      CZolID3Tag object;
      if (object.LoadMp3(test::Wide(source)) == 1) {
        out->result = object.SaveMp3(test::Wide(path_), 0);
      }
    });
    ASSERT_TRUE(report.has_value()) << "file " << path_ << ": the saving child died";
    RecordProperty("save_result_" + std::to_string(title.size()), report->result);
    if (report->result == 1) {
      ExpectSaved(TitleThroughZolId3Tag(path_), title);
    } else {
      EXPECT_EQ(report->result, 0) << "file " << path_ << ": SaveMp3";
      ExpectUntouched();
    }
    EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"huge.mp3", "source.mp3"}))
        << "directory " << dir_.path() << " after the save";
  }
}

TEST_F(HugeFileTest, Mp3InfoLoadsWithTheFullSizeAndLittleMemory) {
  const auto report = InChild([&](Report* out) {
    CMp3Info info;
    out->result = info.LoadMp3(test::Wide(path_));
    const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
    if (header != nullptr) {
      out->bit_rate = static_cast<std::uint32_t>(header->bitrate);
      out->sample_rate = header->frequency;
      out->channels = static_cast<std::uint32_t>(header->channelmode);
      out->play_time = header->time;
    }
    if (info.GetID3Tag() != nullptr) {
      char* title = ID3_GetTitle(info.GetID3Tag());
      SetTitle(out, title != nullptr ? title : "");
      delete[] title;
    }
  });
  ASSERT_TRUE(report.has_value()) << "file " << path_ << ": the loading child died";
  EXPECT_EQ(report->result, 1) << "file " << path_ << ": LoadMp3";
  EXPECT_EQ(report->bit_rate, kStampedBitRate) << "file " << path_ << ": bitrate";
  EXPECT_EQ(report->sample_rate, kStampedSampleRate) << "file " << path_ << ": frequency";
  EXPECT_EQ(report->channels, static_cast<std::uint32_t>(MP3CHANNELMODE_SINGLE_CHANNEL))
      << "file " << path_ << ": channelmode";
  EXPECT_EQ(report->play_time, ExpectedPlayTime()) << "file " << path_ << ": time";
  EXPECT_STREQ(report->title, kHugeTitle) << "file " << path_ << ": title";
  RecordProperty("peak_growth_kib", std::to_string(report->growth_kib));
  EXPECT_LT(report->growth_kib, kMaxGrowthKiB) << "file " << path_ << ": peak memory growth, KiB";
  ExpectUntouched();
}

TEST_F(HugeFileTest, Mp3InfoSaveWritesACorrectFileOrNothing) {
  for (const std::string& title : SavedTitles()) {
    SCOPED_TRACE("title of " + std::to_string(title.size()) + " characters");
    ASSERT_NO_FATAL_FAILURE(MakeHugeFile());
    const auto report = InChild([&](Report* out) {
      CMp3Info info;
      if (info.LoadMp3(test::Wide(path_)) == 1 && info.GetID3Tag() != nullptr &&
          ID3_AddTitle(info.GetID3Tag(), title.c_str(), true) != nullptr) {
        out->result = info.SaveMp3(test::Wide(path_), 0);
      }
    });
    ASSERT_TRUE(report.has_value()) << "file " << path_ << ": the saving child died";
    RecordProperty("save_result_" + std::to_string(title.size()), report->result);
    if (report->result == 1) {
      ExpectSaved(TitleThroughMp3Info(path_), title);
    } else {
      EXPECT_EQ(report->result, 0) << "file " << path_ << ": SaveMp3";
      ExpectUntouched();
    }
    EXPECT_EQ(DirectoryNames(dir_.path()), std::vector<std::string>{"huge.mp3"})
        << "directory " << dir_.path() << " after the save";
  }
}

}  // namespace
}  // namespace zolmp3::faults
