/*
 * Turns finished records into what the tool prints: labelled text, JSON lines, reports of --check
 * and failure lines. The Format functions build one record's output, with names and tag values in
 * the text forms passing through Printable. PrintedBatch gathers those outputs into pieces, each
 * meant for stdout or stderr, in the order the records were added. It only collects text; nothing
 * here writes to a stream.
 */
#include "output.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "csv.h"
#include "frame_names.h"
#include "json_path.h"
#include "pictures.h"
#include "schema.h"
#include "template.h"
#include "text/codec.h"

namespace zolmp3::cli {
namespace {

using Json = nlohmann::ordered_json;

// Width of a label with its colon and padding, without the two spaces of indentation; values start
// in the same column as long as the label is short enough.
constexpr std::size_t kLabelWidth = 20;

// Where the measured duration follows, it is the pointer to the truth.
constexpr std::string_view kEstimateNote = "estimate from the first header";
// Begins with a semicolon because it is appended to kEstimateNote.
constexpr std::string_view kMeasureNote = "; --engine stream measures it";

// Labels of other frames carry tag text (a frame id, a TXXX or COMM description), so they are
// escaped as the values are.
void AddLine(std::string_view label, std::string_view value, std::string* out) {
  // Escaped before it is measured, since an escape is longer than the byte it replaces. "bit rate"
  // has 8 characters and gets 11 spaces after the colon; a label of 19 or more gets a single
  // space, so it never runs into the value.
  const std::string shown = Printable(label);
  std::string line = "  ";
  line += shown;
  line += ':';
  line.append(shown.size() + 1 < kLabelWidth ? kLabelWidth - shown.size() - 1 : 1, ' ');
  line += Printable(value);
  line += '\n';
  *out += line;
}

constexpr const char* LayerName(int layer) {
  switch (layer) {
    case 1:
      return "I";
    case 2:
      return "II";
    case 3:
      return "III";
    default:
      return "unknown";
  }
}

// The bytes of a control character at the start of `text`: a C0 control or DEL (1), a C1
// control in its UTF-8 form U+0080..U+009F (2, terminals take U+009B as CSI); 0 for others.
constexpr std::size_t ControlLength(std::string_view text) {
  if (text.empty()) return 0;
  // Plain char may be signed, and a byte such as 0xC2 would then be negative and fail the
  // comparisons.
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x20 || lead == 0x7F) return 1;
  if (lead == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    // After 0xC2, the second bytes from 0xA0 up are printable characters such as the no-break
    // space, so they are left alone.
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

void AppendEscapedByte(char c, std::string* out) {
  // Holds the backslash, the x, two hex digits and the terminator.
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
  *out += escaped;
}

std::string ProblemLine(const StreamProblem& problem) {
  return problem.kind + " at " + std::to_string(problem.offset) + ": " + problem.detail;
}

// Shared by the engines that show a tag. Of the seven fields the empty ones are left out, while
// the other frames are listed even without text, since their presence is itself information.
void AddTagLines(const Record& record, bool verbose, std::string* out) {
  for (const Field& field : record.fields) {
    if (!field.text.empty()) AddLine(field.name, field.text, out);
  }
  for (const Field& field : record.other_frames) {
    AddLine(FrameLabel(field, verbose), field.text, out);
  }
  for (const PictureSummary& picture : record.pictures)
    AddLine("picture", PictureText(picture), out);
}

// A negative count stands for "not known"; 0 is a real figure and prints as "0 samples".
std::string SamplesText(std::int64_t samples) {
  return samples < 0 ? std::string("unknown") : std::to_string(samples) + " samples";
}

// Gives one line such as "id3v2.3 at 0 (2048 bytes); id3v1 at 5000 (128 bytes)". The version is
// added for id3v2 alone.
std::string TagsText(const std::vector<StreamTag>& tags) {
  if (tags.empty()) return "none";
  std::string text;
  for (const StreamTag& tag : tags) {
    if (!text.empty()) text += "; ";
    text += tag.kind;
    if (tag.kind == "id3v2") text += "." + std::to_string(tag.version);
    text += " at " + std::to_string(tag.offset) + " (" + std::to_string(tag.size) + " bytes)";
  }
  return text;
}

void FormatStreamText(const Record& record, bool verbose, std::string* out) {
  const StreamFigures& stream = record.stream;
  AddLine("MPEG version", record.mpeg_version.empty() ? "unknown" : record.mpeg_version, out);
  AddLine("layer", LayerName(record.layer), out);
  AddLine("channel mode", record.channel_mode.empty() ? "unknown" : record.channel_mode, out);
  AddLine("channels", std::to_string(record.channels), out);
  AddLine("sampling frequency", std::to_string(record.sample_rate) + " Hz", out);
  // A count taken from the header is labelled as such, so that it is not read as the result of
  // walking the frames.
  AddLine("frames",
          std::to_string(stream.frames) +
              (stream.frames_counted ? "" : " (the VBR header's count, trusted in fast mode)"),
          out);
  AddLine("bit rate",
          std::to_string(record.bit_rate) + " bit/s average (" +
              (stream.bit_rate_mode.empty() ? std::string("unknown") : stream.bit_rate_mode) + ")",
          out);
  AddLine("VBR header", stream.vbr_header.empty() ? "none" : stream.vbr_header, out);
  if (stream.has_lame_tag) AddLine("encoder", stream.encoder, out);
  AddLine("encoder delay", SamplesText(stream.encoder_delay), out);
  AddLine("encoder padding", SamplesText(stream.encoder_padding), out);
  AddLine("duration", Duration(stream.duration_ms), out);
  AddLine("samples",
          std::to_string(stream.samples) +
              (stream.gapless ? " (gapless: delay and padding taken off)" : ""),
          out);
  AddLine("audio offset", std::to_string(stream.audio_offset), out);
  AddLine("audio length", std::to_string(stream.audio_length) + " bytes", out);
  AddLine("tags found", TagsText(stream.tags), out);
  // The loop below prints nothing for an empty list, so this line makes a stream without findings
  // visible.
  if (stream.problems.empty()) AddLine("problems", "none", out);
  for (const StreamProblem& problem : stream.problems) {
    AddLine("problem", ProblemLine(problem), out);
  }
  if (record.with_tag) AddTagLines(record, verbose, out);
}

Json ProblemsJson(const std::vector<StreamProblem>& problems) {
  // Made an array explicitly: a default Json is null, and a file without problems would print null
  // instead of [].
  Json list = Json::array();
  for (const StreamProblem& problem : problems) {
    list.push_back(
        Json{{"kind", problem.kind}, {"offset", problem.offset}, {"detail", problem.detail}});
  }
  return list;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    // Tested before the UTF-8 check, because control characters, C1 ones included, are well-formed
    // UTF-8 and would otherwise pass through to the terminal. A newline comes out as \x0a, a stray
    // byte 0xFF as \xff.
    std::size_t length = ControlLength(rest);
    bool escaped = length > 0;
    if (!escaped) {
      const zolmp3::text::Utf8Piece part = zolmp3::text::FirstUtf8Piece(rest);
      length = part.length;
      escaped = !part.well_formed;
    }
    if (escaped) {
      for (char c : rest.substr(0, length)) AppendEscapedByte(c, &out);
    } else {
      out.append(rest.substr(0, length));
    }
    i += length;
  }
  return out;
}

// 3725 gives "3725 s (1:02:05)" and 185 gives "185 s (3:05)"; the hours appear only when there are
// any.
std::string PlayingTime(std::uint32_t seconds) {
  char clock[32];
  const std::uint32_t hours = seconds / 3600;
  const std::uint32_t minutes = seconds / 60 % 60;
  if (hours > 0) {
    std::snprintf(clock, sizeof clock, "%u:%02u:%02u", hours, minutes, seconds % 60);
  } else {
    std::snprintf(clock, sizeof clock, "%u:%02u", minutes, seconds % 60);
  }
  return std::to_string(seconds) + " s (" + clock + ")";
}

// 185042 gives "185.042 s (3:05.042)". The milliseconds are split off by integer division and not
// rounded through a floating-point value, so the same three digits stand in both parts.
std::string Duration(std::uint64_t milliseconds) {
  const std::uint64_t seconds = milliseconds / 1000;
  const auto fraction = static_cast<unsigned>(milliseconds % 1000);
  const auto hours = static_cast<unsigned long long>(seconds / 3600);
  const auto minutes = static_cast<unsigned>(seconds / 60 % 60);
  const auto rest = static_cast<unsigned>(seconds % 60);
  char text[96];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%llu.%03u s (%llu:%02u:%02u.%03u)",
                  static_cast<unsigned long long>(seconds), fraction, hours, minutes, rest,
                  fraction);
  } else {
    std::snprintf(text, sizeof text, "%llu.%03u s (%u:%02u.%03u)",
                  static_cast<unsigned long long>(seconds), fraction, minutes, rest, fraction);
  }
  return text;
}

