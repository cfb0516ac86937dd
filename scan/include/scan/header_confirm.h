// Whether one frame header counts: the next frame's header, of the same stream, follows at the
// frame's length, or the frame ends the audio. libmad reports any four bytes that look like a
// header with room behind them, and id3lib takes the first byte 0xFF behind the tags; in other
// data (a FLAC stream, random bytes, a picture) such headers are common, a second header of the
// same stream right behind one is not. Pure functions over bytes.
#ifndef ZOLMP3INFO_SCAN_HEADER_CONFIRM_H
#define ZOLMP3INFO_SCAN_HEADER_CONFIRM_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "id3v1/id3v1_tag.h"
#include "scan/frame_confirm.h"

namespace zolmp3::scan {

// Samples per channel in one frame: 384 in Layer I, 576 in Layer III of MPEG-2 and 2.5, 1152
// otherwise.
constexpr std::uint32_t SamplesPerFrame(const FrameHeader& header) {
  if (header.layer == 1) return 384;
  return header.layer == 3 && header.version != 1 ? 576 : 1152;
}

// A free-format frame's end as libmad finds it: the first sync behind the header whose header
// has the same layer and sampling frequency and whose distance gives a rate of 8 kbit/s or more
// (libmad's free_bitrate, in whole kbit/s; above 640 kbit/s Layer III fails).
struct FreeFormatFrame {
  std::size_t next = 0;        // offset of the header that ends the frame
  std::uint32_t bit_rate = 0;  // bits per second
};

// Bytes searched for the end of a free-format frame: room for the longest one libmad takes in
// Layer III (640 kbit/s, 576 samples at 8 kHz), and more than any encoder writes in Layers I
// and II.
inline constexpr std::size_t kFreeFormatSearchBytes = 8 * 1024;

// libmad's end of the free-format frame whose header is at `offset`, looked for within `bytes`
// and kFreeFormatSearchBytes; nothing when none is found there or libmad would refuse the rate.
constexpr std::optional<FreeFormatFrame> FindFreeFormatEnd(ByteView bytes, std::size_t offset) {
  const std::optional<FrameHeader> header = ParseFrameHeader(bytes, offset);
  if (!header || header->bit_rate != 0) return std::nullopt;
  const std::uint64_t pad = header->padding ? 1 : 0;
  const std::uint64_t slots = header->layer == 3 && header->version != 1 ? 72 : 144;
  const std::size_t end =
      bytes.size - offset > kFreeFormatSearchBytes ? offset + kFreeFormatSearchBytes : bytes.size;
  for (std::size_t at = offset + kFrameHeaderBytes; at + kFrameHeaderBytes <= end; ++at) {
    if (bytes[at] != 0xFF || (bytes[at + 1] & 0xE0) != 0xE0) continue;
    const std::optional<FrameHeader> next = ParseFrameHeader(bytes, at);
    if (!next || next->layer != header->layer || next->sample_rate != header->sample_rate) continue;
    const std::uint64_t distance = at - offset;
    const std::uint64_t kbps = header->layer == 1
                                   ? header->sample_rate * (distance - 4 * pad + 4) / 48 / 1000
                                   : header->sample_rate * (distance - pad + 1) / slots / 1000;
    if (kbps < 8) continue;
    if (header->layer == 3 && kbps > 640) return std::nullopt;
    return FreeFormatFrame{at, static_cast<std::uint32_t>(kbps * 1000)};
  }
  return std::nullopt;
}

enum class Confirmation {
  kConfirmed,
  kRefuted,
  kNeedsMoreBytes,  // what decides lies beyond `bytes`: look again with more of the file
};

// Whether the frame header at `offset` in `bytes` counts: a valid header whose frame is followed
// at its length by a header of the same stream (SameStream), or ends the audio (EndsAudio: the
// end of the file, zeros up to it, a tag). A frame cut short by the end of the file counts not.
// `ends_file` says whether `bytes` reaches the end of the file.
//
// A free-format header has no length of its own. With `free_bit_rate` (the rate libmad reported
// for it) it is confirmed as any other at the length that rate gives; and with or without it,
// when the header libmad's search takes for the frame's end (FindFreeFormatEnd) is of the same
// stream.
constexpr Confirmation ConfirmHeader(ByteView bytes, std::size_t offset, bool ends_file,
                                     std::uint32_t free_bit_rate = 0) {
  std::optional<FrameHeader> header = ParseFrameHeader(bytes, offset);
  if (!header) return Confirmation::kRefuted;
  const bool needs_more = !ends_file;
  if (header->bit_rate == 0) {
    if (const auto free_end = FindFreeFormatEnd(bytes, offset)) {
      if (SameStream(bytes, offset, free_end->next)) return Confirmation::kConfirmed;
    } else if (needs_more && bytes.size - offset < kFreeFormatSearchBytes) {
      return Confirmation::kNeedsMoreBytes;
    }
    if (free_bit_rate == 0) return Confirmation::kRefuted;
    header->bit_rate = free_bit_rate;
  }
  const std::size_t length = FrameBytes(*header);
  if (length == 0) return Confirmation::kRefuted;
  const std::size_t rest = bytes.size - offset;
  if (length > rest) return needs_more ? Confirmation::kNeedsMoreBytes : Confirmation::kRefuted;
  const std::size_t next = offset + length;
  if (ParseFrameHeader(bytes, next) && SameStream(bytes, offset, next)) {
    return Confirmation::kConfirmed;
  }
  if (EndsAudio(bytes, next, ends_file)) return Confirmation::kConfirmed;
  if (ends_file) return Confirmation::kRefuted;
  // Zeros or an ID3v1 tag end the audio only where they reach the end of the file.
  const ByteView behind = bytes.Sub(next, bytes.size);
  bool zeros = true;
  for (std::size_t i = 0; i < behind.size && zeros; ++i) zeros = behind[i] == 0;
  return zeros || behind.size <= id3v1::kTagBytes ? Confirmation::kNeedsMoreBytes
                                                  : Confirmation::kRefuted;
}

}  // namespace zolmp3::scan

#endif
