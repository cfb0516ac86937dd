/*
 * Converts between wide strings and UTF-8 in one pass over the input, testing each code point with
 * the same scalar-value check in both directions. The result grows in a local string that is moved
 * to the caller only at the end, so a failed conversion leaves the caller's output as it was.
 * AppendUtf8 replaces a bad code point, whereas WideToUtf8 tests first and fails, so that a bad
 * path never turns into a different, valid name.
 */
#include "platform/wide_path.h"

namespace zolmp3::platform {
namespace {

// Zero is refused too: a path with an embedded NUL would end early in calls that take C strings.
constexpr bool IsScalarValue(char32_t cp) {
  return cp != 0 && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead one.
constexpr int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms; leads above 0xF4
  // would pass U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The smallest code point each sequence length may encode; smaller ones are overlong.
constexpr char32_t kMinimumForLength[5] = {0, 0, 0x80, 0x800, 0x10000};

}  // namespace

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool WideToUtf8(std::wstring_view wide, std::string* utf8) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t cp = static_cast<char32_t>(wide[i]);
    if constexpr (sizeof(wchar_t) == 2) {
      // UTF-16 platforms: join surrogate pairs.
      if (IsHighSurrogate(cp) && i + 1 < wide.size()) {
        const char32_t low = static_cast<char32_t>(wide[i + 1]);
        if (IsLowSurrogate(low)) {
          cp = JoinSurrogates(cp, low);
          ++i;
        }
      }
    }
    if (!IsScalarValue(cp)) return false;
    AppendUtf8(cp, &out);
  }
  *utf8 = std::move(out);
  return true;
}

bool Utf8ToWide(std::string_view utf8, std::wstring* wide) {
  std::wstring out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const int length = SequenceLength(lead);
    if (length == 0 || i + length > utf8.size()) return false;
    // The mask keeps the payload bits of the lead. For E2 82 AC, 0xE2 & 0x0F gives 2, then 0x82,
    // then 0x20AC.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < kMinimumForLength[length] || !IsScalarValue(cp)) return false;
    if constexpr (sizeof(wchar_t) == 2) {
      if (cp >= 0x10000) {
        // U+1F600 leaves 0xF600 after the subtraction, which splits into 0xD83D and 0xDE00.
        out.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        i += length;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += length;
  }
  *wide = std::move(out);
  return true;
}

}  // namespace zolmp3::platform
