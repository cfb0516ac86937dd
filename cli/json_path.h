// Paths in JSON: a file name is bytes, JSON text is Unicode.
#ifndef ZOLMP3INFO_CLI_JSON_PATH_H
#define ZOLMP3INFO_CLI_JSON_PATH_H

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace zolmp3::cli {

// `path` as a JSON string: well-formed UTF-8 as text (escaped as nlohmann's dump escapes it),
// each byte of an ill-formed part as the escape \udcNN of U+DC80..U+DCFF (text/file_name.h),
// a lone surrogate that Python's json.loads reads and os.fsencode turns back into the byte.
std::string JsonPathString(std::string_view path);

// `object`, which has no "path", dumped as one line with "path" as its first key.
std::string DumpWithPath(std::string_view path, const nlohmann::ordered_json& object);

}  // namespace zolmp3::cli

#endif
