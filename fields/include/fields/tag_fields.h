// The seven tag fields that the tag library keeps, CZolID3Tag copies and the tool shows: one
// table, in the order of the tag library's getters and setters a to g.
#ifndef ZOLMP3INFO_FIELDS_TAG_FIELDS_H
#define ZOLMP3INFO_FIELDS_TAG_FIELDS_H

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "zol_id3tag.h"

namespace zolmp3::fields {

// Each field's place in the table.
enum class TagField { kTitle, kArtist, kAlbum, kYear, kComment, kTrack, kGenre };

// A field's value through the C interface: a UTF-8 text pointer, or the number itself.
enum class ValueKind { kText, kNumber };

struct TagFieldInfo {
  TagField field;
  std::string_view name;  // as users see it
  ValueKind kind;
  char letter;         // the C interface's id3tag_get_field_<letter> and id3tag_set_field_<letter>
  int getter_ordinal;  // their export ordinals; a setter's is its getter's plus 11
  int setter_ordinal;
  id3tag_value_t (*get)(id3tag_tag_t tag);
  int (*set)(id3tag_tag_t tag, id3tag_value_t value);
};

inline constexpr std::array<TagFieldInfo, 7> kTagFields = {{
    {TagField::kTitle, "title", ValueKind::kText, 'a', 14, 25, &id3tag_get_field_a,
     &id3tag_set_field_a},
    {TagField::kArtist, "artist", ValueKind::kText, 'b', 15, 26, &id3tag_get_field_b,
     &id3tag_set_field_b},
    {TagField::kAlbum, "album", ValueKind::kText, 'c', 16, 27, &id3tag_get_field_c,
     &id3tag_set_field_c},
    {TagField::kYear, "year", ValueKind::kNumber, 'd', 17, 28, &id3tag_get_field_d,
     &id3tag_set_field_d},
    {TagField::kComment, "comment", ValueKind::kText, 'e', 18, 29, &id3tag_get_field_e,
     &id3tag_set_field_e},
    {TagField::kTrack, "track", ValueKind::kNumber, 'f', 20, 31, &id3tag_get_field_f,
     &id3tag_set_field_f},
    {TagField::kGenre, "genre", ValueKind::kText, 'g', 21, 32, &id3tag_get_field_g,
     &id3tag_set_field_g},
}};

inline constexpr std::size_t kTagFieldCount = kTagFields.size();

constexpr std::size_t Index(TagField field) {
  return static_cast<std::size_t>(field);
}

constexpr const TagFieldInfo& InfoOf(TagField field) {
  return kTagFields[Index(field)];
}

constexpr std::string_view FieldName(TagField field) {
  return InfoOf(field).name;
}

constexpr bool IsNumber(TagField field) {
  return InfoOf(field).kind == ValueKind::kNumber;
}

constexpr std::optional<TagField> ParseFieldName(std::string_view name) {
  for (const TagFieldInfo& info : kTagFields) {
    if (info.name == name) return info.field;
  }
  return std::nullopt;
}

// The field behind a getter or setter letter. Not a constant expression for a letter outside a
// to g, so a constant use of a wrong letter does not compile.
constexpr TagField FieldOfLetter(char letter) {
  for (const TagFieldInfo& info : kTagFields) {
    if (info.letter == letter) return info.field;
  }
  throw "no tag field has this letter";
}

// The table is in the order of its enum, of the letters and of the ordinals.
constexpr bool TableIsInOrder() {
  for (std::size_t i = 0; i < kTagFields.size(); ++i) {
    const TagFieldInfo& info = kTagFields[i];
    if (Index(info.field) != i || info.letter != static_cast<char>('a' + i)) return false;
    if (info.setter_ordinal != info.getter_ordinal + 11) return false;
    if (i > 0 && info.getter_ordinal <= kTagFields[i - 1].getter_ordinal) return false;
  }
  return true;
}
static_assert(TableIsInOrder(), "the tag field table is out of order");

}  // namespace zolmp3::fields

#endif
