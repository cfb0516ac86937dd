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

// Threads started before their work is known: starting eight takes as long as listing a large
// directory, so they are started first and are ready when the list is. Each thread runs the one
// job that Start hands out. Not copyable; the destructor lets threads without a job end and
// joins them all.
class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const { return threads_.size(); }

  // Hands `job` to every thread; only the first call counts. An empty job ends the threads.
  void Start(std::function<void()> job);
  // Waits until every thread has finished its job.
  void Join();

 private:
  void RunJob();

  std::mutex mutex_;
  std::condition_variable started_cv_;
  std::function<void()> job_;  // guarded by mutex_, as is started_
  bool started_ = false;
  std::vector<std::thread> threads_;
};

// Calls work(i, &batch) for every i below `count` on the pool's threads, consecutive items into
// one Batch (made by Batch{}), and emit(batch) on the calling thread for every batch in the
// order of i, as soon as the batches before it are out. With an empty pool everything runs on
// the calling thread, one item per batch. `work` must not throw. Uses the pool once.
// Once `*stop` (when given) is not 0, no item is begun: the items under way are finished, the
// batches before the first one left undone are emitted (the last of them may be short), and
// RunInOrder returns.
template <typename Batch>
void RunInOrder(std::size_t count, WorkerPool& pool,
                const std::function<void(std::size_t, Batch*)>& work,
                const std::function<void(Batch&)>& emit, const std::atomic<int>* stop = nullptr) {
  const auto stopped = [stop] { return stop != nullptr && stop->load() != 0; };
  if (pool.size() == 0) {
    for (std::size_t i = 0; i < count && !stopped(); ++i) {
      Batch batch{};
      work(i, &batch);
      emit(batch);
    }
    return;
  }

  const std::size_t size = BatchSize(count, pool.size());
  const std::size_t batches = (count + size - 1) / size;
  std::vector<Batch> slots(batches);
  // Guarded by `mutex`; the slot is the worker's until set. A batch a stop cut short is the
  // last emitted: the batches behind it may be whole, but the output keeps the input's order.
  constexpr char kWhole = 1;
  constexpr char kCut = 2;
  std::vector<char> done(batches, 0);
  std::size_t finished_workers = 0;  // guarded by `mutex`
  std::mutex mutex;
  std::condition_variable ready;
  std::atomic<std::size_t> next{0};
  // The workers use this frame: they are joined however it is left.
  struct JoinAtExit {
    WorkerPool& pool;
    ~JoinAtExit() { pool.Join(); }
  } join{pool};
  pool.Start([&] {
    while (!stopped()) {
      const std::size_t b = next++;
      if (b >= batches) break;
      const std::size_t end = std::min(count, (b + 1) * size);
      std::size_t i = b * size;
      for (; i < end && !stopped(); ++i) work(i, &slots[b]);
      {
        const std::lock_guard<std::mutex> lock(mutex);
        done[b] = i == end ? kWhole : kCut;
      }
      ready.notify_one();  // only the calling thread ever waits
    }
    {
      const std::lock_guard<std::mutex> lock(mutex);
      ++finished_workers;
    }
    ready.notify_one();
  });
  for (std::size_t b = 0; b < batches; ++b) {
    char state = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Every worker gone and the batch not done: a stop left it undone.
      ready.wait(lock, [&] { return done[b] != 0 || finished_workers == pool.size(); });
      state = done[b];
    }
    if (state == 0) break;
    emit(slots[b]);
    slots[b] = Batch{};
    if (state == kCut) break;
  }
}

}  // namespace zolmp3::cli

#endif
