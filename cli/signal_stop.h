// How the tool ends on SIGINT, SIGTERM and SIGHUP: the first stops the run between files (a save
// in flight completes), so that the output ends on a whole line and the progress bar is wiped;
// a second ends the tool at once, still between two pieces of output where it can.
#ifndef ZOLMP3INFO_CLI_SIGNAL_STOP_H
#define ZOLMP3INFO_CLI_SIGNAL_STOP_H

#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace zolmp3::cli {

// The signals are blocked in the constructing thread, and so in every thread it starts after,
// and taken from a signalfd by a thread of this object: no handler runs, so nothing needs to be
// async-signal-safe and no state outside this object is needed. A signal the process was
// started with ignored (nohup) stays ignored. One per process, made before any other thread.
class SignalStop {
 public:
  SignalStop();
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // The first signal taken, 0 before one. The run checks it before each file.
  const std::atomic<int>& requested() const { return signal_; }

  // Held while output is written (results, failures, the progress bar): a second signal takes
  // it before it ends the tool, so that it never ends inside a piece of output.
  std::unique_lock<std::timed_mutex> LockOutput() {
    return std::unique_lock<std::timed_mutex>(output_);
  }

  // Stops taking signals; one that came meanwhile still counts in requested().
  void Finish();

  // Ends the process by `signal_number`'s default action (the parent sees it ended by it; a
  // shell shows 128 + the number), after flushing stdout and removing any save temporaries.
  [[noreturn]] static void EndBy(int signal_number);

 private:
  void Watch();

  sigset_t set_{};
  int signal_fd_ = -1;
  int wake_fd_ = -1;  // an eventfd that ends Watch()
  std::atomic<int> signal_{0};
  std::timed_mutex output_;
  std::thread watcher_;
};

}  // namespace zolmp3::cli

#endif
