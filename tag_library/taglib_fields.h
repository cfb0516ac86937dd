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

void WriteTextField(TagLib::File* file, fields::TagField field, const TagLib::StringList& values);
void WriteNumberField(TagLib::File* file, fields::TagField field, std::uint32_t number);

// Saves the file. MPEG: the ID3v2 tag at the version the file has (2.3 stays 2.3, else 2.4),
// ID3v1 and APE only where the file has them; no tag is copied into another.
bool SaveFile(TagLib::File* file);

}  // namespace zolmp3::tag_library

#endif
