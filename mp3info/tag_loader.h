// Reads a file's tag and header information through id3lib, keeping id3lib away from bytes it
// mishandles.
#ifndef ZOLMP3INFO_MP3INFO_TAG_LOADER_H
#define ZOLMP3INFO_MP3INFO_TAG_LOADER_H

#include <id3/tag.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tag_render.h"

namespace zolmp3::mp3info {

// id3lib's reader positions are 32 bits and -1 means "end unknown": a file larger than this is
// shown to id3lib only in part.
inline constexpr std::uint64_t kMaxId3libStreamBytes = 0xFFFFFFFEu;

struct LoadResult {
  bool opened = false;        // the file could be opened for reading
  bool header_found = false;  // `header` holds id3lib's record for the file
};

// Opens `path` for reading only and links `tag` to its content with every tag type, then
// copies id3lib's header information into `header` when id3lib has some that describes the
// file's audio.
//
// id3lib reads through a SplicedReader: the leading ID3v2 tags from memory (rewritten where
// id3v2_sanitize.h says so) and then the file's bytes behind them. An ID3_IStreamReader is not
// used: once its stream meets the end of the file, tellg() gives -1 and id3lib's parsers loop
// for ever on a text field cut short there. A file too large for id3lib's positions is shown as
// its leading tags and its last 128 bytes; its header information is not used.
//
// id3lib fills ID3v2 frames from the ID3v1 tag wherever it finds no ISO-8859-1 text, so it
// overwrites UTF-16 titles, artists, albums, years and genres, every track number and the
// comment it keeps for ID3v1, with the truncated ID3v1 values, and its search for that comment
// cuts every UTF-16 comment description to seven bits. Those frames are given back their ID3v2
// content: ID3v1 values only fill fields the ID3v2 tag lacks. The ID3v1 comment becomes the
// plain comment (empty description) when the ID3v2 tag has none, and is dropped when it has.
//
// The frames that were compressed in the file are added to `kept` when it is given, for a save
// to write back as they were (id3lib holds them inflated, or not at all when they were left out).
//
// id3lib's window skips pass over the rests of large frames in the file without reading them
// (SplicedReader::PassOverWindowSkips); with WindowSkips::kRead they read them as id3lib asks,
// which must give the same tag (the tests and the fuzz target compare the two).
enum class WindowSkips { kPassOver, kRead };
LoadResult LoadFileTag(const std::wstring& path, ID3_Tag* tag, Mp3_Headerinfo* header,
                       std::vector<KeptFrame>* kept = nullptr,
                       WindowSkips skips = WindowSkips::kPassOver);

// The leading ID3v2 tags of `path` as id3lib is shown them, in one piece: each rewritten as
// id3v2_sanitize.h says, or as it is; a frame's data that stays in the file is read here.
// nullopt when the file cannot be opened or read. (Tests compare it with SanitizeTag.)
std::optional<Bytes> LeadingTagsShown(const std::wstring& path);

}  // namespace zolmp3::mp3info

#endif
