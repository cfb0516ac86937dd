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

// A short reason for an errno value met on a path: "I/O error", "path too long", ...
std::string ErrorText(int error);

// Why a file that a reader failed on could not be read: CheckReadable's answer, else kNotReadable
// when reading its content up to its size meets an error (`detail` then names it, "I/O error" for
// EIO), else kNone, so that a read error is not taken for content that is not audio. Reads the
// whole file, which is why it is only asked after a failure.
Failure CheckFailedRead(const std::string& path, std::string* detail);

// kNone when the file may be written: a regular file (symlinks followed; a directory or
// device never is) with a write permission bit (a file with none is never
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
