#include "heap_counter.h"

#ifdef ZOLMP3INFO_BENCH_COUNT_HEAP

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own allocator entry points, which the replacements below forward to.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace zolmp3::bench {
namespace {

struct HeapCount {
  std::atomic<bool> armed{false};
  std::atomic<std::int64_t> held{0};
  std::atomic<std::int64_t> peak{0};
};

// Constant-initialised (atomics have constexpr constructors), so usable before main().
HeapCount g_count;

void Add(void* pointer) {
  if (pointer == nullptr || !g_count.armed.load(std::memory_order_relaxed)) return;
  const auto size = static_cast<std::int64_t>(malloc_usable_size(pointer));
  const std::int64_t now = g_count.held.fetch_add(size, std::memory_order_relaxed) + size;
  std::int64_t peak = g_count.peak.load(std::memory_order_relaxed);
  while (now > peak && !g_count.peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// Blocks freed while armed that were taken before arming lower the count below the start: the
// heap then really holds less, so the peak stays a true peak above the starting level.
void Remove(void* pointer) {
  if (pointer == nullptr || !g_count.armed.load(std::memory_order_relaxed)) return;
  g_count.held.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(pointer)),
                         std::memory_order_relaxed);
}

}  // namespace

bool HeapCountingAvailable() {
  return true;
}

std::int64_t PeakHeapDuring(const std::function<void()>& work) {
  g_count.held.store(0, std::memory_order_relaxed);
  g_count.peak.store(0, std::memory_order_relaxed);
  g_count.armed.store(true, std::memory_order_seq_cst);
  work();
  g_count.armed.store(false, std::memory_order_seq_cst);
  return g_count.peak.load(std::memory_order_relaxed);
}

}  // namespace zolmp3::bench

extern "C" {

void* malloc(std::size_t size) {
  void* pointer = __libc_malloc(size);
  zolmp3::bench::Add(pointer);
  return pointer;
}

void* calloc(std::size_t count, std::size_t size) {
  void* pointer = __libc_calloc(count, size);
  zolmp3::bench::Add(pointer);
  return pointer;
}

void* realloc(void* old_pointer, std::size_t size) {
  zolmp3::bench::Remove(old_pointer);
  void* pointer = __libc_realloc(old_pointer, size);
  // On failure the old block stays allocated.
  zolmp3::bench::Add(pointer != nullptr || size == 0 ? pointer : old_pointer);
  return pointer;
}

void free(void* pointer) {
  zolmp3::bench::Remove(pointer);
  __libc_free(pointer);
}

void* memalign(std::size_t alignment, std::size_t size) {
  void* pointer = __libc_memalign(alignment, size);
  zolmp3::bench::Add(pointer);
  return pointer;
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

#else  // sanitizer builds: their allocator is not replaced

namespace zolmp3::bench {

bool HeapCountingAvailable() {
  return false;
}

std::int64_t PeakHeapDuring(const std::function<void()>& work) {
  work();
  return 0;
}

}  // namespace zolmp3::bench

#endif
