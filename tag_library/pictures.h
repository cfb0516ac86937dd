// Pictures in a TagLib file, format by format (TagLib 1.13 has no common interface for them):
// ID3v2 APIC frames (MPEG, WAV, AIFF, TrueAudio), FLAC picture blocks, Xiph
// METADATA_BLOCK_PICTURE (Ogg Vorbis, Opus, Speex, Ogg FLAC), MP4 covr, APEv2 cover items (APE,
// WavPack, Musepack, and an MPEG file's APE tag) and ASF WM/Picture.
#ifndef ZOLMP3INFO_TAG_LIBRARY_PICTURES_H
#define ZOLMP3INFO_TAG_LIBRARY_PICTURES_H

#include <taglib/tbytevector.h>
#include <taglib/tfile.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "file_kinds.h"

namespace zolmp3::tag_library {

struct Picture {
  int type = 0;             // the ID3v2 picture type, 0..20
  std::string mime_type;    // as the file gives it; by the bytes' signature where it gives none
  std::string description;  // UTF-8
  TagLib::ByteVector data;  // shares TagLib's bytes, so a read copies no picture
};

// A FLAC picture block holds at most 2^24 - 1 bytes after its 32 fixed ones; every format is
// given no larger picture, so that a picture can go into any of them.
inline constexpr std::size_t kMaxPictureBlockBytes = (std::size_t{1} << 24) - 1;

// Whether a file of `kind` holds pictures at all (tracker modules do not).
bool HoldsPictures(FileKind kind);

// Whether `picture` can be written into a file of `kind`: a type 0..20, a MIME type of printable
// ASCII, some bytes, all of it within kMaxPictureBlockBytes; MP4 takes JPEG, PNG, BMP and GIF
// only (its covr item holds no type or description).
bool AcceptsPicture(FileKind kind, const Picture& picture);

// Every picture of the file in the order the file holds them (for MPEG: the ID3v2 tag's, then
// the APE tag's).
std::vector<Picture> ReadPictures(TagLib::File& file);
// Removes every picture from every tag of the file.
void RemovePictures(TagLib::File* file);
// Adds the picture behind the file's others; false when the file's format cannot take it
// (AcceptsPicture). An APEv2 tag holds one picture of a type: one of the same type is replaced.
bool AddPicture(TagLib::File* file, const Picture& picture);

// The pictures of an open file handle as the C interface shows them, and the changes a save is
// to make. Pictures are never changed once held, so the pointers the getters hand out stay
// valid until the file is closed.
class HeldPictures {
 public:
  HeldPictures() = default;
  HeldPictures(FileKind kind, std::vector<Picture> pictures);

  std::size_t count() const { return shown_.size(); }
  // Null past the end.
  const Picture* at(std::size_t index) const;

  bool holds_pictures() const { return holds_; }
  // False (nothing changed) when the format cannot take the picture.
  bool Add(Picture picture);
  void RemoveAll();
  bool changed() const { return remove_all_ || !added_.empty(); }

  // Makes the changes in the TagLib file a save writes; false when one cannot be made.
  bool ApplyTo(TagLib::File* file) const;
  void MarkSaved();

 private:
  FileKind kind_ = FileKind::kMpeg;
  bool holds_ = false;
  std::vector<std::unique_ptr<const Picture>> shown_;
  std::vector<std::unique_ptr<const Picture>> retired_;
  bool remove_all_ = false;
  std::vector<Picture> added_;
};

}  // namespace zolmp3::tag_library

#endif
