/*
 * Converts tag text between TagLib strings and UTF-8, repairing malformed text on the way out but
 * refusing it on the way in.
 */
#include "text_codec.h"

#include <string_view>

#include "text/codec.h"

namespace zolmp3::tag_library {

std::string ToUtf8(const TagLib::String& value) {
  // TagLib keeps its text as UTF-16 code units, one per wchar_t.
  const TagLib::wstring units = value.toWString();
  std::u16string until_nul;
  until_nul.reserve(units.size());
  for (wchar_t unit : units) {
    const auto code_unit = static_cast<char16_t>(static_cast<char32_t>(unit) & 0xFFFF);
    if (code_unit == 0) break;
    until_nul.push_back(code_unit);
  }
  // Surrogate pairs are still two units here; decoding joins them, so D83D DE00 becomes U+1F600,
  // four bytes of UTF-8.
  return text::EncodeUtf8(text::DecodeUtf16Units(until_nul));
}

std::optional<TagLib::String> FromUtf8(const char* utf8) {
  if (utf8 == nullptr) return TagLib::String();
  const std::string_view value(utf8);
  // Checked first because a constructor returns no result that could report malformed bytes.
  if (!text::IsStrictUtf8(value)) return std::nullopt;
  return TagLib::String(std::string(value), TagLib::String::UTF8);
}

}  // namespace zolmp3::tag_library
