// File names between the bytes the file system holds and the wide strings of the classes'
// interfaces. A name is any bytes but NUL: well-formed UTF-8 stands for its characters, and
// each byte of an ill-formed part (0x80..0xFF) for the lone low surrogate U+DC80..U+DCFF, which
// no text holds, as Python's "surrogateescape" does. So every name has a wide form that gives
// the same bytes back, and names that are UTF-8 read as the text they are.
#ifndef ZOLMP3INFO_TEXT_FILE_NAME_H
#define ZOLMP3INFO_TEXT_FILE_NAME_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zolmp3::text {

// The code point that stands for a byte of an ill-formed part, and back.
constexpr char32_t EscapedByte(std::uint8_t byte) {
  return 0xDC00 + byte;
}
constexpr std::optional<std::uint8_t> UnescapedByte(char32_t code_point) {
  if (code_point < 0xDC80 || code_point > 0xDCFF) return std::nullopt;
  return static_cast<std::uint8_t>(code_point - 0xDC00);
}

// The name's code points, escaped bytes included.
std::u32string DecodeFileName(std::string_view name);

// False (the output unchanged) only for a name with a NUL, which no file system takes. wchar_t
// holds code points (32 bits, Linux) or UTF-16 units (16 bits, characters above U+FFFF as a
// pair, an escaped byte as its lone unit).
bool FileNameToWide(std::string_view name, std::wstring* wide);
// False (the output unchanged) for a NUL, a surrogate that is no escaped byte (nor half of a
// pair, with 16-bit wchar_t) and a value above U+10FFFF.
bool WideToFileName(std::wstring_view wide, std::string* name);

}  // namespace zolmp3::text

#endif
