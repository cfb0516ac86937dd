// MPEG audio recognised by content: frame headers that the next frame's header confirms, in a
// run long enough that other data does not make one by chance. Pure functions over bytes, and
// the read of the bytes they look at in a file.
#ifndef ZOLMP3INFO_SCAN_FRAME_CONFIRM_H
#define ZOLMP3INFO_SCAN_FRAME_CONFIRM_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "id3v1/id3v1_tag.h"
#include "id3v2/bytes.h"
#include "id3v2/tag_header.h"
#include "scan/ape_tag.h"

namespace zolmp3::scan {

using id3v2::ByteView;

inline constexpr std::size_t kFrameHeaderBytes = 4;

// Bit rates in kbit/s by [MPEG-2 or 2.5][layer - 1][index]; index 0 is free format, 15 invalid.
inline constexpr std::uint16_t kBitRatesKbps[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
// MPEG-1 sampling frequencies by index; MPEG-2 halves them, MPEG-2.5 quarters them.
inline constexpr std::uint32_t kMpeg1SampleRates[3] = {44100, 48000, 32000};

// The fields of a valid header.
struct FrameHeader {
  int version = 1;  // 1, 2, or 25 for MPEG-2.5
  int layer = 3;
  std::uint32_t bit_rate = 0;  // bits per second; 0 for free format
  std::uint32_t sample_rate = 0;
  bool padding = false;
};

// The four bytes at `offset` as a frame header: sync, no reserved version, layer, bit rate,
// sampling frequency or emphasis (minimp3's hdr_valid, with the emphasis as libmad checks it).
constexpr std::optional<FrameHeader> ParseFrameHeader(ByteView bytes, std::size_t offset) {
  if (offset > bytes.size || bytes.size - offset < kFrameHeaderBytes) return std::nullopt;
  const std::uint8_t b1 = bytes[offset + 1];
  const std::uint8_t b2 = bytes[offset + 2];
  const std::uint8_t b3 = bytes[offset + 3];
  if (bytes[offset] != 0xFF || (b1 & 0xE0) != 0xE0) return std::nullopt;
  const int version_bits = (b1 >> 3) & 3;
  const int layer_bits = (b1 >> 1) & 3;
  const int rate_index = b2 >> 4;
  const int frequency_index = (b2 >> 2) & 3;
  if (version_bits == 1 || layer_bits == 0 || rate_index == 15 || frequency_index == 3 ||
      (b3 & 3) == 2) {
    return std::nullopt;
  }
  FrameHeader header;
  header.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  header.layer = 4 - layer_bits;
  header.bit_rate =
      std::uint32_t{kBitRatesKbps[header.version == 1 ? 0 : 1][header.layer - 1][rate_index]} *
      1000;
  const std::uint32_t divisor = header.version == 1 ? 1 : header.version == 2 ? 2 : 4;
  header.sample_rate = kMpeg1SampleRates[frequency_index] / divisor;
  header.padding = (b2 & 2) != 0;
  return header;
}

// Bytes of the padding slot: 4 in Layer I, 1 otherwise.
constexpr std::size_t PaddingBytes(const FrameHeader& header) {
  return header.padding ? (header.layer == 1 ? 4 : 1) : 0;
}

// Frame length in bytes, padding included (minimp3's hdr_frame_bytes); 0 for free format, whose
// length only the distance to the next header tells.
constexpr std::size_t FrameBytes(const FrameHeader& header) {
  if (header.bit_rate == 0 || header.sample_rate == 0) return 0;
  if (header.layer == 1)
    return std::size_t{12} * header.bit_rate / header.sample_rate * 4 + PaddingBytes(header);
  const std::size_t factor = header.layer == 3 && header.version != 1 ? 72 : 144;
  return factor * header.bit_rate / header.sample_rate + PaddingBytes(header);
}

// Samples per channel in one frame: 384 in Layer I, 576 in Layer III of MPEG-2 and 2.5, 1152
// otherwise.
constexpr std::uint32_t SamplesPerFrame(const FrameHeader& header) {
  if (header.layer == 1) return 384;
  return header.layer == 3 && header.version != 1 ? 576 : 1152;
}

// The header fields FrameHeader leaves out, from the header at `offset` (valid, four bytes
// present). Whether a CRC-16 word follows it:
constexpr bool IsProtected(ByteView bytes, std::size_t offset) {
  return (bytes[offset + 1] & 1) == 0;
}
inline constexpr std::size_t kCrcBytes = 2;
// The channel mode code: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel.
constexpr int ModeBits(ByteView bytes, std::size_t offset) {
  return bytes[offset + 3] >> 6;
}
constexpr int ModeExtension(ByteView bytes, std::size_t offset) {
  return (bytes[offset + 3] >> 4) & 3;
}
inline constexpr int kJointStereo = 1;
inline constexpr int kSingleChannel = 3;

// The first subband that joint stereo codes for both channels at once (32: none), in Layers I
// and II.
constexpr std::size_t JointStereoBound(ByteView bytes, std::size_t offset) {
  return ModeBits(bytes, offset) == kJointStereo
             ? 4 * (static_cast<std::size_t>(ModeExtension(bytes, offset)) + 1)
             : 32;
}

// Layer III side information: 17 or 32 bytes in MPEG-1, 9 or 17 in MPEG-2 and 2.5.
constexpr std::size_t SideInfoBytes(const FrameHeader& header, bool mono) {
  if (header.version == 1) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

// Layer III's bit reservoir: a frame's main data begins this many bytes back, in the main data
// of the frames before it (0: in the frame itself). The side information's first 9 bits in
// MPEG-1, 8 in MPEG-2 and 2.5; `frame` holds the side information.
constexpr std::uint32_t MainDataBegin(ByteView frame, const FrameHeader& header) {
  const std::size_t at = kFrameHeaderBytes + (IsProtected(frame, 0) ? kCrcBytes : 0);
  if (header.version != 1) return frame[at];
  return std::uint32_t{frame[at]} << 1 | frame[at + 1] >> 7;
}
// The most a main data can begin back: 511 bytes in MPEG-1, 255 in MPEG-2 and 2.5.
constexpr std::uint32_t MaxMainDataBegin(const FrameHeader& header) {
  return header.version == 1 ? 511 : 255;
}
// The main data a Layer III frame of `length` bytes holds (its own and the next frames'):
// what its header, CRC word and side information leave.
constexpr std::size_t MainDataBytes(ByteView frame, const FrameHeader& header, std::size_t length) {
  const std::size_t before = kFrameHeaderBytes + (IsProtected(frame, 0) ? kCrcBytes : 0) +
                             SideInfoBytes(header, ModeBits(frame, 0) == kSingleChannel);
  return length > before ? length - before : 0;
}

// Bits of `bytes` read from the most significant one on; past the end reads as ones.
struct BitReader {
  ByteView bytes;
  std::size_t bit = 0;  // position from the start of bytes

  constexpr std::uint32_t Read(std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < count; ++i, ++bit) {
      const std::size_t byte = bit / 8;
      const std::uint32_t one = byte < bytes.size ? (bytes[byte] >> (7 - bit % 8)) & 1u : 1u;
      value = (value << 1) | one;
    }
    return value;
  }
};

// Whether a Layer I frame's side information is valid: no allocation code 15, and the
// scalefactors and samples it allocates fit in the frame. Machine code is full of bytes FF FF (a
// Layer I header) at fixed strides; its side information almost never passes.
constexpr bool LayerISideInfoValid(ByteView bytes, std::size_t offset, std::size_t frame_bytes) {
  const std::size_t channels = ModeBits(bytes, offset) == kSingleChannel ? 1 : 2;
  const std::size_t bound = JointStereoBound(bytes, offset);
  BitReader reader{bytes.Sub(offset, frame_bytes),
                   (kFrameHeaderBytes + (IsProtected(bytes, offset) ? kCrcBytes : 0)) * 8};
  std::uint32_t allocation[2][32] = {};
  for (std::size_t band = 0; band < 32; ++band) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      if (band >= bound && channel > 0) {
        allocation[1][band] = allocation[0][band];  // joint stereo: one code for both
        continue;
      }
      allocation[channel][band] = reader.Read(4);
      if (allocation[channel][band] == 15) return false;
    }
  }
  std::size_t sample_bits = 0;
  for (std::size_t band = 0; band < 32; ++band) {
    for (std::size_t channel = 0; channel < channels; ++channel) {
      if (allocation[channel][band] == 0) continue;
      reader.bit += 6;  // the scalefactor
      // Joint stereo: above the bound both channels share the samples.
      if (band < bound || channel == 0) sample_bits += 12 * (allocation[channel][band] + 1);
    }
  }
  return reader.bit + sample_bits <= frame_bytes * 8;
}

