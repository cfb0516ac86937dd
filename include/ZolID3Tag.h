// CZolID3Tag: an audio file's figures as a _music_header_t and its tag through zol_id3tag.
#ifndef ZOLMP3INFO_ZOLID3TAG_H
#define ZOLMP3INFO_ZOLID3TAG_H

#include <string>

#include "MusicHeader.h"
#include "zol_id3tag.h"
#include "zolmp3info_export.h"

// For a path whose extension is "mp3" (any case) the figures come from a scan of the audio
// frames; for other extensions from the tag library. A path without an extension is refused.
//
// Ownership: the object owns the tag library's file handle of the last load and closes it
// exactly once, at the next LoadMp3() or at destruction. GetMusicHeader() points into the
// object itself and stays valid for the object's life.
//
// Copy semantics: copying (construction or assignment) copies the figures only; the copy holds
// no file or tag handle, so its SaveMp3() returns 0 until it loads a file of its own.
class ZOLMP3INFO_EXPORT CZolID3Tag {
 public:
  CZolID3Tag();
  ~CZolID3Tag();
  CZolID3Tag(const CZolID3Tag& other);
  CZolID3Tag& operator=(const CZolID3Tag& other);

  // Returns 1 when the tag library opened the file, else 0. The file is opened once: an .mp3
  // path's scan and the tag library read the same descriptor.
  int LoadMp3(std::wstring path);

  // Copies the seven tag fields of the loaded file into the file at `path`, replacing it
  // atomically as CMp3Info::SaveMp3 does (the same identity kept, the same files refused).
  // Returns 1 when they were written, else 0. The int argument is ignored.
  int SaveMp3(std::wstring path, int);

  // The object's own record, never null.
  _music_header_t* GetMusicHeader();

  // The tag library's tag handle of the loaded file, for reading its fields with the
  // id3tag_get_field_* calls without opening the file again. Null before a load, after a load
  // that returned 0, for a file whose format holds no tag, and in a copy. The handle belongs to
  // the file handle this object holds: it stays valid until the next LoadMp3() or the object's
  // destruction, and the caller never closes or frees it. Fields set through it are what a later
  // SaveMp3() copies. Makes no library call and never fails; the class's thread rule holds (one
  // object, one thread at a time).
  id3tag_tag_t GetTagHandle() const;

 private:
  void Init();

  _music_header_t m_header;
  id3tag_file_t m_hFile;
  id3tag_tag_t m_hTag;
};

#endif
