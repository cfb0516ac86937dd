/*
 * Looks for the first MPEG frame header near the start of a stream that the scan's confirmation
 * accepts, and turns audio byte counts into playing time at that header's bit rate.
 * FindConfirmedMpeg skips the leading tags, loads one window into memory and tries each offset in
 * it in ascending order. Tests on the window come first; the stream is read again only for a
 * candidate that the window cannot decide. The playing time functions need nothing but the bit
 * rate of the result.
 */
#include "confirmed_mpeg.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <vector>

#include "id3v2/tag_header.h"
#include "scan/header_confirm.h"

namespace zolmp3::tag_library {
namespace {

using id3v2::ByteView;

// Moves the stream's position. A short read counts as a failure and leaves `out` untouched; the
// offset is checked first because seek takes a signed long.
bool ReadAt(TagLib::IOStream* stream, std::uint64_t offset, std::uint8_t* out, std::size_t count) {
  if (offset > static_cast<std::uint64_t>(LONG_MAX)) return false;
  stream->seek(static_cast<long>(offset));
  const TagLib::ByteVector block = stream->readBlock(static_cast<unsigned long>(count));
  if (block.size() != count) return false;
  if (count != 0) std::memcpy(out, block.data(), count);
  return true;
}

// Needs at <= bytes.size: the subtraction is unsigned and would wrap otherwise.
constexpr bool StartsId3(ByteView bytes, std::size_t at) {
  return bytes.size - at >= 3 && bytes[at] == 'I' && bytes[at + 1] == 'D' && bytes[at + 2] == '3';
}

}  // namespace

std::optional<ConfirmedMpeg> FindConfirmedMpeg(TagLib::IOStream* stream) {
  const long length = stream->length();
  if (length <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(length);
  const auto read = [stream](std::uint64_t offset, std::uint8_t* out, std::size_t count) {
    return ReadAt(stream, offset, out, count);
  };
  const std::uint64_t start = id3v2::LeadingTagsEnd(
      size, id3v2::PastEnd::kNotATag, [&read](std::uint64_t offset, std::uint8_t* header) {
        return read(offset, header, id3v2::kHeaderBytes);
      });
  // The search and, behind its end, room for the confirmation of a header found there.
  constexpr std::uint64_t kWindowBytes = scan::kFirstFrameSearchBytes + scan::kConfirmFirstBytes;
  const std::uint64_t rest = size - start;
  // Tells the confirmation whether the window's end is also the file's end, where no further
  // header can follow.
  const bool ends_file = rest <= kWindowBytes;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ends_file ? rest : kWindowBytes));
  if (!read(start, bytes.data(), bytes.size())) return std::nullopt;
  const ByteView window{bytes.data(), bytes.size()};
  // Headers are sought only in the search part; the bytes behind it serve to confirm one found
  // near its end.
  const std::size_t end = std::min(bytes.size(), scan::kFirstFrameSearchBytes);
  std::vector<std::uint8_t> room;  // for a confirmation that the window does not decide
  bool id3_in_front = start > 0;
  for (std::size_t at = 0; at < end; ++at) {
    if (StartsId3(window, at)) id3_in_front = true;
    const std::optional<scan::FrameHeader> header = scan::ParseFrameHeader(window, at);
    if (!header) continue;
    std::uint32_t bit_rate = header->bit_rate;
    std::size_t frame_bytes = scan::FrameBytes(*header);
    // A bit rate of 0 marks free format: the header gives no length, so length and rate come from
    // where the next frame starts.
    if (bit_rate == 0) {
      const std::optional<scan::FreeFormatFrame> free_end = scan::FindFreeFormatEnd(window, at);
      if (!free_end) continue;
      bit_rate = free_end->bit_rate;
      frame_bytes = free_end->next - at;
    }
    if (header->layer == 1 && !scan::LayerISideInfoValid(window, at, frame_bytes)) continue;
    const scan::Confirmation answer = scan::ConfirmHeader(window, at, ends_file).answer;
    const bool confirmed = answer == scan::Confirmation::kConfirmed ||
                           (answer == scan::Confirmation::kNeedsMoreBytes &&
                            scan::ConfirmHeaderIn(read, start + at, size, 0, &room));
    if (!confirmed) continue;
    ConfirmedMpeg found;
    found.offset = start + at;
    found.bit_rate = bit_rate;
    found.sample_rate = header->sample_rate;
    found.channels = scan::ModeBits(window, at) == scan::kSingleChannel ? 1 : 2;
    found.id3_in_front = id3_in_front;
    return found;
  }
  return std::nullopt;
}

std::uint64_t PlayMilliseconds(const ConfirmedMpeg& mpeg, std::uint64_t audio_bytes) {
  // Example for the split below: 1000000 bytes at 128000 bits per second give 7 * 8000 = 56000,
  // and the remainder 104000 * 8000 / 128000 = 6500, together 62500 ms. The remainder is below
  // 2^32, so its product fits 64 bits.
  if (mpeg.bit_rate == 0) return 0;
  // audio_bytes * 8000 / bit_rate, without the product's overflow.
  return audio_bytes / mpeg.bit_rate * 8000 + audio_bytes % mpeg.bit_rate * 8000 / mpeg.bit_rate;
}

std::uint32_t PlaySeconds(const ConfirmedMpeg& mpeg, std::uint64_t audio_bytes) {
  const std::uint64_t seconds = PlayMilliseconds(mpeg, audio_bytes) / 1000;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(seconds < kMax ? seconds : kMax);
}

}  // namespace zolmp3::tag_library
