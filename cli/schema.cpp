/*
 * Turns a Record into the forms that programs read: a JSON object, and single values picked by a
 * key's index. One table, kFlatKeys, pairs each key with its place and a getter, and both the
 * index functions and JsonObject walk it, so names and order agree between them. A getter yields a
 * FlatValue, which ToJson renders with its JSON type and FlatText as plain text. The small helpers
 * before the table decide when a value is null, from the record's engine, its with_tag flag and
 * the value itself. Failed records are cut down before any figure is read.
 */
#include "schema.h"

#include <array>
#include <cstdio>

#include "frame_names.h"
#include "pictures.h"

namespace zolmp3::cli {
namespace {

using Json = nlohmann::ordered_json;
using Kind = FlatValue::Kind;

// The empty braces rely on FlatValue's default kind, kNull.
FlatValue Null() {
  return {};
}

FlatValue Text(std::string text) {
  return {Kind::kText, std::move(text), 0};
}

// A record leaves a text it does not know empty, so empty becomes null and never an empty string.
FlatValue TextOrNull(const std::string& text) {
  return text.empty() ? Null() : Text(text);
}

FlatValue Integer(std::uint64_t number) {
  return {Kind::kInteger, {}, number};
}

// Rates and counts of 0 in a record mean "not known": no stream has them.
FlatValue PositiveOrNull(std::uint64_t number) {
  return number == 0 ? Null() : Integer(number);
}

// The value travels in `number` as 1 or 0; ToJson and FlatText turn it back into a boolean.
FlatValue Boolean(bool value) {
  return {Kind::kBoolean, {}, value ? 1u : 0u};
}

// For figures where 0 is a real value and a negative one means unknown: an encoder delay of 0
// stays 0, and -1 becomes null. PositiveOrNull would lose that 0.
FlatValue Count(int value) {
  return value < 0 ? Null() : Integer(static_cast<std::uint64_t>(value));
}

bool IsStream(const Record& record) {
  return record.engine == Engine::kStream;
}

// Guards the values that mean something only with a LAME tag, so that a default lame_tag_crc_ok of
// false is not printed as a failed check.
bool HasLameTag(const Record& record) {
  return IsStream(record) && record.stream.has_lame_tag;
}

// The stream engine reads no tag; as the default engine it adds the mp3 engine's.
bool HasTag(const Record& record) {
  return !IsStream(record) || record.with_tag;
}

// Narrower than HasTag: a kTag record has the seven fields but no other frames, so its list must
// be null and not an empty array.
bool HasTextFrames(const Record& record) {
  return record.engine == Engine::kMp3 || (IsStream(record) && record.with_tag);
}

// kAuto shares the name "stream". It stays only in failed records, where FlatValueOf gives null
// for the engine key before this is asked.
constexpr const char* EngineName(Engine engine) {
  switch (engine) {
    case Engine::kMp3:
      return "mp3";
    case Engine::kTag:
      return "tag";
    case Engine::kStream:
    case Engine::kAuto:
      break;
  }
  return "stream";
}

// The pointer leads into record.fields, so it holds only while the record lives and that vector is
// unchanged. The first match wins.
const Field* FindField(const Record& record, std::string_view name) {
  for (const Field& field : record.fields) {
    if (field.name == name) return &field;
  }
  return nullptr;
}

// A missing field, an empty one and an engine without a tag all come out as null.
FlatValue TagText(const Record& record, std::string_view name) {
  const Field* field = HasTag(record) ? FindField(record, name) : nullptr;
  return field == nullptr ? Null() : TextOrNull(field->text);
}

// The tag library keeps year and track as numbers, 0 for none; id3lib's frames are text.
FlatValue TagNumber(const Record& record, std::string_view name) {
  const Field* field = HasTag(record) ? FindField(record, name) : nullptr;
  if (field == nullptr) return Null();
  // The two sources differ at zero: a stored number 0 becomes null, while the text "0" is a number
  // that the tag really holds and stays 0.
  if (field->number) return PositiveOrNull(*field->number);
  const std::optional<std::uint64_t> number = LeadingNumber(field->text);
  return number ? Integer(*number) : Null();
}

// Only text can hold a total: "3/12" gives 12, while "3", "3/" and a track kept as a number give
// null.
FlatValue TrackTotal(const Record& record) {
  const Field* field = HasTag(record) ? FindField(record, "track") : nullptr;
  if (field == nullptr || field->number) return Null();
  const std::optional<std::uint64_t> total = NumberBehindSlash(field->text);
  return total ? Integer(*total) : Null();
}

// Where a flat key belongs: a figure at the top of the JSON object, a field of its "tag", or
// the error of a failed record.
enum class Place { kFigure, kTag, kError };

// `get` is a plain function pointer, so the table's lambdas must capture nothing. The array's size
// has to match its entries: a spare element would have an empty name and a null `get`, which the
// loops would call.
struct FlatKey {
  std::string_view name;
  Place place;
  FlatValue (*get)(const Record& record);
};

// The schema's flat keys, in their order. A key added here appears in JSON, --csv and --format
// alike; the README's table lists each.
constexpr std::array<FlatKey, 34> kFlatKeys = {{
    {"path", Place::kFigure, [](const Record& r) { return Text(r.path); }},
    {"engine", Place::kFigure, [](const Record& r) { return Text(EngineName(r.engine)); }},
    {"source", Place::kFigure, [](const Record& r) { return TextOrNull(r.source); }},
    {"mode", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Text(r.stream.fast ? "fast" : "exact") : Null(); }},
    {"mpeg_version", Place::kFigure, [](const Record& r) { return TextOrNull(r.mpeg_version); }},
    {"layer", Place::kFigure, [](const Record& r) { return Count(r.layer == 0 ? -1 : r.layer); }},
    {"channel_mode", Place::kFigure, [](const Record& r) { return TextOrNull(r.channel_mode); }},
    {"channels", Place::kFigure, [](const Record& r) { return PositiveOrNull(r.channels); }},
    {"sample_rate", Place::kFigure, [](const Record& r) { return PositiveOrNull(r.sample_rate); }},
    {"bit_rate", Place::kFigure, [](const Record& r) { return PositiveOrNull(r.bit_rate); }},
    {"bit_rate_mode", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? TextOrNull(r.stream.bit_rate_mode) : Null(); }},
    {"vbr_header", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? TextOrNull(r.stream.vbr_header) : Null(); }},
    {"frames", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Integer(r.stream.frames) : Null(); }},
    {"frames_counted", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Boolean(r.stream.frames_counted) : Null(); }},
    {"encoder", Place::kFigure,
     [](const Record& r) { return HasLameTag(r) ? TextOrNull(r.stream.encoder) : Null(); }},
    {"encoder_delay", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Count(r.stream.encoder_delay) : Null(); }},
    {"encoder_padding", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Count(r.stream.encoder_padding) : Null(); }},
    {"lame_tag_crc_ok", Place::kFigure,
     [](const Record& r) { return HasLameTag(r) ? Boolean(r.stream.lame_tag_crc_ok) : Null(); }},
    {"samples", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Integer(r.stream.samples) : Null(); }},
    {"gapless", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Boolean(r.stream.gapless) : Null(); }},
    {"duration", Place::kFigure,
     [](const Record& r) {
       // Kept as whole milliseconds under a kind of its own, so that each renderer makes seconds
       // of it in its own way.
       return r.duration_ms ? FlatValue{Kind::kMilliseconds, {}, *r.duration_ms} : Null();
     }},
    // The records' whole seconds, as hosts get them (0 included); the stream engine has none.
    {"play_time", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Null() : Integer(r.play_time); }},
    {"audio_offset", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Integer(r.stream.audio_offset) : Null(); }},
    {"audio_length", Place::kFigure,
     [](const Record& r) { return IsStream(r) ? Integer(r.stream.audio_length) : Null(); }},
    {"title", Place::kTag, [](const Record& r) { return TagText(r, "title"); }},
    {"artist", Place::kTag, [](const Record& r) { return TagText(r, "artist"); }},
    {"album", Place::kTag, [](const Record& r) { return TagText(r, "album"); }},
    {"year", Place::kTag, [](const Record& r) { return TagNumber(r, "year"); }},
    {"track", Place::kTag, [](const Record& r) { return TagNumber(r, "track"); }},
    {"track_total", Place::kTag, [](const Record& r) { return TrackTotal(r); }},
    {"genre", Place::kTag, [](const Record& r) { return TagText(r, "genre"); }},
    {"comment", Place::kTag, [](const Record& r) { return TagText(r, "comment"); }},
    {"error", Place::kError,
     [](const Record& r) { return r.ok() ? Null() : Text(FailureReason(r.failure)); }},
    {"detail", Place::kError,
     [](const Record& r) { return r.ok() ? Null() : Text(ErrorDetail(r)); }},
}};

