/*
 * Parks threads on a condition variable until the first Start publishes a job under the mutex;
 * each thread then copies the job and runs it unlocked, so that jobs overlap.
 */
#include "parallel.h"

#include <utility>

namespace zolmp3::cli {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { RunJob(); });
}

WorkerPool::~WorkerPool() {
  // Without this, Join would wait forever on a pool that was never started; after an earlier Start
  // it changes nothing.
  Start({});
  Join();
}

void WorkerPool::Start(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    job_ = std::move(job);
    started_ = true;
  }
  started_cv_.notify_all();
}

void WorkerPool::Join() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void WorkerPool::RunJob() {
  std::function<void()> job;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    started_cv_.wait(lock, [this] { return started_; });
    job = job_;
  }
  if (job) job();
}

}  // namespace zolmp3::cli
