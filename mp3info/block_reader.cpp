/*
 * Serves reads from two cached blocks, replacing the one used less recently. ReadAt copies block
 * by block through BlockAt, which fills the cache on a miss; large uncached reads bypass it. The
 * size is taken once, at construction, and bounds every request.
 */
#include "block_reader.h"

#include <algorithm>
#include <cstring>

namespace zolmp3::mp3info {

BlockReader::BlockReader(const platform::ReadOnlyFile& file)
    : file_(file), size_(file.size_bytes()) {}

ByteView BlockReader::BlockAt(std::uint64_t offset) {
  if (offset >= size_) return {};
  for (std::size_t i : {newest_, 1 - newest_}) {
    const Block& block = blocks_[i];
    if (block.Holds(offset)) {
      // A hit also counts as use, so the next miss overwrites the other block.
      newest_ = i;
      const auto at = static_cast<std::size_t>(offset - block.start);
      return ByteView{block.bytes.data() + at, block.bytes.size() - at};
    }
  }
  // A block that would run past the end is moved back to end there: reads near the end step
  // backwards from it.
  std::uint64_t start = offset;
  // With size 10000 and offset 9000, start becomes 5904 and the returned view holds the last 1000
  // bytes.
  if (size_ - offset < kBlockBytes) start = size_ > kBlockBytes ? size_ - kBlockBytes : 0;
  const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, size_ - start));
  newest_ = 1 - newest_;
  Block& block = blocks_[newest_];
  block.bytes.resize(length);
  block.start = start;
  ++file_reads_;
  if (!file_.ReadAt(start, block.bytes.data(), length)) {
    // Emptied so that Holds cannot match bytes that were never read.
    block.bytes.clear();
    return {};
  }
  const auto at = static_cast<std::size_t>(offset - start);
  return ByteView{block.bytes.data() + at, length - at};
}

bool BlockReader::ReadAt(std::uint64_t offset, std::uint8_t* destination, std::size_t count) {
  // Testing count first keeps the subtraction from wrapping; offset + count could overflow.
  if (count > size_ || offset > size_ - count) return false;
  const bool cached = std::any_of(std::begin(blocks_), std::end(blocks_), [&](const Block& b) {
    return b.Holds(offset) && count <= b.bytes.size() - (offset - b.start);
  });
  if (count >= kBlockBytes && !cached) {
    ++file_reads_;
    return file_.ReadAt(offset, destination, count);
  }
  while (count > 0) {
    const ByteView block = BlockAt(offset);
    // A failure here may leave destination partly written.
    if (block.size == 0) return false;
    const std::size_t step = std::min(count, block.size);
    std::memcpy(destination, block.data, step);
    destination += step;
    offset += step;
    count -= step;
  }
  return true;
}

}  // namespace zolmp3::mp3info
