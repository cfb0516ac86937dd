// Paths between Python and the library, and the exceptions a failed open or save raises.
#ifndef ZOLMP3INFO_PYTHON_PATHS_H
#define ZOLMP3INFO_PYTHON_PATHS_H

#include <pybind11/pybind11.h>

#include <string>

namespace zolmp3::python {

// A path argument: str, bytes or os.PathLike, as os.fsencode gives its bytes (a str's lone
// surrogates U+DC80..U+DCFF are the bytes they stand for).
struct Path {
  pybind11::object given;  // what the caller passed, for the exceptions' filename
  std::string bytes;       // the file name's bytes
  std::wstring wide;       // the library's form of them (text/file_name.h)
};

// ValueError for a name with a NUL, TypeError for anything but str, bytes and os.PathLike.
Path PathOf(const pybind11::handle& path);

// zolmp3info.Error, set up by the module.
pybind11::object ErrorType();

// Raises why the file at `path` could not be read: the errno of an open (FileNotFoundError,
// PermissionError, IsADirectoryError, ...), else zolmp3info.Error with `reason`.
[[noreturn]] void RaiseReadFailure(const Path& path, const std::string& reason);

// The same for a save that failed: a file without any write permission bit is PermissionError
// (the library never writes one, whoever runs it); else zolmp3info.Error with `reason`.
[[noreturn]] void RaiseWriteFailure(const Path& path, const std::string& reason);

}  // namespace zolmp3::python

#endif
