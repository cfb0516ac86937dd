// UTF-8 text for the tag fields, converted from and to TagLib strings.
#ifndef ZOLMP3INFO_TAG_LIBRARY_TEXT_CODEC_H
#define ZOLMP3INFO_TAG_LIBRARY_TEXT_CODEC_H

#include <taglib/tstring.h>

#include <optional>
#include <string>

namespace zolmp3::tag_library {

// The string as UTF-8, always well-formed: a lone surrogate becomes U+FFFD, and the text ends
// at the first U+0000 (a C string could not carry more).
std::string ToUtf8(const TagLib::String& text);

// A TagLib string from NUL-terminated UTF-8; nothing for malformed UTF-8 (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences). A null pointer is the empty string.
std::optional<TagLib::String> FromUtf8(const char* utf8);

}  // namespace zolmp3::tag_library

#endif
