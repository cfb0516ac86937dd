// Reads every frame and field of an id3lib tag the way a host would, so that whatever id3lib
// built from a file is touched byte by byte in instrumented code.
#ifndef ZOLMP3INFO_FUZZ_TAG_WALK_H
#define ZOLMP3INFO_FUZZ_TAG_WALK_H

#include <id3/tag.h>

#include <cstdint>

namespace zolmp3::fuzz {

struct TagWalk {
  std::uint64_t sum = 0;  // over the content of the known frames, equal for equal frames
  std::uint64_t ids = 0;  // over the ids of the known frames, in their order
  std::size_t frames = 0;
  std::size_t unknown_frames = 0;  // frames id3lib keeps with no id of its own
};

TagWalk WalkTag(const ID3_Tag& tag);

}  // namespace zolmp3::fuzz

#endif
