#include "spliced_reader.h"

#include <algorithm>
#include <cstring>

namespace zolmp3::mp3info {
namespace {
// Moves back to one position in a row that mean id3lib is caught in a loop; its honest parsing
// goes back to a position a few times at most.
constexpr std::uint32_t kMaxRewinds = 100000;
}  // namespace

SplicedReader::SplicedReader(ByteView head, BlockReader& file, std::uint64_t tail_offset,
                             std::uint32_t tail_bytes)
    : SplicedReader(std::vector<ByteView>{head}, file, tail_offset, tail_bytes) {}

SplicedReader::SplicedReader(std::vector<ByteView> head, BlockReader& file,
                             std::uint64_t tail_offset, std::uint32_t tail_bytes)
    : head_(std::move(head)), file_(file), tail_offset_(tail_offset) {
  head_.erase(std::remove_if(head_.begin(), head_.end(),
                             [](ByteView segment) { return segment.size == 0; }),
              head_.end());
  for (const ByteView segment : head_) head_size_ += segment.size;
  end_ = static_cast<pos_type>(head_size_ + tail_bytes);
}

ByteView SplicedReader::HeadAt(pos_type pos, std::size_t* at) {
  // id3lib reads on from where it was: the segment found last, or one of those behind it.
  if (pos < segment_start_) {
    segment_ = 0;
    segment_start_ = 0;
  }
  while (pos - segment_start_ >= head_[segment_].size) {
    segment_start_ += static_cast<pos_type>(head_[segment_].size);
    ++segment_;
  }
  *at = pos - segment_start_;
  return head_[segment_];
}

ID3_Reader::pos_type SplicedReader::setCur(pos_type pos) {
  if (stalled_) return cur_;
  pos = std::min(pos, end_);
  if (pos < cur_) {
    rewinds_ = pos == rewind_target_ ? rewinds_ + 1 : 1;
    rewind_target_ = pos;
    if (rewinds_ > kMaxRewinds) {
      stalled_ = true;
      cur_ = end_;
      return cur_;
    }
  }
  cur_ = pos;
  return cur_;
}

void SplicedReader::Cut(pos_type pos) {
  cut_ = std::min(cut_, pos);
  cur_ = end_;
}

bool SplicedReader::Fill(pos_type pos) {
  if (pos >= cut_) {
    cur_ = end_;
    return false;
  }
  if (pos >= window_start_ && pos - window_start_ < window_.size) return true;
  const std::uint64_t file_offset = tail_offset_ + (pos - head_size_);
  window_ = file_.BlockAt(file_offset);
  window_start_ = pos;
  if (window_.size == 0) {
    Cut(pos);
    return false;
  }
  window_.size = std::min<std::size_t>(window_.size, end_ - pos);
  return true;
}

ID3_Reader::int_type SplicedReader::peekChar() {
  if (cur_ >= end_) return END_OF_READER;
  if (cur_ < head_size_) {
    std::size_t at = 0;
    return HeadAt(cur_, &at)[at];
  }
  if (!Fill(cur_)) return END_OF_READER;
  return window_[cur_ - window_start_];
}

ID3_Reader::int_type SplicedReader::readChar() {
  const int_type ch = peekChar();
  if (ch != END_OF_READER) ++cur_;
  return ch;
}

ID3_Reader::size_type SplicedReader::skipChars(size_type len) {
  const size_type step = std::min<size_type>(len, end_ - cur_);
  cur_ += step;
  return step;
}

ID3_Reader::size_type SplicedReader::readChars(char_type buf[], size_type len) {
  size_type done = 0;
  while (done < len && cur_ < end_) {
    size_type step = 0;
    if (cur_ < head_size_) {
      std::size_t at = 0;
      const ByteView segment = HeadAt(cur_, &at);
      step = std::min<size_type>(len - done, static_cast<size_type>(segment.size - at));
      std::memcpy(buf + done, segment.data + at, step);
    } else {
      if (!Fill(cur_)) break;
      const size_type offset = cur_ - window_start_;
      step = std::min<size_type>(len - done, static_cast<size_type>(window_.size - offset));
      std::memcpy(buf + done, window_.data + offset, step);
    }
    done += step;
    cur_ += step;
  }
  return done;
}

}  // namespace zolmp3::mp3info
