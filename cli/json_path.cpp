/*
 * Puts a file name, which may hold bytes that are not UTF-8, into JSON text. JsonPathString builds
 * the quoted string by hand, and DumpWithPath splices it in front of an object that nlohmann has
 * dumped on its own.
 */
#include "json_path.h"

#include <cstdint>
#include <cstdio>

#include "text/codec.h"
#include "text/file_name.h"

namespace zolmp3::cli {

std::string JsonPathString(std::string_view path) {
  std::string out = "\"";
  std::size_t run = 0;  // start of the well-formed text not yet written
  const auto flush = [&](std::size_t end) {
    if (end == run) return;
    // The strict handler throws on ill-formed UTF-8, but a run holds only pieces already found
    // well formed.
    const std::string quoted =
        nlohmann::ordered_json(std::string(path.substr(run, end - run)))
            .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
    // Drops the quotes that dump puts around the string, as `out` has its own pair.
    out.append(quoted, 1, quoted.size() - 2);
  };
  for (std::size_t i = 0; i < path.size();) {
    const text::Utf8Piece part = text::FirstUtf8Piece(path.substr(i));
    if (!part.well_formed) {
      flush(i);
      for (std::size_t k = 0; k < part.length; ++k) {
        char escaped[8];
        std::snprintf(
            escaped, sizeof escaped, "\\u%04x",
            static_cast<unsigned>(text::EscapedByte(static_cast<std::uint8_t>(path[i + k]))));
        out += escaped;
      }
      run = i + part.length;
    }
    i += part.length;
  }
  flush(path.size());
  out += '"';
  return out;
}

std::string DumpWithPath(std::string_view path, const nlohmann::ordered_json& object) {
  const std::string rest =
      object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // The closing brace is left to `rest`: {"a":1} without its first character gives
  // {"path":"x","a":1}.
  std::string out = "{\"path\":" + JsonPathString(path);
  // `rest` is "{}" or "{...}".
  if (rest.size() > 2)
    out += ',' + rest.substr(1);
  else
    out += '}';
  return out;
}

}  // namespace zolmp3::cli
