/*
 * Gives a caller one file's JSON line, the JSON of a tag in memory, and the setting of a tag field
 * by name. Unknown engine or field names are answered with an empty optional or false. Both JSON
 * paths go through a Record, so they share the schema's shape.
 */
#include "cli/scripting.h"

#include <exception>

#include "engines.h"
#include "file_checks.h"
#include "id3_frames.h"
#include "output.h"
#include "schema.h"
#include "text/file_name.h"

namespace zolmp3::cli {
namespace {

constexpr std::optional<Engine> EngineOfName(std::string_view name) {
  if (name == "auto") return Engine::kAuto;
  if (name == "mp3") return Engine::kMp3;
  if (name == "tag") return Engine::kTag;
  if (name == "stream") return Engine::kStream;
  return std::nullopt;
}

// What the tool does with one file it only reads.
Record ReadOneFile(const std::string& path, Engine engine, bool fast) {
  std::wstring wide;
  if (!text::FileNameToWide(path, &wide)) return FailedRecord(path, engine, Failure::kBadName);
  Record record = ReadWithEngine(path, wide, engine, fast);
  if (!record.ok()) {
    std::string detail;
    // Asked only after a failed read: a reason found here replaces the engine's, else the engine's
    // own record stands.
    if (const Failure failure = CheckFailedRead(path, &detail); failure != Failure::kNone) {
      return FailedRecord(path, engine, failure, detail);
    }
  }
  return record;
}

}  // namespace

std::optional<std::string> JsonLineOfFile(const std::string& path, std::string_view engine,
                                          bool fast) {
  const std::optional<Engine> chosen = EngineOfName(engine);
  // Fast mode goes with "auto" and "stream" only.
  if (!chosen || (fast && (*chosen == Engine::kMp3 || *chosen == Engine::kTag))) {
    return std::nullopt;
  }
  Record record;
  try {
    record = ReadOneFile(path, *chosen, fast);
  } catch (const std::bad_alloc&) {
    // bad_alloc is a std::exception too; without this earlier handler, lack of memory would be
    // reported as an unreadable file.
    throw;
  } catch (const std::exception& error) {
    record = FailedRecord(path, *chosen, Failure::kNotReadable, error.what());
  }
  return FormatJson(record);
}

std::string TagJsonOf(const ID3_Tag& tag) {
  Record record;
  // kMp3 makes JsonObject fill both "tag" and "text_frames".
  record.engine = Engine::kMp3;
  ReadTagFrames(tag, &record.fields, &record.other_frames);
  const nlohmann::ordered_json object = JsonObject(record);
  nlohmann::ordered_json out;
  out["tag"] = object["tag"];
  out["text_frames"] = object["text_frames"];
  // One line, with invalid UTF-8 replaced; the default handler would throw on it.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool SetTagFieldByName(ID3_Tag* tag, std::string_view field, const std::string& value) {
  const std::optional<TagField> chosen = ParseFieldName(field);
  return chosen && SetTagField(tag, *chosen, value);
}

}  // namespace zolmp3::cli
