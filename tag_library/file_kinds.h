// The audio file formats that TagLib reads, found by extension and by content, and made as the
// matching TagLib file over a stream.
#ifndef ZOLMP3INFO_TAG_LIBRARY_FILE_KINDS_H
#define ZOLMP3INFO_TAG_LIBRARY_FILE_KINDS_H

#include <taglib/audioproperties.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "confirmed_mpeg.h"
#include "empty_tag_view.h"
#include "frame_guard.h"

namespace zolmp3::tag_library {

enum class Nesting;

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

// What a stream was opened as. `file` reads through `guard`, which reads `empty_tag` where it is
// set, which reads `view` where it is set (they are declared first so that they outlive the
// file). `mpeg` is set for an MPEG file in which TagLib finds no frame but the confirmation does
// (confirmed_mpeg.h); TagLib then reads it through `empty_tag` where TagLib's search for a tag
// would have taken bytes of the audio for one.
struct OpenedFile {
  FileKind kind;
  std::unique_ptr<TagLib::IOStream> view;
  std::unique_ptr<EmptyTagView> empty_tag;
  std::unique_ptr<FrameGuardView> guard;
  std::unique_ptr<TagLib::File> file;
  std::optional<ConfirmedMpeg> mpeg;
  std::uint64_t mpeg_audio_bytes = 0;  // from mpeg's header to the tags behind the audio
};

// Opens the file behind `stream` (named `path`) as the first of: a kind that its extension names
// and whose content check accepts it; any kind whose content check accepts it (distinctive
// signatures first, MPEG frame sync last); a kind that its extension names, read by TagLib alone
// (tracker modules, which have no content check, or a file in which TagLib then recognises
// audio figures or tag fields, or, for MPEG names, in which the confirmation finds a frame that
// TagLib does not). Nothing when none fits. The stream must outlive the file. An MPEG
// file on a read-only stream reads through a ZeroRunView when the stream has long runs of zeros
// around the audio. Every file reads through a FrameGuardView, which checks each ID3v2 tag as
// TagLib reads it; MP4 atoms are checked before TagLib reads them. A file nested past the limits
// is refused (nothing, with `*nesting`, when given, saying why), and a file with a tag that the
// view cannot show safely is not opened.
std::optional<OpenedFile> OpenByPathAndContent(std::string_view path, TagLib::IOStream* stream,
                                               TagLib::AudioProperties::ReadStyle style,
                                               Nesting* nesting = nullptr);

}  // namespace zolmp3::tag_library

#endif
