#include "cli/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace zolmp3::cli {
namespace {

Record Guarded(std::size_t i, const std::function<Record(std::size_t)>& work,
               const std::function<std::string(std::size_t)>& path_of) {
  try {
    return work(i);
  } catch (const std::exception& error) {
    return FailedRecord(path_of(i), Engine::kMp3, Failure::kNotReadable, error.what());
  } catch (...) {
    return FailedRecord(path_of(i), Engine::kMp3, Failure::kNotReadable, "unexpected error");
  }
}

// Joins the workers however the caller's loop ends.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() {
    for (std::thread& thread : threads_) thread.join();
  }
  template <typename F>
  void Start(F&& body) {
    threads_.emplace_back(std::forward<F>(body));
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace

void RunInOrder(std::size_t count, unsigned jobs, const std::function<Record(std::size_t)>& work,
                const std::function<std::string(std::size_t)>& path_of,
                const std::function<void(Record&)>& emit) {
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      Record record = Guarded(i, work, path_of);
      emit(record);
    }
    return;
  }

  std::mutex mutex;
  std::condition_variable ready;
  std::vector<std::optional<Record>> slots(count);
  std::atomic<std::size_t> next{0};
  {
    ThreadGroup group;
    for (std::size_t t = 0; t < threads; ++t) {
      group.Start([&] {
        for (std::size_t i = next++; i < count; i = next++) {
          Record record = Guarded(i, work, path_of);
          {
            const std::lock_guard<std::mutex> lock(mutex);
            slots[i] = std::move(record);
          }
          ready.notify_all();
        }
      });
    }
    for (std::size_t i = 0; i < count; ++i) {
      Record record;
      {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait(lock, [&] { return slots[i].has_value(); });
        record = std::move(*slots[i]);
        slots[i].reset();
      }
      emit(record);
    }
  }
}

}  // namespace zolmp3::cli