// Whether the headers at `a` and `b` belong to one stream: same version, layer and sampling
// frequency, and both free format or neither (minimp3's hdr_compare).
constexpr bool SameStream(ByteView bytes, std::size_t a, std::size_t b) {
  return ((bytes[a + 1] ^ bytes[b + 1]) & 0xFE) == 0 &&
         ((bytes[a + 2] ^ bytes[b + 2]) & 0x0C) == 0 &&
         ((bytes[a + 2] & 0xF0) == 0) == ((bytes[b + 2] & 0xF0) == 0);
}

// Frames in a row that make MPEG audio; and fewer, down to two, when the last one ends the
// audio. Other data rarely holds two headers that confirm each other, four almost never.
inline constexpr std::size_t kConfirmingRunFrames = 4;
inline constexpr std::size_t kEndingRunFrames = 2;

// Whether a frame that ends at `offset` ends the audio: the end of the file, only zeros up to
// it, an ID3v1 tag that ends it, an APE tag, or an ID3v2 tag behind the audio. `ends_file`
// says whether `bytes` reaches the end of the file.
constexpr bool EndsAudio(ByteView bytes, std::size_t offset, bool ends_file) {
  const ByteView rest = bytes.Sub(offset, bytes.size);
  if (ends_file) {
    bool zeros = true;
    for (std::size_t i = 0; i < rest.size && zeros; ++i) zeros = rest[i] == 0;
    if (zeros) return true;
    if (id3v1::IsTag(rest)) return true;
  }
  return StartsApePreamble(rest) || id3v2::ParseTagHeader(rest).has_value();
}

