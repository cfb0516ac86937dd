// Audio files tagged by mutagen with a few fields and a front cover, small images made by
// ffmpeg, and mutagen's Python API as the independent reader of the pictures a file holds.
#ifndef ZOLMP3INFO_TESTS_SUPPORT_PICTURE_FILES_H
#define ZOLMP3INFO_TESTS_SUPPORT_PICTURE_FILES_H

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {

struct PictureFormat {
  std::string name;        // "mp3", "mp3-v23", "flac", ...
  std::string extension;   // of the file made
  std::string make;        // shell command: {wav} a short sine made by sox, {out} the file
  bool keeps_type;         // MP4 covr has none (reads as front cover)
  bool keeps_description;  // MP4 covr has none
  bool stores_mime;        // APEv2 has none (the bytes say)
};

// For test names and failure messages.
inline void PrintTo(const PictureFormat& format, std::ostream* out) {
  *out << format.name;
}

// MP3 (ID3v2.4 and 2.3), WAV and AIFF (ID3), FLAC, Ogg Vorbis, Opus, M4A, WavPack (APEv2), WMA.
const std::vector<PictureFormat>& PictureFormats();

// A file of `format` named `name` in `dir`, tagged by mutagen with a title, an artist, a field
// of its own (MOOD) and a JPEG front cover described "old front"; nothing when a tool failed.
std::optional<std::filesystem::path> MakeTaggedFile(const PictureFormat& format, const TempDir& dir,
                                                    const std::string& name);

// An image made by ffmpeg from a colour source, `extension` "png", "jpg", "gif", "bmp", "webp"
// or "tiff", with `args` added to ffmpeg's output options; nothing when ffmpeg failed.
std::optional<Bytes> MakeImage(const TempDir& dir, const std::string& extension, int width,
                               int height, const std::string& args = "");

struct OraclePicture {
  int type = -1;
  std::optional<std::string> mime_type;  // none where the format stores none
  std::string description;
  Bytes data;
};

// A file as mutagen reads it: its pictures in file order and everything else, as one JSON text
// to compare (ID3 frames by their repr, other tags' keys and values).
struct OracleView {
  bool ok = false;  // mutagen read the file
  std::string error;
  std::string format;  // mutagen's class name
  std::vector<OraclePicture> pictures;
  std::string others;
};
OracleView ReadWithMutagen(const std::filesystem::path& path);

// Whether /usr/bin/python3 has mutagen and ffmpeg, sox and lame are installed.
bool HavePictureTools();

}  // namespace zolmp3::test

#endif
