// The ID3v1 genre numbers: 0-79 of the original table, 80-191 the Winamp extensions. 255 means
// none.
#ifndef ZOLMP3INFO_ID3V1_GENRES_H
#define ZOLMP3INFO_ID3V1_GENRES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolmp3::id3v1 {

inline constexpr std::uint8_t kNoGenre = 255;
inline constexpr int kGenreCount = 192;

// The name of genre `number` (id3lib's spelling where id3lib has one); empty when there is none.
std::string_view GenreName(int number);

// The number of a genre name, ignoring ASCII case and surrounding spaces; the spellings of
// other tools (TagLib, mutagen) count too. nullopt for a name with no number.
std::optional<std::uint8_t> GenreNumberOfName(std::string_view utf8_name);

// The genre number a tag's genre text stands for: a name, a number ("17") or ID3v2.3
// references ("(17)", "(17)Rock", "(17)(13)": the first reference counts). kNoGenre otherwise.
std::uint8_t GenreNumberOf(std::string_view utf8_text);

// Genre references as names: "(17)" and "17" as "Rock", "(17)(13)" as "Rock / Pop", and
// "(17)Indie" as its refinement, "Indie"; other text as it stands.
std::string GenreText(std::string_view utf8_text);

}  // namespace zolmp3::id3v1

#endif
