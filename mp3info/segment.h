// A piece of the bytes id3lib is shown: in memory, or a range of the file.
#ifndef ZOLMP3INFO_MP3INFO_SEGMENT_H
#define ZOLMP3INFO_MP3INFO_SEGMENT_H

#include <cstdint>

#include "bytes.h"

namespace zolmp3::mp3info {

// A range of the file is read only when id3lib reaches it, so that a picture left as it was is
// not held twice.
struct Segment {
  ByteView bytes;                 // in memory: when file_bytes is 0
  std::uint64_t file_offset = 0;  // else the range of the file
  std::uint64_t file_bytes = 0;
  // For the rest of a frame's data in the file, shown behind the frame's first bytes: how far in
  // front of this piece the frame's data and the tag's body begin, where id3lib's windows over
  // them start (SplicedReader::PassOverWindowSkips). 0 for other pieces.
  std::uint64_t frame_data_lead = 0;
  std::uint64_t tag_body_lead = 0;

  static Segment Memory(ByteView bytes) { return Segment{bytes, 0, 0, 0, 0}; }
  static Segment File(std::uint64_t offset, std::uint64_t count) {
    return Segment{ByteView{}, offset, count, 0, 0};
  }
  bool in_file() const { return file_bytes != 0; }
  std::uint64_t size() const { return in_file() ? file_bytes : bytes.size; }
};

}  // namespace zolmp3::mp3info

#endif
