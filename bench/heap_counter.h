// Counts the bytes held on the heap while a measurement is armed, to find the peak of one load.
//
// The bench binary replaces malloc and its relatives (C++ operator new lands there too), so
// allocations made inside id3lib, libmad and TagLib are counted as well as our own. The count is
// the one piece of process-wide state in the binary: measurements run one at a time on the main
// thread, with nothing else loading meanwhile.
#ifndef ZOLMP3INFO_BENCH_HEAP_COUNTER_H
#define ZOLMP3INFO_BENCH_HEAP_COUNTER_H

#include <cstdint>
#include <functional>

namespace zolmp3::bench {

// Whether the replaced allocator is in this binary (not under a sanitizer, which has its own).
bool HeapCountingAvailable();

// The peak number of heap bytes held above the level at the start, while `work` runs.
std::int64_t PeakHeapDuring(const std::function<void()>& work);

}  // namespace zolmp3::bench

#endif
