// Tag values as the tool shows them: several text items in one frame, and ID3v1 genre
// references. (The conversions between encodings are text/codec.h's.)
#ifndef ZOLMP3INFO_CLI_TEXT_H
#define ZOLMP3INFO_CLI_TEXT_H

#include <string>
#include <string_view>

namespace zolmp3::cli {

// Frames with several text items keep them apart with NUL bytes (or NUL pairs for UTF-16 after
// conversion): drops trailing NULs and shows inner ones as " / ".
std::string JoinTextItems(std::string_view utf8);

// "(17)", "17" or "(17)Rock" style ID3v1 genre references as the genre's name; other text as it
// stands (id3v1/genres.h).
std::string GenreText(std::string_view text);

}  // namespace zolmp3::cli

#endif
