// The ways of reading a file, each through one of the library's classes as a host uses it.
#ifndef ZOLMP3INFO_CLI_ENGINES_H
#define ZOLMP3INFO_CLI_ENGINES_H

#include <string>
#include <string_view>

#include "Mp3Info.h"
#include "record.h"

namespace zolmp3::cli {

// Who filled the record that CMp3Info hands out, as its load said (GetHeaderSource()):
// "id3lib", "scan" when the scan met a frame header (it sets `original` then), else empty (no
// MPEG header was found).
std::string_view FiguresSource(CMp3Info::HeaderSource source, const Mp3_Headerinfo& header);

// Engine mp3: CMp3Info's figures and the tag's frames. `path` has passed CheckReadable;
// `wide` is its wide form. A file without MPEG audio is kNotAudio.
Record ReadWithMp3Engine(const std::string& path, const std::wstring& wide);

// Engine tag: CZolID3Tag's figures and the seven fields of the tag its load holds, so the file
// is opened only by that load. A file that the tag library does not open, or for which there
// are no figures (neither bit rate nor sampling frequency), is kNotAudio.
Record ReadWithTagEngine(const std::string& path, const std::wstring& wide);

// Why the tag library does not open the file at `wide`, as a detail of a failure: "the tag
// library cannot open it: REASON" when the library names a reason (a structure nested too deep
// to read safely), else empty. Asked only after a load failed; it opens the file once more.
std::string TagLibraryRefusal(const std::wstring& wide);

// Engine stream: CMp3Stream's figures and problems (fast mode when `fast`). A file in which it
// finds no MPEG audio is kNotAudio.
Record ReadWithStreamEngine(const std::string& path, const std::wstring& wide, bool fast);

// The default engine: for a file in which CMp3Stream finds MPEG audio, its figures and the
// tag's frames as the mp3 engine reads them (CMp3Info's tag); for other files (or a name the
// walk gives the tag engine but no MPEG audio) the tag engine's record.
Record ReadWithAutoEngine(const std::string& path, const std::wstring& wide, bool fast);

// The record of `engine` (kAuto: the default engine) for the file.
Record ReadWithEngine(const std::string& path, const std::wstring& wide, Engine engine, bool fast);

}  // namespace zolmp3::cli

#endif
