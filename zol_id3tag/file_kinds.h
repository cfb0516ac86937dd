// The audio file formats that TagLib reads, found by extension and by content, and made as the
// matching TagLib file over a stream.
#ifndef ZOLMP3INFO_ZOL_ID3TAG_FILE_KINDS_H
#define ZOLMP3INFO_ZOL_ID3TAG_FILE_KINDS_H

#include <taglib/audioproperties.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>

#include <memory>
#include <optional>
#include <string_view>

namespace zolmp3::tagging {

enum class FileKind {
  kMpeg,
  kFlac,
  kOggVorbis,
  kOggFlac,
  kOggSpeex,
  kOggOpus,
  kMpc,
  kWavPack,
  kTrueAudio,
  kMp4,
  kAsf,
  kAiff,
  kWav,
  kApe,
  kMod,
  kS3m,
  kIt,
  kXm,
};

// What a stream was opened as.
struct OpenedFile {
  FileKind kind;
  std::unique_ptr<TagLib::File> file;
};

// The kinds that the text behind the last "." of `path`'s file name names (case-insensitive),
// most likely first; empty for an unknown extension.
std::basic_string_view<FileKind> KindsForPath(std::string_view path);

// Opens `stream` as a valid TagLib file of `kind`; null when it is not one. The stream must
// outlive the file.
std::unique_ptr<TagLib::File> MakeFile(FileKind kind, TagLib::IOStream* stream,
                                       bool read_properties,
                                       TagLib::AudioProperties::ReadStyle style);

// Finds the kind of the file behind `stream`: first the kinds its extension names whose content
// check accepts it, then every kind whose content check accepts it (distinctive signatures
// first, MPEG frames last), and last the extension's kinds without a content check.
std::optional<OpenedFile> OpenByPathAndContent(std::string_view path, TagLib::IOStream* stream,
                                               TagLib::AudioProperties::ReadStyle style);

}  // namespace zolmp3::tagging

#endif
