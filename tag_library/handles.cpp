#include "handles.h"

#include <utility>

#include "text_codec.h"

using zolmp3::fields::Index;
using zolmp3::tag_library::Field;
using zolmp3::tag_library::FromUtf8;
using zolmp3::tag_library::IsNumber;
using zolmp3::tag_library::ToUtf8;

namespace {

TagLib::String TextOf(const TagLib::Tag& tag, Field field) {
  switch (field) {
    case Field::kTitle:
      return tag.title();
    case Field::kArtist:
      return tag.artist();
    case Field::kAlbum:
      return tag.album();
    case Field::kComment:
      return tag.comment();
    case Field::kGenre:
      return tag.genre();
    case Field::kYear:
    case Field::kTrack:
      break;
  }
  return TagLib::String();
}

void SetTextOf(TagLib::Tag* tag, Field field, const TagLib::String& text) {
  switch (field) {
    case Field::kTitle:
      tag->setTitle(text);
      break;
    case Field::kArtist:
      tag->setArtist(text);
      break;
    case Field::kAlbum:
      tag->setAlbum(text);
      break;
    case Field::kComment:
      tag->setComment(text);
      break;
    case Field::kGenre:
      tag->setGenre(text);
      break;
    case Field::kYear:
    case Field::kTrack:
      break;
  }
}

}  // namespace

id3tag_tag::id3tag_tag() {
  for (Value& value : values) value.text = std::make_unique<const std::string>();
}

void id3tag_tag::ReadFrom(const TagLib::Tag& tag) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Field field = static_cast<Field>(i);
    if (field == Field::kYear) {
      values[i].number = tag.year();
    } else if (field == Field::kTrack) {
      values[i].number = tag.track();
    } else {
      SetText(&values[i], ToUtf8(TextOf(tag, field)));
    }
    values[i].changed = false;
  }
}

void id3tag_tag::ApplyChangesTo(TagLib::Tag* tag) const {
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& value = values[i];
    if (!value.changed) continue;
    const Field field = static_cast<Field>(i);
    if (field == Field::kYear) {
      tag->setYear(value.number);
    } else if (field == Field::kTrack) {
      tag->setTrack(value.number);
    } else {
      SetTextOf(tag, field, TagLib::String(*value.text, TagLib::String::UTF8));
    }
  }
}

void id3tag_tag::MarkSaved() {
  for (Value& value : values) value.changed = false;
}

std::intptr_t id3tag_tag::Get(Field field) {
  Value& value = values[Index(field)];
  if (IsNumber(field)) return static_cast<std::intptr_t>(value.number);
  value.handed_out = true;
  return reinterpret_cast<std::intptr_t>(value.text->c_str());
}

bool id3tag_tag::Set(Field field, std::intptr_t raw) {
  Value& value = values[Index(field)];
  if (IsNumber(field)) {
    if (raw < 0 || static_cast<std::uintmax_t>(raw) > UINT32_MAX) return false;
    value.number = static_cast<std::uint32_t>(raw);
  } else {
    const char* utf8 = reinterpret_cast<const char*>(raw);
    // Checked (and copied) before the old value is let go: the argument may be that value.
    if (!FromUtf8(utf8)) return false;
    SetText(&value, utf8 == nullptr ? std::string() : std::string(utf8));
  }
  value.changed = true;
  return true;
}

void id3tag_tag::SetText(Value* value, std::string text) {
  auto fresh = std::make_unique<const std::string>(std::move(text));
  if (value->handed_out && value->text) retired.push_back(std::move(value->text));
  value->text = std::move(fresh);
  value->handed_out = false;
}
