// A view of an MPEG file's stream with an empty ID3v2 tag in front of it, for a file in which
// TagLib finds no frame (confirmed_mpeg.h).
//
// TagLib's MPEG reader takes the first "ID3" in a file for its tag unless the file starts with
// one or a frame that TagLib takes comes first. In a stream TagLib cannot parse, any "ID3" in the
// audio would be read as a tag, and a save would write the new tag there, over audio bytes. A
// file that starts with a tag shows TagLib where the tag is; this view makes every file start
// with one: an empty ID3v2.4 tag (its 10-byte header, no body) that is no byte of the file.
// A save that writes a tag writes it in place of the empty one, at the file's start; a save
// that removes the tag removes the empty one, and the file keeps its start.
#ifndef ZOLMP3INFO_TAG_LIBRARY_EMPTY_TAG_VIEW_H
#define ZOLMP3INFO_TAG_LIBRARY_EMPTY_TAG_VIEW_H

#include <taglib/tiostream.h>

namespace zolmp3::tag_library {

class EmptyTagView : public TagLib::IOStream {
 public:
  // Borrows `stream`, which must outlive the view.
  explicit EmptyTagView(TagLib::IOStream* stream) : stream_(stream) {}

  // True once a write touched the empty tag other than by replacing or removing all of it
  // (TagLib does neither); the stream was then left as it was by that write.
  bool failed() const { return failed_; }

  TagLib::FileName name() const override { return stream_->name(); }
  TagLib::ByteVector readBlock(unsigned long length) override;
  void writeBlock(const TagLib::ByteVector& data) override;
  void insert(const TagLib::ByteVector& data, unsigned long start = 0,
              unsigned long replace = 0) override;
  void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
  bool readOnly() const override { return stream_->readOnly(); }
  bool isOpen() const override { return stream_->isOpen(); }
  void seek(long offset, Position p = Beginning) override;
  void clear() override { stream_->clear(); }
  long tell() const override { return position_; }
  long length() override;
  void truncate(long length) override;

 private:
  // Bytes of the view in front of the stream: the empty tag's, or none once a save took it.
  long front() const;

  TagLib::IOStream* stream_;
  bool has_tag_ = true;
  bool failed_ = false;
  long position_ = 0;
};

}  // namespace zolmp3::tag_library

#endif
