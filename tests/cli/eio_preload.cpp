// Preloaded into the tool by the read-error tests: every read of a file, and every listing of a
// directory, whose name starts with "eio-" fails with EIO, as a failing disk or network file
// system makes it fail.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

bool IsFaulty(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  const char* slash = std::strrchr(target, '/');
  return std::strncmp(slash != nullptr ? slash + 1 : target, "eio-", 4) == 0;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

ssize_t Failed() {
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* data, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = Next<Read>("read");
  return IsFaulty(fd) ? Failed() : next(fd, data, count);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* data, size_t count,
                                                                off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread next = Next<Pread>("pread");
  return IsFaulty(fd) ? Failed() : next(fd, data, count, offset);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread64(int fd, void* data, size_t count,
                                                                  off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread next = Next<Pread>("pread64");
  return IsFaulty(fd) ? Failed() : next(fd, data, count, offset);
}

extern "C" __attribute__((visibility("default"))) struct dirent* readdir(DIR* dir) {
  using Readdir = struct dirent* (*)(DIR*);
  static const Readdir next = Next<Readdir>("readdir");
  if (!IsFaulty(::dirfd(dir))) return next(dir);
  errno = EIO;
  return nullptr;
}