Json ToJson(const FlatValue& value) {
  switch (value.kind) {
    case Kind::kNull:
      break;
    case Kind::kText:
      return Json(value.text);
    case Kind::kInteger:
      return Json(value.number);
    case Kind::kBoolean:
      return Json(value.number != 0);
    case Kind::kMilliseconds:
      // Seconds: the shortest form of the double that reads back as it.
      return Json(static_cast<double>(value.number) / 1000.0);
  }
  // Reached for kNull, which leaves the switch by its break.
  return Json(nullptr);
}

// Null says that the engine does not look for tags; an empty array says that it looked and found
// none.
Json TagsJson(const Record& record) {
  if (!IsStream(record)) return Json(nullptr);
  Json tags = Json::array();
  for (const StreamTag& tag : record.stream.tags) {
    tags.push_back(Json{
        {"kind", tag.kind}, {"version", tag.version}, {"offset", tag.offset}, {"size", tag.size}});
  }
  return tags;
}

// Null and the empty array differ here as in TagsJson.
Json ProblemsJson(const Record& record) {
  if (!IsStream(record)) return Json(nullptr);
  Json list = Json::array();
  for (const StreamProblem& problem : record.stream.problems) {
    list.push_back(
        Json{{"kind", problem.kind}, {"offset", problem.offset}, {"detail", problem.detail}});
  }
  return list;
}

