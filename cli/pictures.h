// Cover art: the pictures a file holds as the output lists them, --picture and
// --remove-pictures through the tag library, and --extract-pictures.
#ifndef ZOLMP3INFO_CLI_PICTURES_H
#define ZOLMP3INFO_CLI_PICTURES_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "Mp3Info.h"
#include "id3v2/bytes.h"
#include "image/image_info.h"
#include "record.h"
#include "zol_id3tag.h"

namespace zolmp3::cli {

// What the options ask of each file's pictures.
struct PictureOptions {
  // --picture FILE: its bytes and the MIME type they show, with --picture-type's type.
  std::optional<id3v2::Bytes> add;
  std::string add_mime_type;
  int add_type = 3;
  bool remove = false;                     // --remove-pictures (before the add when both are given)
  std::optional<std::string> extract_dir;  // --extract-pictures DIR

  bool writes() const { return add.has_value() || remove; }
};

// Reads the picture file for --picture; on failure `error` says why, for a usage message (it is
// missing, empty, larger than a tag takes, or not an image of a format the bytes name).
bool LoadPictureFile(const std::string& path, int type, PictureOptions* options,
                     std::string* error);

// Makes --extract-pictures' directory when it is missing (its parent must exist); false with
// `error` set when it cannot be made or is no directory.
bool PrepareExtractDirectory(const std::string& dir, std::string* error);

// The pictures of a tag handle of the tag library, in its order.
std::vector<PictureSummary> PictureSummaries(id3tag_tag_t tag);

// The pictures of the file at `wide` as the tag library reads them; none when it does not open.
std::vector<PictureSummary> ReadPictures(const std::wstring& wide);

// The pictures of an MPEG file whose tag `info` loaded, read by the tag library only when the
// ID3v2 tag has a picture frame or `has_ape_tag` (so that a file without pictures is opened
// once).
void AddMpegPictures(CMp3Info& info, bool has_ape_tag, const std::wstring& wide, Record* record);

// Removes and adds pictures as `options` asks, through the tag library, into a file whose
// content is audio (CheckAudioContent) and that may be written. kNone on success, else why not
// (`detail` says more).
Failure WritePictures(const std::string& path, const std::wstring& wide,
                      const PictureOptions& options, std::string* detail);

// Writes each picture of the file into `dir` as NAME.N.TYPE.EXT (NAME the file's name without
// its extension, N from 1, EXT by the MIME type or else by the bytes), under a name no file in
// `dir` has yet ("-2", "-3", ... added), never through a link; `pictures` receives the pictures
// with their names. kNone on success, else why not (`detail` says more).
Failure ExtractPictures(const std::string& path, const std::wstring& wide, const std::string& dir,
                        std::vector<PictureSummary>* pictures, std::string* detail);

// The file name of picture `index` (from 0) of the file named `path`, before any "-N"; pure,
// for the tests: no '/', never hidden, at most 255 bytes.
std::string ExtractedName(std::string_view path, std::size_t index, int type,
                          std::string_view extension);

// The extension for a MIME type ("jpg" for image/jpeg, ...); "bin" for an unknown one.
std::string_view ExtensionOfMimeType(std::string_view mime_type);

// The output forms of a picture: one text line's value ("front cover, image/jpeg, 1234 bytes,
// 500x500, \"description\"") and one JSON object with fixed keys.
std::string PictureText(const PictureSummary& picture);
nlohmann::ordered_json PicturesJson(const std::vector<PictureSummary>& pictures);

}  // namespace zolmp3::cli

#endif
