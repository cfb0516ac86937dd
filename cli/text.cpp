#include "text.h"

#include "platform/wide_path.h"

#include <id3/globals.h>

#include <cstddef>

namespace zolmp3::cli {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

using platform::IsHighSurrogate;
using platform::IsLowSurrogate;
using platform::JoinSurrogates;

// Length of the UTF-8 sequence that starts with `lead`, 0 for a byte that cannot start one.
constexpr std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Decodes one well-formed sequence at `text[i]`; false for overlong forms, surrogates, values
// above U+10FFFF and truncated sequences.
bool DecodeOne(std::string_view text, std::size_t i, std::size_t* length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const std::size_t n = SequenceLength(lead);
  if (n == 0 || i + n > text.size()) return false;
  char32_t c = n == 1 ? lead : lead & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    c = (c << 6) | (b & 0x3F);
  }
  constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinimum[n] || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) return false;
  *length = n;
  return true;
}

bool IsAllDigits(std::string_view text) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The name of ID3v1 genre `digits`, or empty when there is none.
std::string GenreName(std::string_view digits) {
  if (!IsAllDigits(digits)) return {};
  int number = 0;
  for (char c : digits) number = number * 10 + (c - '0');
  if (number >= ID3_NR_OF_V1_GENRES) return {};
  return ID3_v1_genre_description[number];
}

}  // namespace

void AppendUtf8(char32_t c, std::string* out) {
  platform::AppendUtf8(c, out);
}

std::string Latin1ToUtf8(std::string_view latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (char c : latin1) AppendUtf8(static_cast<unsigned char>(c), &out);
  return out;
}

std::string Utf16BeToUtf8(std::string_view bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> char32_t {
    return (static_cast<unsigned char>(bytes[2 * k]) << 8) |
           static_cast<unsigned char>(bytes[2 * k + 1]);
  };
  std::size_t k = 0;
  if (units > 0 && unit(0) == 0xFEFF) k = 1;
  for (; k < units; ++k) {
    const char32_t c = unit(k);
    if (IsHighSurrogate(c) && k + 1 < units && IsLowSurrogate(unit(k + 1))) {
      AppendUtf8(JoinSurrogates(c, unit(k + 1)), &out);
      ++k;
    } else {
      AppendUtf8(c, &out);  // a lone surrogate becomes U+FFFD
    }
  }
  if (bytes.size() % 2 != 0) AppendUtf8(kReplacement, &out);
  return out;
}

std::string SanitizeUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t length = 0;
    if (DecodeOne(text, i, &length)) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      AppendUtf8(kReplacement, &out);
      ++i;
    }
  }
  return out;
}

bool FitsLatin1(std::wstring_view wide) {
  for (wchar_t c : wide) {
    if (static_cast<std::uint32_t>(c) > 0xFF) return false;
  }
  return true;
}

std::string WideToLatin1(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t c : wide) out.push_back(static_cast<char>(static_cast<unsigned char>(c)));
  return out;
}

std::string WideToUtf16Be(std::wstring_view wide) {
  std::string out;
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<char>(unit >> 8));
    out.push_back(static_cast<char>(unit & 0xFF));
  };
  for (wchar_t w : wide) {
    const auto c = static_cast<std::uint32_t>(w);
    if (c >= 0x10000) {
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      put(c);
    }
  }
  return out;
}

std::string JoinTextItems(std::string_view utf8) {
  while (!utf8.empty() && utf8.back() == '\0') utf8.remove_suffix(1);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    if (c == '\0') {
      out += " / ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string GenreText(std::string_view text) {
  if (std::string name = GenreName(text); !name.empty()) return name;
  if (text.size() >= 3 && text.front() == '(') {
    const std::size_t close = text.find(')');
    if (close != std::string_view::npos) {
      const std::string_view refinement = text.substr(close + 1);
      if (!refinement.empty()) return std::string(refinement);
      if (std::string name = GenreName(text.substr(1, close - 1)); !name.empty()) return name;
    }
  }
  return std::string(text);
}

}  // namespace zolmp3::cli
