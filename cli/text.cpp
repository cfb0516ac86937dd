/*
 * Makes tag text fit for one line of display, leaving genre lookup to id3v1.
 */
#include "text.h"

#include "id3v1/genres.h"

namespace zolmp3::cli {

std::string JoinTextItems(std::string_view utf8) {
  while (!utf8.empty() && utf8.back() == '\0') utf8.remove_suffix(1);
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
    // Adjacent NULs are not merged: "a\0\0b" becomes "a /  / b".
    if (c == '\0') {
      out += " / ";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string GenreText(std::string_view text) {
  return id3v1::GenreText(text);
}

}  // namespace zolmp3::cli
