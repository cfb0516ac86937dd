#include "output.h"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace zolmp3::cli {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::size_t kLabelWidth = 20;

// Labels of other frames carry tag text (a frame id, a TXXX or COMM description), so they are
// escaped as the values are.
void AddLine(std::string_view label, std::string_view value, std::string* out) {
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

std::string FieldLabel(const Field& field) {
  if (field.description.empty()) return field.name;
  return field.name + " (" + field.description + ")";
}

Json JsonText(const std::string& text) {
  return Json(text);
}

// The bytes of a control character at the start of `text`: a C0 control or DEL (1), a C1
// control in its UTF-8 form U+0080..U+009F (2, terminals take U+009B as CSI); 0 for others.
constexpr std::size_t ControlLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x20 || lead == 0x7F) return 1;
  if (lead == 0xC2 && text.size() > 1) {
    const auto next = static_cast<unsigned char>(text[1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

void AppendEscapedByte(char c, std::string* out) {
  char escaped[5];
  std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
  *out += escaped;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t control = ControlLength(text.substr(i));
    if (control == 0) {
      out.push_back(text[i++]);
      continue;
    }
    for (char c : text.substr(i, control)) AppendEscapedByte(c, &out);
    i += control;
  }
  return out;
}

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

std::string FormatText(const Record& record) {
  std::string out = Printable(record.path) + '\n';
  if (record.engine == Engine::kMp3) {
    AddLine("MPEG version", record.mpeg_version.empty() ? "unknown" : record.mpeg_version, &out);
    AddLine("layer", LayerName(record.layer), &out);
    AddLine("channel mode", record.channel_mode.empty() ? "unknown" : record.channel_mode, &out);
  }
  AddLine("bit rate", std::to_string(record.bit_rate) + " bit/s", &out);
  AddLine("sampling frequency", std::to_string(record.sample_rate) + " Hz", &out);
  if (record.engine == Engine::kTag) AddLine("channels", std::to_string(record.channels), &out);
  AddLine("playing time", PlayingTime(record.play_time), &out);
  if (record.engine == Engine::kMp3) AddLine("figures from", record.source, &out);
  for (const Field& field : record.fields) {
    if (!field.text.empty()) AddLine(field.name, field.text, &out);
  }
  for (const Field& field : record.other_frames) AddLine(FieldLabel(field), field.text, &out);
  return out;
}

std::string FormatJson(const Record& record) {
  Json object;
  object["path"] = record.path;
  if (!record.ok()) {
    object["error"] = FailureReason(record.failure);
    object["detail"] = record.detail;
  } else {
    object["engine"] = record.engine == Engine::kMp3 ? "mp3" : "tag";
    if (record.engine == Engine::kMp3) {
      object["source"] = record.source;
      object["mpeg_version"] =
          record.mpeg_version.empty() ? Json(nullptr) : JsonText(record.mpeg_version);
      object["layer"] = record.layer == 0 ? Json(nullptr) : Json(record.layer);
      object["channel_mode"] =
          record.channel_mode.empty() ? Json(nullptr) : JsonText(record.channel_mode);
    }
    object["bit_rate"] = record.bit_rate;
    object["sample_rate"] = record.sample_rate;
    if (record.engine == Engine::kTag) object["channels"] = record.channels;
    object["play_time"] = record.play_time;
    Json tag = Json::object();
    for (const Field& field : record.fields) {
      tag[field.name] = field.number ? Json(*field.number) : JsonText(field.text);
    }
    object["tag"] = std::move(tag);
    if (record.engine == Engine::kMp3) {
      Json frames = Json::array();
      for (const Field& field : record.other_frames) {
        frames.push_back(
            Json{{"id", field.name}, {"description", field.description}, {"text", field.text}});
      }
      object["frames"] = std::move(frames);
    }
  }
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string FormatFailure(const Record& record) {
  std::string line = "zolmp3info: " + Printable(record.path) + ": " + FailureReason(record.failure);
  if (!record.detail.empty()) line += " (" + Printable(record.detail) + ")";
  return line + '\n';
}

PrintedBatch::Piece& PrintedBatch::Stdout() {
  if (pieces_.empty() || pieces_.back().to_stderr) pieces_.emplace_back();
  return pieces_.back();
}

void PrintedBatch::Add(const Record& record, bool json) {
  ++records_;
  if (json) {
    Piece& out = Stdout();
    out.text += FormatJson(record);
    out.text += '\n';
    ++out.blocks;
  } else if (record.ok()) {
    Piece& out = Stdout();
    if (out.blocks++ > 0) out.text += '\n';
    out.text += FormatText(record);
  }
  if (!record.ok()) pieces_.push_back(Piece{true, true, 0, FormatFailure(record)});
}

void PrintedBatch::AddNote(const std::string& path, const std::string& note) {
  ++records_;
  pieces_.push_back(Piece{true, false, 0, "zolmp3info: " + Printable(path) + ": " + note + '\n'});
}

}  // namespace zolmp3::cli
