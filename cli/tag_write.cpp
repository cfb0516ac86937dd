/*
 * Copies a tag from one file to another and reports the outcome as a Record. Names, access and the
 * target's content are checked first, then one CZolID3Tag object loads the source and saves into
 * the target. Each step returns at its first failure, under the path of the file concerned.
 */
#include "tag_write.h"

#include "ZolID3Tag.h"
#include "audio_content.h"
#include "engines.h"
#include "file_checks.h"
#include "text/codec.h"
#include "text/file_name.h"

namespace zolmp3::cli {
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
  // The target's checks come before the load, so a target that fails them is never handed to
  // SaveMp3.
  if (const Failure failure = CheckWritable(target, &detail); failure != Failure::kNone) {
    return FailedRecord(target, Engine::kTag, failure, detail);
  }
  if (const Failure failure = CheckAudioContent(wide_target, &detail); failure != Failure::kNone) {
    return FailedRecord(target, Engine::kTag, failure, detail);
  }
  CZolID3Tag object;
  if (object.LoadMp3(wide_source) == 0) {
    // LoadMp3 returns just 0, so the refusal text decides between "not readable" and "not audio".
    const std::string refusal = TagLibraryRefusal(wide_source);
    if (!refusal.empty()) return FailedRecord(source, Engine::kTag, Failure::kNotReadable, refusal);
    return FailedRecord(source, Engine::kTag, Failure::kNotAudio, "the tag library cannot open it");
  }
  if (object.SaveMp3(wide_target, 0) == 0) {
    const std::string refusal = TagLibraryRefusal(wide_target);
    return FailedRecord(target, Engine::kTag, Failure::kNotWritten,
                        refusal.empty() ? ReplaceRefusalOf(target) : refusal);
  }
  // Failure defaults to kNone, which makes this record ok.
  Record record;
  record.path = target;
  record.engine = Engine::kTag;
  return record;
}

}  // namespace zolmp3::cli
