// How right each reader's figures are on the stream corpus: durations against libmad's full
// decode, and the problems stream checkers report against the damage each file was made with.
#ifndef ZOLMP3INFO_BENCH_ACCURACY_H
#define ZOLMP3INFO_BENCH_ACCURACY_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "stream_corpus.h"

namespace zolmp3::bench {

// A file's duration in seconds as one reader reports it; nothing when it reports none.
using DurationReader = std::function<std::optional<double>(const test::CorpusEntry&)>;

// One thing a checker said about a file: the problem kinds it may mean (a message such as
// "resynchronized" fits several), and its byte offset when the checker gives one.
struct Finding {
  std::vector<test::ProblemKind> kinds;
  std::optional<std::uint64_t> offset;
  std::string text;
};

struct CheckReport {
  bool read = true;  // false: the checker took the file for no MPEG audio at all
  std::vector<Finding> findings;
};

using ProblemChecker = std::function<CheckReport(const test::CorpusEntry&)>;

// The readers and checkers compared, in table order. A new one is one line:
//   peers.AddDurationReader("CMp3Stream", [](const test::CorpusEntry& entry) { ... });
class AccuracyPeers {
 public:
  void AddDurationReader(std::string name, DurationReader read);
  void AddProblemChecker(std::string name, ProblemChecker check);

  struct NamedReader {
    std::string name;
    DurationReader read;
  };
  struct NamedChecker {
    std::string name;
    ProblemChecker check;
  };
  const std::vector<NamedReader>& readers() const { return readers_; }
  const std::vector<NamedChecker>& checkers() const { return checkers_; }

 private:
  std::vector<NamedReader> readers_;
  std::vector<NamedChecker> checkers_;
};

// ffprobe, mutagen, TagLib, CMp3Info's time, CZolID3Tag's play time and CMp3Stream's duration;
// mp3val, mp3check and CMp3Stream.
AccuracyPeers DefaultPeers(const test::StreamCorpus& corpus);

// Per reader, in the peers' order: files off by more than one frame, more than 0.1 s, without
// a figure, of `files` with audio.
struct DurationTally {
  std::string name;
  int over_frame = 0;
  int over_tenth = 0;
  int none = 0;
  int files = 0;
  std::vector<std::string> over_frame_files;  // name and error in frames
};

// The duration error of every reader on every file with audio, and per reader the files off
// by more than one frame (1152 samples) and by more than 0.1 s.
std::vector<DurationTally> PrintDurationAccuracy(const test::StreamCorpus& corpus,
                                                 const AccuracyPeers& peers);

// Per checker, in the peers' order: each damaged file's problems in corpus order, whether it
// found each and at its offset, and its false alarms on clean files.
struct CheckTally {
  std::string name;
  std::vector<bool> found;
  std::vector<bool> at_offset;
  int false_alarm_files = 0;
  int clean_files = 0;
};

// Per damaged file what each checker found of its problems, and per checker the problems found
// and missed, at the right offset, and its false alarms on clean files.
std::vector<CheckTally> PrintProblemsFound(const test::StreamCorpus& corpus,
                                           const AccuracyPeers& peers);

}  // namespace zolmp3::bench

#endif
