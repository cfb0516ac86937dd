#include "file_reads.h"

#ifdef ZOLMP3INFO_COUNT_ALLOCATIONS

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>

namespace {

// Tests run one at a time on the main thread; constant-initialised.
std::atomic<bool> g_armed{false};
std::atomic<std::uint64_t> g_bytes{0};

ssize_t Pread(int fd, void* buffer, std::size_t count, off_t offset) {
  const auto got = static_cast<ssize_t>(::syscall(SYS_pread64, fd, buffer, count, offset));
  if (got > 0 && g_armed.load(std::memory_order_relaxed)) {
    g_bytes.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
  }
  return got;
}

}  // namespace

namespace zolmp3::test {

std::optional<std::uint64_t> BytesPreadDuring(const std::function<void()>& work) {
  g_bytes.store(0);
  g_armed.store(true);
  work();
  g_armed.store(false);
  return g_bytes.load();
}

}  // namespace zolmp3::test

// Exported, so that the libraries' calls bind to these (the build hides symbols by default).
extern "C" {

[[gnu::visibility("default")]] ssize_t pread(int fd, void* buffer, std::size_t count,
                                             off_t offset) {
  return Pread(fd, buffer, count, offset);
}

[[gnu::visibility("default")]] ssize_t pread64(int fd, void* buffer, std::size_t count,
                                               off_t offset) {
  return Pread(fd, buffer, count, offset);
}

}  // extern "C"

#else  // sanitizer builds: their runtime intercepts pread itself

namespace zolmp3::test {

std::optional<std::uint64_t> BytesPreadDuring(const std::function<void()>& work) {
  work();
  return std::nullopt;
}

}  // namespace zolmp3::test

#endif
