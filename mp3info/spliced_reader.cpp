#include "spliced_reader.h"

#include <algorithm>
#include <cstring>

namespace zolmp3::mp3info {
namespace {
// Moves back to one position in a row that mean id3lib is caught in a loop; its honest parsing
// goes back to a position a few times at most.
constexpr std::uint32_t kMaxRewinds = 100000;
}  // namespace

namespace {
// Reads ahead in file segments of at least this size: id3lib reads a binary field a KiB at a
// time, and each read of the file costs a system call. id3lib's windowed readers skip a tag and
// then a frame by reading them through readChars (never skipChars), so a large frame left in the
// file is read from it three times a load; the copy out of the page cache is what that costs, and
// a larger window (128 KiB to 1 MiB) is no faster.
constexpr std::uint64_t kAheadBytes = 64 * 1024;

std::vector<Segment> WithTail(const std::vector<ByteView>& head, std::uint64_t tail_offset,
                              std::uint32_t tail_bytes) {
  std::vector<Segment> segments;
  segments.reserve(head.size() + 1);
  for (const ByteView bytes : head) segments.push_back(Segment::Memory(bytes));
  segments.push_back(Segment::File(tail_offset, tail_bytes));
  return segments;
}
}  // namespace

SplicedReader::SplicedReader(ByteView head, BlockReader& file, std::uint64_t tail_offset,
                             std::uint32_t tail_bytes)
    : SplicedReader(std::vector<ByteView>{head}, file, tail_offset, tail_bytes) {}

SplicedReader::SplicedReader(std::vector<ByteView> head, BlockReader& file,
                             std::uint64_t tail_offset, std::uint32_t tail_bytes)
    : SplicedReader(WithTail(head, tail_offset, tail_bytes), file) {}

SplicedReader::SplicedReader(std::vector<Segment> segments, BlockReader& file)
    : segments_(std::move(segments)), file_(file) {
  segments_.erase(std::remove_if(segments_.begin(), segments_.end(),
                                 [](const Segment& segment) { return segment.size() == 0; }),
                  segments_.end());
  std::uint64_t total = 0;
  for (const Segment& segment : segments_) total += segment.size();
  end_ = static_cast<pos_type>(total);
}

const Segment& SplicedReader::SegmentAt(pos_type pos, std::size_t* at) {
  // id3lib reads on from where it was: the segment found last, or one of those behind it.
  if (pos < segment_start_) {
    segment_ = 0;
    segment_start_ = 0;
  }
  while (pos - segment_start_ >= segments_[segment_].size()) {
    segment_start_ += static_cast<pos_type>(segments_[segment_].size());
    ++segment_;
  }
  *at = pos - segment_start_;
  return segments_[segment_];
}

ID3_Reader::pos_type SplicedReader::setCur(pos_type pos) {
  EndRun();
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

bool SplicedReader::Fill(pos_type pos, const Segment& segment, std::size_t at) {
  if (pos >= window_start_ && pos - window_start_ < window_.size) return true;
  const std::uint64_t offset = segment.file_offset + at;
  const std::uint64_t left = segment.file_bytes - at;
  window_start_ = pos;
  if (left >= kAheadBytes) {
    ahead_.resize(kAheadBytes);
    if (file_.ReadAt(offset, ahead_.data(), ahead_.size())) {
      window_ = ByteView{ahead_.data(), ahead_.size()};
      return true;
    }
    // Cut short somewhere: the blocks below find where.
  }
  window_ = file_.BlockAt(offset);
  if (window_.size == 0) {
    Cut(pos);
    return false;
  }
  window_.size = static_cast<std::size_t>(std::min<std::uint64_t>(window_.size, left));
  return true;
}

ID3_Reader::int_type SplicedReader::peekChar() {
  EndRun();
  if (cur_ >= cut_) cur_ = end_;
  if (cur_ >= end_) return END_OF_READER;
  std::size_t at = 0;
  const Segment& segment = SegmentAt(cur_, &at);
  if (!segment.in_file()) return segment.bytes[at];
  if (!Fill(cur_, segment, at)) return END_OF_READER;
  return window_[cur_ - window_start_];
}

ID3_Reader::int_type SplicedReader::readChar() {
  const int_type ch = peekChar();
  if (ch != END_OF_READER) ++cur_;
  return ch;
}

ID3_Reader::size_type SplicedReader::skipChars(size_type len) {
  EndRun();
  const size_type step = std::min<size_type>(len, end_ - cur_);
  cur_ += step;
  return step;
}

bool SplicedReader::InWindowSkip(size_type len) {
  const bool continues = run_open_ && cur_ == run_next_;
  if (!continues) run_start_ = cur_;
  const bool skip = pass_over_skips_ && (continues ? run_chunks_ : len == kWindowSkipChunk);
  run_chunks_ = skip && len == kWindowSkipChunk;
  run_open_ = true;
  return skip;
}

bool SplicedReader::SkipsOver(const Segment& segment, pos_type start) const {
  if (segment.frame_data_lead == 0) return false;
  const std::uint64_t run = run_start_;
  return run + segment.frame_data_lead == start || run + segment.tag_body_lead == start;
}

ID3_Reader::size_type SplicedReader::readChars(char_type buf[], size_type len) {
  size_type done = 0;
  if (cur_ >= cut_) cur_ = end_;
  const bool skip = InWindowSkip(len);
  while (done < len && cur_ < end_) {
    size_type step = 0;
    std::size_t at = 0;
    const Segment& segment = SegmentAt(cur_, &at);
    if (skip && segment.in_file() && SkipsOver(segment, segment_start_)) {
      // Passed over unread; a read that fails or comes up short ends the stream as ever, at
      // the field's own read.
      if (cur_ >= cut_) {
        cur_ = end_;
        break;
      }
      step = std::min<size_type>(len - done, static_cast<size_type>(segment.file_bytes - at));
      step = std::min<size_type>(step, cut_ - cur_);
    } else if (!segment.in_file()) {
      step = std::min<size_type>(len - done, static_cast<size_type>(segment.bytes.size - at));
      std::memcpy(buf + done, segment.bytes.data + at, step);
    } else {
      if (!Fill(cur_, segment, at)) break;
      const size_type offset = cur_ - window_start_;
      step = std::min<size_type>(len - done, static_cast<size_type>(window_.size - offset));
      std::memcpy(buf + done, window_.data + offset, step);
    }
    done += step;
    cur_ += step;
  }
  run_next_ = cur_;
  return done;
}

}  // namespace zolmp3::mp3info
