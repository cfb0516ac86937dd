// The one schema of what the tool prints for programs: the keys of a file's JSON object, the
// flat keys that --csv and --format take, and each value's type. Every engine gives every key;
// a figure the engine does not have, or the file lacks, is null.
#ifndef ZOLMP3INFO_CLI_SCHEMA_H
#define ZOLMP3INFO_CLI_SCHEMA_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace zolmp3::cli {

// One value of a flat key.
struct FlatValue {
  enum class Kind { kNull, kText, kInteger, kBoolean, kMilliseconds };
  Kind kind = Kind::kNull;
  std::string text;          // kText
  std::uint64_t number = 0;  // kInteger, kMilliseconds; kBoolean: 0 or 1
};

// The flat keys in their order: path, engine, the figures, the tag's fields by their own names
// (title, artist, ...), then error and detail.
const std::vector<std::string_view>& FlatKeys();

// The place of `key` in FlatKeys(); none for a key the schema does not have.
std::optional<std::size_t> FlatKeyIndex(std::string_view key);

// The value of the flat key at `index` for `record`. A failed record has only path, error and
// detail.
FlatValue FlatValueOf(const Record& record, std::size_t index);

// A flat value as text: empty for null, a duration as seconds with three decimals ("3.000"),
// booleans as true and false.
std::string FlatText(const FlatValue& value);

// The record's JSON object: for a file that was read every key of the schema in its fixed order
// (the flat figures, then the lists and the tag); for a failed one {"path", "error", "detail"}.
nlohmann::ordered_json JsonObject(const Record& record);

// Why a record failed, never empty: the record's own detail, else a plain default per reason.
std::string ErrorDetail(const Record& record);

// The leading number of a tag's year or track text ("2001", "3" of "3/12"), and the total behind
// a '/' ("12" of "3/12"); none where the text has no digits there.
std::optional<std::uint64_t> LeadingNumber(std::string_view text);
std::optional<std::uint64_t> NumberBehindSlash(std::string_view text);

}  // namespace zolmp3::cli

#endif
