// Counts the bytes read from files by pread while a count is armed, made in any library of the
// process: what one load reads of a file, whatever code reads it.
#ifndef ZOLMP3INFO_TESTS_HEAP_FILE_READS_H
#define ZOLMP3INFO_TESTS_HEAP_FILE_READS_H

#include <cstdint>
#include <functional>
#include <optional>

namespace zolmp3::test {

// Bytes that pread and pread64 gave while `work` runs; nullopt in a sanitizer build, whose
// runtime intercepts them itself (`work` runs there all the same).
std::optional<std::uint64_t> BytesPreadDuring(const std::function<void()>& work);

}  // namespace zolmp3::test

#endif
