// Wide-character paths as the UTF-8 bytes that Linux file systems take, independent of the
// process locale.
#ifndef ZOLMP3INFO_PLATFORM_WIDE_PATH_H
#define ZOLMP3INFO_PLATFORM_WIDE_PATH_H

#include <string>
#include <string_view>

namespace zolmp3::platform {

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
