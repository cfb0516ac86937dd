// What the tool gives other hosts (the Python module): its JSON object of a file, and the
// tag's fields and frames of a CMp3Info as that object shows them. JSON is handed out as text,
// so that no JSON library leaks into a host.
#ifndef ZOLMP3INFO_CLI_SCRIPTING_H
#define ZOLMP3INFO_CLI_SCRIPTING_H

#include <optional>
#include <string>
#include <string_view>

class ID3_Tag;

namespace zolmp3::cli {

// The line `zolmp3info --json --engine ENGINE [--fast] PATH` prints for the file at `path`
// (bytes), without the newline: the file's object, or {"path", "error", "detail"} for a file
// that failed. None for an engine name other than auto, mp3, tag and stream, or `fast` with mp3
// or tag (usage errors of the tool). Reads the file on the calling thread; never throws but
// std::bad_alloc.
std::optional<std::string> JsonLineOfFile(const std::string& path, std::string_view engine,
                                          bool fast);

// {"tag": {...}, "text_frames": [...]} of `tag` as the mp3 engine's object shows them.
std::string TagJsonOf(const ID3_Tag& tag);

// Sets one of the seven fields ("title", "artist", "album", "year", "comment", "track",
// "genre") in `tag` as --engine mp3 shows it: an empty value removes it. False for another
// name or a value that is not UTF-8.
bool SetTagFieldByName(ID3_Tag* tag, std::string_view field, const std::string& value);

}  // namespace zolmp3::cli

#endif
