// Links an id3lib tag to a file's content, keeping id3lib away from bytes it mishandles.
#ifndef ZOLMP3INFO_MP3INFO_TAG_LOADER_H
#define ZOLMP3INFO_MP3INFO_TAG_LOADER_H

#include <id3/tag.h>

#include <cstdint>
#include <string>

namespace zolmp3::mp3info {

// id3lib's reader positions are 32 bits and -1 means "end unknown": a file larger than this is
// shown to id3lib only in part.
inline constexpr std::uint64_t kMaxId3libStreamBytes = 0xFFFFFFFEu;

struct LinkResult {
  bool opened = false;         // the file could be opened for reading
  bool header_usable = false;  // id3lib saw the audio as it is in the file
};

// Opens `path` for reading only and links `tag` to its content with every tag type. The file
// is read through an ID3_IStreamReader when id3lib can take it as it is; a file whose leading
// ID3v2 tags need rewriting (see id3v2_sanitize.h) is shown to id3lib as the rewritten tags
// followed by the file's bytes behind the original ones. A file too large for id3lib's
// positions is shown as its leading tags and its last 128 bytes, and its header information
// is then not usable.
LinkResult LinkFileTag(ID3_Tag* tag, const std::wstring& path);

}  // namespace zolmp3::mp3info

#endif
