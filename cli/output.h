// The two output forms of a record: text for people and JSON Lines for programs.
#ifndef ZOLMP3INFO_CLI_OUTPUT_H
#define ZOLMP3INFO_CLI_OUTPUT_H

#include <string>
#include <string_view>

#include "cli/record.h"

namespace zolmp3::cli {

// Text with C0 controls and DEL shown as \xNN, so that a name or tag value cannot break the
// layout of the lines.
std::string Printable(std::string_view text);

// "250 s (4:10)", "3723 s (1:02:03)".
std::string PlayingTime(std::uint32_t seconds);

// The text block of a record that was read: its path, then one indented "label: value" line per
// figure and per tag value that is present, each line ending in '\n'.
std::string FormatText(const Record& record);

// One JSON object, without the newline. Keys always appear and in a fixed order; numbers are
// numbers. A failed record is {"path", "error", "detail"}. Bytes of the path that are not
// UTF-8 become U+FFFD.
std::string FormatJson(const Record& record);

// The stderr line for a failed record: "zolmp3info: PATH: reason (detail)\n".
std::string FormatFailure(const Record& record);

}  // namespace zolmp3::cli

#endif
