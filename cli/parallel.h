// Runs the per-file work on worker threads and hands the results back in input order.
#ifndef ZOLMP3INFO_CLI_PARALLEL_H
#define ZOLMP3INFO_CLI_PARALLEL_H

#include <cstddef>
#include <functional>

#include "cli/record.h"

namespace zolmp3::cli {

// Calls work(i) for every i below `count` on up to `jobs` threads (each call on one thread;
// with one job, on the calling thread), and emit(record) on the calling thread for every
// result in the order of i, as soon as the results before it are out. An exception out of
// work(i) turns into a kNotReadable record for `path_of(i)`.
void RunInOrder(std::size_t count, unsigned jobs, const std::function<Record(std::size_t)>& work,
                const std::function<std::string(std::size_t)>& path_of,
                const std::function<void(Record&)>& emit);

}  // namespace zolmp3::cli

#endif
