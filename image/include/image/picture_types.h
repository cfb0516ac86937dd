// The 21 picture types of ID3v2 APIC frames, which FLAC picture blocks, Xiph
// METADATA_BLOCK_PICTURE and ASF WM/Picture reuse by number and APEv2 tags name in the keys of
// their cover items ("Cover Art (Front)").
#ifndef ZOLMP3INFO_IMAGE_PICTURE_TYPES_H
#define ZOLMP3INFO_IMAGE_PICTURE_TYPES_H

#include <array>
#include <optional>
#include <string_view>

namespace zolmp3::image {

struct PictureType {
  int number;
  std::string_view name;     // the tool's option value
  std::string_view label;    // for people
  std::string_view ape_key;  // the APEv2 item key
};

inline constexpr int kFrontCover = 3;

inline constexpr std::array<PictureType, 21> kPictureTypes{{
    {0, "other", "other", "Cover Art (Other)"},
    {1, "icon", "32x32 file icon", "Cover Art (Icon)"},
    {2, "other-icon", "other file icon", "Cover Art (Other Icon)"},
    {3, "front", "front cover", "Cover Art (Front)"},
    {4, "back", "back cover", "Cover Art (Back)"},
    {5, "leaflet", "leaflet page", "Cover Art (Leaflet)"},
    {6, "media", "media", "Cover Art (Media)"},
    {7, "lead-artist", "lead artist", "Cover Art (Lead Artist)"},
    {8, "artist", "artist", "Cover Art (Artist)"},
    {9, "conductor", "conductor", "Cover Art (Conductor)"},
    {10, "band", "band", "Cover Art (Band)"},
    {11, "composer", "composer", "Cover Art (Composer)"},
    {12, "lyricist", "lyricist", "Cover Art (Lyricist)"},
    {13, "recording-location", "recording location", "Cover Art (Recording Location)"},
    {14, "during-recording", "during recording", "Cover Art (During Recording)"},
    {15, "during-performance", "during performance", "Cover Art (During Performance)"},
    {16, "screen-capture", "movie or video screen capture", "Cover Art (Movie Scene)"},
    {17, "fish", "bright coloured fish", "Cover Art (Colored Fish)"},
    {18, "illustration", "illustration", "Cover Art (Illustration)"},
    {19, "band-logo", "band or artist logotype", "Cover Art (Band Logo)"},
    {20, "publisher-logo", "publisher or studio logotype", "Cover Art (Publisher Logo)"},
}};

constexpr bool IsPictureType(int number) {
  return number >= 0 && number < static_cast<int>(kPictureTypes.size());
}

// The entry of a valid number (IsPictureType).
constexpr const PictureType& PictureTypeOf(int number) {
  return kPictureTypes[static_cast<std::size_t>(number)];
}

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The type an option value names: a name of the table or a number 0..20.
constexpr std::optional<int> ParsePictureType(std::string_view text) {
  for (const PictureType& type : kPictureTypes) {
    if (EqualsIgnoringAsciiCase(type.name, text)) return type.number;
  }
  if (text.empty() || text.size() > 2) return std::nullopt;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return IsPictureType(number) ? std::optional<int>(number) : std::nullopt;
}

// The type an APEv2 item key names (any case: TagLib upper-cases keys); nothing for a key that
// is no cover item.
constexpr std::optional<int> PictureTypeOfApeKey(std::string_view key) {
  for (const PictureType& type : kPictureTypes) {
    if (EqualsIgnoringAsciiCase(type.ape_key, key)) return type.number;
  }
  return std::nullopt;
}

}  // namespace zolmp3::image

#endif