// Only a comment and a user text frame carry a description.
Json FrameDescription(const Field& frame) {
  // An empty description stays an empty string for these two frames; null is kept for frames that
  // cannot have one.
  if (frame.name == "COMM" || frame.name == "TXXX") return Json(frame.description);
  return Json(nullptr);
}

Json TextFramesJson(const Record& record) {
  if (!HasTextFrames(record)) return Json(nullptr);
  Json frames = Json::array();
  for (const Field& frame : record.other_frames) {
    // FrameName's result is empty for an id it has no name for; the id is still printed and the
    // name is null.
    const std::string_view name = FrameName(frame.name);
    frames.push_back(Json{{"id", frame.name},
                          {"name", name.empty() ? Json(nullptr) : Json(std::string(name))},
                          {"description", FrameDescription(frame)},
                          {"text", frame.text}});
  }
  return frames;
}

}  // namespace

// Built on the first call and kept for the whole run. The order is the table's, so a position in
// this list is also an index for FlatValueOf.
const std::vector<std::string_view>& FlatKeys() {
  static const std::vector<std::string_view> keys = [] {
    std::vector<std::string_view> names;
    for (const FlatKey& key : kFlatKeys) names.push_back(key.name);
    return names;
  }();
  return keys;
}

// Compares exactly, case included: "Title" finds nothing.
std::optional<std::size_t> FlatKeyIndex(std::string_view key) {
  for (std::size_t i = 0; i < kFlatKeys.size(); ++i) {
    if (kFlatKeys[i].name == key) return i;
  }
  return std::nullopt;
}

