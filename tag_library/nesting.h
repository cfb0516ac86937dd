// Depth checks for the structures that TagLib parses by recursion: ID3v2 chapter frames (CHAP
// and CTOC frames hold further frames) and MP4 container atoms. TagLib 1.13 sets no limit, so a
// file nested some ten thousand levels deep overflows its stack; these walks go over the same
// bytes the way TagLib does, without recursion, before TagLib is given the file.
#ifndef ZOLMP3INFO_TAG_LIBRARY_NESTING_H
#define ZOLMP3INFO_TAG_LIBRARY_NESTING_H

#include <taglib/tiostream.h>

#include <cstdint>

#include "file_kinds.h"
#include "id3v2/bytes.h"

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

// How deep the frames of an ID3v2 tag nest as TagLib parses them: `body` is the tag's bytes
// behind its 10-byte header (as far as the file holds them), `major` and `flags` the header's
// version and flags bytes.
Nesting FrameNesting(id3v2::ByteView body, std::uint8_t major, std::uint8_t flags);

// The nesting of everything TagLib parses by recursion when it opens `stream` as `kind`, read
// through the stream itself. The stream's position is left at its start.
Nesting StreamNesting(FileKind kind, TagLib::IOStream* stream);

}  // namespace zolmp3::tag_library

#endif
