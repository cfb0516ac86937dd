// Wall time of the zolmp3info tool run as a child process.
#ifndef ZOLMP3INFO_BENCH_TOOL_TIMING_H
#define ZOLMP3INFO_BENCH_TOOL_TIMING_H

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zolmp3::bench {

// The best wall time in seconds of `runs` runs of `tool args...` with its output discarded;
// nothing when a run could not be started or did not exit with status 0.
std::optional<double> BestWallSeconds(const std::filesystem::path& tool,
                                      const std::vector<std::string>& args, int runs);

// How many times as fast `threads` threads get through independent arithmetic as one thread
// does: what the machine's cores give a perfectly parallel program (shared physical cores and
// CPU quotas make it less than `threads`).
double ArithmeticSpeedUp(unsigned threads);

}  // namespace zolmp3::bench

#endif
