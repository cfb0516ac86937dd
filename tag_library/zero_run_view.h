// A read-only view of an MPEG file's stream that leaves out the middle of long runs of zero
// bytes in front of the audio and behind it.
#ifndef ZOLMP3INFO_TAG_LIBRARY_ZERO_RUN_VIEW_H
#define ZOLMP3INFO_TAG_LIBRARY_ZERO_RUN_VIEW_H

#include <taglib/tiostream.h>

#include <memory>
#include <vector>

namespace zolmp3::tag_library {

// TagLib's MPEG reader looks for an ID3v2 tag and the first frame from the start of the file,
// and for the last frame back from the end, one byte at a time (about 100 ns a byte): 100 MB of
// zeros there, as in a preallocated file whose download never finished, take it seconds to
// minutes. Zero bytes can start neither a frame nor a tag, and what TagLib works out from
// positions (the stream length between the first and the last frame) lies outside such runs,
// so a view with most of each run left out reads as the file does. Only runs that start at the
// start of the file or behind an ID3v2 tag there, or that end at the end of the file or before
// an ID3v1 tag there, are shortened; kKeptBytes stay at each edge, more than any frame or tag
// header that TagLib reads around them.
class ZeroRunView : public TagLib::IOStream {
 public:
  static constexpr long kKeptBytes = 64 * 1024;
  static constexpr long kMinHiddenBytes = 1024 * 1024;

  // A view over `stream` (borrowed; it must outlive the view), or null when the stream has no
  // run worth shortening or cannot be read.
  static std::unique_ptr<ZeroRunView> Over(TagLib::IOStream* stream);

  TagLib::FileName name() const override { return stream_->name(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  // A read-only view: writes change nothing.
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long = 0, unsigned long = 0) override {}
  void removeBlock(unsigned long = 0, unsigned long = 0) override {}
  void truncate(long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return stream_->isOpen(); }
  void seek(long offset, Position p = Beginning) override;
  long tell() const override { return position_; }
  long length() override { return length_; }

 private:
  // Bytes of the underlying stream left out from view position `at` on.
  struct Gap {
    long at;
    long bytes;
  };

  ZeroRunView(TagLib::IOStream* stream, long stream_length, std::vector<Gap> gaps);

  TagLib::IOStream* stream_;
  std::vector<Gap> gaps_;  // in order of `at`
  long length_;
  long position_ = 0;
};

}  // namespace zolmp3::tag_library

#endif