// The stream engine has its own layout and returns early; the lines after that serve the remaining
// engines, with the MPEG details for mp3 and the channel count for tag.
std::string FormatText(const Record& record, bool verbose) {
  std::string out = Printable(record.path) + '\n';
  if (record.engine == Engine::kStream) {
    FormatStreamText(record, verbose, &out);
    return out;
  }
  if (record.engine == Engine::kMp3) {
    AddLine("MPEG version", record.mpeg_version.empty() ? "unknown" : record.mpeg_version, &out);
    AddLine("layer", LayerName(record.layer), &out);
    AddLine("channel mode", record.channel_mode.empty() ? "unknown" : record.channel_mode, &out);
  }
  AddLine("bit rate", std::to_string(record.bit_rate) + " bit/s", &out);
  AddLine("sampling frequency", std::to_string(record.sample_rate) + " Hz", &out);
  if (record.engine == Engine::kTag) AddLine("channels", std::to_string(record.channels), &out);
  // An estimated time is marked as one. The hint to measure it is left out when a measured
  // duration is present, as that is printed on the next line.
  AddLine("playing time",
          record.play_time_estimated
              ? PlayingTime(record.play_time) + ", " + std::string(kEstimateNote) +
                    (record.duration_ms ? "" : std::string(kMeasureNote))
              : PlayingTime(record.play_time),
          &out);
  if (record.duration_ms) AddLine("duration", Duration(*record.duration_ms), &out);
  if (record.engine == Engine::kMp3) AddLine("figures from", record.source, &out);
  AddTagLines(record, verbose, &out);
  return out;
}

