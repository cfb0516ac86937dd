// Files whose structures nest deep: ID3v2 chapter frames holding chapter frames, MP4 atoms
// inside atoms, and the containers that carry an ID3v2 tag (RIFF WAV and AIFF chunks, FLAC and
// TTA behind a leading tag). Small in bytes; the nesting, not padding, makes them deep.
#ifndef ZOLMP3INFO_TESTS_SUPPORT_NESTED_FIXTURES_H
#define ZOLMP3INFO_TESTS_SUPPORT_NESTED_FIXTURES_H

#include <string>

#include "fixtures.h"

namespace zolmp3::test {

enum class ChapterNesting {
  kTocInToc,      // CTOC frames inside CTOC frames
  kChapterInToc,  // one CTOC holding CHAP frames inside CHAP frames
};

// An ID3v2 tag (major version 3 or 4) whose only frame starts a chain of `depth` chapter frames,
// each embedded in the one before; the innermost holds a TIT2 frame with `title`.
Bytes NestedChapterTag(int major_version, ChapterNesting nesting, int depth,
                       const std::string& title = "deep");

// An MP4 file: an ftyp atom, then `depth` moov atoms each inside the one before.
Bytes NestedMoovFile(int depth);

// A WAV (little-endian RIFF) or AIFF (big-endian FORM) file of a little silent PCM audio, with
// `tag` as its "ID3 " chunk.
Bytes WavWithId3Chunk(const Bytes& tag);
Bytes AiffWithId3Chunk(const Bytes& tag);
// A FLAC stream (STREAMINFO only, stand-in frame bytes) and a TTA one behind `tag`.
Bytes FlacBehindTag(const Bytes& tag);
Bytes TtaBehindTag(const Bytes& tag);

}  // namespace zolmp3::test

#endif
