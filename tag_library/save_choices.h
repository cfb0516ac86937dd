// What a save does besides writing the changed values: the ID3v2 version, the ID3v1 tag, and
// whether every tag goes first.
#ifndef ZOLMP3INFO_TAG_LIBRARY_SAVE_CHOICES_H
#define ZOLMP3INFO_TAG_LIBRARY_SAVE_CHOICES_H

namespace zolmp3::tag_library {

enum class Id3v1Mode { kKeep, kWrite, kRemove };

struct SaveChoices {
  int id3v2_version = 0;  // 3 or 4; 0: the file's own (2.3 stays 2.3, else 2.4)
  Id3v1Mode id3v1 = Id3v1Mode::kKeep;
  bool strip = false;  // every tag of the file removed before the values are written
};

}  // namespace zolmp3::tag_library

#endif
