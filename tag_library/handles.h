// The objects behind the library's opaque handles. A file handle is a snapshot of a file taken
// at the open: its path, its format, its tag fields and audio figures. It keeps no descriptor
// open; a save reads the file afresh and writes a new version of it.
#ifndef ZOLMP3INFO_TAG_LIBRARY_HANDLES_H
#define ZOLMP3INFO_TAG_LIBRARY_HANDLES_H

#include <taglib/tfile.h>
#include <taglib/tstringlist.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fields/tag_fields.h"
#include "file_kinds.h"
#include "pictures.h"
#include "properties.h"

namespace zolmp3::tag_library {

// The seven fields in the order of the field getters a to g.
using Field = fields::TagField;
using fields::IsNumber;
inline constexpr std::size_t kFieldCount = fields::kTagFieldCount;

}  // namespace zolmp3::tag_library

// The tag of an open file. Text values are UTF-8, each in its own heap string so that a pointer
// handed out by a getter stays put; a value replaced after it was handed out is kept until the
// file is closed. A field counts as changed only while its value differs from the file's, so a
// save writes nothing else (a full date stays when the year is set to the year it has).
struct id3tag_tag {
  struct Value {
    std::unique_ptr<const std::string> text;  // text fields, in their text form; never null
    TagLib::StringList list;                  // text fields: the separate values
    std::uint32_t number = 0;                 // year and track
    bool handed_out = false;                  // a getter returned `text`
    bool changed = false;                     // differs from the file's value
  };
  // A field as the file holds it, since the open or the last save.
  struct FileValue {
    std::string text;
    TagLib::StringList list;
    std::uint32_t number = 0;
  };
  std::array<Value, zolmp3::tag_library::kFieldCount> values;
  std::array<FileValue, zolmp3::tag_library::kFieldCount> in_file;
  std::vector<std::unique_ptr<const std::string>> retired;
  zolmp3::tag_library::HeldPictures pictures;

  id3tag_tag();
  // Reads the seven fields of the TagLib file.
  void ReadFrom(TagLib::File& file);
  // Writes the changed fields into the TagLib file, whose ID3v2 tag is to be saved at
  // `id3v2_version` (SaveChoices).
  void ApplyChangesTo(TagLib::File* file, int id3v2_version = 0) const;
  void MarkSaved();

  std::intptr_t Get(zolmp3::tag_library::Field field);
  // False (nothing changed) for malformed UTF-8 or a number outside 0..2^32-1.
  bool Set(zolmp3::tag_library::Field field, std::intptr_t value);

 private:
  void SetText(Value* value, std::string text);
};

// Audio figures: whole seconds, bits per second, hertz, channel count; the length in
// milliseconds as TagLib gives it.
struct id3tag_header {
  std::uint32_t play_time = 0;
  std::uint64_t length_ms = 0;
  std::uint32_t bit_rate = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
};

struct id3tag_file {
  std::string path;  // UTF-8, as opened
  zolmp3::tag_library::FileKind kind = zolmp3::tag_library::FileKind::kMpeg;
  std::unique_ptr<id3tag_tag> tag;
  std::unique_ptr<id3tag_header> header;
  // Named fields and save choices given since the last save; null when none were.
  std::unique_ptr<id3tag_edits> edits;
  std::string save_problem;  // why the last save failed, where the library knows; else empty
};

#endif
