// ID3v2 tags rewritten into a form that id3lib 3.8.3 reads without harm.
//
// id3lib crashes on any frame whose flags carry its compression bit (its zlib reader frees a
// wild pointer) and on ID3v2.2.1 compressed meta frames for the same reason, loops for ever on
// a UTF-16 string that ends its frame on half a code unit or on a four-byte id that it takes for
// an ID3v2.2 one ("CDM\0"), and reads nothing of an ID3v2.4 tag
// (it knows no version 4). The functions here find such tags and build a replacement that
// id3lib parses as the tag's writer meant it: compressed frames decompressed within the caps of
// id3v2/inflate_limits.h (or dropped when that is impossible), unsynchronisation undone, the
// extended header and footer removed, UTF-16 strings cut to whole code units and given the
// little-endian byte order mark where they have none (id3lib would read them big-endian), and
// ID3v2.4 tags turned into ID3v2.3 ones (plain frame sizes, ID3v2.3 flag positions, UTF-8 and
// UTF-16BE text re-encoded). All functions are pure and never read outside the bytes they are
// given.
#ifndef ZOLMP3INFO_MP3INFO_ID3V2_SANITIZE_H
#define ZOLMP3INFO_MP3INFO_ID3V2_SANITIZE_H

#include <cstddef>
#include <optional>
#include <vector>

#include "bytes.h"
#include "id3v2/inflate_limits.h"
#include "segment.h"

namespace zolmp3::mp3info {

// A frame that was compressed in a tag (ID3v2.3 or ID3v2.4, not inside another frame).
struct CompressedFrame {
  // The ID3v2.3 frame handed to id3lib in its place, inflated; empty when it was left out: one
  // that inflates past the caps of id3v2/inflate_limits.h or not to the size it declares, is
  // damaged or encrypted.
  Bytes given;
  // The frame as a save writes it into an ID3v2.3 tag: its compressed bytes as they were, the
  // compression flag kept. From an ID3v2.3 tag, the frame byte for byte; from an ID3v2.4 tag,
  // the zlib data byte for byte behind an ID3v2.3 header (compressed again from the fields
  // handed to id3lib where those had to change).
  Bytes written;
};

// The replacement for one tag (`tag` holds the tag's bytes from its header on, possibly cut
// short by the end of the file): nullopt when id3lib can read the bytes as they stand, else a
// tag that id3lib reads safely, at least as long as the original extent so that the bytes
// behind it keep their offsets whenever it fits. The tag's compressed frames are added to
// `compressed` when it is given. They inflate within `budget` (shared by the tags of one load)
// when it is given, else within the tag's own.
std::optional<Bytes> SanitizeTag(ByteView tag, std::vector<CompressedFrame>* compressed = nullptr,
                                 id3v2::InflateBudget* budget = nullptr);

// The frames of a tag whose data is held in part: `tag` holds the first bytes of their data, and
// the rest is in the file. The frame headers in `tag` give the sizes of what it holds. Only
// frames that are neither compressed, encrypted nor unsynchronised are held in part, in tags of
// version 3 or 4 without flags, and only behind the bytes LeadingFieldBytes (frame_text.h) says
// the rewrite reads.
struct FileTail {
  std::size_t data_end;  // offset in `tag` behind the bytes held of the frame's data
  std::uint64_t file_offset;
  std::uint64_t bytes;
  std::size_t header_at = 0;  // offset in `tag` of the frame's header
};

// A replacement as SanitizeTag makes it, in pieces: `bytes`, with a piece put in at each of
// `viewed` (in order of their offsets into `bytes`) where a frame's fields are large (a
// picture), so that they are not copied again: of the original tag where they are left as they
// were, which must outlive it, of the file for a frame's FileTail, else of `held`.
struct RewrittenTag {
  struct Viewed {
    std::size_t at;  // offset in `bytes` in front of which the piece goes
    Segment piece;
  };
  Bytes bytes;
  std::vector<Viewed> viewed;
  std::vector<Bytes> held;  // large fields made by the rewrite

  // The replacement's bytes in order, as views of `bytes`, of the original tag and of the file.
  std::vector<Segment> Segments() const;
  std::uint64_t size() const;
  // Whether some piece views the original tag.
  bool ViewsTag() const;
};

// The same replacement as SanitizeTag, in pieces. With `tails` (in order of their offsets),
// `tag` is a tag whose frames are held in part, and the replacement is that of the tag they
// were cut from.
std::optional<RewrittenTag> RewriteTag(ByteView tag,
                                       std::vector<CompressedFrame>* compressed = nullptr,
                                       id3v2::InflateBudget* budget = nullptr,
                                       const std::vector<FileTail>* tails = nullptr);

}  // namespace zolmp3::mp3info

#endif
