#include "taglib_fields.h"

#include <taglib/aifffile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tpropertymap.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <optional>
#include <string>

#include "id3v1/genres.h"
#include "id3v1/id3v1_tag.h"

namespace zolmp3::tag_library {
namespace {

using fields::TagField;

TagLib::StringList OneValue(const TagLib::String& text) {
  return text.isEmpty() ? TagLib::StringList() : TagLib::StringList(text);
}

// The key of a multi-valued field in TagLib's property map, in Xiph and APE tags.
const char* PropertyKey(TagField field) {
  return field == TagField::kArtist ? "ARTIST" : "GENRE";
}

// The ID3v2 frame of a multi-valued field.
TagLib::ByteVector FrameId(TagField field) {
  return field == TagField::kArtist ? "TPE1" : "TCON";
}

TagLib::String FacadeText(const TagLib::Tag& tag, TagField field) {
  switch (field) {
    case TagField::kTitle:
      return tag.title();
    case TagField::kArtist:
      return tag.artist();
    case TagField::kAlbum:
      return tag.album();
    case TagField::kComment:
      return tag.comment();
    case TagField::kGenre:
      return tag.genre();
    case TagField::kYear:
    case TagField::kTrack:
      break;
  }
  return TagLib::String();
}

void SetFacadeText(TagLib::Tag* tag, TagField field, const TagLib::String& text) {
  switch (field) {
    case TagField::kTitle:
      tag->setTitle(text);
      break;
    case TagField::kArtist:
      tag->setArtist(text);
      break;
    case TagField::kAlbum:
      tag->setAlbum(text);
      break;
    case TagField::kComment:
      tag->setComment(text);
      break;
    case TagField::kGenre:
      tag->setGenre(text);
      break;
    case TagField::kYear:
    case TagField::kTrack:
      break;
  }
}

// The comment frame without a description: the one comment a tag field stands for. Comments
// with a description (iTunNORM, iTunSMPB, ...) belong to other programs.
TagLib::ID3v2::CommentsFrame* PlainComment(const TagLib::ID3v2::Tag& tag) {
  return TagLib::ID3v2::CommentsFrame::findByDescription(&tag, TagLib::String());
}

TagLib::String ReadMpegComment(TagLib::MPEG::File& mpeg) {
  if (const TagLib::ID3v2::Tag* id3v2 = mpeg.ID3v2Tag()) {
    if (const auto* frame = PlainComment(*id3v2); frame != nullptr && !frame->text().isEmpty()) {
      return frame->text();
    }
  }
  if (mpeg.hasAPETag() && !mpeg.APETag()->comment().isEmpty()) return mpeg.APETag()->comment();
  if (mpeg.hasID3v1Tag()) return mpeg.ID3v1Tag()->comment();
  return TagLib::String();
}

// ID3v2.3 has one string a text frame: several values are joined with "/" as 2.3 readers
// expect (TagLib would write them NUL-separated, which only 2.4 defines). TagLib turns genres
// into 2.3 references itself.
void WriteTextFrameValues(TagLib::ID3v2::Tag* tag, const TagLib::ByteVector& id,
                          TagLib::StringList values, bool id3v2_3) {
  if (id3v2_3 && id != "TCON" && values.size() > 1)
    values = TagLib::StringList(values.toString("/"));
  if (values.isEmpty()) {
    tag->removeFrames(id);
    return;
  }
  const TagLib::ID3v2::FrameList frames = tag->frameList(id);
  auto* frame = frames.isEmpty()
                    ? nullptr
                    : dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frames.front());
  if (frame == nullptr) {
    frame = new TagLib::ID3v2::TextIdentificationFrame(
        id, TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
    tag->addFrame(frame);
  }
  frame->setText(values);
}

void WriteApeText(TagLib::APE::Tag* tag, TagField field, const TagLib::StringList& values) {
  if (!IsMultiValued(field)) {
    SetFacadeText(tag, field, JoinValues(values));
  } else if (values.isEmpty()) {
    tag->removeItem(PropertyKey(field));
  } else {
    tag->setItem(PropertyKey(field), TagLib::APE::Item(PropertyKey(field), values));
  }
}

// ID3v1 holds one genre, by number: the first value.
void WriteId3v1Text(TagLib::ID3v1::Tag* tag, TagField field, const TagLib::StringList& values) {
  if (field == TagField::kGenre) {
    tag->setGenre(values.isEmpty() ? TagLib::String() : values.front());
  } else {
    SetFacadeText(tag, field, JoinValues(values));
  }
}

void WriteId3v2Text(TagLib::ID3v2::Tag* tag, TagField field, const TagLib::StringList& values,
                    bool id3v2_3) {
  if (field == TagField::kComment) {
    WritePlainComment(tag, JoinValues(values));
  } else if (IsMultiValued(field)) {
    WriteTextFrameValues(tag, FrameId(field), values, id3v2_3);
  } else {
    SetFacadeText(tag, field, JoinValues(values));
  }
}

void WriteMpegText(TagLib::MPEG::File* mpeg, TagField field, const TagLib::StringList& values,
                   int id3v2_version) {
  WriteId3v2Text(mpeg->ID3v2Tag(true), field, values, WritesId3v23(*mpeg, id3v2_version));
  if (mpeg->hasAPETag()) WriteApeText(mpeg->APETag(), field, values);
  if (mpeg->hasID3v1Tag()) WriteId3v1Text(mpeg->ID3v1Tag(), field, values);
}

// The Xiph comment of a FLAC or Ogg file, where a field may appear several times.
TagLib::Ogg::XiphComment* XiphOf(TagLib::File* file) {
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) return flac->xiphComment(true);
  return dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
}

}  // namespace

