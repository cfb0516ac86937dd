// AtomicReplace::CopyRange over sparse files: the copy has the same bytes, keeps the holes (so a
// save of a huge, mostly empty file takes neither its size in disk space nor its time), and
// still fails on a range beyond the source's end and under a file-size limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fault_support.h"
#include "platform/file_services.h"

namespace zolmp3::faults {
namespace {

using platform::AtomicReplace;
using platform::ReadOnlyFile;

constexpr std::uint64_t kSparseBytes = 1ull << 30;

struct Block {
  std::uint64_t offset;
  Bytes bytes;
};

class SparseCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = dir_.File("source.bin");
    target_ = dir_.File("target.bin");
    blocks_ = {{0, test::RandomBytes(5000, 1)},
               {(1u << 20) + 17, test::RandomBytes(3000, 2)},
               {kSparseBytes / 2, test::RandomBytes(70000, 3)},
               {kSparseBytes - 100, test::RandomBytes(100, 4)}};
    const int fd = ::open(source_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    for (const Block& block : blocks_) {
      ASSERT_EQ(::pwrite(fd, block.bytes.data(), block.bytes.size(), block.offset),
                static_cast<ssize_t>(block.bytes.size()));
    }
    struct stat info;
    ASSERT_EQ(::fstat(fd, &info), 0);
    ::close(fd);
    if (std::uint64_t(info.st_blocks) * 512 > (16u << 20)) {
      GTEST_SKIP() << "the file system of " << dir_.path() << " makes no sparse files";
    }
    test::WriteFile(target_, Bytes(10, 0));
  }

  // Reads `count` bytes of `path` at `offset`.
  static Bytes ReadAt(const fs::path& path, std::uint64_t offset, std::size_t count) {
    const ReadOnlyFile file = ReadOnlyFile::OpenUtf8(path.string());
    Bytes bytes(count);
    if (!file.ReadAt(offset, bytes.data(), count)) return {};
    return bytes;
  }

  test::TempDir dir_;
  fs::path source_;
  fs::path target_;
  std::vector<Block> blocks_;
};

TEST_F(SparseCopyTest, CopyKeepsBytesAndHoles) {
  const Bytes prefix = {'h', 'e', 'a', 'd'};
  const Bytes suffix = {'t', 'a', 'i', 'l'};
  // Ranges that start in data, in a hole, and end in a hole or in data.
  struct Range {
    std::uint64_t offset;
    std::uint64_t count;
  };
  for (const Range range : {Range{0, kSparseBytes}, Range{4000, kSparseBytes - 4000 - 50},
                            Range{2u << 20, kSparseBytes / 2 - (2u << 20) + 10}}) {
    SCOPED_TRACE("range at " + std::to_string(range.offset) + ", " + std::to_string(range.count) +
                 " bytes");
    ReadOnlyFile source = ReadOnlyFile::OpenUtf8(source_.string());
    ASSERT_TRUE(source.is_open());
    ASSERT_TRUE(source.Seek(123));
    AtomicReplace replace;
    ASSERT_TRUE(replace.BeginUtf8(target_.string()));
    ASSERT_TRUE(replace.Write(prefix.data(), prefix.size()));
    ASSERT_TRUE(replace.CopyRange(source, range.offset, range.count));
    ASSERT_TRUE(replace.Write(suffix.data(), suffix.size()));
    ASSERT_TRUE(replace.Commit());
    std::uint64_t position = 0;
    ASSERT_TRUE(source.CurrentOffset(&position));
    EXPECT_EQ(position, 123u) << "file " << source_ << ": read position moved by the copy";

    EXPECT_EQ(fs::file_size(target_), prefix.size() + range.count + suffix.size())
        << "file " << target_ << ": size";
    struct stat info;
    ASSERT_EQ(::stat(target_.c_str(), &info), 0);
    EXPECT_LT(std::uint64_t(info.st_blocks) * 512, 16u << 20)
        << "file " << target_ << ": holes were written out";
    EXPECT_EQ(ReadAt(target_, 0, prefix.size()), prefix) << "file " << target_ << ": prefix";
    EXPECT_EQ(ReadAt(target_, prefix.size() + range.count, suffix.size()), suffix)
        << "file " << target_ << ": suffix";
    // Every block and the bytes around it, where the range covers them.
    for (const Block& block : blocks_) {
      const std::uint64_t from = block.offset > 64 ? block.offset - 64 : 0;
      const std::uint64_t to = block.offset + block.bytes.size() + 64;
      const std::uint64_t lo = std::max(from, range.offset);
      const std::uint64_t hi = std::min(to, range.offset + range.count);
      if (lo >= hi) continue;
      const std::size_t count = static_cast<std::size_t>(hi - lo);
      EXPECT_EQ(ReadAt(target_, prefix.size() + (lo - range.offset), count),
                ReadAt(source_, lo, count))
          << "file " << target_ << ": bytes of the block at " << block.offset;
    }
  }
}

TEST_F(SparseCopyTest, RangePastTheSourceEndFails) {
  ReadOnlyFile source = ReadOnlyFile::OpenUtf8(source_.string());
  AtomicReplace replace;
  ASSERT_TRUE(replace.BeginUtf8(target_.string()));
  EXPECT_FALSE(replace.CopyRange(source, kSparseBytes - 10, 11)) << "file " << source_;
  EXPECT_FALSE(replace.CopyRange(source, kSparseBytes + 1000, 1)) << "file " << source_;
}

TEST_F(SparseCopyTest, FileSizeLimitFailsInAHole) {
  // The limit falls in the hole behind the last block: skipping it must still fail.
  const int exit_code = RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kSparseBytes - 1000, kSparseBytes - 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kExitSetupFailed;
    ReadOnlyFile source = ReadOnlyFile::OpenUtf8(source_.string());
    AtomicReplace replace;
    if (!replace.BeginUtf8(target_.string())) return kExitSetupFailed;
    // The range ends in the hole, 800 bytes beyond the limit.
    return replace.CopyRange(source, 0, kSparseBytes - 200) ? 1 : 0;
  });
  EXPECT_EQ(exit_code, 0) << "file " << target_ << ": copy past the size limit succeeded";
  EXPECT_EQ(DirectoryNames(dir_.path()), (std::vector<std::string>{"source.bin", "target.bin"}));
}

}  // namespace
}  // namespace zolmp3::faults
