/*
 * Serves TagLib's reads and edits with positioned system calls, the logical position being kept in
 * position_. Small reads come from a window read ahead, larger ones go straight into the returned
 * block. insert and removeBlock shift the rest of the file with MoveTail and then set the new
 * size. Every change passes through WriteAt or truncate, which drop the cached size and window
 * first. An error sets failed_, after which WriteAt refuses all further writes.
 */
#include "fd_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>
#include <vector>

namespace zolmp3::tag_library {
namespace {

constexpr std::size_t kMoveChunkBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 16 * 1024;

// a + b, or false when the sum leaves [0, LONG_MAX].
constexpr bool AddOffset(long a, long b, long* sum) {
  return !__builtin_add_overflow(a, b, sum) && *sum >= 0;
}

}  // namespace

FdStream::FdStream(int fd, bool writable, std::string name)
    : fd_(fd), writable_(writable), name_(std::move(name)) {}

// True with *got below `count` means the end of the file was reached; false means an error, with
// *got counting the bytes that arrived before it.
bool FdStream::ReadAt(long offset, char* data, std::size_t count, std::size_t* got) {
  *got = 0;
  while (*got < count) {
    const ssize_t n = ::pread(fd_, data + *got, count - *got,
                              static_cast<off_t>(offset) + static_cast<off_t>(*got));
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = true;
      return false;
    }
    if (n == 0) break;
    *got += static_cast<std::size_t>(n);
  }
  return true;
}

void FdStream::Forget() {
  size_ = -1;
  window_bytes_ = 0;
}

TagLib::ByteVector FdStream::ReadThroughWindow(std::size_t count) {
  // The window must hold the whole request, and the second test keeps the subtraction in the third
  // from wrapping. With 16384 bytes held from offset 0, a read of 10 at 16380 finds only 4 and
  // refills from 16380.
  const bool held = window_bytes_ > 0 && position_ >= window_offset_ &&
                    static_cast<std::size_t>(position_ - window_offset_) <= window_bytes_ &&
                    window_bytes_ - static_cast<std::size_t>(position_ - window_offset_) >= count;
  if (!held) {
    window_.resize(kWindowBytes);
    window_offset_ = position_;
    // The result needs no check: on an error failed_ is set and window_bytes_ counts what did
    // arrive.
    ReadAt(position_, window_.data(), window_.size(), &window_bytes_);
  }
  const std::size_t skip = static_cast<std::size_t>(position_ - window_offset_);
  const std::size_t got = std::min(count, window_bytes_ - skip);
  position_ += static_cast<long>(got);
  return TagLib::ByteVector(window_.data() + skip, static_cast<unsigned int>(got));
}

