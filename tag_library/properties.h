// Named fields by TagLib's property names ("TITLE", "ALBUMARTIST", "DISCNUMBER", a free name),
// read and written key by key in every tag of a file that can hold them, so that a write
// changes that key's values and nothing else.
#ifndef ZOLMP3INFO_TAG_LIBRARY_PROPERTIES_H
#define ZOLMP3INFO_TAG_LIBRARY_PROPERTIES_H

#include <taglib/tfile.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "save_choices.h"

namespace zolmp3::tag_library {

// A key as Vorbis comments take it: 1 to 255 bytes of printable ASCII (0x20..0x7D) without '='.
bool ValidPropertyKey(std::string_view key);

// The values of `key` in the file: those of its main tag (MPEG: the ID3v2 tag, else the APE,
// else the ID3v1 tag). COMMENT is the comment without a description alone.
TagLib::StringList ReadProperty(TagLib::File& file, const TagLib::String& key);

// Sets `key` to `values` (none: removes it) in every tag of the file that holds values of its
// kind; a tag that cannot hold the key is left alone. False when no tag of the file can hold
// it. An ID3v2 tag written as 2.3 (`id3v2_3`) gets several values of one frame joined with "/".
bool WriteProperty(TagLib::File* file, const TagLib::String& key, const TagLib::StringList& values,
                   bool id3v2_3);

// Takes every tag off the file (pictures too). MPEG and MP4 files are written at once; the
// others at their next save.
bool StripTags(TagLib::File* file);

}  // namespace zolmp3::tag_library

// Changes to named fields and how the next save writes the file, held by a file handle.
struct id3tag_edits {
  // In the order given; a key set again replaces its earlier entry. No values: the key goes.
  std::vector<std::pair<TagLib::String, TagLib::StringList>> changes;
  zolmp3::tag_library::SaveChoices choices;
  // Values handed out by id3tag_get_property, kept until the file is closed.
  std::vector<std::unique_ptr<const std::string>> handed_out;

  bool changes_file() const {
    return !changes.empty() || choices.strip || choices.id3v2_version != 0 ||
           choices.id3v1 != zolmp3::tag_library::Id3v1Mode::kKeep;
  }
  void Set(const TagLib::String& key, TagLib::StringList values);
  // The pending values of `key`, or null when it has none pending.
  const TagLib::StringList* Pending(const TagLib::String& key) const;
};

#endif
