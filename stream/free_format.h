// Free-format frames: the header has no bit rate, so only the distance to the next header of the
// stream gives a frame's length. Pure functions over the bytes from a header on.
#ifndef ZOLMP3INFO_STREAM_FREE_FORMAT_H
#define ZOLMP3INFO_STREAM_FREE_FORMAT_H

#include <cstddef>
#include <optional>

#include "frame_fields.h"

namespace zolmp3::stream {

// The longest free-format frame looked for: 640 kbit/s, MPEG-2.5 Layer III at 8 kHz, is 5,760.
inline constexpr std::size_t kMaxFreeFormatBytes = 6144;

// The length, padding slot left out, of the free-format frame at `offset`: the distance to the
// next header of the same stream; nothing when none follows within kMaxFreeFormatBytes.
constexpr std::optional<std::size_t> FreeFormatBytes(ByteView bytes, std::size_t offset) {
  const std::optional<FrameHeader> header = scan::ParseFrameHeader(bytes, offset);
  if (!header || header->bit_rate != 0) return std::nullopt;
  const bool mono = ModeBits(bytes, offset) == kSingleChannel;
  const std::size_t shortest = scan::kFrameHeaderBytes +
                               (IsProtected(bytes, offset) ? kCrcBytes : 0) +
                               (header->layer == 3 ? SideInfoBytes(*header, mono) : 0);
  const std::size_t padding = scan::PaddingBytes(*header);
  for (std::size_t distance = shortest + padding; distance <= kMaxFreeFormatBytes + padding;
       ++distance) {
    const std::size_t at = offset + distance;
    if (at > bytes.size || bytes.size - at < scan::kFrameHeaderBytes) break;
    if (bytes[at] == 0xFF && scan::ParseFrameHeader(bytes, at) &&
        scan::SameStream(bytes, offset, at)) {
      return distance - padding;
    }
  }
  return std::nullopt;
}

// Whether the free-format header at `offset` starts audio, as scan::StartsConfirmedRun says it
// for other frames: the frames follow one another at the length the first two give. Returns that
// length, padding slot left out.
constexpr std::optional<std::size_t> StartsFreeFormatRun(ByteView bytes, std::size_t offset,
                                                         bool ends_file) {
  const std::optional<std::size_t> length = FreeFormatBytes(bytes, offset);
  if (!length) return std::nullopt;
  std::size_t at = offset;
  for (std::size_t frames = 1;; ++frames) {
    const std::optional<FrameHeader> header = scan::ParseFrameHeader(bytes, at);
    if (!header || (at != offset && !scan::SameStream(bytes, offset, at))) return std::nullopt;
    const std::size_t frame_bytes = *length + scan::PaddingBytes(*header);
    if (frame_bytes > bytes.size - at) return std::nullopt;
    if (header->layer == 1 && !scan::LayerISideInfoValid(bytes, at, frame_bytes)) {
      return std::nullopt;
    }
    if (frames >= scan::kConfirmingRunFrames) return length;
    if (frames >= scan::kEndingRunFrames && scan::EndsAudio(bytes, at + frame_bytes, ends_file)) {
      return length;
    }
    at += frame_bytes;
  }
}

}  // namespace zolmp3::stream

#endif
