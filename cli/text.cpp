#include "text.h"

#include <id3/globals.h>

#include <cstddef>

namespace zolmp3::cli {
namespace {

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
