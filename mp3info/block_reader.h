// Small reads of one file served from two cached blocks.
#ifndef ZOLMP3INFO_MP3INFO_BLOCK_READER_H
#define ZOLMP3INFO_MP3INFO_BLOCK_READER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.h"
#include "platform/file_services.h"

namespace zolmp3::mp3info {

// id3lib reads a file in many small pieces at two places, behind the leading tags and near the
// end, and goes back to each more than once; the tag header in front is read in pieces too.
// Keeping the last two blocks read makes each place cost one read of the file. The file is
// borrowed and must outlive the reader. Not copyable.
class BlockReader {
 public:
  static constexpr std::size_t kBlockBytes = 4096;

  explicit BlockReader(const platform::ReadOnlyFile& file);
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // The file's bytes from `offset` to the end of the cached block that holds it (at least one
  // byte); empty at or past the end of the file, or when the file cannot be read there now
  // (it shrank). Valid until the next call of BlockAt or ReadAt.
  ByteView BlockAt(std::uint64_t offset);

  // Copies `count` bytes from `offset`; false when they cannot all be read. Reads of a block or
  // more that the cache does not hold go to the file directly.
  bool ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count);

  // File reads made so far (for tests).
  std::size_t file_reads() const { return file_reads_; }

 private:
  struct Block {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;  // empty: holds nothing
    bool Holds(std::uint64_t offset) const {
      return offset >= start && offset - start < bytes.size();
    }
  };

  const platform::ReadOnlyFile& file_;
  std::uint64_t size_;
  Block blocks_[2];
  std::size_t newest_ = 0;  // index of the block read last
  std::size_t file_reads_ = 0;
};

}  // namespace zolmp3::mp3info

#endif
