// Collects Google Benchmark's results and prints the comparison tables after the run.
#ifndef ZOLMP3INFO_BENCH_REPORT_H
#define ZOLMP3INFO_BENCH_REPORT_H

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zolmp3::bench {

// The name of the statistic that keeps the best repetition.
inline constexpr const char* kBestOf = "best";

// The console output, one line per benchmark (its "best" statistic when it was repeated), and
// the best real time per iteration of each benchmark.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal.
  CollectingReporter();
  void ReportRuns(const std::vector<Run>& runs) override;
  // Seconds per iteration of the benchmark `name`, if it ran without error.
  std::optional<double> SecondsPerLoad(const std::string& name) const;

 private:
  std::map<std::string, double> seconds_;
};

// A simple text table with right-aligned columns after the first.
class TextTable {
 public:
  explicit TextTable(std::vector<std::string> header);
  void AddRow(std::vector<std::string> row);
  void Print() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

std::string Fixed(double value, int decimals);
std::string Kibibytes(double bytes);

enum class Bound { kAtMost, kAtLeast };

// Prints one target line: "met" or "MISSED", the measured figure and the bound. Returns whether
// it was met.
bool PrintTarget(const std::string& what, double measured, Bound bound, double limit,
                 const std::string& unit);

}  // namespace zolmp3::bench

#endif
