// A one-line progress bar on stderr, for runs over many files at a terminal.
#ifndef ZOLMP3INFO_CLI_PROGRESS_H
#define ZOLMP3INFO_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>
#include <string>

namespace zolmp3::cli {

// The bar's text for `done` of `total` files `elapsed_seconds` into the run:
// "[#####     ] 120/2000 files, 850 files/s, 0:02 left". The rate and the time left are shown
// once the run has gone on long enough for them to mean something (kSettleSeconds).
std::string ProgressLine(std::size_t done, std::size_t total, double elapsed_seconds);

// Drawn only when `wanted`, stderr is a terminal and there are more than kHandful files.
// Used from one thread. The line is wiped before anything else is printed (Hide) and at the
// end.
class ProgressBar {
 public:
  static constexpr std::size_t kHandful = 8;
  static constexpr double kSettleSeconds = 0.5;

  ProgressBar(std::size_t total, bool wanted);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Wipes the bar so that other output starts on a clean line; the next Show draws it again.
  void Hide();
  void Show(std::size_t done);

 private:
  std::size_t total_;
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace zolmp3::cli

#endif
