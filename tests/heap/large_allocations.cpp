#include "large_allocations.h"

#ifdef ZOLMP3INFO_COUNT_ALLOCATIONS

#include <atomic>
#include <cerrno>

// glibc's own entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

// The test binary's one piece of shared state: tests run one at a time on the main thread.
// Constant-initialised, so usable by allocations made before main().
std::atomic<std::size_t> g_threshold{0};  // 0: not armed
std::atomic<std::size_t> g_count{0};

void Note(std::size_t size) {
  const std::size_t threshold = g_threshold.load(std::memory_order_relaxed);
  if (threshold != 0 && size >= threshold) g_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace zolmp3::test {

std::optional<std::size_t> LargeAllocationsDuring(std::size_t bytes,
                                                  const std::function<void()>& work) {
  g_count.store(0);
  g_threshold.store(bytes == 0 ? 1 : bytes);
  work();
  g_threshold.store(0);
  return g_count.load();
}

}  // namespace zolmp3::test

extern "C" {

void* malloc(std::size_t size) {
  Note(size);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Note(count * size);
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  Note(size);
  return __libc_realloc(pointer, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  Note(size);
  return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  if (alignment == 0 || (alignment & (alignment - 1)) != 0 || alignment % sizeof(void*) != 0) {
    return EINVAL;
  }
  void* pointer = memalign(alignment, size);
  if (pointer == nullptr) return ENOMEM;
  *result = pointer;
  return 0;
}

}  // extern "C"

#else  // sanitizer builds: their allocator intercepts malloc itself

namespace zolmp3::test {

std::optional<std::size_t> LargeAllocationsDuring(std::size_t, const std::function<void()>& work) {
  work();
  return std::nullopt;
}

}  // namespace zolmp3::test

#endif
