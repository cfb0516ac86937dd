/// @file ZolID3Tag.h
/// @brief CZolID3Tag: an audio file's figures as a _music_header_t and its tag through
/// zol_id3tag.
#ifndef ZOLMP3INFO_ZOLID3TAG_H
#define ZOLMP3INFO_ZOLID3TAG_H

#include <string>

#include "MusicHeader.h"
#include "zol_id3tag.h"
#include "zolmp3info_export.h"

/// An audio file's figures and tag fields, and the copy of its seven fields into another file.
///
/// For a path whose extension is "mp3" (any case) the figures come from a scan of the audio
/// frames; for other extensions from the tag library. A path without an extension is refused.
///
/// Ownership: the object owns the tag library's file handle of the last load and closes it
/// exactly once, at the next LoadMp3() or at destruction. GetMusicHeader() points into the
/// object itself and stays valid for the object's life.
///
/// Copy semantics: copying (construction or assignment) copies the figures only; the copy holds
/// no file or tag handle, so its SaveMp3() returns 0 until it loads a file of its own.
///
/// One object must not be used from two threads at once; different objects are independent.
/// Errors are reported by return values (LoadMp3(), SaveMp3()).
class ZOLMP3INFO_EXPORT CZolID3Tag {
 public:
  /// An object that holds no file: the record is all zero (`valid` 0), no tag handle.
  CZolID3Tag();
  /// Closes the tag library's file handle the object holds; the tag handle and the field strings
  /// read through it dangle from then on.
  ~CZolID3Tag();
  /// A copy of `other`'s record; it holds no file or tag handle.
  CZolID3Tag(const CZolID3Tag& other);
  /// Closes the file handle this object holds (its tag handle dangles from then on) and takes a
  /// copy of `other`'s record, without a file or tag handle.
  CZolID3Tag& operator=(const CZolID3Tag& other);

  /// Releases the previous file (its tag handle dangles from then on), zeroes the record and
  /// loads the file at `path` (UTF-16/32 as std::wstring, opened for reading only). Returns 1
  /// when the tag library opened the file, else 0: a path without an extension or with a NUL in
  /// it, a missing or unreadable file, one the tag library does not read (id3tag_open() gives
  /// the cases). The file is opened once: an .mp3 path's scan and the tag library read the same
  /// descriptor. For an .mp3 path the record is filled from the scan (`valid` 1, figures 0 when
  /// no frame header is found) as soon as the file can be read, even when the tag library then
  /// refuses it and 0 is returned; for other paths the record stays zero on 0.
  int LoadMp3(std::wstring path);

  /// Copies the seven tag fields of the loaded file into the file at `path`, replacing it
  /// atomically as CMp3Info::SaveMp3 does (the same identity kept, the same files refused).
  /// Returns 1 when they were written, else 0: no file loaded (or the record not valid), a copy
  /// of an object, a target the tag library cannot open or save (the target is then unchanged).
  /// The int argument is ignored. What this object holds is not changed.
  int SaveMp3(std::wstring path, int);

  /// The object's own record, never null: bit rate in bit/s, sampling frequency in Hz, channels,
  /// playing time in whole seconds (MusicHeader.h). The caller may read and change it; it stays
  /// valid for the object's life and changes with each LoadMp3() and assignment. Never fails.
  _music_header_t* GetMusicHeader();

  /// The tag library's tag handle of the loaded file, for reading its fields with the
  /// id3tag_get_field_* calls without opening the file again. Null before a load, after a load
  /// that returned 0, for a file whose format holds no tag, and in a copy. The handle belongs to
  /// the file handle this object holds: it stays valid until the next LoadMp3() or the object's
  /// destruction, and the caller never closes or frees it. Fields set through it are what a later
  /// SaveMp3() copies. Makes no library call and never fails; the class's thread rule holds (one
  /// object, one thread at a time).
  id3tag_tag_t GetTagHandle() const;

 private:
  void Init();

  _music_header_t m_header;
  id3tag_file_t m_hFile;
  id3tag_tag_t m_hTag;
};

#endif
