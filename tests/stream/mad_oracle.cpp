/*
 * Runs libmad's callback decoder over a stream held in memory and tallies the samples, frames and
 * CRC errors it meets; a second entry point has libmad's CRC routine write one frame's CRC word.
 * The callbacks share a single Decoding through their data pointer. It owns the bytes libmad
 * reads, so it has to outlive the run.
 */
#include "mad_oracle.h"

#include <mad.h>

namespace zolmp3::test {
namespace {

struct Decoding {
  Bytes input;  // the file and libmad's guard bytes
  bool given = false;
  MadDecode result;
};

mad_flow Input(void* data, mad_stream* stream) {
  auto* decoding = static_cast<Decoding*>(data);
  // libmad asks for input again once the buffer is used up; the second call ends the run.
  if (decoding->given) return MAD_FLOW_STOP;
  decoding->given = true;
  mad_stream_buffer(stream, decoding->input.data(), decoding->input.size());
  return MAD_FLOW_CONTINUE;
}

mad_flow Output(void* data, const mad_header*, mad_pcm* pcm) {
  auto* decoding = static_cast<Decoding*>(data);
  decoding->result.samples += pcm->length;
  ++decoding->result.frames;
  return MAD_FLOW_CONTINUE;
}

mad_flow Error(void* data, mad_stream* stream, mad_frame*) {
  auto* decoding = static_cast<Decoding*>(data);
  if (stream->error == MAD_ERROR_BADCRC) {
    decoding->result.crc_errors.push_back(
        static_cast<std::uint64_t>(stream->this_frame - decoding->input.data()));
    return MAD_FLOW_IGNORE;  // synthesise the frame all the same
  }
  return MAD_FLOW_CONTINUE;
}

}  // namespace

MadDecode DecodeWithMad(const Bytes& file) {
  Decoding decoding;
  decoding.input = file;
  // libmad needs MAD_BUFFER_GUARD bytes past a frame's end before it decodes it, so without these
  // zeros the last frame would be lost.
  decoding.input.resize(file.size() + MAD_BUFFER_GUARD, 0);
  mad_decoder decoder;
  mad_decoder_init(&decoder, &decoding, Input, nullptr, nullptr, Output, Error, nullptr);
  mad_decoder_run(&decoder, MAD_DECODER_MODE_SYNC);
  mad_decoder_finish(&decoder);
  return decoding.result;
}

void SetCrcWithMad(Bytes* file, std::size_t offset, unsigned covered_bits) {
  mad_bitptr header;
  mad_bit_init(&header, file->data() + offset + 2);
  unsigned short crc = mad_bit_crc(header, 16, 0xFFFF);
  mad_bitptr covered;
  mad_bit_init(&covered, file->data() + offset + 6);
  // Carries on from the header's CRC, stepping over the CRC word itself at bytes 4 and 5.
  crc = mad_bit_crc(covered, covered_bits, crc);
  (*file)[offset + 4] = static_cast<std::uint8_t>(crc >> 8);
  (*file)[offset + 5] = static_cast<std::uint8_t>(crc & 0xFF);
}

}  // namespace zolmp3::test
