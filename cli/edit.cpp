/*
 * Turns field edits given as text into an EditPlan and carries that plan out on a file. AddSet and
 * AddRemove resolve a name with FieldOfName and keep one FieldEdit per library key, so a later
 * argument for the same key joins the earlier one or contradicts it. WriteEdits takes the finished
 * plan: it checks access and content, opens the file through the tag library, then either reports
 * the differences or applies the plan and saves. It does not change the plan, so one plan serves
 * many files.
 */
#include "edit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include "audio_content.h"
#include "engines.h"
#include "file_checks.h"
#include "json_path.h"
#include "output.h"
#include "text/codec.h"
#include "zol_id3tag.h"

namespace zolmp3::cli {
namespace {

// "year" and "date" share the key DATE, so both names lead to the same FieldEdit in a plan.
inline constexpr std::array<EditField, 14> kEditFields = {{
    {"title", "TITLE", ValueForm::kText},
    {"artist", "ARTIST", ValueForm::kText},
    {"album", "ALBUM", ValueForm::kText},
    {"albumartist", "ALBUMARTIST", ValueForm::kText},
    {"year", "DATE", ValueForm::kDate},
    {"date", "DATE", ValueForm::kDate},
    {"track", "TRACKNUMBER", ValueForm::kNumberOfTotal},
    {"disc", "DISCNUMBER", ValueForm::kNumberOfTotal},
    {"genre", "GENRE", ValueForm::kText},
    {"comment", "COMMENT", ValueForm::kText},
    {"composer", "COMPOSER", ValueForm::kText},
    {"bpm", "BPM", ValueForm::kDigits},
    {"lyrics", "LYRICS", ValueForm::kText},
    {"compilation", "COMPILATION", ValueForm::kFlag},
}};

constexpr std::string_view kUserTextPrefix = "TXXX:";

constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr bool Digits(std::string_view text, std::size_t min, std::size_t max) {
  if (text.size() < min || text.size() > max) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// "N" or "N/M".
constexpr bool NumberOfTotal(std::string_view text) {
  // Split at the first slash: "3/12" gives "3" and "12". "3/" fails on its empty second part, and
  // "1/2/3" fails because "2/3" is not all digits.
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return Digits(text, 1, 9);
  return Digits(text.substr(0, slash), 1, 9) && Digits(text.substr(slash + 1), 1, 9);
}

// ISO 8601 as ID3v2.4 and Vorbis comments take it: YYYY, YYYY-MM, YYYY-MM-DD, then THH, THH:MM
// or THH:MM:SS. A year alone has one to four digits.
constexpr bool Date(std::string_view text) {
  if (Digits(text, 1, 4)) return true;
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  bool whole = false;  // ends behind a month, day, hour, minute or second
  for (const std::size_t end : {7u, 10u, 13u, 16u, 19u}) whole = whole || text.size() == end;
  if (!whole) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length is at most 19 here, which keeps i inside kShape. A shorter date is compared with
    // the start of the shape, "2019-05" with "dddd-dd".
    if (kShape[i] == 'd' ? !IsDigit(text[i]) : text[i] != kShape[i]) return false;
  }
  return true;
}
static_assert(Date("2019-05-04") && Date("1999") && Date("2019-05-04T12:30") && !Date("19x9") &&
              !Date("2019-5-4") && !Date("2019-05-04T"));

// What a value of `form` must look like, for a usage message; empty when `value` is one.
std::string FormProblem(ValueForm form, std::string_view value) {
  switch (form) {
    case ValueForm::kText:
      return "";
    case ValueForm::kDate:
      return Date(value) ? "" : "a year (up to four digits) or a date YYYY-MM-DD";
    case ValueForm::kNumberOfTotal:
      return NumberOfTotal(value) ? "" : "N or N/M";
    case ValueForm::kDigits:
      return Digits(value, 1, 9) ? "" : "digits";
    case ValueForm::kFlag:
      return value == "0" || value == "1" ? "" : "0 or 1";
  }
  return "";
}

bool HasLowerCase(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A key the tag library takes: printable ASCII without '='.
bool ValidKey(std::string_view key) {
  // The upper bound is '}', so '~' is refused too. Bytes of non-ASCII UTF-8 fail whether char is
  // signed (negative) or unsigned (above 0x7D).
  return !key.empty() && key.size() <= 255 && std::all_of(key.begin(), key.end(), [](char c) {
    return c >= 0x20 && c <= 0x7D && c != '=';
  });
}

std::string NameList() {
  std::string list;
  for (const EditField& field : kEditFields) {
    list.append(field.name);
    list += ", ";
  }
  return list + "TXXX:NAME, or a key in capitals (MOOD)";
}

// Finds the edit by library key, not by the name the user typed. The pointer goes into
// plan->fields, so adding a field can invalidate it.
FieldEdit* EditOf(EditPlan* plan, std::string_view key) {
  for (FieldEdit& edit : plan->fields) {
    if (edit.key == key) return &edit;
  }
  return nullptr;
}

// The values of `key` the library holds for the open file (each call reads the file, so a
// second one only for a field of many values).
std::vector<std::string> PropertyValues(id3tag_file_t file, const std::string& key) {
  std::vector<const char*> pointers(16);
  std::size_t count = id3tag_get_property(file, key.c_str(), pointers.data(), pointers.size());
  // The returned count can exceed the array: with 20 values the first call has room for 16, so the
  // array grows to 20 and is filled again. The minimum keeps the range inside the array should the
  // second call report more. The texts are copied into strings, so the result does not depend on
  // the library's pointers.
  if (count > pointers.size()) {
    pointers.resize(count);
    count = std::min(count, id3tag_get_property(file, key.c_str(), pointers.data(), count));
  }
  return std::vector<std::string>(pointers.begin(),
                                  pointers.begin() + static_cast<std::ptrdiff_t>(count));
}

std::string Quoted(const std::vector<std::string>& values) {
  if (values.empty()) return "(none)";
  std::string text;
  for (const std::string& value : values) {
    if (!text.empty()) text += ", ";
    text += "'" + Printable(value) + "'";
  }
  return text;
}

std::string Line(std::string_view label, const std::string& value) {
  std::string line = "  ";
  line.append(label);
  line += ':';
  // Values start at column 22: "  title:" has 8 characters and gets 14 spaces. A label too long
  // for that still gets one space.
  line.resize(std::max<std::size_t>(line.size() + 1, 22), ' ');
  return line + value + '\n';
}

// Lets unique_ptr close the library's handle on each way out of WriteEdits, dry runs and failures
// included.
struct FileCloser {
  void operator()(id3tag_file* file) const { id3tag_close(file); }
};

constexpr int Id3v1Mode(Id3v1Choice choice) {
  switch (choice) {
    case Id3v1Choice::kKeep:
      return ID3TAG_ID3V1_KEEP;
    case Id3v1Choice::kWrite:
      return ID3TAG_ID3V1_WRITE;
    case Id3v1Choice::kRemove:
      return ID3TAG_ID3V1_REMOVE;
  }
  return ID3TAG_ID3V1_KEEP;
}

constexpr const char* Id3v1Name(Id3v1Choice choice) {
  switch (choice) {
    case Id3v1Choice::kKeep:
      return "keep";
    case Id3v1Choice::kWrite:
      return "write";
    case Id3v1Choice::kRemove:
      return "remove";
  }
  return "keep";
}

// What a dry run would change in the file: the fields whose values differ, old and new.
std::string DryRunReport(const std::string& path, id3tag_file_t file, const EditPlan& plan,
                         bool json) {
  nlohmann::ordered_json changes = nlohmann::ordered_json::array();
  std::string text;
  for (const FieldEdit& edit : plan.fields) {
    // A strip takes every field off first, so a field set to what it holds is written again.
    const std::vector<std::string> old = PropertyValues(file, edit.key);
    // The whole lists are compared, so a different order of the same values counts as a change.
    // Removing a field the file does not have compares two empty lists and is left out.
    if (old == edit.values && !plan.strip) continue;
    changes.push_back({{"field", edit.name}, {"old", old}, {"new", edit.values}});
    text += Line(edit.name, Quoted(old) + " -> " + Quoted(edit.values));
  }
  if (json) {
    nlohmann::ordered_json object = {{"dry_run", true},
                                     {"changes", changes},
                                     {"strip", plan.strip},
                                     {"id3v1", Id3v1Name(plan.id3v1)}};
    // Version 0 means no version was asked for and comes out as JSON null, not as a number.
    object["id3v2_version"] = plan.id3v2_version == 0 ? nlohmann::ordered_json()
                                                      : nlohmann::ordered_json(plan.id3v2_version);
    return DumpWithPath(path, object) + '\n';
  }
  // The strip line goes in front because the strip takes effect before the fields are set.
  if (plan.strip) text = Line("tags", "every tag removed") + text;
  if (plan.id3v2_version != 0) {
    text += Line("ID3v2 version", "2." + std::to_string(plan.id3v2_version));
  }
  if (plan.id3v1 != Id3v1Choice::kKeep) text += Line("ID3v1 tag", Id3v1Name(plan.id3v1));
  if (text.empty()) text = Line("changes", "none");
  return Printable(path) + " (dry run, nothing written)\n" + text;
}

}  // namespace

// Tries the table of known names first, then the TXXX: prefix, then a bare key in capitals. For
// the last two the result's views point into `name`, so the caller must copy them if they are to
// outlive that text, as AddSet and AddRemove do.
std::optional<EditField> FieldOfName(std::string_view name, std::string* error) {
  for (const EditField& field : kEditFields) {
    if (field.name == name) return field;
  }
  if (name.substr(0, kUserTextPrefix.size()) == kUserTextPrefix) {
    const std::string_view key = name.substr(kUserTextPrefix.size());
    // Lower case is allowed behind the prefix: "TXXX:Mood" gives the key "Mood", while a bare
    // "Mood" is an unknown field.
    if (ValidKey(key)) return EditField{name, name, ValueForm::kText};
  } else if (ValidKey(name) && !HasLowerCase(name)) {
    return EditField{name, name, ValueForm::kText};
  }
  *error = "unknown field '" + std::string(name) + "' (" + NameList() + ")";
  return std::nullopt;
}

bool AddSet(std::string_view text, EditPlan* plan, std::string* error) {
  // The first '=' ends the name, so a value may hold more of them: "comment=a=b" sets "a=b". No
  // name is cut short by this, since a valid key has no '='.
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    *error = "--set takes FIELD=VALUE, got '" + std::string(text) + "'";
    return false;
  }
  const std::string_view name = text.substr(0, equals);
  const std::optional<EditField> field = FieldOfName(name, error);
  if (!field) return false;
  const std::string value(text.substr(equals + 1));
  std::wstring wide;
  if (!text::Utf8ToWide(value, &wide)) {
    *error = "the value of " + std::string(name) + " is not valid UTF-8";
    return false;
  }
  // An empty value asks for removal and has no form to check.
  if (!value.empty()) {
    if (const std::string form = FormProblem(field->form, value); !form.empty()) {
      *error = std::string(name) + " takes " + form + ", got '" + value + "'";
      return false;
    }
  }
  // An entry without values stands for a removal, which a set of the same key cannot join.
  // Otherwise the value is appended: "year=1999" and then "date=2001" leave one edit, named
  // "year", with two values for DATE.
  FieldEdit* edit = EditOf(plan, field->key);
  if (edit == nullptr) {
    plan->fields.push_back(FieldEdit{std::string(name), std::string(field->key), {}});
    edit = &plan->fields.back();
  } else if (edit->values.empty()) {
    *error = std::string(name) + " is both set and removed";
    return false;
  }
  if (!value.empty()) edit->values.push_back(value);
  return true;
}

bool AddRemove(std::string_view name, EditPlan* plan, std::string* error) {
  const std::optional<EditField> field = FieldOfName(name, error);
  if (!field) return false;
  if (const FieldEdit* edit = EditOf(plan, field->key); edit != nullptr) {
    // Removing the same field twice is accepted and adds no second entry.
    if (edit->values.empty()) return true;
    *error = std::string(name) + " is both set and removed";
    return false;
  }
  plan->fields.push_back(FieldEdit{std::string(name), std::string(field->key), {}});
  return true;
}

Failure WriteEdits(const std::string& path, const std::wstring& wide, const EditPlan& plan,
                   bool json, std::string* report, std::string* detail) {
  // These checks come before the library opens the file, and a dry run passes through them too, so
  // it reports the same refusals as a real write would at this stage.
  if (const Failure failure = CheckWritable(path, detail); failure != Failure::kNone) {
    return failure;
  }
  // Content decides, never the name alone: a tag put in front of a binary or a text breaks it.
  // A file named as MPEG audio is written only when its content is.
  const Failure content = IsMpegAudioExtension(Extension(path)) ? CheckMpegContent(wide, detail)
                                                                : CheckAudioContent(wide, detail);
  if (content != Failure::kNone) return content;
  const std::unique_ptr<id3tag_file, FileCloser> file(id3tag_open(wide.c_str()));
  if (!file) {
    // A reason from TagLibraryRefusal makes this kNotWritten; with none the file counts as not
    // audio.
    const std::string refusal = TagLibraryRefusal(wide);
    *detail = refusal.empty() ? "the tag library cannot open it" : refusal;
    return refusal.empty() ? Failure::kNotAudio : Failure::kNotWritten;
  }
  // Returns before the strip and the setters, so the report compares the plan with the values the
  // file holds now.
  if (plan.dry_run) {
    *report = DryRunReport(path, file.get(), plan, json);
    return Failure::kNone;
  }
  // The strip must come before the fields are set, or it would take the new values off as well.
  if (plan.strip) id3tag_strip(file.get());
  id3tag_set_id3v2_version(file.get(), plan.id3v2_version);
  id3tag_set_id3v1_mode(file.get(), Id3v1Mode(plan.id3v1));
  for (const FieldEdit& edit : plan.fields) {
    // The pointers borrow from the plan's strings, which outlive the call. A removal passes a
    // count of zero.
    std::vector<const char*> values;
    for (const std::string& value : edit.values) values.push_back(value.c_str());
    // A refused field returns before id3tag_save, so the edits already accepted for this file are
    // not saved either.
    if (id3tag_set_property(file.get(), edit.key.c_str(), values.data(), values.size()) == 0) {
      *detail = "the tag library does not take field " + edit.name;
      return Failure::kNotWritten;
    }
  }
  if (id3tag_save(file.get()) == 0) {
    // The most specific reason wins: first the library's own account of the failed save, then its
    // refusal of the file, and last what ReplaceRefusalOf finds for the path.
    if (const char* problem = id3tag_save_problem(file.get())) {
      *detail = problem;
    } else {
      const std::string refusal = TagLibraryRefusal(wide);
      *detail = refusal.empty() ? ReplaceRefusalOf(path) : refusal;
    }
    return Failure::kNotWritten;
  }
  return Failure::kNone;
}

}  // namespace zolmp3::cli
