// An id3lib reader over pieces of bytes in memory and ranges of a file, served as one stream.
#ifndef ZOLMP3INFO_MP3INFO_SPLICED_READER_H
#define ZOLMP3INFO_MP3INFO_SPLICED_READER_H

#include <id3/reader.h>

#include <cstdint>
#include <vector>

#include "block_reader.h"
#include "segment.h"

namespace zolmp3::mp3info {

// Serves `segments` in order as one stream, so that id3lib can be shown a rewritten tag in front
// of a file's own audio, the bytes a rewrite leaves as they were read from the file where they
// lie, or only the parts of a large file that its 32-bit positions can address. The older forms
// serve `head` in memory and then `tail_bytes` bytes of `file` from `tail_offset`. The file is
// borrowed and must outlive the reader, and so must the bytes in memory; the whole must stay
// below 4 GiB.
//
// A read of the file that fails or comes up short (the file shrank, EIO) ends the stream as its
// end would: the position moves to the end, where every window id3lib has opened sees its own
// end too, and so does every byte behind that point, in memory or not. The end itself never moves,
// since id3lib keeps copies of it in its windowed readers and would read on without progress
// towards an end that is no longer there. Later reads from that point on end the same way without
// going to the file again.
//
// id3lib has parse loops that never end on some malformed frames: they read a byte, find the
// window's end and move back to where they began, again and again. The reader notices a
// position that it is sent back to many times in a row and then ends the stream for good, so
// that every loop of id3lib's sees the end; stalled() reports it.
class SplicedReader : public ID3_Reader {
 public:
  SplicedReader(ByteView head, BlockReader& file, std::uint64_t tail_offset,
                std::uint32_t tail_bytes);
  SplicedReader(std::vector<ByteView> head, BlockReader& file, std::uint64_t tail_offset,
                std::uint32_t tail_bytes);
  SplicedReader(std::vector<Segment> segments, BlockReader& file);
  SplicedReader(const SplicedReader&) = delete;
  SplicedReader& operator=(const SplicedReader&) = delete;

  void close() override {}
  pos_type getBeg() override { return 0; }
  pos_type getEnd() override { return end_; }
  pos_type getCur() override { return cur_; }
  pos_type setCur(pos_type pos) override;
  int_type peekChar() override;
  // id3lib's own readChar and skipChars go through atEnd, peekChar and readChars and copy what
  // they skip (a whole picture, say): these move the position directly.
  int_type readChar() override;
  size_type skipChars(size_type len) override;
  using ID3_Reader::readChars;
  size_type readChars(char_type buf[], size_type len) override;

  // Whether the stream was ended because id3lib kept going back to one position.
  bool stalled() const { return stalled_; }

 private:
  // Makes the cached window hold the byte at stream position `pos` (in a file segment).
  // False, with the position at the end, for bytes at or behind a failed read.
  bool Fill(pos_type pos, const Segment& segment, std::size_t at);
  // Ends the stream at `pos`, where the file could not be read.
  void Cut(pos_type pos);

  // The segment that holds stream position `pos` (< end_), read from `at` on.
  const Segment& SegmentAt(pos_type pos, std::size_t* at);

  std::vector<Segment> segments_;
  std::size_t segment_ = 0;     // the segment SegmentAt found last
  pos_type segment_start_ = 0;  // its stream position
  BlockReader& file_;
  pos_type end_ = 0;
  pos_type cut_ = ~pos_type{0};  // stream position of the first byte the file did not give
  pos_type cur_ = 0;
  bool stalled_ = false;
  pos_type rewind_target_ = 0;
  std::uint32_t rewinds_ = 0;        // consecutive moves back to rewind_target_
  ByteView window_;                  // file bytes: a block of file_'s (valid until file_ is read
                                     // again) or of ahead_
  pos_type window_start_ = 0;        // stream position of window_[0]
  std::vector<std::uint8_t> ahead_;  // read ahead in a large file segment
};

}  // namespace zolmp3::mp3info

#endif
