// Depth limits for the structures that TagLib parses by recursion: ID3v2 chapter frames (CHAP
// and CTOC frames hold further frames; checked by frame_guard.h as TagLib reads a tag) and MP4
// container atoms (checked here before TagLib is given the file). TagLib 1.13 sets no limit, so
// a file nested some ten thousand levels deep overflows its stack; the checks go over the same
// bytes the way TagLib does, without recursion.
#ifndef ZOLMP3INFO_TAG_LIBRARY_NESTING_H
#define ZOLMP3INFO_TAG_LIBRARY_NESTING_H

#include <taglib/tiostream.h>

namespace zolmp3::tag_library {

// Real files embed chapters in a table of contents, two or three levels deep.
inline constexpr int kMaxFrameNesting = 32;
// Real files nest atoms about ten deep (moov/trak/mdia/minf/stbl/stsd/...).
inline constexpr int kMaxAtomNesting = 64;

enum class Nesting {
  kWithinLimits,
  kFramesTooDeep,  // chapter frames past kMaxFrameNesting
  kAtomsTooDeep,   // container atoms past kMaxAtomNesting
  // Not walked to its end within the work a walk may do (overlapping frames make TagLib parse
  // the same bytes again and again, or compressed frames inflate past what a tag may hold).
  kTooComplex,
};

// The text that says why a file with `nesting` is not opened; empty for kWithinLimits.
const char* NestingRefusal(Nesting nesting);

// How deep the container atoms of the MP4 file behind `stream` nest as TagLib's MP4::Atom reads
// them, read through the stream itself. The stream's position is left at its start.
Nesting AtomNesting(TagLib::IOStream* stream);

}  // namespace zolmp3::tag_library

#endif
