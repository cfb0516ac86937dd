/*
 * Answers whether a path can be read, written or replaced, as a Failure plus an optional detail
 * text, and classifies files by extension. The readable check looks at the file's type before
 * opening it and closes the descriptor again, so its answer holds only for that moment. The check
 * after a failed read starts with the same test and then reads the content, to tell an I/O error
 * from a file that simply is not audio. Extensions are compared in lower case, the form that
 * Extension() returns.
 */
#include "file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "platform/file_services.h"

namespace zolmp3::cli {
namespace {

constexpr std::array<std::string_view, 4> kMpegExtensions = {"mp3", "mp2", "mp1", "mpa"};
constexpr std::array<std::string_view, 14> kOtherTagExtensions = {
    "flac", "ogg", "oga",  "opus", "spx", "m4a", "mp4",
    "wav",  "aif", "aiff", "wv",   "ape", "mpc", "wma"};

// The match is exact, so an upper-case or dotted item such as "MP3" or ".mp3" is not found.
template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Reads `fd` from its start up to `size` bytes or its end; the errno of a failed read, else 0.
int ReadError(int fd, std::uint64_t size) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A signal may interrupt the read before any data arrives; that is no file error, so the read
    // is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    // The file ended before `size`, for instance because it was shortened meanwhile; without this
    // the loop would never finish.
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return 0;
}

}  // namespace

std::string ErrorText(int error) {
  switch (error) {
    case EIO:
      return "I/O error";
    case ENAMETOOLONG:
      return "path too long";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ELOOP:
      return "too many symbolic links";
    default:
      return std::generic_category().message(error);
  }
}

Failure CheckReadable(const std::string& path, std::string* detail) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Failure::kMissing;
    // For EACCES the detail stays untouched, as kNotReadable alone already stands for missing
    // permission.
    if (errno != EACCES) *detail = ErrorText(errno);
    return Failure::kNotReadable;
  }
  if (S_ISDIR(info.st_mode)) {
    *detail = "a directory";
    return Failure::kNotReadable;
  }
  if (!S_ISREG(info.st_mode)) {
    *detail = "not a regular file";
    return Failure::kNotReadable;
  }
  // O_NONBLOCK keeps the open from hanging should the path have become a FIFO since the stat.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  // ENOENT here means that the file vanished between the stat and the open.
  if (fd < 0) return errno == ENOENT ? Failure::kMissing : Failure::kNotReadable;
  ::close(fd);
  return Failure::kNone;
}

Failure CheckFailedRead(const std::string& path, std::string* detail) {
  if (const Failure failure = CheckReadable(path, detail); failure != Failure::kNone) {
    return failure;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Failure::kMissing : Failure::kNotReadable;
  // The size and type come from the open descriptor, so they describe the very file that is read
  // even if the path is replaced. The error is stored before the close, which may change errno.
  struct stat info {};
  // Up to the size it has now: a file that a writer keeps growing is not read forever.
  const int error = ::fstat(fd, &info) != 0 ? errno
                    : !S_ISREG(info.st_mode)
                        ? 0
                        : ReadError(fd, static_cast<std::uint64_t>(info.st_size));
  ::close(fd);
  if (error == 0) return Failure::kNone;
  *detail = ErrorText(error);
  return Failure::kNotReadable;
}

Failure CheckWritable(const std::string& path, std::string* detail) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? Failure::kMissing : Failure::kNotWritten;
  }
  // A directory named like an MP3 file is walked, never written as one.
  if (!S_ISREG(info.st_mode)) {
    *detail = S_ISDIR(info.st_mode) ? "a directory" : "not a regular file";
    return Failure::kNotWritten;
  }
  // This comes before access(), which grants root writing even on mode 0444; there the three write
  // bits are all clear and the file is refused.
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *detail = "file has no write permission";
    return Failure::kNotWritten;
  }
  if (::access(path.c_str(), W_OK) != 0) {
    *detail = "no permission to write";
    return Failure::kNotWritten;
  }
  return Failure::kNone;
}

std::string ReplaceRefusalOf(const std::string& path) {
  // The same checks as the save's, without writing anything: the probe removes its temporary.
  platform::AtomicReplace probe;
  if (probe.BeginUtf8(path)) return {};
  return platform::RefusalText(probe.refusal());
}

std::string Extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension: "/music/.mp3" gives "", while
  // "/music/Song.MP3" gives "mp3". Searching only behind the last slash keeps "a.b/song" from
  // yielding "b/song".
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

bool IsMpegAudioExtension(std::string_view extension) {
  return Contains(kMpegExtensions, extension);
}

bool IsTagEngineExtension(std::string_view extension) {
  return IsMpegAudioExtension(extension) || Contains(kOtherTagExtensions, extension);
}

}  // namespace zolmp3::cli
