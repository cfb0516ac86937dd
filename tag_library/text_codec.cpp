#include "text_codec.h"

#include <string_view>

#include "platform/wide_path.h"

namespace zolmp3::tag_library {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using platform::IsHighSurrogate;
using platform::IsLowSurrogate;
using platform::JoinSurrogates;

using platform::AppendUtf8;

}  // namespace

std::string ToUtf8(const TagLib::String& text) {
  // TagLib keeps its text as UTF-16 code units, one per wchar_t.
  const TagLib::wstring units = text.toWString();
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = static_cast<char32_t>(units[i]) & 0xFFFF;
    if (unit == 0) break;
    if (IsHighSurrogate(unit) && i + 1 < units.size() &&
        IsLowSurrogate(static_cast<char32_t>(units[i + 1]) & 0xFFFF)) {
      const char32_t low = static_cast<char32_t>(units[++i]) & 0xFFFF;
      AppendUtf8(JoinSurrogates(unit, low), &out);
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      AppendUtf8(kReplacement, &out);
    } else {
      AppendUtf8(unit, &out);
    }
  }
  return out;
}

std::optional<TagLib::String> FromUtf8(const char* utf8) {
  if (utf8 == nullptr) return TagLib::String();
  const std::string_view text(utf8);
  std::wstring checked;
  if (!platform::Utf8ToWide(text, &checked)) return std::nullopt;
  return TagLib::String(std::string(text), TagLib::String::UTF8);
}

}  // namespace zolmp3::tag_library
