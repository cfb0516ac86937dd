// Reading and changing the frames of an id3lib tag held by CMp3Info.
#ifndef ZOLMP3INFO_CLI_ID3_FRAMES_H
#define ZOLMP3INFO_CLI_ID3_FRAMES_H

#include <id3/tag.h>

#include <string>
#include <vector>

#include "fields.h"
#include "record.h"

namespace zolmp3::cli {

// The seven fields (in kPrintOrder, empty text where the tag has none) and the tag's other
// text frames, as UTF-8. Title, artist, album, year, track and genre are the first TIT2, TPE1,
// TALB, TYER, TRCK and TCON frames; the comment is the first COMM frame whose description is
// empty or "ID3v1 Comment" (where id3lib puts an ID3v1 comment), else the first COMM frame.
// Every other frame with a text field whose id starts with 'T', and every other COMM frame
// (but for id3lib's copy of an ID3v1 comment that the comment shown already starts with), is
// listed in `others`. Genre references such as "(17)" are shown by name.
void ReadTagFrames(const ID3_Tag& tag, std::vector<Field>* seven, std::vector<Field>* others);

// Replaces the field's frame with one holding `value` (UTF-8), as Latin-1 when every character
// fits, else as UTF-16. An empty value removes the field. The comment is the first COMM frame
// with an empty description, whatever its language (a new one is "eng"); other COMM frames stay,
// but for id3lib's copies of an ID3v1 comment ("ID3v1 Comment"), which go. False when `value`
// is not UTF-8.
bool SetTagField(ID3_Tag* tag, TagField field, const std::string& value);

}  // namespace zolmp3::cli

#endif
