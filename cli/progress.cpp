/*
 * Draws a one-line progress bar on stderr, rewriting it in place. Show builds the text with
 * ProgressLine and the time since start_; Hide erases it, as does the destructor, and does nothing
 * when no line is on screen.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace zolmp3::cli {
namespace {

constexpr std::size_t kBarWidth = 30;

// "0:07", "12:34", "1:02:03".
std::string Clock(double seconds) {
  // Rounds before splitting into units, so 59.6 seconds gives "1:00" and not "0:60".
  const auto whole = static_cast<unsigned long long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

// "850 files/s", "2.5 files/s".
std::string Rate(double files_per_second) {
  char text[48];
  std::snprintf(text, sizeof text, files_per_second >= 10 ? "%.0f files/s" : "%.1f files/s",
                files_per_second);
  return text;
}

}  // namespace

std::string ProgressLine(std::size_t done, std::size_t total, double elapsed_seconds) {
  // Multiplies before dividing, as 1/3 in integers would be 0: 1 of 3 fills 30 / 3 = 10 cells. A
  // total of 0 shows a full bar, and `done` is capped so the padding below cannot underflow.
  const std::size_t filled = total == 0 ? kBarWidth : std::min(done, total) * kBarWidth / total;
  std::string line = "[";
  line.append(filled, '#');
  line.append(kBarWidth - filled, ' ');
  line += "] " + std::to_string(done) + "/" + std::to_string(total) + " files";
  // Requiring done > 0 keeps the rate above 0, which the time left is divided by.
  if (done > 0 && elapsed_seconds >= ProgressBar::kSettleSeconds) {
    const double rate = static_cast<double>(done) / elapsed_seconds;
    line += ", " + Rate(rate);
    if (done < total) line += ", " + Clock(static_cast<double>(total - done) / rate) + " left";
  }
  return line;
}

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
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  // The closing escape clears what remains of a longer previous line.
  const std::string line = "\r" + ProgressLine(done, total_, elapsed.count()) + "\033[K";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  shown_ = true;
}

}  // namespace zolmp3::cli
