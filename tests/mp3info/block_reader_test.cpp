// The two-block cache that id3lib's reads of a file go through.
#include "block_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {
namespace {

using mp3info::BlockReader;
constexpr std::size_t kBlock = BlockReader::kBlockBytes;

// Every test gets its own file on disk, an open handle to it and the expected bytes in memory.
class BlockReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("data.bin");
    // Three whole blocks and a tail of 100 bytes: more than a two-block cache can hold, with a
    // last block that is not full.
    bytes_ = RandomBytes(3 * kBlock + 100, 7);
    WriteFile(path_, bytes_);
    file_ = platform::ReadOnlyFile::OpenUtf8(path_.string());
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an open
    // file.
    ASSERT_TRUE(file_.is_open()) << path_;
  }

  TempDir dir_;
  std::filesystem::path path_;
  Bytes bytes_;
  platform::ReadOnlyFile file_;
};

TEST_F(BlockReaderTest, ReadsGiveTheFilesBytes) {
  const std::uint64_t size = bytes_.size();
  struct Case {
    const char* name;
    std::uint64_t offset;
    std::size_t count;
  };
  const Case cases[] = {
      {"start", 0, 10},
      {"across a block boundary", kBlock - 5, 10},
      {"the last byte", size - 1, 1},
      {"the last 300 bytes", size - 300, 300},
      {"a whole block", 100, kBlock},
      {"more than a block", 10, 2 * kBlock + 7},
      {"the whole file", 0, bytes_.size()},
      {"nothing at the end", size, 0},
  };
  // One reader serves all the cases in order, so each read meets whatever blocks the earlier ones
  // left in the cache.
  BlockReader reader(file_);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(c.count);
    ASSERT_TRUE(reader.ReadAt(c.offset, out.data(), c.count)) << path_ << ": " << c.name;
    EXPECT_EQ(out, Bytes(bytes_.begin() + c.offset, bytes_.begin() + c.offset + c.count))
        << path_ << ": bytes of " << c.name << " at " << c.offset;
  }
  std::uint8_t byte = 0;
  EXPECT_FALSE(reader.ReadAt(size, &byte, 1)) << path_ << ": a byte past the end";
  // Reads are all or nothing: one of the two bytes exists here, yet the call must fail.
  EXPECT_FALSE(reader.ReadAt(size - 1, &byte, 2)) << path_ << ": a read running past the end";
  EXPECT_EQ(reader.BlockAt(size).size, 0u) << path_ << ": block at the end";
}

// id3lib's pattern on a small file: the tag header and tag, the first frame behind it, pieces
// stepping back from the end, then the first frame again.
TEST_F(BlockReaderTest, IdLibsReadsOfASmallFileCostTwoFileReads) {
  BlockReader reader(file_);
  const std::uint64_t size = bytes_.size();
  std::uint8_t piece[300];
  ASSERT_TRUE(reader.ReadAt(0, piece, 10));
  ASSERT_TRUE(reader.ReadAt(0, piece, 266));
  ASSERT_GT(reader.BlockAt(266).size, 0u);
  for (std::size_t back : {48, 137, 143, 176, 265, 271}) {
    // The count is capped at the bytes left before the end: stepping back 48 reads 48 bytes,
    // stepping back 271 reads 128.
    ASSERT_TRUE(reader.ReadAt(size - back, piece, back < 128 ? back : 128)) << back;
    EXPECT_EQ(piece[0], bytes_[size - back]) << path_ << ": byte at " << size - back;
  }
  const mp3info::ByteView again = reader.BlockAt(266);
  ASSERT_GT(again.size, 0u);
  EXPECT_EQ(again[0], bytes_[266]) << path_ << ": byte at 266";
  // Counted over the whole sequence, so the return to 266 must be served from the cache: the reads
  // near the end must not have pushed out the front of the file.
  EXPECT_EQ(reader.file_reads(), 2u) << path_ << ": file reads";
}

TEST_F(BlockReaderTest, AFileThatShrankEndsTheReads) {
  BlockReader reader(file_);
  // The file is cut through its path while file_ stays open and after the reader was built. Offset
  // 2 * kBlock existed then and now lies past the 100 bytes left, so a size remembered from
  // earlier would mislead the reader.
  ASSERT_EQ(::truncate(path_.c_str(), 100), 0);
  std::uint8_t piece[16];
  EXPECT_FALSE(reader.ReadAt(2 * kBlock, piece, sizeof piece)) << path_ << ": bytes cut off";
  EXPECT_EQ(reader.BlockAt(2 * kBlock).size, 0u) << path_ << ": block cut off";
}

}  // namespace
}  // namespace zolmp3::test