// The file's ID3v2.3 tag stays at version 3 for older readers; everything else is written as 2.4,
// unless the save asks for a version.
bool WritesId3v23(TagLib::File& file, int id3v2_version) {
  if (id3v2_version != 0) return id3v2_version == 3;
  const TagLib::ID3v2::Tag* tag = nullptr;
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
    tag = mpeg->hasID3v2Tag() ? mpeg->ID3v2Tag() : nullptr;
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&file)) {
    tag = wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(&file)) {
    tag = aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
  }
  return tag != nullptr && tag->header()->majorVersion() == 3;
}

TagLib::String ReadPlainComment(const TagLib::ID3v2::Tag& tag) {
  const TagLib::ID3v2::CommentsFrame* frame = PlainComment(tag);
  return frame == nullptr ? TagLib::String() : frame->text();
}

void WritePlainComment(TagLib::ID3v2::Tag* tag, const TagLib::String& text) {
  TagLib::ID3v2::CommentsFrame* frame = PlainComment(*tag);
  if (text.isEmpty()) {
    if (frame != nullptr) tag->removeFrame(frame);
    return;
  }
  if (frame == nullptr) {
    frame = new TagLib::ID3v2::CommentsFrame(
        TagLib::ID3v2::FrameFactory::instance()->defaultTextEncoding());
    tag->addFrame(frame);
  }
  frame->setText(text);
}

TagLib::String JoinValues(const TagLib::StringList& values) {
  return values.toString(kValueSeparator);
}

TagLib::StringList SplitValues(const TagLib::String& text) {
  TagLib::StringList values;
  const TagLib::String separator(kValueSeparator);
  int from = 0;
  while (true) {
    const int at = text.find(separator, from);
    const TagLib::String part = text.substr(
        static_cast<unsigned>(from), at < 0 ? 0xffffffffU : static_cast<unsigned>(at - from));
    if (!part.isEmpty()) values.append(part);
    if (at < 0) break;
    from = at + static_cast<int>(separator.size());
  }
  return values;
}

// A multi-valued field of an MPEG file from its ID3v2 frames alone, as TagLib's property map
// shows them: the file's whole map converts every frame, many times the cost of a load.
// nullopt when the ID3v2 tag has no such values.
std::optional<TagLib::StringList> Id3v2Values(TagLib::MPEG::File& mpeg, TagField field) {
  const TagLib::ID3v2::Tag* tag = mpeg.ID3v2Tag();
  if (tag == nullptr) return std::nullopt;
  const TagLib::ID3v2::FrameListMap& frames = tag->frameListMap();
  const auto found = frames.find(FrameId(field));
  if (found == frames.end()) return std::nullopt;
  TagLib::StringList values;
  for (const TagLib::ID3v2::Frame* frame : found->second) {
    const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
    if (text == nullptr) continue;
    const TagLib::PropertyMap properties = text->asProperties();
    const auto key = properties.find(PropertyKey(field));
    if (key != properties.end()) values.append(key->second);
  }
  if (values.isEmpty()) return std::nullopt;
  return values;
}

TagLib::StringList ReadTextField(TagLib::File& file, TagField field) {
  if (field == TagField::kComment) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
      return OneValue(ReadMpegComment(*mpeg));
    }
    // AIFF: the file's tag is an ID3v2 tag.
    if (const auto* id3v2 = dynamic_cast<const TagLib::ID3v2::Tag*>(file.tag())) {
      const auto* frame = PlainComment(*id3v2);
      return frame == nullptr ? TagLib::StringList() : OneValue(frame->text());
    }
  }
  if (IsMultiValued(field)) {
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(&file)) {
      if (auto values = Id3v2Values(*mpeg, field)) return *values;
      if (!mpeg->hasID3v2Tag() && mpeg->hasAPETag()) {
        const TagLib::PropertyMap properties = mpeg->APETag()->properties();
        const auto found = properties.find(PropertyKey(field));
        if (found != properties.end() && !found->second.isEmpty()) return found->second;
      }
      const TagLib::Tag* tag = file.tag();
      return tag == nullptr ? TagLib::StringList() : OneValue(FacadeText(*tag, field));
    }
    const TagLib::PropertyMap properties = file.properties();
    const auto found = properties.find(PropertyKey(field));
    if (found != properties.end() && !found->second.isEmpty()) return found->second;
  }
  const TagLib::Tag* tag = file.tag();
  return tag == nullptr ? TagLib::StringList() : OneValue(FacadeText(*tag, field));
}

