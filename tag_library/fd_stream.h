// A TagLib stream over an open file descriptor whose every read and write is checked. TagLib's
// own FileStream drops short writes silently; this stream remembers any I/O failure, so that a
// save can be refused instead of committing a damaged file.
#ifndef ZOLMP3INFO_TAG_LIBRARY_FD_STREAM_H
#define ZOLMP3INFO_TAG_LIBRARY_FD_STREAM_H

#include <taglib/tiostream.h>

#include <string>
#include <vector>

namespace zolmp3::tag_library {

class FdStream : public TagLib::IOStream {
 public:
  // Borrows `fd` (positioned I/O only, the descriptor's own offset is never used); the caller
  // keeps it open for the stream's life and closes it. `name` is reported by name(). The file's
  // size and what was read ahead are kept until the stream writes: changes that another process
  // makes to the file meanwhile are not seen.
  FdStream(int fd, bool writable, std::string name);

  TagLib::FileName name() const override { return name_.c_str(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0,
              unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return !writable_; }
  bool isOpen() const override { return fd_ >= 0; }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override;
  void truncate(long length) override;

  // True once any read, write, size query or truncation failed, or a write was attempted on a
  // read-only stream. Never reset.
  bool failed() const { return failed_; }

 private:
  bool ReadAt(long offset, char* data, std::size_t count, std::size_t* got);
  // A small read served from `window_`, which is refilled from the current position when it
  // does not hold the bytes asked for.
  TagLib::ByteVector ReadThroughWindow(std::size_t count);
  // Drops what is cached of the file's size and content; every write and truncation does.
  void Forget();
  bool WriteAt(long offset, const char* data, std::size_t count);
  // Moves the bytes [from, end of file) to `to`, in chunks, in the order that never overwrites
  // bytes not yet moved.
  bool MoveTail(long from, long to);

  int fd_;
  bool writable_;
  std::string name_;
  long position_ = 0;
  bool failed_ = false;
  // TagLib asks for the length before every read and reads headers a few bytes at a time:
  // the size is kept once known, and small reads come from a window read ahead.
  long size_ = -1;  // -1: not known
  std::vector<char> window_;
  long window_offset_ = 0;
  std::size_t window_bytes_ = 0;
};

}  // namespace zolmp3::tag_library

#endif
