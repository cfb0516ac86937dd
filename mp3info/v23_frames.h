// ID3v2.4 frames in their ID3v2.3 form, as an ID3v2.4 tag shown to id3lib as ID3v2.3 carries
// them: TDRC as TYER (+ TDAT "DDMM" + TIME "HHMM" where the date has them), TDOR as TORY, TIPL
// and TMCL as one IPLS, and several values of one text frame (NUL-separated, which ID3v2.3
// lacks) as one: TCON as ID3v1 references "(17)(13)" where the genres have numbers, other
// frames joined with "/". Frames with no ID3v2.3 form (TSOP, TMOO, TDRL, CHAP, PRIV, unknown
// ones) stay as they are, and so do encrypted frames. TagLib's and mutagen's downgrades are
// the model; unlike them nothing is dropped. Pure functions; the frames kept as they are are
// moved, not copied (one may hold a picture).
#ifndef ZOLMP3INFO_MP3INFO_V23_FRAMES_H
#define ZOLMP3INFO_MP3INFO_V23_FRAMES_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "segment.h"

namespace zolmp3::mp3info {

// One frame in the ID3v2.3 layout: id, flag bytes, the bytes the format flags add (encryption
// method, group) and the fields.
// The fields are held in `fields`, or, when they are a tag's own bytes unchanged (a picture,
// say), viewed in `borrowed` (`fields` then empty): the tag's bytes must outlive the frame.
struct V3Frame {
  std::array<std::uint8_t, 4> id{};
  std::array<std::uint8_t, 2> flags{};
  Bytes prefix;
  Bytes fields;
  ByteView borrowed;
  Segment tail;  // the rest of the fields, in the file (id3v2_sanitize.h's FileTail); or none

  std::string name() const { return std::string(id.begin(), id.end()); }
  ByteView Fields() const { return borrowed.data != nullptr ? borrowed : View(fields); }
};

// The frames of one tag (or of one chapter's sub-frames) in their ID3v2.3 form, in order, each
// converted frame where its original stood. Text fields are in encoding 0 or 1, as the rewrite
// leaves them; text in other encodings stays as it is.
std::vector<V3Frame> ToV23Frames(std::vector<V3Frame> frames);

// For CHAP and CTOC frames: the bytes in front of their sub-frames (element id, times or
// flags and child ids); nullopt for other frames or when those bytes are cut short.
std::optional<std::size_t> SubFramesOffset(const V3Frame& frame);

// The text values of a text frame's fields (TXXX: the description first): encoding 0 or 1
// (each UTF-16 string behind its own byte order mark or in the order of the one before), as
// code points. A terminator at the end ends the last value. nullopt for other encodings.
std::optional<std::vector<std::u32string>> TextValues(ByteView fields);
// The fields of a text frame with `values`: Latin-1 when they fit, else UTF-16 behind byte
// order marks; NUL-separated.
Bytes TextFields(const std::vector<std::u32string>& values);

}  // namespace zolmp3::mp3info

#endif
