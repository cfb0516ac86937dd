// id3lib's header record, with the figures it works out from the first frame header as its own
// formulas mean them. id3lib 3.8.3 (mp3_parse.cpp) computes Layer III frame lengths of MPEG-1
// and 2 as 72000 * bit rate / frequency with the bit rate in bit/s, which overflows 32 bits
// (frames and framesize garbage, time 0 where that length exceeds the file), uses 144 for
// MPEG-2.5, takes the Xing bit rate of every frame as if it held 1152 samples (MPEG-2 and 2.5
// Layer III files last twice as long), and skips the Xing frame when the audio is shorter than
// the Xing frame's offset in the whole file. Pure functions over the record and the bytes.
#ifndef ZOLMP3INFO_MP3INFO_HEADER_RECORD_H
#define ZOLMP3INFO_MP3INFO_HEADER_RECORD_H

#include <id3/globals.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "bytes.h"
#include "scan/frame_confirm.h"
#include "scan/header_confirm.h"

namespace zolmp3::mp3info {

using scan::FrameHeader;

// The counts of a Xing frame as id3lib reads them; 0 where the frame has none.
struct XingCounts {
  std::uint32_t frames = 0;
  std::uint32_t bytes = 0;
};

// Where id3lib looks for a Xing frame, from the header: behind the header and the side
// information of a Layer III frame of its version and channel count, in every layer, CRC word
// not counted.
constexpr std::size_t Id3libXingOffset(const FrameHeader& header, int mode_bits) {
  return scan::kFrameHeaderBytes + scan::SideInfoBytes(header, mode_bits == scan::kSingleChannel);
}

// The Xing frame ("Xing" alone, not "Info") of the audio that `audio` holds from its first
// header on, up to the end of the audio, as id3lib reads it: the flags word, then the frame
// and byte counts where the flags give them; read only when all the flags announce lies inside
// the audio.
constexpr XingCounts Id3libXing(ByteView audio, const FrameHeader& header, int mode_bits) {
  constexpr std::uint32_t kFramesFlag = 1, kBytesFlag = 2, kTocFlag = 4, kScaleFlag = 8;
  const std::size_t at = Id3libXingOffset(header, mode_bits);
  if (audio.size < at + 8 || audio[at] != 'X' || audio[at + 1] != 'i' || audio[at + 2] != 'n' ||
      audio[at + 3] != 'g') {
    return {};
  }
  const std::uint32_t flags = id3v2::ReadBigEndian(audio, at + 4, 4);
  const std::size_t size = 8 + ((flags & kFramesFlag) ? 4 : 0) + ((flags & kBytesFlag) ? 4 : 0) +
                           ((flags & kTocFlag) ? 100 : 0) + ((flags & kScaleFlag) ? 4 : 0);
  if (audio.size < at + size) return {};
  XingCounts counts;
  std::size_t field = at + 8;
  if (flags & kFramesFlag) {
    counts.frames = id3v2::ReadBigEndian(audio, field, 4);
    field += 4;
  }
  if (flags & kBytesFlag) counts.bytes = id3v2::ReadBigEndian(audio, field, 4);
  return counts;
}

constexpr std::uint32_t Saturated(std::uint64_t value) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value < kMax ? value : kMax);
}

// id3lib's rounding of a quotient (fto_nearest_i of a float division), exact: halves round up.
constexpr std::uint32_t NearestQuotient(std::uint64_t dividend, std::uint64_t divisor) {
  return Saturated((dividend / divisor) + (dividend % divisor >= divisor - dividend % divisor));
}

// `framesize`: id3lib's formula by layer, Layer I 4 * (12 * bit rate / frequency + padding),
// Layer II and MPEG-1 Layer III 144 * bit rate / frequency + padding, MPEG-2 and 2.5 Layer III
// 72 * bit rate / frequency + padding, the bit rate in bit/s (its comments' intent; its code
// gives MPEG-1 and 2 Layer III 72000 * bit rate / frequency in 32 bits, MPEG-2.5 144 * ...);
// 0 for free format.
constexpr std::uint32_t Id3libFrameSize(const FrameHeader& header) {
  return static_cast<std::uint32_t>(scan::FrameBytes(header));
}

