// The two ways of reading a file, each through one of the library's classes as a host uses it.
#ifndef ZOLMP3INFO_CLI_ENGINES_H
#define ZOLMP3INFO_CLI_ENGINES_H

#include <id3/globals.h>

#include <string>
#include <string_view>

#include "record.h"

namespace zolmp3::cli {

// Who filled an id3lib header record that CMp3Info hands out. id3lib's own copy always sets
// fields that the frame scan never writes (the frame size, and the version, frame count and
// the like), while the scan writes only layer, bit rate, channel mode, frequency, time and
// `original`, which it sets to 1 once it met a frame header. So: "id3lib" when any field
// outside the scan's six is nonzero, else "scan" when `original` is set, else empty (no MPEG
// header was found).
std::string_view FiguresSource(const Mp3_Headerinfo& header);

// Engine mp3: CMp3Info's figures and the tag's frames. `path` has passed CheckReadable;
// `wide` is its wide form. A file without MPEG audio is kNotAudio.
Record ReadWithMp3Engine(const std::string& path, const std::wstring& wide);

// Engine tag: CZolID3Tag's figures and the tag library's seven fields. A file that the tag
// library does not open, or for which there are no figures (neither bit rate nor sampling
// frequency), is kNotAudio.
Record ReadWithTagEngine(const std::string& path, const std::wstring& wide);

}  // namespace zolmp3::cli

#endif
