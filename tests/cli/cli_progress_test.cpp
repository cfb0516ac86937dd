// The progress bar's text: how far the run is, files per second and the time left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "progress.h"

namespace zolmp3::cli {
namespace {

TEST(ProgressLineTest, ShowsTheRateAndTheTimeLeftOnceTheRunHasSettled) {
  const struct {
    std::size_t done;
    std::size_t total;
    double elapsed;
    const char* line;
  } cases[] = {
      {0, 2000, 0.0, "[                              ] 0/2000 files"},
      {0, 2000, 3.0, "[                              ] 0/2000 files"},    // no rate from nothing
      {40, 2000, 0.1, "[                              ] 40/2000 files"},  // too early to tell
      {500, 2000, 1.0, "[#######                       ] 500/2000 files, 500 files/s, 0:03 left"},
      {5, 100, 2.0, "[#                             ] 5/100 files, 2.5 files/s, 0:38 left"},
      {1, 10000, 0.5, "[                              ] 1/10000 files, 2.0 files/s, 1:23:20 left"},
      {9, 10, 0.6, "[###########################   ] 9/10 files, 15 files/s, 0:00 left"},
      {10, 10, 0.6, "[##############################] 10/10 files, 17 files/s"},  // done
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressLine(c.done, c.total, c.elapsed), c.line)
        << c.done << " of " << c.total << " files after " << c.elapsed << " s";
  }
}

}  // namespace
}  // namespace zolmp3::cli
