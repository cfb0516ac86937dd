// A minimal FLAC file: the signature, a STREAMINFO block and stand-in bytes for the frames.
#ifndef ZOLMP3INFO_TESTS_CLI_FLAC_BYTES_H
#define ZOLMP3INFO_TESTS_CLI_FLAC_BYTES_H

#include <cstdint>

#include "fixtures.h"

namespace zolmp3::test {

inline Bytes MinimalFlac(std::uint32_t sample_rate, int channels, std::uint64_t total_samples,
                         std::size_t audio_bytes) {
  Bytes flac{'f', 'L', 'a', 'C', 0x80, 0, 0, 34};   // last block, STREAMINFO, 34 bytes
  const Bytes block_sizes{0x10, 0x00, 0x10, 0x00};  // 4096 samples a block
  flac.insert(flac.end(), block_sizes.begin(), block_sizes.end());
  flac.insert(flac.end(), 6, 0);  // frame sizes unknown
  // 20 bits sample rate, 3 bits channels - 1, 5 bits bits per sample - 1, 36 bits samples.
  const std::uint64_t packed = (static_cast<std::uint64_t>(sample_rate) << 44) |
                               (static_cast<std::uint64_t>(channels - 1) << 41) |
                               (static_cast<std::uint64_t>(16 - 1) << 36) | total_samples;
  for (int shift = 56; shift >= 0; shift -= 8) {
    flac.push_back(static_cast<std::uint8_t>((packed >> shift) & 0xFF));
  }
  flac.insert(flac.end(), 16, 0);  // MD5 unknown
  const Bytes audio = RandomBytes(audio_bytes, 7);
  flac.insert(flac.end(), audio.begin(), audio.end());
  return flac;
}

}  // namespace zolmp3::test

#endif
