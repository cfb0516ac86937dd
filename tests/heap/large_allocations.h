// Counts the heap blocks of at least a given size taken while a count is armed, made in any
// library of the process (id3lib, TagLib and libstdc++'s operator new end in malloc too).
#ifndef ZOLMP3INFO_TESTS_HEAP_LARGE_ALLOCATIONS_H
#define ZOLMP3INFO_TESTS_HEAP_LARGE_ALLOCATIONS_H

#include <cstddef>
#include <functional>
#include <optional>

namespace zolmp3::test {

// Blocks of at least `bytes` (malloc, calloc, realloc, the aligned ones) taken while `work`
// runs; nullopt in a sanitizer build, whose own allocator this test binary does not replace
// (`work` runs there all the same).
std::optional<std::size_t> LargeAllocationsDuring(std::size_t bytes,
                                                  const std::function<void()>& work);

}  // namespace zolmp3::test

#endif
