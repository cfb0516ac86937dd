// CMp3Stream's targets: its accuracy over the stream corpus, and the cost of its two modes on
// 5-minute files against a bare read, the stream checkers and the other readers.
#ifndef ZOLMP3INFO_BENCH_STREAM_BENCH_H
#define ZOLMP3INFO_BENCH_STREAM_BENCH_H

#include <filesystem>
#include <string>
#include <vector>

#include "accuracy.h"
#include "stream_corpus.h"

namespace zolmp3::bench {

// The accuracy targets, from what the accuracy tables tallied. Returns whether all were met.
bool PrintStreamAccuracyTargets(const test::StreamCorpus& corpus,
                                const std::vector<DurationTally>& durations,
                                const std::vector<CheckTally>& checks);

// The cost table and its targets; `tool` is the zolmp3info executable (the peers are timed as
// processes, and so is it beside them). Returns whether all measured targets were met.
bool PrintStreamSpeed(const std::filesystem::path& tool);

// The option that has this program time one step in a fresh process (a child of
// PrintStreamSpeed): `--time_one STEP PATH` prints the seconds of one STEP of PATH.
inline constexpr const char* kTimeOneOption = "--time_one";
int TimeOneStep(const std::string& step, const std::string& path);

}  // namespace zolmp3::bench

#endif
