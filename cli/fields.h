// The seven tag fields as the tool prints them; what each field is comes from the shared table.
#ifndef ZOLMP3INFO_CLI_FIELDS_H
#define ZOLMP3INFO_CLI_FIELDS_H

#include <array>
#include <string>

#include "fields/tag_fields.h"

namespace zolmp3::cli {

using fields::FieldName;
using fields::ParseFieldName;
using fields::TagField;

// The order in which the fields are printed.
inline constexpr std::array<TagField, fields::kTagFieldCount> kPrintOrder = {
    TagField::kTitle, TagField::kArtist, TagField::kAlbum,  TagField::kYear,
    TagField::kTrack, TagField::kGenre,  TagField::kComment};

// Every field of the table is printed, once.
constexpr bool PrintsEachFieldOnce() {
  for (const fields::TagFieldInfo& info : fields::kTagFields) {
    int times = 0;
    for (TagField field : kPrintOrder) times += field == info.field ? 1 : 0;
    if (times != 1) return false;
  }
  return true;
}
static_assert(PrintsEachFieldOnce(), "kPrintOrder must hold each field once");

// "title, artist, album, year, comment, track, genre": the names in the table's order.
inline std::string FieldNameList() {
  std::string list;
  for (const fields::TagFieldInfo& info : fields::kTagFields) {
    if (!list.empty()) list += ", ";
    list.append(info.name);
  }
  return list;
}

}  // namespace zolmp3::cli

#endif