std::string FormatCheckText(const Record& record) {
  std::string out = Printable(record.path) + '\n';
  for (const StreamProblem& problem : record.stream.problems) {
    AddLine("problem", ProblemLine(problem), &out);
  }
  return out;
}

std::string FormatCheckJson(const Record& record) {
  Json object;
  object["problems"] = ProblemsJson(record.stream.problems);
  return DumpWithPath(record.path, object);
}

std::string FormatJson(const Record& record) {
  Json object = JsonObject(record);
  // Left in, the key would appear twice, and the dump would replace ill-formed bytes of the path.
  object.erase("path");  // DumpWithPath writes it in front, its bytes escaped
  return DumpWithPath(record.path, object);
}

std::string FormatFailure(const Record& record) {
  // Both path and detail may hold bytes from outside, so they are escaped to keep the message on
  // one line.
  std::string line = "zolmp3info: " + Printable(record.path) + ": " + FailureReason(record.failure);
  if (!record.detail.empty()) line += " (" + Printable(record.detail) + ")";
  return line + '\n';
}

// Continues the last piece while output stays on stdout and starts a new one after a stderr piece,
// which keeps messages in their place between the files. Finish using the reference before another
// piece is added.
PrintedBatch::Piece& PrintedBatch::Stdout() {
  if (pieces_.empty() || pieces_.back().to_stderr) pieces_.emplace_back();
  return pieces_.back();
}

void PrintedBatch::AddChecked(const Record& record, const OutputStyle& style) {
  // Add counts the record itself, so this has to return before the increment below.
  if (!record.ok()) {
    Add(record, style);
    return;
  }
  ++records_;
  // A file without problems is counted but prints nothing.
  if (record.stream.problems.empty()) return;
  Piece& out = Stdout();
  ++out.flagged;
  if (style.form == OutputForm::kJson) {
    out.text += FormatCheckJson(record);
    out.text += '\n';
    ++out.blocks;
  } else {
    // A blank line separates blocks within a piece; the first block gets none.
    if (out.blocks++ > 0) out.text += '\n';
    out.text += FormatCheckText(record);
  }
}

// JSON and CSV give a failed record a row on stdout as well, and a template does so if it shows
// errors; plain text leaves it to the stderr line added at the end.
void PrintedBatch::Add(const Record& record, const OutputStyle& style) {
  ++records_;
  switch (style.form) {
    case OutputForm::kJson:
      Stdout().text += FormatJson(record) + '\n';
      ++Stdout().blocks;
      break;
    case OutputForm::kCsv:
      Stdout().text += CsvRow(record);
      ++Stdout().blocks;
      break;
    case OutputForm::kTemplate:
      if (record.ok() || style.format->ShowsErrors()) {
        Stdout().text += style.format->Render(record);
        ++Stdout().blocks;
      }
      break;
    case OutputForm::kText:
      if (record.ok()) {
        Piece& out = Stdout();
        if (out.blocks++ > 0) out.text += '\n';
        out.text += FormatText(record, style.verbose);
      }
      break;
  }
  // The second flag is set here and not in AddNote, which tells a failed record from a mere note.
  if (!record.ok()) pieces_.push_back(Piece{true, true, 0, 0, FormatFailure(record)});
}

// The text is appended as it comes, so the caller supplies its final newline; only the text form
// gets a blank line between blocks.
void PrintedBatch::AddReport(const std::string& text, const OutputStyle& style) {
  ++records_;
  Piece& out = Stdout();
  if (style.form == OutputForm::kText && out.blocks > 0) out.text += '\n';
  ++out.blocks;
  out.text += text;
}

// Counts as a record too, though its message goes to stderr.
void PrintedBatch::AddNote(const std::string& path, const std::string& note) {
  ++records_;
  pieces_.push_back(
      Piece{true, false, 0, 0, "zolmp3info: " + Printable(path) + ": " + note + '\n'});
}

}  // namespace zolmp3::cli
