/*
 * Shifts offsets between TagLib's view and the real stream by the length of the empty tag, which
 * exists only in memory. The view keeps its own position and seeks the stream before each read or
 * write. An insert or removal that covers the whole tag drops it, and from then on both sets of
 * offsets agree. A change to only part of the tag sets failed_ and does not reach the stream.
 */
#include "empty_tag_view.h"

#include <algorithm>

#include "id3v2/tag_header.h"

namespace zolmp3::tag_library {
namespace {

constexpr long kTagBytes = static_cast<long>(id3v2::kHeaderBytes);
// ID3v2.4, no flags, no body: what TagLib writes where a file has no tag of its own.
constexpr auto kEmptyTag = id3v2::TagHeaderBytes(id3v2::TagHeader{4, 0, 0, 0});

}  // namespace

long EmptyTagView::front() const {
  return has_tag_ ? kTagBytes : 0;
}

// A read may span both parts: at position 4 with length 20 it takes 6 bytes from the tag and 14
// from the stream's start.
TagLib::ByteVector EmptyTagView::readBlock(unsigned long length) {
  TagLib::ByteVector block;
  const long front = this->front();
  if (position_ < front && length > 0) {
    const long count = std::min(front - position_, static_cast<long>(length));
    block.append(TagLib::ByteVector(reinterpret_cast<const char*>(kEmptyTag.data()) + position_,
                                    static_cast<unsigned int>(count)));
    position_ += count;
    length -= static_cast<unsigned long>(count);
  }
  if (length > 0) {
    // Not negative: the step above has moved position_ to the tag's end if more bytes are wanted.
    stream_->seek(position_ - front);
    const TagLib::ByteVector rest = stream_->readBlock(length);
    block.append(rest);
    position_ += static_cast<long>(rest.size());
  }
  return block;
}

void EmptyTagView::writeBlock(const TagLib::ByteVector& data) {
  const long front = this->front();
  if (position_ < front) {
    failed_ = true;
    return;
  }
  stream_->seek(position_ - front);
  stream_->writeBlock(data);
  position_ += static_cast<long>(data.size());
}

// The tag's bytes are taken off `replace`, as the stream does not hold them: replacing 30 bytes at
// 0 replaces 20 in the stream, and replacing 10 is a pure insertion.
void EmptyTagView::insert(const TagLib::ByteVector& data, unsigned long start,
                          unsigned long replace) {
  const auto front = static_cast<unsigned long>(this->front());
  if (start >= front) {
    stream_->insert(data, start - front, replace);
  } else if (start == 0 && replace >= front) {
    // The tag written in place of the empty one.
    stream_->insert(data, 0, replace - front);
    has_tag_ = false;
  } else {
    failed_ = true;
  }
}

void EmptyTagView::removeBlock(unsigned long start, unsigned long length) {
  const auto front = static_cast<unsigned long>(this->front());
  if (start >= front) {
    stream_->removeBlock(start - front, length);
  } else if (start == 0 && length >= front) {
    // A removal of exactly the tag changes no byte of the stream.
    if (length > front) stream_->removeBlock(0, length - front);
    has_tag_ = false;
  } else {
    failed_ = true;
  }
}

void EmptyTagView::seek(long offset, Position p) {
  long base = 0;
  if (p == Current) base = position_;
  if (p == End) base = length();
  // A target before the start becomes 0; one past the end is kept.
  position_ = std::max(0L, base + offset);
}

long EmptyTagView::length() {
  // A negative length is passed on as it is, so that adding the tag's bytes cannot disguise it.
  const long bytes = stream_->length();
  return bytes < 0 ? bytes : bytes + front();
}

void EmptyTagView::truncate(long length) {
  const long front = this->front();
  if (length < front) {
    failed_ = true;
    return;
  }
  stream_->truncate(length - front);
}

}  // namespace zolmp3::tag_library