// The cache is dropped even when the write is refused or fails midway, since the file may then
// hold part of the data.
bool FdStream::WriteAt(long offset, const char* data, std::size_t count) {
  Forget();
  if (!writable_ || fd_ < 0 || failed_) {
    failed_ = true;
    return false;
  }
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(fd_, data + done, count - done,
                               static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as a failure too; retrying it could loop forever.
    if (n <= 0) {
      failed_ = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

TagLib::ByteVector FdStream::readBlock(unsigned long length) {
  if (fd_ < 0 || length == 0) return TagLib::ByteVector();
  const long size = this->length();
  if (position_ >= size) return TagLib::ByteVector();
  // Never allocate more than the file still holds, whatever size a header declares.
  const unsigned long left = static_cast<unsigned long>(size - position_);
  // The last bound keeps the count within the unsigned int that ByteVector takes.
  const std::size_t count = static_cast<std::size_t>(std::min({length, left, 0x7fffffffUL}));
  if (count <= kWindowBytes) return ReadThroughWindow(count);
  TagLib::ByteVector block(static_cast<unsigned int>(count));
  std::size_t got = 0;
  ReadAt(position_, block.data(), count, &got);
  block.resize(static_cast<unsigned int>(got));
  position_ += static_cast<long>(got);
  return block;
}

void FdStream::writeBlock(const TagLib::ByteVector& data) {
  if (WriteAt(position_, data.data(), data.size())) position_ += static_cast<long>(data.size());
}

// A move towards the start leaves the file's size alone, so the caller must cut the leftover
// bytes. A move towards the end lengthens the file by writing past it.
bool FdStream::MoveTail(long from, long to) {
  const long size = length();
  // With nothing behind `from` this succeeds, unless the stream has failed, which includes the
  // size query just made.
  if (failed_ || from >= size) return !failed_;
  const long count = size - from;
  std::vector<char> chunk(static_cast<std::size_t>(std::min<long>(count, kMoveChunkBytes)));
  const long step_max = static_cast<long>(chunk.size());
  // Moving towards the end copies from the back, moving towards the start from the front.
  for (long done = 0; done < count;) {
    const long step = std::min(step_max, count - done);
    // With a 3 MiB file and `from` at 1 MiB, a move towards the end copies the chunk at 2 MiB
    // first, then the one at 1 MiB; a move towards the start takes them the other way round.
    const long source = to > from ? size - done - step : from + done;
    const long target = source + (to - from);
    std::size_t got = 0;
    // A short read is an error here: the range lies within the known size, so the file must have
    // shrunk.
    if (!ReadAt(source, chunk.data(), static_cast<std::size_t>(step), &got) ||
        got != static_cast<std::size_t>(step) ||
        !WriteAt(target, chunk.data(), static_cast<std::size_t>(step))) {
      failed_ = true;
      return false;
    }
    done += step;
  }
  return true;
}

// Replacing 100 bytes at 0 of a 1000-byte file with 150 moves the tail from 100 to 150 and gives
// 1050 bytes; with 60 the tail moves to 60 and the file is cut to 960. A start past the end
// appends.
void FdStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace) {
  if (!writable_ || fd_ < 0) {
    failed_ = true;
    return;
  }
  long begin = 0;
  long tail = 0;
  // Checked before the casts, as larger values do not fit a long.
  if (start > LONG_MAX || replace > LONG_MAX ||
      !AddOffset(static_cast<long>(start), static_cast<long>(replace), &tail)) {
    failed_ = true;
    return;
  }
  begin = static_cast<long>(start);
  const long size = length();
  if (tail > size) tail = size;
  if (begin > size) begin = size;
  const long new_tail = begin + static_cast<long>(data.size());
  // The tail must move before the data is written, or longer data would overwrite its first bytes.
  if (new_tail != tail && !MoveTail(tail, new_tail)) return;
  if (new_tail < tail) truncate(size - (tail - new_tail));
  if (!WriteAt(begin, data.data(), data.size())) return;
  position_ = new_tail;
}

void FdStream::removeBlock(unsigned long start, unsigned long length) {
  if (!writable_ || fd_ < 0) {
    failed_ = true;
    return;
  }
  long end = 0;
  if (start > LONG_MAX || length > LONG_MAX ||
      !AddOffset(static_cast<long>(start), static_cast<long>(length), &end)) {
    failed_ = true;
    return;
  }
  const long size = this->length();
  const long begin = std::min(static_cast<long>(start), size);
  end = std::min(end, size);
  if (end > begin) {
    // A failed move returns before the cut, which would otherwise drop tail bytes not yet copied.
    if (!MoveTail(end, begin)) return;
    truncate(size - (end - begin));
  }
  position_ = this->length();
}

void FdStream::seek(long offset, Position p) {
  long base = 0;
  switch (p) {
    case Beginning:
      base = 0;
      break;
    case Current:
      base = position_;
      break;
    case End:
      base = length();
      break;
  }
  // Like fseek, a seek before the start of the file leaves the position where it was.
  long target = 0;
  if (AddOffset(base, offset, &target)) position_ = target;
}

long FdStream::length() {
  if (fd_ < 0) return 0;
  if (size_ >= 0) return size_;
  struct stat info;
  if (::fstat(fd_, &info) != 0) {
    failed_ = true;
    // The failure is not cached: size_ stays -1 and the next call asks again. Until then the file
    // looks empty, so callers must consult failed().
    return 0;
  }
  size_ = static_cast<long>(info.st_size);
  return size_;
}

void FdStream::truncate(long length) {
  Forget();
  if (!writable_ || fd_ < 0 || length < 0 || ::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
    failed_ = true;
  }
}

}  // namespace zolmp3::tag_library
