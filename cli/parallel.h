// Runs the per-file work on worker threads and hands the results back in input order.
#ifndef ZOLMP3INFO_CLI_PARALLEL_H
#define ZOLMP3INFO_CLI_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zolmp3::cli {

// How many consecutive items one worker takes at a time: few enough that the threads stay
// evenly loaded, enough that handing results over costs little next to the work.
constexpr std::size_t BatchSize(std::size_t count, std::size_t threads) {
  return std::clamp<std::size_t>(count / (threads * 16), 1, 32);
}

// Calls work(i, &batch) for every i below `count` on up to `jobs` threads, consecutive items
// into one Batch (made by Batch{}), and emit(batch) on the calling thread for every batch in
// the order of i, as soon as the batches before it are out. With one job everything runs on the
// calling thread, one item per batch. `work` must not throw.
template <typename Batch>
void RunInOrder(std::size_t count, unsigned jobs,
                const std::function<void(std::size_t, Batch*)>& work,
                const std::function<void(Batch&)>& emit) {
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      Batch batch{};
      work(i, &batch);
      emit(batch);
    }
    return;
  }

  const std::size_t size = BatchSize(count, threads);
  const std::size_t batches = (count + size - 1) / size;
  std::vector<Batch> slots(batches);
  std::vector<char> done(batches, 0);  // guarded by `mutex`; the slot is the worker's until set
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  // Joins the workers however this function is left.
  struct Workers : std::vector<std::thread> {
    ~Workers() {
      for (std::thread& worker : *this) worker.join();
    }
  } workers;
  workers.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t b = next++; b < batches; b = next++) {
        const std::size_t end = std::min(count, (b + 1) * size);
        for (std::size_t i = b * size; i < end; ++i) work(i, &slots[b]);
        {
          const std::lock_guard<std::mutex> lock(mutex);
          done[b] = 1;
        }
        ready.notify_one();  // only the calling thread ever waits
      }
    });
  }
  for (std::size_t b = 0; b < batches; ++b) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      ready.wait(lock, [&] { return done[b] != 0; });
    }
    emit(slots[b]);
    slots[b] = Batch{};
  }
}

}  // namespace zolmp3::cli

#endif
