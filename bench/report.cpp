/*
 * Takes finished benchmark runs, passes the ones worth showing to the console and keeps the least
 * time per iteration under each benchmark's name, so that tables printed afterwards can look it
 * up. TextTable holds its rows until Print, because the column widths depend on all of them.
 * PrintTarget both prints a verdict and returns it, so callers can combine many into one result.
 */
#include "report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace zolmp3::bench {

CollectingReporter::CollectingReporter()
    : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
  // With repetitions only the best one is shown: mean, median and deviation of three runs say
  // little, and the tables below use the best.
  std::vector<Run> shown;
  for (const Run& run : runs) {
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    const bool best = run.run_type == Run::RT_Aggregate && run.aggregate_name == kBestOf;
    if (single || best) shown.push_back(run);
  }
  if (shown.empty()) return;
  ConsoleReporter::ReportRuns(shown);
  for (const Run& run : shown) {
    // A failed run has no usable time, and zero iterations would divide by zero below.
    if (run.error_occurred || run.iterations == 0) continue;
    const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
    // The run name leaves out the statistic's suffix, so a repeated benchmark is found under the
    // same name as a single one.
    const std::string name = run.run_name.str();
    const auto found = seconds_.find(name);
    if (found == seconds_.end() || seconds < found->second) seconds_[name] = seconds;
  }
}

std::optional<double> CollectingReporter::SecondsPerLoad(const std::string& name) const {
  const auto found = seconds_.find(name);
  if (found == seconds_.end()) return std::nullopt;
  return found->second;
}

TextTable::TextTable(std::vector<std::string> header) {
  rows_.push_back(std::move(header));
}

void TextTable::AddRow(std::vector<std::string> row) {
  // Short rows gain empty cells and long ones are cut to the header's width, so Print can index
  // widths by any row's cells.
  row.resize(rows_.front().size());
  rows_.push_back(std::move(row));
}

void TextTable::Print() const {
  std::vector<std::size_t> widths(rows_.front().size(), 0);
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows_) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      const std::string pad(widths[i] - row[i].size(), ' ');
      line += i == 0 ? row[i] + pad : "  " + pad + row[i];
    }
    std::printf("%s\n", line.c_str());
  }
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Kibibytes(double bytes) {
  return Fixed(bytes / 1024.0, 1) + " KiB";
}

bool PrintTarget(const std::string& what, double measured, Bound bound, double limit,
                 const std::string& unit) {
  // Compares the unrounded figure: 2.004 against at most 2 prints as 2.00 and is still MISSED.
  const bool met = bound == Bound::kAtMost ? measured <= limit : measured >= limit;
  std::printf("  %-6s %s: %s%s (target %s %s%s)\n", met ? "met" : "MISSED", what.c_str(),
              Fixed(measured, 2).c_str(), unit.c_str(),
              bound == Bound::kAtMost ? "<=" : ">=", Fixed(limit, 2).c_str(), unit.c_str());
  return met;
}

}  // namespace zolmp3::bench
