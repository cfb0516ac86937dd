// The output forms of a record: text for people; JSON Lines, CSV and a line template for
// programs (the keys are schema.h's).
#ifndef ZOLMP3INFO_CLI_OUTPUT_H
#define ZOLMP3INFO_CLI_OUTPUT_H

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace zolmp3::cli {

class OutputTemplate;

enum class OutputForm { kText, kJson, kCsv, kTemplate };

struct OutputStyle {
  OutputForm form = OutputForm::kText;
  bool verbose = false;                          // text: each frame's raw id beside its name
  std::shared_ptr<const OutputTemplate> format;  // kTemplate
};

// Text with C0 controls, DEL and C1 controls (U+0080..U+009F) shown as \xNN per byte, so that a
// path, a tag value or a label cannot break the layout of the lines or drive the terminal; so
// are the bytes of a path that are not UTF-8.
std::string Printable(std::string_view text);

// "250 s (4:10)", "3723 s (1:02:03)".
std::string PlayingTime(std::uint32_t seconds);

// "2.612 s (0:02.612)", "3723.000 s (1:02:03.000)".
std::string Duration(std::uint64_t milliseconds);

// The text block of a record that was read: its path, then one indented "label: value" line per
// figure and per tag value that is present, each line ending in '\n'. Frames are labelled by
// their names ("disc number"); `verbose` adds their ids ("disc number [TPOS]").
std::string FormatText(const Record& record, bool verbose = false);

// One JSON object, without the newline: schema.h's JsonObject. Bytes of the path that are not
// UTF-8 are written as \udcNN escapes (JsonPathString).
std::string FormatJson(const Record& record);

// --check's forms of a record of the stream engine: its path and one line per problem, and
// {"path", "problems"}.
std::string FormatCheckText(const Record& record);
std::string FormatCheckJson(const Record& record);

// The stderr line for a failed record: "zolmp3info: PATH: reason (detail)\n".
std::string FormatFailure(const Record& record);

// The printed form of consecutive records, made where the records are made (on a worker) so
// that the thread that prints only writes it. Records that were read are joined into one stdout
// piece; each failure is a stdout piece (JSON only) and a stderr piece of its own.
class PrintedBatch {
 public:
  struct Piece {
    bool to_stderr = false;
    bool failure = true;      // a stderr piece that fails the run; a note does not
    std::size_t blocks = 0;   // records in a stdout piece
    std::size_t flagged = 0;  // files with problems in a stdout piece (--check)
    std::string text;         // text blocks are separated by an empty line, none before the first
  };

  void Add(const Record& record, const OutputStyle& style);
  // As Add, for --check: a record that was read is printed only when it has problems, in
  // FormatCheckText's or FormatCheckJson's form.
  void AddChecked(const Record& record, const OutputStyle& style);
  // A record's place taken by a text of its own (a dry run's report): a text block, or in JSON
  // one JSON line.
  void AddReport(const std::string& text, const OutputStyle& style);
  // A line on stderr about `path` that is no failure: "zolmp3info: PATH: note\n". It takes the
  // place of a record in the order.
  void AddNote(const std::string& path, const std::string& note);

  const std::vector<Piece>& pieces() const { return pieces_; }
  std::size_t records() const { return records_; }

 private:
  Piece& Stdout();

  std::vector<Piece> pieces_;
  std::size_t records_ = 0;
};

}  // namespace zolmp3::cli

#endif
