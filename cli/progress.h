// A one-line progress bar on stderr, for runs over many files at a terminal.
#ifndef ZOLMP3INFO_CLI_PROGRESS_H
#define ZOLMP3INFO_CLI_PROGRESS_H

#include <cstddef>

namespace zolmp3::cli {

// Drawn only when `wanted`, stderr is a terminal and there are more than kHandful files.
// Used from one thread. The line is wiped before anything else is printed (Hide) and at the
// end.
class ProgressBar {
 public:
  static constexpr std::size_t kHandful = 8;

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
};

}  // namespace zolmp3::cli

#endif
