#include "paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "text/file_name.h"

namespace py = pybind11;

namespace zolmp3::python {
namespace {

[[noreturn]] void RaiseErrno(int error, const Path& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.given.ptr());
  throw py::error_already_set();
}

[[noreturn]] void RaiseError(const Path& path, const std::string& reason) {
  py::object error = ErrorType()(reason + ": " + py::str(py::repr(path.given)).cast<std::string>());
  error.attr("filename") = path.given;
  PyErr_SetObject(ErrorType().ptr(), error.ptr());
  throw py::error_already_set();
}

}  // namespace

Path PathOf(const py::handle& path) {
  Path out;
  out.given = py::reinterpret_borrow<py::object>(path);
  // os.fsencode takes str, bytes and os.PathLike and raises TypeError for anything else.
  const py::bytes encoded = py::module_::import("os").attr("fsencode")(path);
  out.bytes = encoded;
  if (!text::FileNameToWide(out.bytes, &out.wide)) {
    throw py::value_error("embedded null byte");
  }
  return out;
}

py::object ErrorType() {
  return py::module_::import("zolmp3info._zolmp3info").attr("Error");
}

void RaiseReadFailure(const Path& path, const std::string& reason) {
  const int fd = open(path.bytes.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) RaiseErrno(errno, path);
  struct stat status {};
  const bool stated = fstat(fd, &status) == 0;
  const int error = errno;
  close(fd);
  if (!stated) RaiseErrno(error, path);
  if (S_ISDIR(status.st_mode)) RaiseErrno(EISDIR, path);
  if (!S_ISREG(status.st_mode)) RaiseError(path, "not a regular file");
  RaiseError(path, reason);
}

void RaiseWriteFailure(const Path& path, const std::string& reason) {
  struct stat status {};
  if (stat(path.bytes.c_str(), &status) != 0) RaiseErrno(errno, path);
  if (S_ISDIR(status.st_mode)) RaiseErrno(EISDIR, path);
  if ((status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) RaiseErrno(EACCES, path);
  if (access(path.bytes.c_str(), W_OK) != 0) RaiseErrno(errno, path);
  RaiseError(path, reason);
}

}  // namespace zolmp3::python
