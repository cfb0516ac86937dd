// The frames of an ID3v2 tag as TagLib 1.13 parses them: its frame factory's layout rules (the
// plain size ID3v2.4 frames may carry, unsynchronisation of the tag or of a frame, the data
// length indicator, ID3v2.2 ids in ID3v2.3 tags) and the frames that CHAP and CTOC frames embed,
// walked without recursion. The walk shows every frame TagLib would inflate or descend into to
// a visitor, which decides; the layout itself is the walk's alone.
#ifndef ZOLMP3INFO_TAG_LIBRARY_ID3V2_WALK_H
#define ZOLMP3INFO_TAG_LIBRARY_ID3V2_WALK_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "id3v2/bytes.h"
#include "id3v2/tag_header.h"

namespace zolmp3::tag_library {

// The tag header as TagLib's ID3v2::Header reads one: it looks at no "ID3" and no version
// byte, only at a syncsafe size, and reads no body when that size is 0.
std::optional<id3v2::TagHeader> TagLibTagHeader(id3v2::ByteView bytes);

// Whether TagLib undoes the unsynchronisation of the whole body before it reads frames (before
// ID3v2.4; from then on each frame's data is resynchronised on its own).
constexpr bool ResynchronisesBody(const id3v2::TagHeader& header) {
  return header.major < 4 && (header.flags & id3v2::kTagUnsync) != 0;
}

// A compressed frame that TagLib would inflate.
struct CompressedFrame {
  int depth;             // 0 for the tag's own frames, n for frames n chapter frames deep
  id3v2::ByteView id;    // three or four bytes
  id3v2::ByteView data;  // the zlib stream, as far as the frame holds it
  std::optional<std::size_t> declared;  // the inflated size the frame names, where it names one
};

class FrameVisitor {
 public:
  // A compressed frame: true where TagLib may inflate it. `inflated`, where not null, takes the
  // inflated bytes, whose embedded frames the walk reads next. False hides the tag's own frame
  // that holds it (TagLib then reads neither it nor anything it embeds).
  virtual bool Inflate(const CompressedFrame& frame, id3v2::Bytes* inflated) = 0;
  // The tag's own frame at `offset` of the walked body (resynchronised where
  // ResynchronisesBody), whose bytes are `frame`, is to be hidden.
  virtual void Hide(std::size_t offset, id3v2::ByteView frame) = 0;
  // Whether TagLib may descend into frames embedded `depth` chapter frames deep; false ends the
  // walk.
  virtual bool Descend(int depth) = 0;

 protected:
  ~FrameVisitor() = default;
};

enum class WalkEnd {
  kDone,
  kStopped,     // Descend said no
  kTooComplex,  // past the work a walk may do (overlapping frames parsed again and again)
};

// Walks the frames of the tag with `header` whose body (the bytes behind the header, as far as
// the file holds them) is `body`.
WalkEnd WalkTagFrames(const id3v2::TagHeader& header, id3v2::ByteView body, FrameVisitor* visitor);

}  // namespace zolmp3::tag_library

#endif
