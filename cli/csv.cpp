/*
 * Builds the CSV header and rows from the schema's flat keys, both in FlatKeys() order so that
 * columns and values line up.
 */
#include "csv.h"

#include "schema.h"

namespace zolmp3::cli {

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string CsvHeader() {
  std::string line;
  for (std::string_view key : FlatKeys()) {
    if (!line.empty()) line += ',';
    line += CsvField(key);
  }
  line += '\n';
  return line;
}

std::string CsvRow(const Record& record) {
  std::string line;
  for (std::size_t i = 0; i < FlatKeys().size(); ++i) {
    // The index decides here, not an empty line, because an empty first value still needs its
    // comma.
    if (i > 0) line += ',';
    line += CsvField(FlatText(FlatValueOf(record, i)));
  }
  line += '\n';
  return line;
}

}  // namespace zolmp3::cli
