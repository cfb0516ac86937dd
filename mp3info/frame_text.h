// Frame contents in the forms id3lib 3.8.3 reads safely: ID3v2.4 text encodings re-encoded, and
// UTF-16 strings that end on a whole code unit.
#ifndef ZOLMP3INFO_MP3INFO_FRAME_TEXT_H
#define ZOLMP3INFO_MP3INFO_FRAME_TEXT_H

#include <optional>

#include "bytes.h"

namespace zolmp3::mp3info {

// ID3v2.4 adds the encodings 2 (UTF-16BE without byte order mark) and 3 (UTF-8), which ID3v2.3
// and ID3v2.2 lack (some writers use them there all the same) and id3lib reads as UTF-16 with
// a byte order mark. Returns the data of frame `id` with its encoded strings re-encoded as
// ISO-8859-1 (when every character fits) or UTF-16 with a byte order mark; data in the older
// encodings, and frames without an encoding byte, come back unchanged. nullopt for a frame in a
// new encoding whose layout is not known here (it is then dropped). Invalid UTF-8 becomes
// U+FFFD.
std::optional<Bytes> ReencodeText(ByteView id, ByteView data, int major);
// Whether ReencodeText would change the data.
bool HasNewEncoding(ByteView id, ByteView data, int major);

// id3lib loops for ever on a two-byte string that runs into the end of its frame with an odd
// number of bytes left (it reads the encodings 1, 2 and 3 two bytes at a time). For a frame
// `id` in a tag of version `major` (the layouts of some frames differ in ID3v2.2): true when
// such a string is there.
bool HasOddUtf16Tail(ByteView id, ByteView data, int major);
// id3lib goes on parsing frames from wherever it stops reading a frame's fields, so a frame
// whose strings or fixed fields are cut short makes it read the rest as frames. For the frames
// known here: whether every string that has to end does, and every fixed field is there (in
// id3lib's reading of the encodings). Frames not known here count as well formed.
bool IsWellFormed(ByteView id, ByteView data, int major);
// The data of a frame whose last field id3lib reads with a fixed size (counters), cut behind
// that field; other data comes back unchanged. A view of `data`.
ByteView CutFixedEnd(ByteView id, ByteView data);
// The frame's data with the dangling last byte of such a string removed; nullopt when the
// frame's layout is not known here (it is then dropped). Other data comes back unchanged.
std::optional<Bytes> EvenUtf16Tail(ByteView id, ByteView data, int major);

// The bytes at the start of frame `id`'s data that the functions here read or change, given its
// first bytes `head`: the rest is binary data they pass on as it is (a picture's). nullopt where
// they may read all of it (text, counters, frames holding frames) or where `head` does not hold
// the end of the strings in front of that data.
std::optional<std::size_t> LeadingFieldBytes(ByteView id, ByteView head, int major);

// id3lib writes an empty UTF-16 string (encoding 1) as its terminator alone and an empty last
// string as nothing at all, with no byte order mark; ffprobe rejects such a frame and drops it.
// Returns the data of ID3v2.`major` frame `id` with the mark FF FE in front of every encoding-1
// string that lacks one, the empty ones included, and as the whole of an empty last string.
// Strings that carry a mark, other encodings, frames whose layout is not known here and frames
// id3lib would not read as well formed come back unchanged (id3v2/frame_strings.h does the
// marking).
Bytes MarkUtf16Strings(ByteView id, ByteView data, int major = 3);

}  // namespace zolmp3::mp3info

#endif
