// Text conversions for tag values: what id3lib hands out (Latin-1, UTF-16 as big-endian bytes,
// UTF-8) to UTF-8 for printing, and UTF-8 from the command line to what id3lib takes.
#ifndef ZOLMP3INFO_CLI_TEXT_H
#define ZOLMP3INFO_CLI_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace zolmp3::cli {

// Appends the UTF-8 form of one code point; U+FFFD for surrogates and values above U+10FFFF.
void AppendUtf8(char32_t code_point, std::string* out);

// Each byte is the code point of the same value.
std::string Latin1ToUtf8(std::string_view latin1);

// UTF-16 given as big-endian byte pairs (id3lib keeps unicode text that way). A byte-order mark
// at the start is dropped, an unpaired surrogate and an odd last byte become U+FFFD.
std::string Utf16BeToUtf8(std::string_view bytes);

// The text itself when it is valid UTF-8, else a copy with each bad sequence as U+FFFD.
std::string SanitizeUtf8(std::string_view text);

// True when every code point of `wide` is at most U+00FF (it fits Latin-1).
bool FitsLatin1(std::wstring_view wide);
std::string WideToLatin1(std::wstring_view wide);
// Big-endian UTF-16 bytes, surrogate pairs above U+FFFF.
std::string WideToUtf16Be(std::wstring_view wide);

// Frames with several text items keep them apart with NUL bytes (or NUL pairs for UTF-16 after
// conversion): drops trailing NULs and shows inner ones as " / ".
std::string JoinTextItems(std::string_view utf8);

// "(17)", "17" or "(17)Rock" style ID3v1 genre references as the genre's name; other text as it
// stands.
std::string GenreText(std::string_view text);

}  // namespace zolmp3::cli

#endif