// `vbr_bitrate`: with a Xing frame count, id3lib's average bytes per frame (the Xing byte count,
// or the audio's size without one) times the frequency over the frame's samples in bytes
// (1152 / 8 = 144 in its code, for every frame; 72 is right for MPEG-2 and 2.5 Layer III, 48 for
// Layer I), in integers, cut down to whole kbit/s. 0 without a frame count.
constexpr std::uint32_t Id3libVbrBitRate(const FrameHeader& header, std::uint64_t audio_bytes,
                                         XingCounts xing) {
  if (xing.frames == 0) return 0;
  const std::uint64_t bytes = xing.bytes != 0 ? xing.bytes : audio_bytes;
  const std::uint64_t rate =
      bytes / xing.frames * header.sample_rate * 8 / scan::SamplesPerFrame(header);
  const std::uint32_t saturated = Saturated(rate);
  return saturated - saturated % 1000;
}

// The figures id3lib works out of the first header, the audio's size from that header to the
// tags at the end, and the Xing frame.
struct Id3libFigures {
  std::uint32_t vbr_bitrate = 0;
  std::uint32_t framesize = 0;
  std::uint32_t frames = 0;
  std::uint32_t time = 0;
};

// id3lib's rules: frames and time only when the audio holds at least one frame of `framesize`;
// frames the Xing count, or the audio's size over `framesize`, rounded; time the size over the
// byte rate (the Xing bit rate's where there is one, the header's otherwise), rounded.
constexpr Id3libFigures Id3libFiguresOf(const FrameHeader& header, std::uint64_t audio_bytes,
                                        XingCounts xing) {
  Id3libFigures figures;
  figures.vbr_bitrate = Id3libVbrBitRate(header, audio_bytes, xing);
  figures.framesize = Id3libFrameSize(header);
  if (figures.framesize == 0 || audio_bytes < figures.framesize) return figures;
  figures.frames = xing.frames != 0 ? xing.frames : NearestQuotient(audio_bytes, figures.framesize);
  const std::uint32_t rate = figures.vbr_bitrate != 0 ? figures.vbr_bitrate : header.bit_rate;
  figures.time = NearestQuotient(audio_bytes, rate / 8);
  return figures;
}

// Whether id3lib's record describes the header at `offset`: the same version, layer, bit rate,
// frequency, channel mode and flags. id3lib's codes are the header's bits.
constexpr bool RecordDescribes(const Mp3_Headerinfo& record, ByteView bytes, std::size_t offset) {
  const auto header = scan::ParseFrameHeader(bytes, offset);
  if (!header) return false;
  const std::uint8_t b1 = bytes[offset + 1], b2 = bytes[offset + 2], b3 = bytes[offset + 3];
  return static_cast<int>(record.version) == ((b1 >> 3) & 3) &&
         static_cast<int>(record.layer) == ((b1 >> 1) & 3) &&
         static_cast<std::int64_t>(record.bitrate) == header->bit_rate &&
         record.frequency == header->sample_rate &&
         static_cast<int>(record.channelmode) == scan::ModeBits(bytes, offset) &&
         record.privatebit == ((b2 & 1) != 0) && record.copyrighted == ((b3 & 8) != 0) &&
         record.original == ((b3 & 4) != 0) && (record.crc == MP3CRC_NONE) == ((b1 & 1) != 0);
}

// id3lib's figures as its formulas mean them, for the header at the start of `audio` (at least
// the first frame and what id3lib reads behind it; `audio_bytes` is the audio's full size, up
// to the tags at its end); nothing when `audio` starts with no valid header.
constexpr std::optional<Id3libFigures> Id3libFiguresFor(ByteView audio, std::uint64_t audio_bytes) {
  const auto header = scan::ParseFrameHeader(audio, 0);
  if (!header) return std::nullopt;
  const ByteView within =
      audio.Sub(0, static_cast<std::size_t>(audio_bytes < audio.size ? audio_bytes : audio.size));
  return Id3libFiguresOf(*header, audio_bytes,
                         Id3libXing(within, *header, scan::ModeBits(audio, 0)));
}

// Puts `figures` into id3lib's record; its other fields stay as id3lib set them.
constexpr void SetFigures(const Id3libFigures& figures, Mp3_Headerinfo* record) {
  record->vbr_bitrate = figures.vbr_bitrate;
  record->framesize = figures.framesize;
  record->frames = figures.frames;
  record->time = figures.time;
}

}  // namespace zolmp3::mp3info

#endif
