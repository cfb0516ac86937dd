#include "tag_write.h"

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "audio_content.h"
#include "engines.h"
#include "file_checks.h"
#include "id3_frames.h"
#include "text/codec.h"
#include "text/file_name.h"

namespace zolmp3::cli {
namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool ValidTrack(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return AllDigits(text);
  return AllDigits(text.substr(0, slash)) && AllDigits(text.substr(slash + 1));
}

}  // namespace

std::optional<Assignment> ParseAssignment(std::string_view text, std::string* error) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *error = "--set takes FIELD=VALUE, got '" + std::string(text) + "'";
    return std::nullopt;
  }
  const std::string_view name = text.substr(0, equals);
  const std::optional<TagField> field = ParseFieldName(name);
  if (!field) {
    *error = "unknown field '" + std::string(name) + "' (" + FieldNameList() + ")";
    return std::nullopt;
  }
  Assignment assignment{*field, std::string(text.substr(equals + 1))};
  std::wstring wide;
  if (!text::Utf8ToWide(assignment.value, &wide)) {
    *error = "the value of " + std::string(name) + " is not valid UTF-8";
    return std::nullopt;
  }
  if (!assignment.value.empty()) {
    if (*field == TagField::kYear &&
        (!AllDigits(assignment.value) || assignment.value.size() > 4)) {
      *error = "year takes up to four digits, got '" + assignment.value + "'";
      return std::nullopt;
    }
    if (*field == TagField::kTrack && !ValidTrack(assignment.value)) {
      *error = "track takes N or N/M, got '" + assignment.value + "'";
      return std::nullopt;
    }
  }
  return assignment;
}

Failure WriteFields(const std::string& path, const std::wstring& wide,
                    const std::vector<Assignment>& assignments, std::string* detail) {
  if (!IsMpegAudioExtension(Extension(path))) {
    *detail = "not an MP3 file name";
    return Failure::kNotWritten;
  }
  if (const Failure failure = CheckWritable(path, detail); failure != Failure::kNone) {
    return failure;
  }
  // Whatever id3lib or the scan would take for a frame header is not enough: an ID3v2 tag put
  // in front of a binary or a WAV file breaks it.
  if (const Failure failure = CheckMpegContent(wide, detail); failure != Failure::kNone) {
    return failure;
  }
  CMp3Info info;
  if (info.LoadMp3(wide) == 0) return Failure::kNotReadable;
  const auto* header = static_cast<const Mp3_Headerinfo*>(info.GetMP3Header());
  if (header == nullptr || FiguresSource(info.GetHeaderSource(), *header).empty()) {
    *detail = "no MPEG audio frame found; not written";
    return Failure::kNotAudio;
  }
  ID3_Tag* tag = info.GetID3Tag();
  if (tag == nullptr) return Failure::kNotWritten;
  for (const Assignment& assignment : assignments) {
    SetTagField(tag, assignment.field, assignment.value);
  }
  if (info.SaveMp3(wide, 0) == 0) {
    *detail = ReplaceRefusalOf(path);
    return Failure::kNotWritten;
  }
  return Failure::kNone;
}

Record CopyTag(const std::string& source, const std::string& target) {
  std::wstring wide_source;
  std::wstring wide_target;
  std::string detail;
  if (!text::FileNameToWide(source, &wide_source)) {
    return FailedRecord(source, Engine::kTag, Failure::kBadName);
  }
  if (!text::FileNameToWide(target, &wide_target)) {
    return FailedRecord(target, Engine::kTag, Failure::kBadName);
  }
  if (const Failure failure = CheckReadable(source, &detail); failure != Failure::kNone) {
    return FailedRecord(source, Engine::kTag, failure, detail);
  }
  if (const Failure failure = CheckReadable(target, &detail); failure != Failure::kNone) {
    return FailedRecord(target, Engine::kTag, failure, detail);
  }
  if (const Failure failure = CheckWritable(target, &detail); failure != Failure::kNone) {
    return FailedRecord(target, Engine::kTag, failure, detail);
  }
  if (const Failure failure = CheckAudioContent(wide_target, &detail); failure != Failure::kNone) {
    return FailedRecord(target, Engine::kTag, failure, detail);
  }
  CZolID3Tag object;
  if (object.LoadMp3(wide_source) == 0) {
    const std::string refusal = TagLibraryRefusal(wide_source);
    if (!refusal.empty()) return FailedRecord(source, Engine::kTag, Failure::kNotReadable, refusal);
    return FailedRecord(source, Engine::kTag, Failure::kNotAudio, "the tag library cannot open it");
  }
  if (object.SaveMp3(wide_target, 0) == 0) {
    const std::string refusal = TagLibraryRefusal(wide_target);
    return FailedRecord(target, Engine::kTag, Failure::kNotWritten,
                        refusal.empty() ? ReplaceRefusalOf(target) : refusal);
  }
  Record record;
  record.path = target;
  record.engine = Engine::kTag;
  return record;
}

}  // namespace zolmp3::cli
