// The worker pool and the in-order hand-over of results that the tool's -j runs use.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace zolmp3::cli {
namespace {

// What a batch collected: the items, and whether any was worked on the emitting thread.
struct Collected {
  std::vector<std::size_t> items;
  bool on_caller = false;
};

TEST(RunInOrderTest, EveryItemOnceAndInOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  for (std::size_t workers : {0u, 1u, 3u, 8u}) {
    for (std::size_t count : {0u, 1u, 7u, 100u, 1000u}) {
      WorkerPool pool(workers);
      std::vector<std::size_t> emitted;
      bool worked_on_caller = false;
      RunInOrder<Collected>(
          count, pool,
          [&](std::size_t i, Collected* batch) {
            // Uneven work, so that later batches finish first.
            if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            batch->items.push_back(i);
            batch->on_caller = batch->on_caller || std::this_thread::get_id() == caller;
          },
          [&](Collected& batch) {
            emitted.insert(emitted.end(), batch.items.begin(), batch.items.end());
            worked_on_caller = worked_on_caller || batch.on_caller;
          });
      std::vector<std::size_t> expected(count);
      for (std::size_t i = 0; i < count; ++i) expected[i] = i;
      EXPECT_EQ(emitted, expected) << workers << " workers, " << count << " items";
      EXPECT_EQ(worked_on_caller, workers == 0 && count > 0)
          << workers << " workers, " << count << " items: work on the calling thread";
    }
  }
}

// A stop (set by the item `stop_at`, as a signal sets it while that file is read) ends the run:
// what is emitted is the items from the first on, in order, each once; nothing is emitted from
// a pool stopped before the run. RunInOrder returns though batches are left untaken.
TEST(RunInOrderTest, AStopEndsTheRunOnAPrefixOfTheItems) {
  for (std::size_t workers : {0u, 3u, 8u}) {
    for (std::size_t stop_at : {0u, 5u, 400u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, stop at item " + std::to_string(stop_at));
      constexpr std::size_t kCount = 2000;
      WorkerPool pool(workers);
      std::atomic<int> stop{0};
      std::atomic<std::size_t> worked{0};
      std::vector<std::size_t> emitted;
      RunInOrder<Collected>(
          kCount, pool,
          [&](std::size_t i, Collected* batch) {
            ++worked;
            if (i == stop_at) stop = 2;
            batch->items.push_back(i);
          },
          [&](Collected& batch) {
            emitted.insert(emitted.end(), batch.items.begin(), batch.items.end());
          },
          &stop);
      for (std::size_t i = 0; i < emitted.size(); ++i) {
        ASSERT_EQ(emitted[i], i) << "emitted item " << i << " out of order or left out";
      }
      EXPECT_LE(emitted.size(), worked.load());
      if (workers == 0) {
        EXPECT_EQ(emitted.size(), stop_at + 1) << "one item at a time: the stop is seen at once";
      }
    }
  }
  WorkerPool pool(4);
  const std::atomic<int> stopped{15};
  std::atomic<std::size_t> worked{0};
  RunInOrder<Collected>(
      100, pool, [&](std::size_t, Collected*) { ++worked; }, [&](Collected&) { ADD_FAILURE(); },
      &stopped);
  EXPECT_EQ(worked.load(), 0u) << "items begun after the stop";
}

TEST(WorkerPoolTest, AnUnusedPoolEndsItsThreads) {
  const WorkerPool pool(4);
  EXPECT_EQ(pool.size(), 4u);
}  // the destructor must return

}  // namespace
}  // namespace zolmp3::cli
