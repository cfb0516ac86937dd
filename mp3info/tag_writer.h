// Writes an id3lib tag into a file as its ID3v2 and ID3v1 tags, keeping everything between.
#ifndef ZOLMP3INFO_MP3INFO_TAG_WRITER_H
#define ZOLMP3INFO_MP3INFO_TAG_WRITER_H

#include <id3/tag.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_services.h"
#include "tag_render.h"

namespace zolmp3::mp3info {

// A tag rendered into memory.
struct RenderedTag {
  std::vector<std::uint8_t> v2;  // empty when the tag has no frames to render
  std::vector<std::uint8_t> v1;  // 128 bytes, or empty when the tag has no frames
};

// Renders `tag`: the ID3v2.3 tag frame by frame (RenderId3v2, which keeps the frames id3lib
// itself would drop, and the compressed frames of `kept` as they were), the ID3v1 tag from the
// tag's values (id3v1_values.h). False when the ID3v2 tag is too large.
bool RenderTag(const ID3_Tag& tag, RenderedTag* out, const std::vector<KeptFrame>& kept = {});

// Where a file's own tags lie: the leading ID3v2 tags end at `v2_end`, and an ID3v1 tag begins
// at `v1_begin` (the file size when there is none).
struct TagLayout {
  std::uint64_t v2_end = 0;
  std::uint64_t v1_begin = 0;
};

TagLayout FindTagLayout(const platform::ReadOnlyFile& file);

// Replaces the file's ID3v2 and ID3v1 tags with `tag` (adding them where it has none), keeping
// the bytes between exactly. The file is replaced atomically: on any failure it is unchanged
// and nothing is left behind. A symlink keeps pointing at the updated file.
bool WriteTagToFile(const RenderedTag& tag, const std::wstring& path);

}  // namespace zolmp3::mp3info

#endif
