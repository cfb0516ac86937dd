// The ID3v2.3 tag of an id3lib tag, rendered frame by frame, and copies of an id3lib tag.
//
// id3lib renders and copies a tag through a fresh copy of each frame, and such a copy of a frame
// id3lib has no identifier for (TDRC, TSOP, CHAP, CTOC, experimental frames ...) is empty: both
// ID3_Tag::Render and the ID3_Tag copy constructor drop those frames. Each frame's own Render
// keeps them byte for byte, so the tag is built here from those.
#ifndef ZOLMP3INFO_MP3INFO_TAG_RENDER_H
#define ZOLMP3INFO_MP3INFO_TAG_RENDER_H

#include <id3/tag.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "bytes.h"

namespace zolmp3::mp3info {

// One frame as id3lib renders it: an ID3v2.3 frame header and data; empty for a frame without
// fields.
Bytes RenderFrame(const ID3_Frame& frame);

// One rendered ID3v2.3 frame in the form every reader reads: its UTF-16 strings marked
// (MarkUtf16Strings) and its size field following. Compressed and encrypted frames, and bytes
// that are not one whole frame, come back unchanged.
Bytes ReadableFrame(ByteView frame);

// A frame that was compressed in the file, which a save writes back as the compressed bytes it
// was: `written` takes the place of a held frame that id3lib renders as `loaded` (as long as it
// does: a frame the host changed is written as it now is), and goes behind the held frames when
// `loaded` is empty (a frame the load left out).
struct KeptFrame {
  Bytes loaded;
  Bytes written;
};

// id3lib's render of the ID3v2.3 frame `frame` once parsed; empty when id3lib does not parse it.
Bytes RenderParsedFrame(ByteView frame);

// The header flags of the tag that id3lib writes.
struct TagFlags {
  bool unsync = false;
  bool extended = false;
  bool experimental = false;
};

// id3lib's padding when it writes a tag into memory: header, frames and padding come to the next
// multiple of 2048 bytes above the header and frames.
constexpr std::size_t PaddingBytes(std::size_t frame_bytes) {
  constexpr std::size_t kMultiple = 2048;
  constexpr std::size_t kHeader = 10;
  return ((frame_bytes + kHeader) / kMultiple + 1) * kMultiple - kHeader - frame_bytes;
}

// An ID3v2.3 tag around rendered frames, as id3lib lays one out: the header, id3lib's minimal
// extended header, the frames (unsynchronised when asked for; the header says so only when that
// changed a byte) and the padding. Empty when there are no frame bytes; nullopt when the tag
// would be too large for its size field.
std::optional<Bytes> AssembleV23Tag(ByteView frames, const TagFlags& flags);

// The whole ID3v2 tag that CMp3Info writes for `tag`. Frames that id3lib renders without an
// ID3v2.3 identifier (those it read from an ID3v2.2 tag and does not know) are left out, as
// id3lib's own render leaves them out. A compressed frame whose strings need marks is written
// uncompressed, since they cannot be marked inside its zlib data. The frames of `kept` are
// written as KeptFrame says.
std::optional<Bytes> RenderId3v2(const ID3_Tag& tag, const std::vector<KeptFrame>& kept = {});

// A copy of `tag` with the header flags that id3lib copies and every frame: the frames id3lib
// knows copied by id3lib, the others rendered and parsed again, which keeps their identifier and
// data (those without an ID3v2.3 identifier are left out, as RenderId3v2 leaves them out).
std::unique_ptr<ID3_Tag> CopyTag(const ID3_Tag& tag);

}  // namespace zolmp3::mp3info

#endif
