// The seven tag fields that both engines report and that --set writes.
#ifndef ZOLMP3INFO_CLI_FIELDS_H
#define ZOLMP3INFO_CLI_FIELDS_H

#include <array>
#include <optional>
#include <string_view>

namespace zolmp3::cli {

// In the tag library's order (its field getters a to g).
enum class TagField { kTitle, kArtist, kAlbum, kYear, kComment, kTrack, kGenre };

// The order in which the fields are printed.
inline constexpr std::array<TagField, 7> kPrintOrder = {
    TagField::kTitle, TagField::kArtist, TagField::kAlbum,  TagField::kYear,
    TagField::kTrack, TagField::kGenre,  TagField::kComment};

constexpr std::string_view FieldName(TagField field) {
  constexpr std::array<std::string_view, 7> kNames = {"title",   "artist", "album", "year",
                                                      "comment", "track",  "genre"};
  return kNames[static_cast<int>(field)];
}

constexpr std::optional<TagField> ParseFieldName(std::string_view name) {
  for (TagField field : kPrintOrder) {
    if (FieldName(field) == name) return field;
  }
  return std::nullopt;
}

}  // namespace zolmp3::cli

#endif
