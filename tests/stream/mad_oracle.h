// libmad's full decode as the oracle of a stream's length and of its CRC errors.
#ifndef ZOLMP3INFO_TESTS_STREAM_MAD_ORACLE_H
#define ZOLMP3INFO_TESTS_STREAM_MAD_ORACLE_H

#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {

struct MadDecode {
  std::uint64_t samples = 0;  // per channel, of every frame libmad synthesised
  std::uint64_t frames = 0;
  std::vector<std::uint64_t> crc_errors;  // offsets of the frames whose CRC libmad rejected
};

// Decodes all of `file` with libmad; frames with a CRC error are still synthesised.
MadDecode DecodeWithMad(const Bytes& file);

// Writes into the CRC word of the Layer I frame at `offset` the CRC-16 libmad computes
// (mad_bit_crc) over the header's last two bytes and `covered_bits` behind the CRC word.
void SetCrcWithMad(Bytes* file, std::size_t offset, unsigned covered_bits);

}  // namespace zolmp3::test

#endif
