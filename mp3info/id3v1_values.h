// The ID3v1 tag that CMp3Info writes for a held id3lib tag.
#ifndef ZOLMP3INFO_MP3INFO_ID3V1_VALUES_H
#define ZOLMP3INFO_MP3INFO_ID3V1_VALUES_H

#include <id3/tag.h>

#include "id3v1/id3v1_tag.h"

namespace zolmp3::mp3info {

// The values of the first TIT2, TPE1, TALB, TYER, TRCK and TCON frames and of the first COMM
// frame with an empty description (never a described one such as iTunNORM), written as
// id3v1::RenderTag writes them: Latin-1 with "?" for what it lacks, genre 255 where the genre
// has no ID3v1 number. (id3lib's own ID3v1 render cuts each UTF-16 character to its low seven
// bits and takes any comment.)
id3v1::TagBytes Id3v1TagOf(const ID3_Tag& tag);

}  // namespace zolmp3::mp3info

#endif
