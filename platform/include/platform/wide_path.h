// Wide-character paths as the UTF-8 bytes that Linux file systems take, independent of the
// process locale.
#ifndef ZOLMP3INFO_PLATFORM_WIDE_PATH_H
#define ZOLMP3INFO_PLATFORM_WIDE_PATH_H

#include <string>
#include <string_view>

namespace zolmp3::platform {

// UTF-16 surrogates: a high one followed by a low one stands for one code point above U+FFFF.
constexpr bool IsHighSurrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
constexpr char32_t JoinSurrogates(char32_t high, char32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// False for a string that is not valid Unicode (a surrogate code point, a value above U+10FFFF
// or an embedded NUL); callers treat that like a file that cannot be opened.
bool WideToUtf8(std::wstring_view wide, std::string* utf8);

// Appends the UTF-8 form of one code point; U+FFFD for a surrogate or a value above U+10FFFF.
void AppendUtf8(char32_t code_point, std::string* utf8);

// Strict decoding: false for overlong forms, surrogates, values above U+10FFFF, truncated
// sequences and embedded NULs.
bool Utf8ToWide(std::string_view utf8, std::wstring* wide);

}  // namespace zolmp3::platform

#endif
