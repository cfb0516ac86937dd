#include "zero_run_view.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "id3v1/id3v1_tag.h"
#include "id3v2/tag_header.h"

namespace zolmp3::tag_library {
namespace {

// Probes start small (an ordinary file has audio right there) and grow in a long run.
constexpr long kFirstProbeBytes = 4 * 1024;
constexpr long kProbeBytes = 256 * 1024;
constexpr long kId3v1Bytes = static_cast<long>(id3v1::kTagBytes);

TagLib::ByteVector ReadAt(TagLib::IOStream* stream, long offset, long count) {
  stream->seek(offset);
  return stream->readBlock(static_cast<unsigned long>(count));
}

// The bytes the ID3v2 tags in a row at the start of the stream take. A tag cut short by the
// end of the stream takes the rest of it.
long LeadingTagBytes(TagLib::IOStream* stream, long length) {
  const auto read_header = [stream](std::uint64_t offset, std::uint8_t* out) {
    const TagLib::ByteVector header =
        ReadAt(stream, static_cast<long>(offset), static_cast<long>(id3v2::kHeaderBytes));
    if (header.size() != id3v2::kHeaderBytes) return false;
    std::memcpy(out, header.data(), id3v2::kHeaderBytes);
    return true;
  };
  return static_cast<long>(id3v2::LeadingTagsEnd(static_cast<std::uint64_t>(length),
                                                 id3v2::PastEnd::kToEnd, read_header));
}

bool IsZero(char byte) {
  return byte == 0;
}

// Where the run of zeros that starts at `from` ends (at most `limit`).
long ZerosForwardEnd(TagLib::IOStream* stream, long from, long limit) {
  long at = from;
  for (long probe = kFirstProbeBytes; at < limit; probe = kProbeBytes) {
    const TagLib::ByteVector block = ReadAt(stream, at, std::min(probe, limit - at));
    if (block.isEmpty()) return at;
    const auto* begin = block.data();
    const auto* first = std::find_if_not(begin, begin + block.size(), IsZero);
    at += static_cast<long>(first - begin);
    if (first != begin + block.size()) return at;
  }
  return at;
}

// Where the run of zeros that ends at `to` starts (at least `limit`).
long ZerosBackwardStart(TagLib::IOStream* stream, long to, long limit) {
  long at = to;
  for (long probe = kFirstProbeBytes; at > limit; probe = kProbeBytes) {
    const long count = std::min(probe, at - limit);
    const TagLib::ByteVector block = ReadAt(stream, at - count, count);
    if (block.size() != static_cast<unsigned int>(count)) return at;
    const std::reverse_iterator<const char*> last(block.data() + block.size());
    const std::reverse_iterator<const char*> first(block.data());
    const long zeros = static_cast<long>(std::find_if_not(last, first, IsZero) - last);
    at -= zeros;
    if (zeros < count) return at;
  }
  return at;
}

}  // namespace

std::unique_ptr<ZeroRunView> ZeroRunView::Over(TagLib::IOStream* stream) {
  const long length = stream->length();
  if (length < kMinHiddenBytes) return nullptr;
  const long audio_start = LeadingTagBytes(stream, length);
  long audio_end = length;
  if (length - audio_start >= kId3v1Bytes) {
    const TagLib::ByteVector last = ReadAt(stream, length - kId3v1Bytes, kId3v1Bytes);
    if (id3v1::IsTag(
            id3v2::ByteView{reinterpret_cast<const std::uint8_t*>(last.data()), last.size()})) {
      audio_end = length - kId3v1Bytes;
    }
  }

  // Runs [begin, end) of zeros in the underlying stream that may be shortened.
  struct Run {
    long begin;
    long end;
  };
  std::vector<Run> runs;
  const long lead_end = ZerosForwardEnd(stream, audio_start, audio_end);
  if (lead_end >= audio_end) {
    runs.push_back({audio_start, audio_end});  // nothing but zeros between the tags
  } else {
    runs.push_back({audio_start, lead_end});
    runs.push_back({ZerosBackwardStart(stream, audio_end, lead_end), audio_end});
  }
  std::vector<Gap> gaps;
  long hidden = 0;
  for (const Run& run : runs) {
    const long bytes = run.end - run.begin - 2 * kKeptBytes;
    if (bytes < kMinHiddenBytes) continue;
    gaps.push_back({run.begin + kKeptBytes - hidden, bytes});
    hidden += bytes;
  }
  stream->seek(0);
  if (gaps.empty()) return nullptr;
  return std::unique_ptr<ZeroRunView>(new ZeroRunView(stream, length, std::move(gaps)));
}

ZeroRunView::ZeroRunView(TagLib::IOStream* stream, long stream_length, std::vector<Gap> gaps)
    : stream_(stream), gaps_(std::move(gaps)), length_(stream_length) {
  for (const Gap& gap : gaps_) length_ -= gap.bytes;
}

TagLib::ByteVector ZeroRunView::readBlock(unsigned long length) {
  TagLib::ByteVector out;
  while (length > 0 && position_ < length_) {
    // The stretch of the view that maps onto one stretch of the stream.
    long shift = 0;
    long stretch_end = length_;
    for (const Gap& gap : gaps_) {
      if (position_ < gap.at) {
        stretch_end = gap.at;
        break;
      }
      shift += gap.bytes;
    }
    const long count =
        std::min(static_cast<long>(std::min(length, 0x7fffffffUL)), stretch_end - position_);
    const TagLib::ByteVector part = ReadAt(stream_, position_ + shift, count);
    out.append(part);
    position_ += static_cast<long>(part.size());
    length -= part.size();
    if (part.size() != static_cast<unsigned int>(count)) break;  // the stream ended early
  }
  return out;
}

void ZeroRunView::seek(long offset, Position p) {
  long base = 0;
  if (p == Current) base = position_;
  if (p == End) base = length_;
  // As the file stream does: a seek before the start leaves the position where it was.
  long target = 0;
  if (!__builtin_add_overflow(base, offset, &target) && target >= 0) position_ = target;
}

}  // namespace zolmp3::tag_library
