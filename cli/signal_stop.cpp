#include "signal_stop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/file_services.h"
#include "zolmp3info_saves.h"

namespace zolmp3::cli {
namespace {

// How long a second signal waits for a piece of output being written (into a pipe nobody
// reads, it could wait for ever) before it ends the tool anyway.
constexpr std::chrono::seconds kOutputWait{1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The number of the next signal waiting on `fd` (non-blocking), 0 when none is.
int ReadSignal(int fd) {
  signalfd_siginfo info{};
  for (;;) {
    const ssize_t got = ::read(fd, &info, sizeof info);
    if (got == static_cast<ssize_t>(sizeof info)) return static_cast<int>(info.ssi_signo);
    if (got < 0 && errno == EINTR) continue;
    return 0;
  }
}

}  // namespace

SignalStop::SignalStop() {
  sigemptyset(&set_);
  for (const int number : kStopSignals) {
    struct sigaction current {};
    // A signal the tool was started with ignored (nohup) stays ignored; a blocked one would
    // be kept pending instead of discarded.
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set_, number);
  }
  ::pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  signal_fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (signal_fd_ < 0 || wake_fd_ < 0) {
    // Without a way to take them, the signals end the tool by their default action.
    ::pthread_sigmask(SIG_UNBLOCK, &set_, nullptr);
    return;
  }
  watcher_ = std::thread([this] { Watch(); });
}

SignalStop::~SignalStop() {
  Finish();
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void SignalStop::Finish() {
  if (!watcher_.joinable()) return;
  const std::uint64_t one = 1;
  while (::write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  watcher_.join();
  if (const int number = ReadSignal(signal_fd_); number != 0) {
    int none = 0;
    signal_.compare_exchange_strong(none, number);
  }
}

void SignalStop::Watch() {
  pollfd waits[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[1].revents != 0) return;
    const int number = ReadSignal(signal_fd_);
    if (number == 0) continue;
    int none = 0;
    if (signal_.compare_exchange_strong(none, number)) continue;  // the run stops between files
    // A second signal: ends the tool now, between two pieces of output. The lock is never
    // given back: the process ends holding it.
    const bool between_pieces = output_.try_lock_for(kOutputWait);
    static_cast<void>(between_pieces);
    EndBy(number);
  }
}

void SignalStop::EndBy(int signal_number) {
  std::fflush(stdout);
  // A progress bar that is still drawn is wiped; at a terminal's line start this does nothing.
  if (::isatty(STDERR_FILENO) == 1) {
    constexpr char kWipe[] = "\r\033[K";
    static_cast<void>(::write(STDERR_FILENO, kWipe, sizeof kWipe - 1));
  }
  // The library's saves, and the tool's own copy of the file services, whose probes
  // (file_checks.h) make temporaries too.
  zolmp3info_remove_save_temporaries();
  platform::RemoveSaveTemporaries();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal_number);  // sent to this thread, which no longer blocks it
  std::_Exit(128 + signal_number);
}

}  // namespace zolmp3::cli
