// The worker pool and the in-order hand-over of results that the tool's -j runs use.
#include "parallel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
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

TEST(WorkerPoolTest, AnUnusedPoolEndsItsThreads) {
  const WorkerPool pool(4);
  EXPECT_EQ(pool.size(), 4u);
}  // the destructor must return

}  // namespace
}  // namespace zolmp3::cli
