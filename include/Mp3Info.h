/// @file Mp3Info.h
/// @brief CMp3Info: an MP3 file's ID3 tag (through id3lib) and the figures of its audio stream.
#ifndef ZOLMP3INFO_MP3INFO_H
#define ZOLMP3INFO_MP3INFO_H

#include <id3/tag.h>

#include <string>

#include "zolmp3info_export.h"

/// Reads a file's tag and audio figures and writes tags into files.
///
/// Ownership: the object owns the tag returned by GetID3Tag() and the record returned by
/// GetMP3Header(). Both stay valid until the next LoadMp3() or the object's destruction; the
/// caller never deletes them. Before the first LoadMp3() both are null.
///
/// Copy semantics: copying (construction or assignment) makes a deep copy of the tag and the
/// record; two objects never share either. One object must not be used from two threads at once;
/// different objects are independent.
///
/// Errors are reported by return values (LoadMp3(), SaveMp3()); the figures of a file that is
/// not MPEG audio are zero.
class ZOLMP3INFO_EXPORT CMp3Info {
 public:
  /// An object that holds no tag and no record (GetID3Tag() and GetMP3Header() are null).
  CMp3Info();
  /// Frees the held tag and record; pointers handed out by GetID3Tag() and GetMP3Header()
  /// dangle from then on.
  ~CMp3Info();
  /// A deep copy of `other`'s tag (frame by frame) and record, and its header source.
  CMp3Info(const CMp3Info& other);
  /// Frees this object's tag and record (pointers handed out before dangle) and takes deep copies
  /// of `other`'s, as the copy constructor does.
  CMp3Info& operator=(const CMp3Info& other);

  /// Replaces the held tag and record with those of the file at `path`, which is opened for
  /// reading only. The tag is read through id3lib (ID3v2 tags id3lib cannot take as they stand,
  /// such as ones with compressed frames or of version 2.4, are first rewritten in memory); when
  /// id3lib finds no MPEG header, or no frame confirms the one it took (the next frame's header
  /// follows at the frame's length, or the frame ends the audio), or the file is 4 GiB or
  /// larger, the frames are scanned. Returns 1 when the file could be opened for reading
  /// (whether or not a header was found), 0 when it could not; in both cases the object then
  /// holds a tag (possibly empty) and a record (possibly all zero). The pointers handed out
  /// before the call dangle after it. `path` is UTF-16/32 as std::wstring, converted to UTF-8
  /// for the file system whatever the process locale.
  int LoadMp3(std::wstring path);

  /// Writes the held tag's frames, as they are, into the file at `path` as an ID3v2.3 and an
  /// ID3v1 tag, replacing the leading ID3v2 tags and the ID3v1 tag it has (a held tag without
  /// frames leaves it without tags) and keeping every byte between exactly. The write replaces
  /// the file atomically, keeping its owner, mode, ACL and extended attributes; a symlink's
  /// target is the file written. Returns 1 on success, 0 when no tag is held or the file could
  /// not be written (it is then unchanged), also when the replacement could not keep its
  /// identity (several hard links, an owner the caller cannot give a file). The int argument is
  /// ignored. The held tag and record are not changed. A host that ends on a signal removes the
  /// save's temporary file with zolmp3info_remove_save_temporaries() (zolmp3info_saves.h).
  int SaveMp3(std::wstring path, int);

  /// The held tag, which the caller may change (SaveMp3() writes it as it then is); null before
  /// the first LoadMp3(). Owned by this object, valid until the next LoadMp3(), assignment or
  /// destruction. Never fails.
  ID3_Tag* GetID3Tag();

  /// The held record, an id3lib Mp3_Headerinfo (cast the pointer to `const Mp3_Headerinfo*`):
  /// bit rates in bit/s, the frequency in Hz, the time in whole seconds. Null before the first
  /// LoadMp3(). Owned by this object, valid until the next LoadMp3(), assignment or destruction.
  /// Never fails. A free-format bit rate may exceed the range of id3lib's MP3_BitRates enum:
  /// read `bitrate` as a 32-bit integer.
  const void* GetMP3Header();

  /// Who filled the record that GetMP3Header() hands out.
  enum HeaderSource {
    kNoHeader = 0,    ///< no record is held: before the first LoadMp3()
    kFromId3lib = 1,  ///< id3lib's own record for the file, every field as id3lib set it but
                      ///< framesize, frames, time and vbr_bitrate: those as its formulas mean
                      ///< them, where its arithmetic gets them wrong
    kFromScan = 2,    ///< the frame scan's: layer, bitrate, channelmode, frequency and time, with
                      ///< `original` 1 once it met a frame header; every other field is 0, so
                      ///< `version` (0, MPEGVERSION_2_5) says nothing here
  };

  /// Which way the last LoadMp3() filled the held record, as that load decided it: not inferred
  /// from the record's fields. kFromScan with `original` 0 is an all-zero record: the scan met
  /// no frame header, or the file could not be opened (LoadMp3() returned 0). A copy of the
  /// object answers as its source did. A plain value with nothing to own; it changes only with
  /// the next LoadMp3() or assignment. Never fails. Reads this object alone, so the class's rule
  /// holds: one object is not used from two threads at once.
  HeaderSource GetHeaderSource() const;

 private:
  void Release();

  ID3_Tag* m_pTag;
  Mp3_Headerinfo* m_pHeader;
  bool m_bScanned;
};

#endif
