/*
 * Converts file names that may hold ill-formed UTF-8 to wide strings and back: what decodes passes
 * as code points, and other bytes go one by one through EscapedByte, to be restored by
 * UnescapedByte.
 */
#include "text/file_name.h"

#include <utility>

#include "text/codec.h"

namespace zolmp3::text {

std::u32string DecodeFileName(std::string_view name) {
  std::u32string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Piece part = FirstUtf8Piece(name.substr(i));
    if (part.well_formed) {
      out.push_back(part.code_point);
    } else {
      // One value for each byte, not one for the whole part, so the bytes stay distinct: E2 82
      // before 'A' gives two.
      for (std::size_t k = 0; k < part.length; ++k) {
        out.push_back(EscapedByte(static_cast<std::uint8_t>(name[i + k])));
      }
    }
    i += part.length;
  }
  return out;
}

bool FileNameToWide(std::string_view name, std::wstring* wide) {
  if (name.find('\0') != std::string_view::npos) return false;
  std::wstring out;
  out.reserve(name.size());
  for (const char32_t cp : DecodeFileName(name)) {
    AppendWide(cp, &out);
  }
  *wide = std::move(out);
  return true;
}

bool WideToFileName(std::wstring_view wide, std::string* name) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    const char32_t cp = NextWide(wide, &i);
    // Comes before the scalar check, so a value that UnescapedByte accepts is never refused there.
    if (const std::optional<std::uint8_t> byte = UnescapedByte(cp)) {
      out.push_back(static_cast<char>(*byte));
      continue;
    }
    if (cp == 0 || !IsScalarValue(cp)) return false;
    AppendUtf8(cp, &out);
  }
  *name = std::move(out);
  return true;
}

}  // namespace zolmp3::text
