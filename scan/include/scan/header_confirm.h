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
#include <vector>

#include "id3v1/id3v1_tag.h"
#include "scan/frame_confirm.h"

namespace zolmp3::scan {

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
  kNeedsMoreBytes,  // what decides lies beyond the bytes given: look again with more of the file
};

// Whether what follows a frame, `behind` (up to the end of the file when `ends_file`), ends the
// audio: zeros, then the end of the file or a tag that EndsAudio knows.
constexpr Confirmation EndsAudioBehind(ByteView behind, bool ends_file) {
  std::size_t at = 0;
  while (at < behind.size && behind[at] == 0) ++at;
  if (at == behind.size)
    return ends_file ? Confirmation::kConfirmed : Confirmation::kNeedsMoreBytes;
  if (EndsAudio(behind, at, ends_file)) return Confirmation::kConfirmed;
  // An ID3v1 tag ends the audio only where it reaches the end of the file.
  return !ends_file && behind.size - at <= id3v1::kTagBytes ? Confirmation::kNeedsMoreBytes
                                                            : Confirmation::kRefuted;
}

struct HeaderConfirmation {
  Confirmation answer = Confirmation::kRefuted;
  // Where the frame ends, relative to the bytes given, when what follows it is to decide
  // (kNeedsMoreBytes); 0 when the frame itself reaches beyond them.
  std::size_t frame_end = 0;
};

// Whether the frame header at `offset` in `bytes` counts: a valid header whose frame is followed
// at its length by a header of the same stream (SameStream), or ends the audio (EndsAudioBehind).
// A frame cut short by the end of the file counts not. `ends_file` says whether `bytes` reaches
// the end of the file.
//
// A free-format header has no length of its own. It counts when the header libmad's search
// takes for the frame's end (FindFreeFormatEnd) is of the same stream; and, given the rate
// libmad reported for it (`free_bit_rate`), as any other header at the length that rate gives.
constexpr HeaderConfirmation ConfirmHeader(ByteView bytes, std::size_t offset, bool ends_file,
                                           std::uint32_t free_bit_rate = 0) {
  using C = Confirmation;
  std::optional<FrameHeader> header = ParseFrameHeader(bytes, offset);
  if (!header) return {C::kRefuted};
  auto same_stream_at = [&bytes, offset](std::size_t length) {
    return length != 0 && length <= bytes.size - offset &&
           ParseFrameHeader(bytes, offset + length) && SameStream(bytes, offset, offset + length);
  };
  if (header->bit_rate == 0) {
    FrameHeader at_rate = *header;
    at_rate.bit_rate = free_bit_rate;
    // Where libmad's rate gives the frame's length, no search is needed.
    if (free_bit_rate != 0 && same_stream_at(FrameBytes(at_rate))) return {C::kConfirmed};
    if (const auto free_end = FindFreeFormatEnd(bytes, offset)) {
      if (SameStream(bytes, offset, free_end->next)) return {C::kConfirmed};
    } else if (!ends_file && bytes.size - offset < kFreeFormatSearchBytes) {
      return {C::kNeedsMoreBytes};
    }
    if (free_bit_rate == 0) return {C::kRefuted};
    header->bit_rate = free_bit_rate;
  }
  const std::size_t length = FrameBytes(*header);
  if (length == 0) return {C::kRefuted};
  if (length > bytes.size - offset) return {ends_file ? C::kRefuted : C::kNeedsMoreBytes};
  if (same_stream_at(length)) return {C::kConfirmed};
  const std::size_t next = offset + length;
  return {EndsAudioBehind(bytes.Sub(next, bytes.size), ends_file), next};
}

// Bytes read first from a header to confirm it: its frame and the next header at any rate, and
// libmad's search for the end of a free-format frame.
inline constexpr std::size_t kConfirmFirstBytes = kFreeFormatSearchBytes + kFrameHeaderBytes;
// Bytes read at once where those do not decide (zeros that may run to the end of the file).
inline constexpr std::size_t kConfirmWindowBytes = 64 * 1024;
static_assert(kConfirmFirstBytes >= 2 * kMaxFrameBytes + kFrameHeaderBytes);

// ConfirmHeader for the header at `offset` of a source of `size` bytes that `read(offset, out,
// count)` copies from (false when it cannot), with `window` as room. A window of
// kConfirmWindowBytes nearly always decides; where only zeros follow the frame as far as it
// goes, the zeros are skipped in the source, however many, and what follows them decides.
template <typename Read>
bool ConfirmHeaderIn(const Read& read, std::uint64_t offset, std::uint64_t size,
                     std::uint32_t free_bit_rate, std::vector<std::uint8_t>* window) {
  auto fill = [&](std::uint64_t at, std::size_t most) {
    const std::uint64_t left = size - at;
    window->resize(static_cast<std::size_t>(left < most ? left : most));
    return read(at, window->data(), window->size());
  };
  auto view = [window] { return ByteView{window->data(), window->size()}; };
  if (offset >= size) return false;
  HeaderConfirmation first;
  for (const std::size_t most : {kConfirmFirstBytes, kConfirmWindowBytes}) {
    if (!fill(offset, most)) return false;
    first = ConfirmHeader(view(), 0, offset + window->size() == size, free_bit_rate);
    if (first.answer != Confirmation::kNeedsMoreBytes || offset + window->size() == size) break;
  }
  if (first.answer != Confirmation::kNeedsMoreBytes || first.frame_end == 0) {
    return first.answer == Confirmation::kConfirmed;
  }
  std::uint64_t at = offset + first.frame_end;
  for (;;) {
    if (!fill(at, kConfirmWindowBytes)) return false;
    std::size_t zeros = 0;
    while (zeros < window->size() && (*window)[zeros] == 0) ++zeros;
    if (at + zeros == size) return true;
    at += zeros;
    if (zeros < window->size()) break;
  }
  if (!fill(at, kConfirmWindowBytes)) return false;
  return EndsAudioBehind(view(), at + window->size() == size) == Confirmation::kConfirmed;
}

}  // namespace zolmp3::scan

#endif
