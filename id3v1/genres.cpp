/*
 * Translates between ID3v1 genre numbers and the free text that tags carry for a genre, in both
 * directions. One table indexed by genre number serves both ways: a number picks its name
 * directly, and a name is found by a linear scan, with a second small table catching spellings the
 * first one lacks. Text is first tried as a bare number, then as a parenthesised reference, and
 * only then as a name, and the number lookup and the text rendering share the same parsing
 * helpers. Apart from the two constant tables there is no state, so calls may come in any order.
 */
#include "id3v1/genres.h"

#include <cstddef>
#include <string>

namespace zolmp3::id3v1 {
namespace {

// 0-147 as id3lib names them (what a host of id3lib sees), 148-191 as TagLib and mutagen do.
constexpr std::string_view kNames[kGenreCount] = {"Blues",
                                                  "Classic Rock",
                                                  "Country",
                                                  "Dance",
                                                  "Disco",
                                                  "Funk",
                                                  "Grunge",
                                                  "Hip-Hop",
                                                  "Jazz",
                                                  "Metal",
                                                  "New Age",
                                                  "Oldies",
                                                  "Other",
                                                  "Pop",
                                                  "R&B",
                                                  "Rap",
                                                  "Reggae",
                                                  "Rock",
                                                  "Techno",
                                                  "Industrial",
                                                  "Alternative",
                                                  "Ska",
                                                  "Death Metal",
                                                  "Pranks",
                                                  "Soundtrack",
                                                  "Euro-Techno",
                                                  "Ambient",
                                                  "Trip-Hop",
                                                  "Vocal",
                                                  "Jazz+Funk",
                                                  "Fusion",
                                                  "Trance",
                                                  "Classical",
                                                  "Instrumental",
                                                  "Acid",
                                                  "House",
                                                  "Game",
                                                  "Sound Clip",
                                                  "Gospel",
                                                  "Noise",
                                                  "AlternRock",
                                                  "Bass",
                                                  "Soul",
                                                  "Punk",
                                                  "Space",
                                                  "Meditative",
                                                  "Instrumental Pop",
                                                  "Instrumental Rock",
                                                  "Ethnic",
                                                  "Gothic",
                                                  "Darkwave",
                                                  "Techno-Industrial",
                                                  "Electronic",
                                                  "Pop-Folk",
                                                  "Eurodance",
                                                  "Dream",
                                                  "Southern Rock",
                                                  "Comedy",
                                                  "Cult",
                                                  "Gangsta",
                                                  "Top 40",
                                                  "Christian Rap",
                                                  "Pop/Funk",
                                                  "Jungle",
                                                  "Native American",
                                                  "Cabaret",
                                                  "New Wave",
                                                  "Psychedelic",
                                                  "Rave",
                                                  "Showtunes",
                                                  "Trailer",
                                                  "Lo-Fi",
                                                  "Tribal",
                                                  "Acid Punk",
                                                  "Acid Jazz",
                                                  "Polka",
                                                  "Retro",
                                                  "Musical",
                                                  "Rock & Roll",
                                                  "Hard Rock",
                                                  "Folk",
                                                  "Folk-Rock",
                                                  "National Folk",
                                                  "Swing",
                                                  "Fast Fusion",
                                                  "Bebob",
                                                  "Latin",
                                                  "Revival",
                                                  "Celtic",
                                                  "Bluegrass",
                                                  "Avantgarde",
                                                  "Gothic Rock",
                                                  "Progressive Rock",
                                                  "Psychedelic Rock",
                                                  "Symphonic Rock",
                                                  "Slow Rock",
                                                  "Big Band",
                                                  "Chorus",
                                                  "Easy Listening",
                                                  "Acoustic",
                                                  "Humour",
                                                  "Speech",
                                                  "Chanson",
                                                  "Opera",
                                                  "Chamber Music",
                                                  "Sonata",
                                                  "Symphony",
                                                  "Booty Bass",
                                                  "Primus",
                                                  "Porn Groove",
                                                  "Satire",
                                                  "Slow Jam",
                                                  "Club",
                                                  "Tango",
                                                  "Samba",
                                                  "Folklore",
                                                  "Ballad",
                                                  "Power Ballad",
                                                  "Rhythmic Soul",
                                                  "Freestyle",
                                                  "Duet",
                                                  "Punk Rock",
                                                  "Drum Solo",
                                                  "A capella",
                                                  "Euro-House",
                                                  "Dance Hall",
                                                  "Goa",
                                                  "Drum & Bass",
                                                  "Club-House",
                                                  "Hardcore",
                                                  "Terror",
                                                  "Indie",
                                                  "Britpop",
                                                  "Negerpunk",
                                                  "Polsk Punk",
                                                  "Beat",
                                                  "Christian Gangsta Rap",
                                                  "Heavy Metal",
                                                  "Black Metal",
                                                  "Crossover",
                                                  "Contemporary Christian",
                                                  "Christian Rock",
                                                  "Merengue",
                                                  "Salsa",
                                                  "Thrash Metal",
                                                  "Anime",
                                                  "JPop",
                                                  "Synthpop",
                                                  "Abstract",
                                                  "Art Rock",
                                                  "Baroque",
                                                  "Bhangra",
                                                  "Big Beat",
                                                  "Breakbeat",
                                                  "Chillout",
                                                  "Downtempo",
                                                  "Dub",
                                                  "EBM",
                                                  "Eclectic",
                                                  "Electro",
                                                  "Electroclash",
                                                  "Emo",
                                                  "Experimental",
                                                  "Garage",
                                                  "Global",
                                                  "IDM",
                                                  "Illbient",
                                                  "Industro-Goth",
                                                  "Jam Band",
                                                  "Krautrock",
                                                  "Leftfield",
                                                  "Lounge",
                                                  "Math Rock",
                                                  "New Romantic",
                                                  "Nu-Breakz",
                                                  "Post-Punk",
                                                  "Post-Rock",
                                                  "Psytrance",
                                                  "Shoegaze",
                                                  "Space Rock",
                                                  "Trop Rock",
                                                  "World Music",
                                                  "Neoclassical",
                                                  "Audiobook",
                                                  "Audio Theatre",
                                                  "Neue Deutsche Welle",
                                                  "Podcast",
                                                  "Indie Rock",
                                                  "G-Funk",
                                                  "Dubstep",
                                                  "Garage Rock",
                                                  "Psybient"};

// A second spelling for a number that already has a name in kNames. It is used only when looking a
// number up, so GenreName never returns one of these: "Bebop" gives 85, but 85 gives "Bebob".
struct Alias {
  std::string_view name;
  // An index into kNames, so it has to stay below kGenreCount. It is tied to the position in that
  // table and not to the name, so a shifted table entry would silently change what the alias
  // means.
  std::uint8_t number;
};
// Other tools' spellings of the same genres.
constexpr Alias kAliases[] = {
    {"Jazz-Funk", 29},   {"Alternative Rock", 40}, {"Alt. Rock", 40},   {"Gangsta Rap", 59},
    {"Folk Rock", 81},   {"Folk/Rock", 81},        {"Fast-Fusion", 84}, {"Bebop", 85},
    {"Avant-garde", 90}, {"A Cappella", 123},      {"Dancehall", 125},  {"Hardcore Techno", 129},
    {"Afro-Punk", 133},  {"Worldbeat", 133},
};

// Folds ASCII letters only and does not depend on the locale. The bytes of a multi-byte UTF-8
// character lie outside A-Z and pass through unchanged, so folding can't damage one.
constexpr char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares byte by byte after folding ASCII case, so "hip-hop" equals "Hip-Hop", while an accented
// letter matches only the identical bytes. Spaces and punctuation count: "Hip Hop" is a different
// name.
bool SameName(std::string_view a, std::string_view b) {
  // The loop indexes `b` by the length of `a`, so unequal sizes have to be turned away before it.
  // This also stops a prefix such as "Rock" from matching "Rock & Roll".
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Drops spaces from both ends, but no tabs, line breaks or NULs. The result is a view into the
// caller's text, valid only as long as that text is; text made of spaces alone comes back empty.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A number of at most three digits below kGenreCount.
std::optional<std::uint8_t> NumberOf(std::string_view digits) {
  // The length check comes before any arithmetic and holds the value to 999 at most, so the sum
  // below can't overflow. Leading zeros count as digits: "017" is 17, but "0017" is refused.
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int number = 0;
  for (char c : digits) {
    // One other character refuses the whole text, so "+17", "17 " and "1 7" are not numbers.
    // Callers that want to allow outer spaces have to trim first.
    if (c < '0' || c > '9') return std::nullopt;
    // For "147" the value goes 1, 14, 147.
    number = number * 10 + (c - '0');
  }
  // 191 is the last number accepted. "192" and "255" are refused although they fit the return
  // type, so a number from here can index kNames and is never confused with kNoGenre.
  if (number >= kGenreCount) return std::nullopt;
  return static_cast<std::uint8_t>(number);
}

// "(n)" at the start of `text`: n and the text behind the reference.
struct Reference {
  // Empty when the parentheses hold something other than a valid genre number, as in "(RX)" or
  // "(200)". The reference as a whole still exists then, and callers use that to fall back on the
  // text behind it.
  std::optional<std::uint8_t> number;
  // A view into the parsed text, starting right behind the closing parenthesis; empty when nothing
  // follows. It may begin with a further reference.
  std::string_view rest;
};
// Two levels of optional keep two cases apart: nullopt means the text does not start with a
// reference at all, while a Reference without a number means there are parentheses whose content
// is no genre number. "(17)Rock" gives 17 and "Rock", "(RX)Rock" gives no number and "Rock", and
// "Rock" gives nullopt.
std::optional<Reference> LeadingReference(std::string_view text) {
  // The size check makes text[1] valid to read and also turns away "()". A second parenthesis
  // marks an escaped name, which must not be read as a reference.
  if (text.size() < 3 || text.front() != '(' || text[1] == '(') return std::nullopt;
  const std::size_t close = text.find(')');
  // Without a closing parenthesis, as in "(17", the text is treated as an ordinary name.
  if (close == std::string_view::npos) return std::nullopt;
  // For "(17)Rock" `close` is 3, so the digits are the 2 characters from position 1 and the rest
  // starts at 4. When the parenthesis is the last character, substr at the very end is valid and
  // gives an empty view.
  return Reference{NumberOf(text.substr(1, close - 1)), text.substr(close + 1)};
}

}  // namespace

// The view points into static storage, so callers may keep it.
std::string_view GenreName(int number) {
  // Covers kNoGenre as well: 255 is past the table and gives an empty name.
  if (number < 0 || number >= kGenreCount) return {};
  return kNames[number];
}

// Scans the table and then the aliases, and the first match wins. Digits and references are not
// interpreted here, so "17" has no number by this route; GenreNumberOf handles those forms.
std::optional<std::uint8_t> GenreNumberOfName(std::string_view utf8_name) {
  const std::string_view name = Trimmed(utf8_name);
  if (name.empty()) return std::nullopt;
  for (int i = 0; i < kGenreCount; ++i) {
    // The cast loses nothing, as kGenreCount is 192 and every index fits in a byte.
    if (SameName(name, kNames[i])) return static_cast<std::uint8_t>(i);
  }
  // Reached only when no table name matched, so the table's own spelling takes precedence over an
  // alias. "bebop" misses "Bebob" in the loop above and gets 85 here.
  for (const Alias& alias : kAliases) {
    if (SameName(name, alias.name)) return alias.number;
  }
  return std::nullopt;
}

// Tries the most specific form first and returns at the first that fits. Every failure ends in
// kNoGenre, so the result can go straight into a tag's genre byte.
std::uint8_t GenreNumberOf(std::string_view utf8_text) {
  const std::string_view text = Trimmed(utf8_text);
  if (const auto number = NumberOf(text)) return *number;
  if (const auto reference = LeadingReference(text)) {
    // The number outranks the text behind it: "(17)Indie" gives 17, although "Indie" itself is
    // 131.
    if (reference->number) return *reference->number;
    // "(RX)Rock" still finds 17 by the name behind the parentheses. With nothing behind them the
    // name is empty and the result is kNoGenre.
    return GenreNumberOfName(reference->rest).value_or(kNoGenre);
  }
  // "((" escapes a name that starts with a parenthesis.
  const std::string_view name = text.substr(0, 2) == "((" ? text.substr(1) : text;
  return GenreNumberOfName(name).value_or(kNoGenre);
}

// Unlike GenreNumberOf this does not trim, so " 17" is not taken for a number and comes back as it
// stands, and an escaping "((" is kept too.
std::string GenreText(std::string_view utf8_text) {
  if (const auto number = NumberOf(utf8_text)) return std::string(GenreName(*number));
  std::string names;
  std::string_view rest = utf8_text;
  // Each pass that continues takes at least the three characters of a reference such as "(1)" off
  // the front, so the loop ends. For "(17)(13)" `names` grows from "Rock" to "Rock / Pop" and
  // `rest` ends empty.
  while (const auto reference = LeadingReference(rest)) {
    if (!reference->number) {
      // Not a number: the text behind it, if any, is the genre.
      return std::string(reference->rest.empty() ? utf8_text : reference->rest);
    }
    if (!names.empty()) names += " / ";
    names += GenreName(*reference->number);
    rest = reference->rest;
  }
  // Text left behind the references replaces the names gathered so far: "(17)Indie" returns
  // "Indie" and drops "Rock". Text without any reference also leaves here, with `rest` still the
  // whole input, and so does empty input.
  if (names.empty() || !rest.empty()) return std::string(rest);
  return names;
}

}  // namespace zolmp3::id3v1
