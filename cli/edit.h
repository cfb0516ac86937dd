// Tag edits: --set, --remove, --strip, --id3v2-version, --id3v1 and --dry-run, written into
// every format the tag library writes through its named fields.
#ifndef ZOLMP3INFO_CLI_EDIT_H
#define ZOLMP3INFO_CLI_EDIT_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record.h"

namespace zolmp3::cli {

// What a value of a field must look like.
enum class ValueForm { kText, kDate, kNumberOfTotal, kDigits, kFlag };

// A field as users name it and the tag library's name (TagLib's property name) for it.
struct EditField {
  std::string_view name;
  std::string_view key;
  ValueForm form;
};

// One field's new values, in the order given; none removes the field.
struct FieldEdit {
  std::string name;  // as given: "title", "TXXX:Mood", "MOOD"
  std::string key;   // the tag library's name: "TITLE", "Mood", "MOOD"
  std::vector<std::string> values;
};

enum class Id3v1Choice { kKeep, kWrite, kRemove };

struct EditPlan {
  std::vector<FieldEdit> fields;
  bool strip = false;
  int id3v2_version = 0;  // 0: the file's own (2.3 stays 2.3, else 2.4)
  Id3v1Choice id3v1 = Id3v1Choice::kKeep;
  bool dry_run = false;

  bool writes() const {
    return !fields.empty() || strip || id3v2_version != 0 || id3v1 != Id3v1Choice::kKeep;
  }
};

// The tag library's name for a field name: one of the names users know (title, artist, album,
// albumartist, year or date, track, disc, genre, comment, composer, bpm, lyrics, compilation),
// TXXX:NAME (NAME as given), or a name without lower-case letters, taken as it is (a Vorbis
// comment key, an APE item, one of TagLib's property names). Null with `error` set otherwise.
std::optional<EditField> FieldOfName(std::string_view name, std::string* error);

// Adds "FIELD=VALUE" (--set; a field given again gets one more value; an empty VALUE removes
// the field) or FIELD (--remove) to `plan`. False with `error` set for a usage message.
bool AddSet(std::string_view text, EditPlan* plan, std::string* error);
bool AddRemove(std::string_view name, EditPlan* plan, std::string* error);

// Writes the plan into one file, after the checks every write makes (writable, audio content:
// MPEG audio for an MPEG file name, else any format the tag library opens by content). With
// `plan.dry_run` nothing is written and `*report` gets the changes, in text or JSON (one line)
// form. kNone on success, else why the file was not written, `detail` saying more.
Failure WriteEdits(const std::string& path, const std::wstring& wide, const EditPlan& plan,
                   bool json, std::string* report, std::string* detail);

}  // namespace zolmp3::cli

#endif
