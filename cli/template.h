// --format TEMPLATE: one line per file, the schema's flat keys in braces filled in.
#ifndef ZOLMP3INFO_CLI_TEMPLATE_H
#define ZOLMP3INFO_CLI_TEMPLATE_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace zolmp3::cli {

class OutputTemplate {
 public:
  // "{artist} - {title} [{duration}]": each {KEY} is a flat key of the schema, "{{" and "}}"
  // are a literal brace. None, with `error` saying why, for an unknown key, an empty or unclosed
  // brace or a lone "}".
  static std::optional<OutputTemplate> Parse(std::string_view text, std::string* error);

  // The line for `record`, '\n' included: absent values empty, control characters of the values
  // escaped as the text output escapes them.
  std::string Render(const Record& record) const;

  // Whether the template shows error or detail; only then does a failed file get a line.
  bool ShowsErrors() const;

 private:
  struct Piece {
    std::string literal;
    std::optional<std::size_t> key;  // FlatKeys() index, behind the literal
  };
  std::vector<Piece> pieces_;
};

}  // namespace zolmp3::cli

#endif
