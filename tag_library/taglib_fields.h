// The seven fields as they stand in a TagLib file, read and written so that a write touches the
// field's own value only: the comment is the ID3v2 comment frame without a description (other
// comment frames stay), artist and genre keep their separate values, and an MPEG file gains no
// ID3v1 or APE tag it did not have.
#ifndef ZOLMP3INFO_TAG_LIBRARY_TAGLIB_FIELDS_H
#define ZOLMP3INFO_TAG_LIBRARY_TAGLIB_FIELDS_H

#include <taglib/tfile.h>
#include <taglib/tstring.h>
#include <taglib/tstringlist.h>

#include <cstdint>
#include <string>

#include "fields/tag_fields.h"
#include "save_choices.h"

namespace TagLib::ID3v2 {
class Tag;
}

namespace zolmp3::tag_library {

// Between the values of a multi-valued field in its text form.
inline constexpr char kValueSeparator[] = " / ";

// Artist and genre may hold several values.
constexpr bool IsMultiValued(fields::TagField field) {
  return field == fields::TagField::kArtist || field == fields::TagField::kGenre;
}

// The values joined with kValueSeparator, and that text split back into values (empty parts
// dropped, so "" is no value at all).
TagLib::String JoinValues(const TagLib::StringList& values);
TagLib::StringList SplitValues(const TagLib::String& text);

// A text field's values: one value for single-valued fields (none when empty).
TagLib::StringList ReadTextField(TagLib::File& file, fields::TagField field);
std::uint32_t ReadNumberField(TagLib::File& file, fields::TagField field);

// `id3v2_version` as SaveChoices has it: the version the save is to write.
void WriteTextField(TagLib::File* file, fields::TagField field, const TagLib::StringList& values,
                    int id3v2_version = 0);
void WriteNumberField(TagLib::File* file, fields::TagField field, std::uint32_t number);

// Whether a save with `id3v2_version` (SaveChoices) writes the ID3v2 tag of `file` as 2.3.
bool WritesId3v23(TagLib::File& file, int id3v2_version);

// The comment frame without a description, the one the comment field stands for (empty when
// there is none), and its replacement; an empty text removes it. Described comments stay.
TagLib::String ReadPlainComment(const TagLib::ID3v2::Tag& tag);
void WritePlainComment(TagLib::ID3v2::Tag* tag, const TagLib::String& text);

// Saves the file. MPEG: the ID3v2 tag at the version `choices` asks for (by default the one the
// file has: 2.3 stays 2.3, else 2.4), ID3v1 as `choices` asks (by default only where the file
// has one) and APE only where the file has one; no tag is copied into another, except the
// ID3v2 tag's values into the ID3v1 tag with Id3v1Mode::kWrite. WAV and AIFF: their ID3v2 tag at
// the version asked for (by default the file's own). `choices.strip` is done by StripTags before.
bool SaveFile(TagLib::File* file, const SaveChoices& choices = {});

}  // namespace zolmp3::tag_library

#endif
