// What a file's content is, asked before a write: the tool writes tags into audio only,
// whatever a file's name says.
#ifndef ZOLMP3INFO_CLI_AUDIO_CONTENT_H
#define ZOLMP3INFO_CLI_AUDIO_CONTENT_H

#include <string>
#include <string_view>

#include "id3v2/bytes.h"
#include "record.h"

namespace zolmp3::cli {

// The name of the audio format other than MPEG whose signature `bytes` (a file's start behind
// its leading ID3v2 tags) begins with, among those the tag library opens by content; empty when
// none. Tracker modules have no signature the tag library checks and are never named.
std::string_view OtherAudioSignature(id3v2::ByteView bytes);

// kNone when the file's content is MPEG audio (a run of frames that confirm each other, behind
// the leading ID3v2 tags if there are any) and no other format's signature; else kNotAudio with
// `detail` naming the reason, or kNotReadable when it cannot be read.
Failure CheckMpegContent(const std::wstring& path, std::string* detail);

// kNone when the file's content is MPEG audio or starts with another audio format's signature
// (OtherAudioSignature); else as CheckMpegContent.
Failure CheckAudioContent(const std::wstring& path, std::string* detail);

}  // namespace zolmp3::cli

#endif
