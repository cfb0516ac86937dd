// --csv: the schema's flat keys as columns, one row per file (RFC 4180 quoting).
#ifndef ZOLMP3INFO_CLI_CSV_H
#define ZOLMP3INFO_CLI_CSV_H

#include <string>
#include <string_view>

#include "record.h"

namespace zolmp3::cli {

// A field as it goes into a row: quoted, with its quotes doubled, when it holds a comma, a
// quote, CR or LF; else as it stands.
std::string CsvField(std::string_view text);

// The header line: the flat keys, '\n' included.
std::string CsvHeader();

// The row of a record, '\n' included: every flat key, absent values empty; a failed file has
// its path, error and detail.
std::string CsvRow(const Record& record);

}  // namespace zolmp3::cli

#endif
