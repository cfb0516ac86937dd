/*
 * Turns a format string into pieces once, then fills them in for each record. Parse resolves every
 * key name to its index up front, so a bad template fails before any line is rendered. Render and
 * ShowsErrors then only walk the pieces in order.
 */
#include "template.h"

#include "output.h"
#include "schema.h"

namespace zolmp3::cli {
namespace {

std::string KeyList() {
  std::string list;
  for (std::string_view key : FlatKeys()) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

}  // namespace

std::optional<OutputTemplate> OutputTemplate::Parse(std::string_view text, std::string* error) {
  OutputTemplate parsed;
  std::string literal;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Doubled braces are taken before the single-brace cases below, so "{{a}}" gives the literal
    // text "{a}" and no key lookup.
    if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
      literal += c;
      i += 2;
      continue;
    }
    if (c == '}') {
      *error = "--format: a lone '}' (write '}}' for a brace)";
      return std::nullopt;
    }
    if (c != '{') {
      literal += c;
      ++i;
      continue;
    }
    const std::size_t close = text.find('}', i + 1);
    if (close == std::string_view::npos) {
      *error = "--format: '{' without its '}' (write '{{' for a brace)";
      return std::nullopt;
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    const std::optional<std::size_t> key = FlatKeyIndex(name);
    if (!key) {
      *error = "--format: unknown key '" + Printable(name) + "' (keys: " + KeyList() + ")";
      return std::nullopt;
    }
    parsed.pieces_.push_back(Piece{std::move(literal), key});
    // A moved-from string has an unspecified value, so it is emptied before collecting the next
    // literal.
    literal.clear();
    i = close + 1;
  }
  // Text behind the last key gets a piece without a key: "{title}.mp3" ends in one holding ".mp3".
  if (!literal.empty()) parsed.pieces_.push_back(Piece{std::move(literal), std::nullopt});
  return parsed;
}

std::string OutputTemplate::Render(const Record& record) const {
  std::string line;
  for (const Piece& piece : pieces_) {
    line += piece.literal;
    // Only values are escaped; literal text goes out as typed.
    if (piece.key) line += Printable(FlatText(FlatValueOf(record, *piece.key)));
  }
  line += '\n';
  return line;
}

bool OutputTemplate::ShowsErrors() const {
  for (const Piece& piece : pieces_) {
    if (!piece.key) continue;
    const std::string_view key = FlatKeys()[*piece.key];
    if (key == "error" || key == "detail") return true;
  }
  return false;
}

}  // namespace zolmp3::cli