// Whether the frame header at `offset` starts MPEG audio: kConfirmingRunFrames frames follow
// one another at their computed lengths, all of one stream, or at least kEndingRunFrames do and
// the last ends the audio. Free format is not taken: only the distance to the next header gives
// its length, so any data repeating at a fixed stride (tables in a binary) would make a run.
constexpr bool StartsConfirmedRun(ByteView bytes, std::size_t offset, bool ends_file) {
  std::size_t at = offset;
  for (std::size_t frames = 1;; ++frames) {
    const std::optional<FrameHeader> header = ParseFrameHeader(bytes, at);
    if (!header || header->bit_rate == 0 || (at != offset && !SameStream(bytes, offset, at))) {
      return false;
    }
    const std::size_t length = FrameBytes(*header);
    if (length > bytes.size - at) return false;  // a frame cut short confirms nothing
    if (header->layer == 1 && !LayerISideInfoValid(bytes, at, length)) return false;
    if (frames >= kConfirmingRunFrames) return true;
    if (frames >= kEndingRunFrames && EndsAudio(bytes, at + length, ends_file)) return true;
    at += length;
  }
}

// The longest frame of any valid header (MPEG-2.5 Layer II, 160 kbit/s at 8 kHz, padded).
constexpr std::size_t MaxFrameBytes() {
  std::size_t longest = 0;
  for (int version : {1, 2, 25}) {
    for (int layer = 1; layer <= 3; ++layer) {
      for (std::uint16_t kbps : kBitRatesKbps[version == 1 ? 0 : 1][layer - 1]) {
        const std::uint32_t lowest_rate = kMpeg1SampleRates[2] / (version == 1   ? 1
                                                                  : version == 2 ? 2
                                                                                 : 4);
        const std::size_t bytes =
            FrameBytes(FrameHeader{version, layer, kbps * 1000u, lowest_rate, true});
        if (bytes > longest) longest = bytes;
      }
    }
  }
  return longest;
}
inline constexpr std::size_t kMaxFrameBytes = MaxFrameBytes();
static_assert(kMaxFrameBytes == 2881);

// How far into a file's audio (behind its leading ID3v2 tags) the first frame is looked for.
// Encoders put the audio right behind the tags; a little junk there (a damaged tag's rest,
// padding) is common, 64 KiB of it is not. Bounding the search bounds the work for any file,
// and the farther a search goes through data that is not audio, the likelier it meets a run by
// chance.
inline constexpr std::size_t kFirstFrameSearchBytes = 64 * 1024;
// Room behind the window for the frames that confirm a run starting at its end.
inline constexpr std::size_t kRunRoomBytes = kConfirmingRunFrames * kMaxFrameBytes;

// The offset in `bytes` of the first header, within kFirstFrameSearchBytes, that starts a
// confirmed run; nothing when there is none.
constexpr std::optional<std::size_t> FirstConfirmedFrame(ByteView bytes, bool ends_file) {
  const std::size_t end = bytes.size < kFirstFrameSearchBytes ? bytes.size : kFirstFrameSearchBytes;
  for (std::size_t offset = 0; offset < end; ++offset) {
    if (bytes[offset] == 0xFF && StartsConfirmedRun(bytes, offset, ends_file)) return offset;
  }
  return std::nullopt;
}

// The start of a file's audio as a content check reads it.
struct AudioWindow {
  std::uint64_t start = 0;          // the file offset of bytes[0]: behind the leading ID3v2 tags
  std::vector<std::uint8_t> bytes;  // up to kFirstFrameSearchBytes + kRunRoomBytes
  bool ends_file = false;           // bytes reach the end of the file
};

// The window of the file at `path`; nothing when it cannot be opened (not a regular file, not
// readable) or a read fails.
std::optional<AudioWindow> ReadAudioWindow(const std::wstring& path);

// Whether the window starts MPEG audio.
inline bool HoldsMpegAudio(const AudioWindow& window) {
  return FirstConfirmedFrame(ByteView{window.bytes.data(), window.bytes.size()}, window.ends_file)
      .has_value();
}

}  // namespace zolmp3::scan

#endif
