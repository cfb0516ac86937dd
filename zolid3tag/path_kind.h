// How CZolID3Tag treats a path, from the text behind its last ".".
#ifndef ZOLMP3INFO_ZOLID3TAG_PATH_KIND_H
#define ZOLMP3INFO_ZOLID3TAG_PATH_KIND_H

#include <string_view>

namespace zolmp3::zolid3tag {

enum class PathKind {
  kNoExtension,  // no "." at all, or the only candidate is the path's first character
  kMp3,          // the text behind the last "." is "mp3" in any mix of case
  kOther,        // any other text behind the last ".", the empty text included
};

// ASCII lower-casing, independent of the process locale. For the one comparison made here it
// agrees with towlower in every locale: no character outside ASCII lower-cases to 'm' or 'p'.
constexpr wchar_t AsciiLower(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The last "." of the whole path counts, directory part included; a "." inside a directory name
// followed by no "." in the file name makes the text "dir/name", which is an other path.
constexpr PathKind ClassifyPath(std::wstring_view path) {
  const std::size_t dot = path.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0) return PathKind::kNoExtension;
  constexpr std::wstring_view kMp3 = L"mp3";
  const std::wstring_view extension = path.substr(dot + 1);
  if (extension.size() != kMp3.size()) return PathKind::kOther;
  for (std::size_t i = 0; i < kMp3.size(); ++i) {
    if (AsciiLower(extension[i]) != kMp3[i]) return PathKind::kOther;
  }
  return PathKind::kMp3;
}

// The tag library takes a path as a NUL-terminated string, so a path with a NUL inside would
// reach it cut short and name another file.
constexpr bool HasEmbeddedNul(std::wstring_view path) {
  return path.find(L'\0') != std::wstring_view::npos;
}

}  // namespace zolmp3::zolid3tag

#endif
