// Reading id3lib frames: their text as UTF-8, and a walk over a tag's frames.
#ifndef ZOLMP3INFO_MP3INFO_ID3LIB_FRAMES_H
#define ZOLMP3INFO_MP3INFO_ID3LIB_FRAMES_H

#include <id3/tag.h>

#include <string>
#include <vector>

#include "bytes.h"

namespace zolmp3::mp3info {

// The text of one string field as UTF-8 (NULs between items kept); empty when the frame lacks
// it.
std::string FieldUtf8(const ID3_Frame& frame, ID3_FieldID id);

// The tag's frames in order. (id3lib's iterators are freed here the way they need to be.)
std::vector<const ID3_Frame*> FramesOf(const ID3_Tag& tag);
std::vector<ID3_Frame*> FramesOf(ID3_Tag* tag);

// Whether a COMM frame has an empty description: the comment a tag's comment field means.
bool IsPlainComment(const ID3_Frame& frame);

// Whether id3lib's definition of the frame `id` (four bytes of ID3v2.3, three of ID3v2.2) begins
// with a number field (the text encoding of a picture or comment), which it parses a byte at a
// time: such a frame's data is never read by readChars from its first byte on, except by a
// window skip over it.
bool Id3libReadsFirstFieldByteByByte(ByteView id);

}  // namespace zolmp3::mp3info

#endif
