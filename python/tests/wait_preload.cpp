// Preloaded into python by the thread test: the first read of each file whose name starts with
// "wait-" blocks until the file named by ZOLMP3INFO_WAIT_FLAG exists, after making FILE.waiting
// beside it. A load that held the GIL would keep the test's main thread from ever making the
// flag; after 30 s the read goes on and FILE.timed-out says that it gave up.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string WaitingName(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return {};
  target[length] = '\0';
  const char* slash = std::strrchr(target, '/');
  if (std::strncmp(slash != nullptr ? slash + 1 : target, "wait-", 5) != 0) return {};
  return target;
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void WaitForFlag(int fd) {
  const std::string name = WaitingName(fd);
  const char* flag = std::getenv("ZOLMP3INFO_WAIT_FLAG");
  if (name.empty() || flag == nullptr || Exists(name + ".waiting")) return;
  Touch(name + ".waiting");
  for (int step = 0; step < 3000; ++step) {
    if (Exists(flag)) return;
    ::usleep(10000);
  }
  Touch(name + ".timed-out");
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* data, size_t count) {
  using Read = ssize_t (*)(int, void*, size_t);
  static const Read next = Next<Read>("read");
  WaitForFlag(fd);
  return next(fd, data, count);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread(int fd, void* data, size_t count,
                                                                off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread next = Next<Pread>("pread");
  WaitForFlag(fd);
  return next(fd, data, count, offset);
}

extern "C" __attribute__((visibility("default"))) ssize_t pread64(int fd, void* data, size_t count,
                                                                  off_t offset) {
  using Pread = ssize_t (*)(int, void*, size_t, off_t);
  static const Pread next = Next<Pread>("pread64");
  WaitForFlag(fd);
  return next(fd, data, count, offset);
}
