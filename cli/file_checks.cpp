#include "file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/file_services.h"

namespace zolmp3::cli {
namespace {

constexpr std::array<std::string_view, 4> kMpegExtensions = {"mp3", "mp2", "mp1", "mpa"};
constexpr std::array<std::string_view, 14> kOtherTagExtensions = {
    "flac", "ogg", "oga",  "opus", "spx", "m4a", "mp4",
    "wav",  "aif", "aiff", "wv",   "ape", "mpc", "wma"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

Failure CheckReadable(const std::string& path, std::string* detail) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Failure::kMissing;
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
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? Failure::kMissing : Failure::kNotReadable;
  ::close(fd);
  return Failure::kNone;
}

Failure CheckWritable(const std::string& path, std::string* detail) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    return errno == ENOENT ? Failure::kMissing : Failure::kNotWritten;
  }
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
