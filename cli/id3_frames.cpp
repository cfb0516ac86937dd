#include "id3_frames.h"

#include <id3/field.h>
#include <id3/id3lib_frame.h>

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>

#include "text.h"
#include "text/codec.h"

namespace zolmp3::cli {
namespace {

constexpr ID3_FrameID FrameOf(TagField field) {
  switch (field) {
    case TagField::kTitle:
      return ID3FID_TITLE;
    case TagField::kArtist:
      return ID3FID_LEADARTIST;
    case TagField::kAlbum:
      return ID3FID_ALBUM;
    case TagField::kYear:
      return ID3FID_YEAR;
    case TagField::kComment:
      return ID3FID_COMMENT;
    case TagField::kTrack:
      return ID3FID_TRACKNUM;
    case TagField::kGenre:
      return ID3FID_CONTENTTYPE;
  }
  return ID3FID_NOFRAME;
}

std::optional<TagField> FieldOf(ID3_FrameID id) {
  for (TagField field : kPrintOrder) {
    if (FrameOf(field) == id) return field;
  }
  return std::nullopt;
}

// id3lib's iterator base class has no virtual destructor, so `delete` through it would free
// the implementation object with the base's size. The implementation only holds list
// iterators (nothing to destroy), so giving back its storage is all that is needed.
struct IteratorRelease {
  template <typename Iterator>
  void operator()(Iterator* iterator) const {
    ::operator delete(static_cast<void*>(iterator));
  }
};
using ConstFrameIterator = std::unique_ptr<ID3_Tag::ConstIterator, IteratorRelease>;
using FrameIterator = std::unique_ptr<ID3_Tag::Iterator, IteratorRelease>;

// The text of one string field as UTF-8; empty when the frame lacks it. id3lib keeps UTF-16
// text as big-endian byte pairs and Size() counts the bytes it keeps.
std::string FieldText(const ID3_Frame& frame, ID3_FieldID id) {
  if (!frame.Contains(id)) return {};
  const ID3_Field* field = frame.GetField(id);
  if (field == nullptr || field->GetType() != ID3FTY_TEXTSTRING) return {};
  const std::size_t size = field->Size();
  std::string utf8;
  switch (field->GetEncoding()) {
    case ID3TE_UTF16:
    case ID3TE_UTF16BE: {
      const unicode_t* text = field->GetRawUnicodeText();
      if (text == nullptr) return {};
      // Big-endian units; a byte order mark in front is not text.
      utf8 = text::EncodeUtf8(
          text::DecodeUtf16(std::string_view(reinterpret_cast<const char*>(text), size),
                            text::ByteOrder::kBig, text::Bom::kSkip));
      break;
    }
    case ID3TE_UTF8: {
      const char* text = field->GetRawText();
      if (text == nullptr) return {};
      utf8 = text::SanitizeUtf8(std::string_view(text, size));
      break;
    }
    default: {
      const char* text = field->GetRawText();
      if (text == nullptr) return {};
      utf8 = text::Latin1ToUtf8(std::string_view(text, size));
      break;
    }
  }
  return JoinTextItems(utf8);
}

constexpr std::string_view kV1CommentDescription = "ID3v1 Comment";

bool IsPlainComment(const ID3_Frame& frame) {
  const std::string description = FieldText(frame, ID3FN_DESCRIPTION);
  return description.empty() || description == kV1CommentDescription;
}

// id3lib adds the ID3v1 comment as a COMM frame of its own; it is shown only when it says
// more than the start of the comment already shown (ID3v1 keeps at most 30 characters).
bool IsV1CopyOf(const ID3_Frame& frame, const std::string& comment) {
  if (frame.GetID() != ID3FID_COMMENT) return false;
  if (FieldText(frame, ID3FN_DESCRIPTION) != kV1CommentDescription) return false;
  const std::string text = FieldText(frame, ID3FN_TEXT);
  return comment.compare(0, text.size(), text) == 0;
}

std::string TextId(const ID3_Frame& frame) {
  const char* id = frame.GetTextID();
  return id == nullptr ? std::string() : std::string(id);
}

// Sets a string field's encoding and text.
void SetText(ID3_Frame* frame, ID3_FieldID id, std::u32string_view value, bool latin1) {
  if (!frame->Contains(id)) return;
  ID3_Field* field = frame->GetField(id);
  if (field == nullptr) return;
  if (latin1) {
    field->SetEncoding(ID3TE_ISO8859_1);
    field->Set(text::EncodeLatin1(value).c_str());
    return;
  }
  field->SetEncoding(ID3TE_UTF16);
  // id3lib takes the units as big-endian byte pairs in memory, NUL-terminated.
  const std::string bytes = text::EncodeUtf16(value, text::ByteOrder::kBig, text::WriteBom::kNo);
  std::vector<unicode_t> units(bytes.size() / 2 + 1, 0);
  std::memcpy(units.data(), bytes.data(), bytes.size());
  field->Set(units.data());
}

}  // namespace

void ReadTagFrames(const ID3_Tag& tag, std::vector<Field>* seven, std::vector<Field>* others) {
  seven->clear();
  others->clear();
  std::array<std::optional<std::string>, 7> found;
  const ID3_Frame* comment = nullptr;
  const ID3_Frame* first_comment = nullptr;
  std::vector<const ID3_Frame*> frames;
  ConstFrameIterator iterator(tag.CreateIterator());
  while (iterator) {
    const ID3_Frame* frame = iterator->GetNext();
    if (frame == nullptr) break;
    frames.push_back(frame);
    if (frame->GetID() == ID3FID_COMMENT) {
      if (first_comment == nullptr) first_comment = frame;
      if (comment == nullptr && IsPlainComment(*frame)) comment = frame;
    }
  }
  if (comment == nullptr) comment = first_comment;
  if (comment != nullptr) {
    found[static_cast<int>(TagField::kComment)] = FieldText(*comment, ID3FN_TEXT);
  }
  const std::string comment_text = found[static_cast<int>(TagField::kComment)].value_or("");
  for (const ID3_Frame* frame : frames) {
    if (frame == comment || IsV1CopyOf(*frame, comment_text)) continue;
    const std::optional<TagField> field = FieldOf(frame->GetID());
    if (field && *field != TagField::kComment && !found[static_cast<int>(*field)]) {
      std::string text = FieldText(*frame, ID3FN_TEXT);
      if (*field == TagField::kGenre) text = GenreText(text);
      found[static_cast<int>(*field)] = std::move(text);
      continue;
    }
    const std::string id = TextId(*frame);
    const bool text_frame = !id.empty() && id[0] == 'T' && frame->Contains(ID3FN_TEXT);
    if (text_frame || frame->GetID() == ID3FID_COMMENT) {
      others->push_back(Field{id, FieldText(*frame, ID3FN_DESCRIPTION),
                              FieldText(*frame, ID3FN_TEXT), std::nullopt});
    }
  }
  for (TagField field : kPrintOrder) {
    const auto& text = found[static_cast<int>(field)];
    seven->push_back(Field{std::string(FieldName(field)), {}, text.value_or(""), std::nullopt});
  }
}

namespace {

// Sets a frame's encoding byte and its text (and, for a comment, its empty description).
void FillFrame(ID3_Frame* frame, std::u32string_view value) {
  const bool latin1 = text::FitsLatin1(value);
  if (ID3_Field* encoding = frame->GetField(ID3FN_TEXTENC)) {
    encoding->Set(latin1 ? ID3TE_ISO8859_1 : ID3TE_UTF16);
  }
  if (frame->GetID() == ID3FID_COMMENT) SetText(frame, ID3FN_DESCRIPTION, {}, latin1);
  SetText(frame, ID3FN_TEXT, value, latin1);
}

// The comment is one frame: the first COMM with an empty description, in whatever language it
// has (a new one is "eng"). Comments with a description (iTunNORM and the like) and those of
// other languages stay; id3lib's copies of an ID3v1 comment go, the ID3v1 tag being written
// from the comment itself.
void SetComment(ID3_Tag* tag, std::u32string_view value) {
  ID3_Frame* plain = nullptr;
  std::vector<ID3_Frame*> doomed;
  {
    FrameIterator iterator(tag->CreateIterator());
    while (iterator) {
      ID3_Frame* frame = iterator->GetNext();
      if (frame == nullptr) break;
      if (frame->GetID() != ID3FID_COMMENT) continue;
      const std::string description = FieldText(*frame, ID3FN_DESCRIPTION);
      if (description == kV1CommentDescription) {
        doomed.push_back(frame);
      } else if (description.empty() && plain == nullptr) {
        plain = frame;
      }
    }
  }
  for (ID3_Frame* frame : doomed) delete tag->RemoveFrame(frame);
  if (value.empty()) {
    if (plain != nullptr) delete tag->RemoveFrame(plain);
    return;
  }
  if (plain != nullptr) {
    FillFrame(plain, value);
    return;
  }
  auto frame = std::make_unique<ID3_Frame>(ID3FID_COMMENT);
  if (ID3_Field* language = frame->GetField(ID3FN_LANGUAGE)) language->Set("eng");
  FillFrame(frame.get(), value);
  tag->AttachFrame(frame.release());
}

}  // namespace

bool SetTagField(ID3_Tag* tag, TagField field, const std::string& value) {
  const std::optional<std::u32string> code_points = text::DecodeUtf8Strict(value);
  if (!code_points) return false;
  if (field == TagField::kComment) {
    SetComment(tag, *code_points);
    return true;
  }
  const ID3_FrameID id = FrameOf(field);
  std::vector<ID3_Frame*> doomed;
  {
    FrameIterator iterator(tag->CreateIterator());
    while (iterator) {
      ID3_Frame* frame = iterator->GetNext();
      if (frame == nullptr) break;
      if (frame->GetID() == id) doomed.push_back(frame);
    }
  }
  for (ID3_Frame* frame : doomed) delete tag->RemoveFrame(frame);
  if (value.empty()) return true;
  auto frame = std::make_unique<ID3_Frame>(id);
  FillFrame(frame.get(), *code_points);
  tag->AttachFrame(frame.release());
  return true;
}

}  // namespace zolmp3::cli
