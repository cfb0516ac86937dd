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

  // id3lib finds the end of a window (over a tag's body, then over each frame's data) by reading
  // through it a KiB at a time into a buffer it throws away, so a picture left in the file would
  // be read three times a load, twice for nothing. From this call on, a run of such reads that
  // begins where the tag's body or the frame's data begins passes over a frame's rest in the
  // file (a segment with leads, segment.h) without reading it: readChars of exactly
  // kWindowSkipChunk bytes each (the last may be shorter), each where the one before ended, with
  // no other call in between. id3lib's own reads of a field begin behind the frame's first byte
  // (the leads are only given to frames whose first field it parses a byte at a time), and the
  // other tags' parsers read behind the leading tags, so no read whose bytes are used is such a
  // run. Only for the reader id3lib links a tag with.
  void PassOverWindowSkips() { pass_over_skips_ = true; }
  static constexpr size_type kWindowSkipChunk = 1024;  // ID3_Reader::skipChars

 private:
  // Whether this readChars call of `len` bytes at cur_ is one of a window skip's, and starts
  // a new run when it does not continue one.
  bool InWindowSkip(size_type len);
  // Whether the run of reads in progress is a window skip over `segment` at `start`.
  bool SkipsOver(const Segment& segment, pos_type start) const;
  // Every call but readChars ends a run.
  void EndRun() { run_open_ = false; }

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
  bool pass_over_skips_ = false;
  bool run_open_ = false;    // the last call was a readChars, ending at run_next_
  bool run_chunks_ = false;  // its run is all whole skip chunks
  pos_type run_start_ = 0;
  pos_type run_next_ = 0;
};

}  // namespace zolmp3::mp3info

#endif
