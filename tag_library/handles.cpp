/*
 * Keeps two copies of a tag's fields: the values as the file holds them, and the current values
 * that callers read and set. Reading fills both, setting alters only the current one and marks
 * where it differs, and applying writes just the marked fields. Marking as saved then makes the
 * current values the new baseline.
 */
#include "handles.h"

#include <utility>

#include "taglib_fields.h"
#include "text_codec.h"

using zolmp3::fields::Index;
using zolmp3::tag_library::Field;
using zolmp3::tag_library::FromUtf8;
using zolmp3::tag_library::IsNumber;
using zolmp3::tag_library::ToUtf8;

id3tag_tag::id3tag_tag() {
  for (Value& value : values) value.text = std::make_unique<const std::string>();
}

void id3tag_tag::ReadFrom(TagLib::File& file) {
  namespace tl = zolmp3::tag_library;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Field field = static_cast<Field>(i);
    FileValue& held = in_file[i];
    if (IsNumber(field)) {
      held.number = tl::ReadNumberField(file, field);
    } else {
      held.list = tl::ReadTextField(file, field);
      held.text = ToUtf8(tl::JoinValues(held.list));
    }
    values[i].number = held.number;
    values[i].list = held.list;
    SetText(&values[i], held.text);
    values[i].changed = false;
  }
}

// Leaves the change marks in place, so a save that fails can be tried again; MarkSaved clears
// them.
void id3tag_tag::ApplyChangesTo(TagLib::File* file, int id3v2_version) const {
  namespace tl = zolmp3::tag_library;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& value = values[i];
    if (!value.changed) continue;
    const Field field = static_cast<Field>(i);
    if (IsNumber(field)) {
      tl::WriteNumberField(file, field, value.number);
    } else {
      tl::WriteTextField(file, field, value.list, id3v2_version);
    }
  }
}

void id3tag_tag::MarkSaved() {
  for (std::size_t i = 0; i < values.size(); ++i) {
    in_file[i].text = *values[i].text;
    in_file[i].list = values[i].list;
    in_file[i].number = values[i].number;
    values[i].changed = false;
  }
}

// Returns a number itself or a pointer to the text's characters. Noting the hand-out makes SetText
// keep that string alive when the text is replaced.
std::intptr_t id3tag_tag::Get(Field field) {
  Value& value = values[Index(field)];
  if (IsNumber(field)) return static_cast<std::intptr_t>(value.number);
  value.handed_out = true;
  return reinterpret_cast<std::intptr_t>(value.text->c_str());
}

bool id3tag_tag::Set(Field field, std::intptr_t raw) {
  namespace tl = zolmp3::tag_library;
  Value& value = values[Index(field)];
  const FileValue& held = in_file[Index(field)];
  if (IsNumber(field)) {
    if (raw < 0 || static_cast<std::uintmax_t>(raw) > UINT32_MAX) return false;
    value.number = static_cast<std::uint32_t>(raw);
    // Compared with the file's value, not the previous one: with 3 in the file, setting 5 and then
    // 3 leaves nothing to write.
    value.changed = value.number != held.number;
    return true;
  }
  const char* utf8 = reinterpret_cast<const char*>(raw);
  // Checked (and copied) before the old value is let go: the argument may be that value.
  const std::optional<TagLib::String> text = FromUtf8(utf8);
  if (!text) return false;
  std::string copy = utf8 == nullptr ? std::string() : std::string(utf8);
  value.changed = copy != held.text;
  // The file's own values when the text is theirs; otherwise the text form read back.
  if (!value.changed) {
    // Splitting the joined text again need not give the same list.
    value.list = held.list;
  } else if (tl::IsMultiValued(field)) {
    value.list = tl::SplitValues(*text);
  } else {
    value.list = text->isEmpty() ? TagLib::StringList() : TagLib::StringList(*text);
  }
  SetText(&value, std::move(copy));
  return true;
}

void id3tag_tag::SetText(Value* value, std::string text) {
  auto fresh = std::make_unique<const std::string>(std::move(text));
  // Moving the pointer leaves the string object where it is, so the address a caller holds stays
  // good. Text that was never handed out is freed at once.
  if (value->handed_out && value->text) retired.push_back(std::move(value->text));
  value->text = std::move(fresh);
  value->handed_out = false;
}