FlatValue FlatValueOf(const Record& record, std::size_t index) {
  // at() throws std::out_of_range for an index past the table, so pass on one that FlatKeyIndex
  // gave.
  const FlatKey& key = kFlatKeys.at(index);
  // Without this a failed record's defaults would look like results, such as a play_time of 0.
  if (!record.ok() && key.place != Place::kError && key.name != "path") return Null();
  return key.get(record);
}

std::string FlatText(const FlatValue& value) {
  switch (value.kind) {
    case Kind::kNull:
      break;
    case Kind::kText:
      return value.text;
    case Kind::kInteger:
      return std::to_string(value.number);
    case Kind::kBoolean:
      return value.number != 0 ? "true" : "false";
    case Kind::kMilliseconds: {
      char text[32];
      // Integer arithmetic keeps the decimals exact, and %03u keeps their leading zeros: 61005
      // gives 61 and 5, printed as "61.005". The longest 64-bit value needs 17 digits, the point,
      // three decimals and the ending NUL, 22 bytes in all.
      std::snprintf(text, sizeof text, "%llu.%03u",
                    static_cast<unsigned long long>(value.number / 1000),
                    static_cast<unsigned>(value.number % 1000));
      return text;
    }
  }
  return {};
}

Json JsonObject(const Record& record) {
  Json object;
  // A failed record gets its three keys and nothing else, not even nulls for the rest.
  if (!record.ok()) {
    object["path"] = record.path;
    object["error"] = FailureReason(record.failure);
    object["detail"] = ErrorDetail(record);
    return object;
  }
  for (const FlatKey& key : kFlatKeys) {
    // Keys of Place::kError match neither loop, so a file that was read has no "error" or "detail"
    // in its object. Insertion order is output order, since ordered_json keeps it.
    if (key.place == Place::kFigure) object[std::string(key.name)] = ToJson(key.get(record));
  }
  object["tags"] = TagsJson(record);
  object["problems"] = ProblemsJson(record);
  if (HasTag(record)) {
    Json tag = Json::object();
    for (const FlatKey& key : kFlatKeys) {
      if (key.place == Place::kTag) tag[std::string(key.name)] = ToJson(key.get(record));
    }
    object["tag"] = std::move(tag);
    object["pictures"] = PicturesJson(record.pictures);
  } else {
    // Both keys are set to null and not left out, so that the object has the same keys for every
    // engine.
    object["tag"] = nullptr;
    object["pictures"] = nullptr;
  }
  // What the tag holds beyond its fields comes last, each list null where the engine reads no
  // tag.
  object["text_frames"] = TextFramesJson(record);
  return object;
}

std::string ErrorDetail(const Record& record) {
  // A detail set where the failure arose is more exact than the defaults below, so it wins.
  if (!record.detail.empty()) return record.detail;
  switch (record.failure) {
    case Failure::kNone:
      break;
    case Failure::kMissing:
      return "no such file or directory";
    case Failure::kNotReadable:
      return "the file could not be opened or read";
    case Failure::kNotAudio:
      // The wording follows the engine that was asked for; a failed kAuto record gets the MPEG
      // text.
      return record.engine == Engine::kTag ? "the tag library finds no audio in it"
                                           : "no MPEG audio frame found";
    case Failure::kNotWritten:
      return "the tag could not be written";
    case Failure::kBadName:
      return "the name cannot be passed to the file system (a NUL byte in it)";
  }
  return {};
}

// Skips spaces only, then reads digits up to the first other character: " 2001-05" gives 2001, and
// "/12" gives none.
std::optional<std::uint64_t> LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::uint64_t number = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    // A 19th digit refuses the whole number instead of cutting it short. Leading zeros count as
    // digits too. Eighteen digits stay below 10^18, so the multiplication cannot overflow 64 bits.
    if (digits == 18) return std::nullopt;  // past what the schema's numbers hold exactly
    number = number * 10 + static_cast<std::uint64_t>(text[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  return number;
}

std::optional<std::uint64_t> NumberBehindSlash(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  // The first slash decides, and spaces behind it are skipped: "3/ 12" and "3/12/4" both give 12.
  return LeadingNumber(text.substr(slash + 1));
}

}  // namespace zolmp3::cli
