// What the tool checks about a file before it hands the path to the library.
#ifndef ZOLMP3INFO_CLI_FILE_CHECKS_H
#define ZOLMP3INFO_CLI_FILE_CHECKS_H

#include <string>
#include <string_view>

#include "record.h"

namespace zolmp3::cli {

// kNone when `path` names a regular file (symlinks followed) that opens for reading; kMissing
// when it does not exist; kNotReadable otherwise (`detail` then says why when it is not plain
// permission). Never blocks: FIFOs and devices are refused before any open.
Failure CheckReadable(const std::string& path, std::string* detail);

// kNone when the file may be written: it has a write permission bit (a file with none is never
// written, also when running as root) and the process may write it.
Failure CheckWritable(const std::string& path, std::string* detail);

// After a save into `path` failed: why the file's identity kept it from being replaced (several
// hard links, an owner this user cannot keep), or "" when that was not the reason.
std::string ReplaceRefusalOf(const std::string& path);

// The text behind the last '.' of the file name, lower-cased ASCII; empty when there is none.
std::string Extension(std::string_view path);

// Extensions of MPEG audio files: what CMp3Info reads and --set writes.
bool IsMpegAudioExtension(std::string_view extension);
// Extensions of the formats that the tag engine reads.
bool IsTagEngineExtension(std::string_view extension);

}  // namespace zolmp3::cli

#endif
