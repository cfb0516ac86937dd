#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace zolmp3::cli {
namespace {

constexpr std::size_t kBarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::size_t total, bool wanted)
    : total_(total), enabled_(wanted && total > kHandful && ::isatty(STDERR_FILENO) == 1) {}

ProgressBar::~ProgressBar() {
  Hide();
}

void ProgressBar::Hide() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressBar::Show(std::size_t done) {
  if (!enabled_) return;
  const std::size_t filled = total_ == 0 ? kBarWidth : done * kBarWidth / total_;
  std::string line = "\r[";
  line.append(filled, '#');
  line.append(kBarWidth - filled, ' ');
  line += "] " + std::to_string(done) + "/" + std::to_string(total_) + " files\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace zolmp3::cli