std::uint32_t ReadNumberField(TagLib::File& file, TagField field) {
  const TagLib::Tag* tag = file.tag();
  if (tag == nullptr) return 0;
  return field == TagField::kYear ? tag->year() : tag->track();
}

void WriteTextField(TagLib::File* file, TagField field, const TagLib::StringList& values,
                    int id3v2_version) {
  if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    WriteMpegText(mpeg, field, values, id3v2_version);
    return;
  }
  if (auto* id3v2 = dynamic_cast<TagLib::ID3v2::Tag*>(file->tag())) {  // AIFF
    WriteId3v2Text(id3v2, field, values, WritesId3v23(*file, id3v2_version));
    return;
  }
  SetFacadeText(file->tag(), field, JoinValues(values));
  if (!IsMultiValued(field)) return;
  if (TagLib::Ogg::XiphComment* xiph = XiphOf(file)) {
    xiph->removeFields(PropertyKey(field));
    for (const TagLib::String& value : values) xiph->addField(PropertyKey(field), value, false);
  }
}

void WriteNumberField(TagLib::File* file, TagField field, std::uint32_t number) {
  if (field == TagField::kYear) {
    file->tag()->setYear(number);
  } else {
    file->tag()->setTrack(number);
  }
}

namespace {

// TagLib writes an ID3v1 text that is not all Latin-1 as nothing at all; the tag's values in
// the ID3v1 form every ID3v1 writer of this project uses ("?" for what Latin-1 lacks).
TagLib::ByteVector Id3v1Bytes(const TagLib::ID3v1::Tag& tag) {
  id3v1::Values values;
  values.title = tag.title().to8Bit(true);
  values.artist = tag.artist().to8Bit(true);
  values.album = tag.album().to8Bit(true);
  values.year = tag.year() == 0 ? std::string() : std::to_string(tag.year());
  values.comment = tag.comment().to8Bit(true);
  values.track = tag.track() <= 255 ? static_cast<int>(tag.track()) : 0;
  values.genre = id3v1::GenreNumberOf(tag.genre().to8Bit(true));
  const id3v1::TagBytes bytes = id3v1::RenderTag(values);
  return TagLib::ByteVector(reinterpret_cast<const char*>(bytes.data()),
                            static_cast<unsigned int>(bytes.size()));
}

}  // namespace

// The ID3v2 version of a save as TagLib takes it.
TagLib::ID3v2::Version VersionWritten(TagLib::File& file, int id3v2_version) {
  return WritesId3v23(file, id3v2_version) ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

bool SaveFile(TagLib::File* file, const SaveChoices& choices) {
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    return wav->save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone,
                     VersionWritten(*file, choices.id3v2_version));
  }
  if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    return aiff->save(VersionWritten(*file, choices.id3v2_version));
  }
  auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file);
  if (mpeg == nullptr) return file->save();
  const TagLib::ID3v2::Version version = VersionWritten(*file, choices.id3v2_version);
  // TagLib keeps an ID3v1 tag in memory for every MPEG file; only one the file had, or one
  // asked for, is written.
  const bool had_id3v1 = mpeg->hasID3v1Tag();
  const bool writes_id3v1 =
      choices.id3v1 == Id3v1Mode::kWrite || (choices.id3v1 == Id3v1Mode::kKeep && had_id3v1);
  if (choices.id3v1 == Id3v1Mode::kWrite) {
    TagLib::Tag::duplicate(mpeg->ID3v2Tag(true), mpeg->ID3v1Tag(true), true);
  }
  int tags = TagLib::MPEG::File::ID3v2;
  if (writes_id3v1) tags |= TagLib::MPEG::File::ID3v1;
  if (mpeg->hasAPETag()) tags |= TagLib::MPEG::File::APE;
  // Stripping the others takes off only the ID3v1 tag: the APE tag is among `tags`.
  const TagLib::File::StripTags strip =
      choices.id3v1 == Id3v1Mode::kRemove ? TagLib::File::StripOthers : TagLib::File::StripNone;
  if (!mpeg->save(tags, strip, version, TagLib::File::DoNotDuplicate)) return false;
  if (!writes_id3v1) return true;
  // The ID3v1 tag TagLib wrote ends the file: it is given the project's own form.
  const TagLib::ByteVector bytes = Id3v1Bytes(*mpeg->ID3v1Tag());
  if (mpeg->length() < static_cast<long>(bytes.size())) return false;
  mpeg->seek(-static_cast<long>(bytes.size()), TagLib::File::End);
  if (!mpeg->readBlock(3).startsWith("TAG")) return false;
  mpeg->seek(-static_cast<long>(bytes.size()), TagLib::File::End);
  mpeg->writeBlock(bytes);
  return true;
}

}  // namespace zolmp3::tag_library
