// How right the readers' figures are on the stream corpus (durations against libmad's decode,
// problems found against each file's damage), then the per-file cost of the library's two
// classes against TagLib and against a bare read, the heap of one load of a large file against
// a small one, and the tool's speed-up with eight jobs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <thread>

#include "accuracy.h"
#include "heap_counter.h"
#include "inputs.h"
#include "picture_loads.h"
#include "readers.h"
#include "report.h"
#include "stream_bench.h"
#include "tool_timing.h"

namespace zolmp3::bench {
namespace {

namespace fs = std::filesystem;

// PrintTargets holds both the geometric mean and the worst file to this limit, so 1.0 means that
// not even one set may load slower than with TagLib.
constexpr double kMp3InfoLimit = 1.0;           // CMp3Info::LoadMp3 / TagLib FileRef
constexpr double kZolId3TagLimit = 1.25;        // CZolID3Tag::LoadMp3 / TagLib FileRef
constexpr double kHeapGrowthLimit = 16 * 1024;  // bytes more for 100 MB than for 1 MB
constexpr double kToolSpeedUpLimit = 5.0;       // -j 1 time / -j 8 time

// Main looks at picture_only first, then accuracy_only, then stream_only, and the first one set
// decides where the run ends. With none of them set, every section runs.
struct Options {
  fs::path tool;
  int tool_runs = 5;
  bool accuracy_only = false;  // the corpus sections, no timing
  bool picture_only = false;   // the picture rows alone
  bool stream_only = false;    // the corpus sections and CMp3Stream's cost
  fs::path corpus_dir = ZOLMP3INFO_BENCH_CORPUS_DIR;
};

// Repetitions by default, the best of which counts: one slow repetition (another process took
// the core) does not decide a ratio. Any of these given on the command line wins.
const char* const kDefaultFlags[] = {"--benchmark_repetitions=3", "--benchmark_min_time=0.2"};

// argv with the default flags that the command line does not set put in front.
std::vector<char*> WithDefaults(int argc, char** argv) {
  // The defaults go between the program name and the user's arguments. The strings themselves are
  // not copied, only pointers to them.
  std::vector<char*> args = {argv[0]};
  for (const char* flag : kDefaultFlags) {
    // The name keeps its '=', so "--benchmark_repetitions=10" on the command line suppresses the
    // default "--benchmark_repetitions=3", while a longer flag that merely starts with the same
    // letters does not.
    const std::string name(flag, std::strchr(flag, '=') - flag + 1);
    const bool given = std::any_of(argv + 1, argv + argc, [&](const char* arg) {
      return std::strncmp(arg, name.c_str(), name.size()) == 0;
    });
    if (!given) args.push_back(const_cast<char*>(flag));
  }
  args.insert(args.end(), argv + 1, argv + argc);
  // The closing null pointer mirrors what argv ends with. It is not an argument, which is why Main
  // subtracts one from the size.
  args.push_back(nullptr);
  return args;
}

// Takes this program's own options out of argv, leaving Google Benchmark's.
Options TakeOptions(int* argc, char** argv) {
  // Compacts argv in place: arguments that belong to Google Benchmark move down over the ones
  // taken out, and *argc shrinks to match. Since kept never passes i, no argument is overwritten
  // before it has been read. Slots beyond the new count still hold old pointers, so the count
  // alone says where the list ends.
  Options options;
#ifdef ZOLMP3INFO_BENCH_TOOL
  options.tool = ZOLMP3INFO_BENCH_TOOL;
#endif
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const std::string arg = argv[i];
    // rfind with position 0 looks only at the start of the string, which makes it a prefix test.
    // "--tool=" cannot match "--tool_runs=5", because the characters after "--tool" differ, so the
    // order of these branches does not matter.
    if (arg.rfind("--tool=", 0) == 0) {
      options.tool = arg.substr(7);
    } else if (arg == "--accuracy_only") {
      options.accuracy_only = true;
    } else if (arg == "--picture_only") {
      options.picture_only = true;
    } else if (arg == "--stream_only") {
      options.stream_only = true;
    } else if (arg.rfind("--corpus_dir=", 0) == 0) {
      options.corpus_dir = arg.substr(13);
    } else if (arg.rfind("--tool_runs=", 0) == 0) {
      // atoi gives 0 for text that is not a number. The floor of 1 matters to PrintToolTimes,
      // which reads its best times after the loop and would have none after zero runs.
      options.tool_runs = std::max(1, std::atoi(arg.c_str() + 12));
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  return options;
}

// A reader marked single_files_only is kept out of the directory set, and a set without MP3 files
// goes only to readers that take other formats. Registration and both tables ask here, so a pair
// that was never run shows as "-".
bool Applies(const Reader& reader, const InputSet& set) {
  if (reader.single_files_only && set.files.size() > 1) return false;
  return set.mp3 || reader.reads_other_formats;
}

// The key that ties a result to its table cell: RegisterLoads registers under this name and
// PrintCosts looks the time up by it. Two readers with the same name would collide.
std::string BenchmarkName(const InputSet& set, const Reader& reader) {
  return "load/" + set.key + "/" + reader.name;
}

// A bit rate of 128000 at 44100 Hz with two channels and 30 seconds becomes "128k 44100 2ch 30s".
// The division drops any remainder below 1000 bit/s.
std::string Describe(const Figures& figures) {
  if (!figures.ok) return "failed";
  return std::to_string(figures.bit_rate / 1000) + "k " + std::to_string(figures.sample_rate) +
         " " + std::to_string(figures.channels) + "ch " + std::to_string(figures.play_time) + "s";
}

// What each reader reports for the first file of each set, so that a reader that silently
// does nothing shows up before its speed is believed.
void PrintFigures(const Inputs& inputs, const std::vector<std::pair<ReaderId, Reader>>& readers) {
  std::vector<std::string> header = {"file (figures)", "bytes"};
  for (const auto& [id, reader] : readers) {
    // The floor reader parses nothing and has no figures to show. The row loop below skips it by
    // the same test, which keeps cells under their headers.
    if (id != ReaderId::kFloor) header.push_back(reader.name);
  }
  TextTable table(header);
  for (const InputSet& set : inputs.cost_sets()) {
    // A set needs at least one file here, as front() on an empty vector is undefined.
    const InputFile& file = set.files.front();
    std::vector<std::string> row = {set.name, std::to_string(file.size)};
    for (const auto& [id, reader] : readers) {
      if (id == ReaderId::kFloor) continue;
      row.push_back(Applies(reader, set) ? Describe(reader.make()(file)) : "-");
    }
    table.AddRow(row);
  }
  table.Print();
  std::printf("\n");
}

// The registered functions run later, inside RunSpecifiedBenchmarks, and hold pointers into inputs
// and readers. Both must stay alive and unchanged until then; Main keeps them as constant locals.
void RegisterLoads(const Inputs& inputs, const std::vector<std::pair<ReaderId, Reader>>& readers) {
  for (const InputSet& set : inputs.cost_sets()) {
    for (const auto& [id, reader] : readers) {
      if (!Applies(reader, set)) continue;
      // The lambda captures these pointers by value. Capturing set itself would copy its whole
      // file list, and a structured binding such as reader cannot be captured in C++17.
      const InputSet* files = &set;
      const Reader* used = &reader;
      benchmark::RegisterBenchmark(BenchmarkName(set, reader).c_str(),
                                   [files, used](benchmark::State& state) {
                                     // Made before the timed loop starts, so building the loader
                                     // is not counted. The same loader then serves all iterations,
                                     // which lets a reader reuse its object or buffer.
                                     const Loader load = used->make();
                                     std::size_t next = 0;
                                     for (auto _ : state) {
                                       const Figures figures = load(files->files[next]);
                                       benchmark::DoNotOptimize(figures);
                                       // SkipWithError marks the run as failed but does not leave
                                       // a range-based loop, so the break is needed.
                                       if (!figures.ok) {
                                         state.SkipWithError("load failed");
                                         break;
                                       }
                                       // Steps through the files and wraps around: with three
                                       // files next goes 0, 1, 2, 0. One iteration is one load, so
                                       // the time per iteration is an average per file even for
                                       // the directory set.
                                       next = next + 1 == files->files.size() ? 0 : next + 1;
                                     }
                                   })
          ->Unit(benchmark::kMicrosecond)
          ->ComputeStatistics(kBestOf, [](const std::vector<double>& values) {
            // values holds one time per repetition; the smallest is the one least disturbed by
            // other work on the machine.
            return *std::min_element(values.begin(), values.end());
          });
    }
  }
}

// typical is a subset of to_taglib. A set with a damaged file counts towards the worst ratio but
// not towards the mean.
struct Ratios {
  std::vector<double> to_taglib;  // one per set that both ran
  std::vector<double> typical;    // the same, for the sets of typical files only
};

double GeometricMean(const std::vector<double>& values) {
  double log_sum = 0;
  for (double value : values) log_sum += std::log(value);
  return values.empty() ? 0 : std::exp(log_sum / static_cast<double>(values.size()));
}

// The largest ratio is the slowest case relative to TagLib. Starting from 0 is enough because
// ratios of times are not negative.
double Worst(const std::vector<double>& values) {
  double worst = 0;
  for (double value : values) worst = std::max(worst, value);
  return worst;
}

// The per-file cost table; returns each class's ratios to TagLib.
std::map<ReaderId, Ratios> PrintCosts(const Inputs& inputs,
                                      const std::vector<std::pair<ReaderId, Reader>>& readers,
                                      const CollectingReporter& results) {
  std::vector<std::string> header = {"per-file cost (us)"};
  for (const auto& [id, reader] : readers) {
    header.push_back(reader.name);
    // These two classes take three columns each. The row loop must push the same three cells for
    // them, with "-" for a missing value, or later columns would shift.
    if (id == ReaderId::kMp3Info || id == ReaderId::kZolId3Tag) {
      header.push_back("/TagLib");
      header.push_back("/floor");
    }
  }
  TextTable table(header);
  std::map<ReaderId, Ratios> ratios;
  for (const InputSet& set : inputs.cost_sets()) {
    // Times are gathered in a first pass because a ratio needs TagLib's and the floor's time,
    // wherever those readers stand in the list.
    std::map<ReaderId, double> seconds;
    for (const auto& [id, reader] : readers) {
      const auto found = results.SecondsPerLoad(BenchmarkName(set, reader));
      if (Applies(reader, set) && found) seconds[id] = *found;
    }
    std::vector<std::string> row = {set.name};
    for (const auto& [id, reader] : readers) {
      const auto found = seconds.find(id);
      row.push_back(found == seconds.end() ? "-" : Fixed(found->second * 1e6, 1));
      if (id != ReaderId::kMp3Info && id != ReaderId::kZolId3Tag) continue;
      const bool have = found != seconds.end();
      const bool have_taglib = seconds.count(ReaderId::kTagLib) != 0;
      const bool have_floor = seconds.count(ReaderId::kFloor) != 0;
      if (have && have_taglib) {
        // 12 us against TagLib's 15 us gives 0.80, so below 1 is faster. The count() checks above
        // keep operator[] from inserting a zero and dividing by it.
        const double ratio = found->second / seconds[ReaderId::kTagLib];
        ratios[id].to_taglib.push_back(ratio);
        if (std::all_of(set.files.begin(), set.files.end(),
                        [](const InputFile& file) { return file.typical; })) {
          ratios[id].typical.push_back(ratio);
        }
        row.push_back(Fixed(ratio, 2));
      } else {
        row.push_back("-");
      }
      row.push_back(have && have_floor ? Fixed(found->second / seconds[ReaderId::kFloor], 1) : "-");
    }
    table.AddRow(row);
  }
  std::printf("\n");
  table.Print();
  return ratios;
}

// Peak bytes of one load for each of the three files. They are signed, so large minus small can
// come out negative when the larger file needs less.
struct HeapRow {
  std::int64_t small = 0;
  std::int64_t large = 0;
  std::int64_t picture = 0;
};

// One load by a fresh loader, after a warm-up load that takes the libraries' one-time
// allocations out of the figure.
std::int64_t PeakOfOneLoad(const Reader& reader, const InputFile& file, const InputFile& warm) {
  // The warm-up loader is a temporary, gone before counting begins. The measured part makes its
  // own loader, so memory the loader allocates for itself is included in the peak.
  reader.make()(warm);
  return PeakHeapDuring([&] {
    const Loader load = reader.make();
    benchmark::DoNotOptimize(load(file));
  });
}

// Returns the peaks by reader. A reader left out has no entry, and PrintTargets then prints no
// heap target for it; without allocation counting the map is empty.
std::map<ReaderId, HeapRow> PrintHeap(const Inputs& inputs,
                                      const std::vector<std::pair<ReaderId, Reader>>& readers) {
  std::map<ReaderId, HeapRow> rows;
  std::printf("\npeak heap of one load (%s file %ju bytes, %s file %ju bytes)\n",
              inputs.heap_small().name.c_str(), inputs.heap_small().size,
              inputs.heap_large().name.c_str(), inputs.heap_large().size);
  if (!HeapCountingAvailable()) {
    std::printf("  not measured: this build has no allocation counting (sanitizer build)\n");
    return rows;
  }
  TextTable table({"reader", inputs.heap_small().name, inputs.heap_large().name, "growth",
                   inputs.picture().name});
  for (const auto& [id, reader] : readers) {
    if (id == ReaderId::kFloor || id == ReaderId::kId3lib) continue;  // it keeps whole files
    HeapRow row;
    // The small file warms up all three measurements, so neither the large file nor the picture
    // file has been loaded by this function before its own peak is taken.
    row.small = PeakOfOneLoad(reader, inputs.heap_small(), inputs.heap_small());
    row.large = PeakOfOneLoad(reader, inputs.heap_large(), inputs.heap_small());
    row.picture = PeakOfOneLoad(reader, inputs.picture(), inputs.heap_small());
    rows[id] = row;
    table.AddRow({reader.name, Kibibytes(static_cast<double>(row.small)),
                  Kibibytes(static_cast<double>(row.large)),
                  Kibibytes(static_cast<double>(row.large - row.small)),
                  Kibibytes(static_cast<double>(row.picture))});
  }
  table.Print();
  return rows;
}

struct ToolTimes {
  double one_job = 0;
  double eight_jobs = 0;
};

// An empty result means the tool was missing or a run failed. PrintTargets then leaves the
// speed-up target out, so a time that could not be taken does not count as a miss.
std::optional<ToolTimes> PrintToolTimes(const Inputs& inputs, const Options& options) {
  std::printf("\nthe tool over %zu files in one directory (best of %d runs)\n", inputs.many_count(),
              options.tool_runs);
  if (options.tool.empty() || ::access(options.tool.c_str(), X_OK) != 0) {
    std::printf("  not measured: no tool at '%s' (give --tool=PATH)\n", options.tool.c_str());
    return std::nullopt;
  }
  const std::string dir = inputs.many_dir().string();
  auto args = [&](const char* jobs) {
    return std::vector<std::string>{"--no-progress", "-j", jobs, dir};
  };
  // The result is dropped. Without this run, the first -j 1 run would pay for reading the files
  // from disk and look slower than it is.
  BestWallSeconds(options.tool, args("8"), 1);  // page cache and dynamic loader warm
  // The runs take turns with a measure of what eight threads of this machine give at the time
  // (its cores may be shared), so that the best of each comes from the same stretch of time.
  std::optional<double> one;
  std::optional<double> eight;
  double machine = 0;
  for (int run = 0; run < options.tool_runs; ++run) {
    const auto one_run = BestWallSeconds(options.tool, args("1"), 1);
    const auto eight_run = BestWallSeconds(options.tool, args("8"), 1);
    // One failed run gives up the whole measurement, including times already taken.
    if (!one_run || !eight_run) {
      std::printf("  not measured: %s did not run cleanly\n", options.tool.c_str());
      return std::nullopt;
    }
    // The first turn has nothing to compare with and sets the value; later turns keep the smaller
    // time. The machine's speed-up is better when higher, so its best is the maximum.
    one = one ? std::min(*one, *one_run) : *one_run;
    eight = eight ? std::min(*eight, *eight_run) : *eight_run;
    machine = std::max(machine, ArithmeticSpeedUp(8));
  }
  const double files = static_cast<double>(inputs.many_count());
  TextTable table({"jobs", "wall s", "us per file"});
  table.AddRow({"-j 1", Fixed(*one, 3), Fixed(*one / files * 1e6, 1)});
  table.AddRow({"-j 8", Fixed(*eight, 3), Fixed(*eight / files * 1e6, 1)});
  table.Print();
  // What bounds the speed-up here: the start and exit of the process, which no job count
  // shortens, and what eight threads of this machine give at best.
  const auto start_up = BestWallSeconds(options.tool, {"--version"}, options.tool_runs);
  std::printf("  process start and exit (--version): %s s\n",
              start_up ? Fixed(*start_up, 4).c_str() : "not measured");
  std::printf("  8 threads of arithmetic on this machine: %sx as fast as one\n",
              Fixed(machine, 2).c_str());
  // The bound below splits the -j 1 time into start-up and the rest, which makes sense only if
  // start-up is the shorter of the two.
  if (start_up && *start_up < *one) {
    // Amdahl's law with start-up as the serial part. For 1.0 s with one job, 0.02 s of start-up
    // and a machine factor of 6, the bound is 1 / (0.02 + 0.98 / 6), about 5.45x.
    const double bound = *one / (*start_up + (*one - *start_up) / machine);
    std::printf("  -j 8 speed-up these two allow: %sx\n", Fixed(bound, 2).c_str());
  }
  return ToolTimes{*one, *eight};
}

// Prints one line per target and returns whether the measured ones were met. Results are joined
// with &=, which does not short-circuit, so the remaining targets are still evaluated and printed
// after a miss.
bool PrintTargets(const std::map<ReaderId, Ratios>& ratios, const std::map<ReaderId, HeapRow>& heap,
                  const std::optional<ToolTimes>& tool, unsigned cores) {
  double load[1] = {0};
  // getloadavg returns how many samples it filled in, so anything but 1 means that load[0] was not
  // set.
  const bool have_load = ::getloadavg(load, 1) == 1;
  // Other processes on the machine take cores from the -j 8 run and time from every load.
  std::printf("\ntargets (%u cores, load average %s)\n", cores,
              have_load ? Fixed(load[0], 1).c_str() : "unknown");
  bool met = true;
  const struct {
    ReaderId id;
    const char* name;
    double limit;
  } classes[] = {{ReaderId::kMp3Info, "CMp3Info::LoadMp3", kMp3InfoLimit},
                 {ReaderId::kZolId3Tag, "CZolID3Tag::LoadMp3", kZolId3TagLimit}};
  for (const auto& entry : classes) {
    const auto found = ratios.find(entry.id);
    // A class without a ratio is reported as not measured and leaves met as it is. The continue
    // skips its heap line as well.
    if (found == ratios.end() || found->second.to_taglib.empty()) {
      std::printf("  -      %s: not measured\n", entry.name);
      continue;
    }
    const std::vector<double>& values = found->second.to_taglib;
    met &= PrintTarget(std::string(entry.name) + " / TagLib, geometric mean of typical files",
                       GeometricMean(found->second.typical), Bound::kAtMost, entry.limit, "x");
    met &= PrintTarget(std::string(entry.name) + " / TagLib, worst file", Worst(values),
                       Bound::kAtMost, entry.limit, "x");
    const auto grown = heap.find(entry.id);
    if (grown != heap.end()) {
      // Bytes become KiB on both sides of the comparison: growth of 20480 bytes is shown as 20 KiB
      // and misses the limit of 16 KiB.
      met &= PrintTarget(std::string(entry.name) + " heap growth, 100 MB over 1 MB",
                         static_cast<double>(grown->second.large - grown->second.small) / 1024,
                         Bound::kAtMost, kHeapGrowthLimit / 1024, " KiB");
    }
  }
  if (tool) {
    // The one target where more is better: 1.2 s with one job and 0.2 s with eight give 6.0x,
    // which passes the limit of 5.0.
    met &= PrintTarget("tool -j 8 speed-up over -j 1", tool->one_job / tool->eight_jobs,
                       Bound::kAtLeast, kToolSpeedUpLimit, "x");
    if (cores < 8) std::printf("         (this machine has fewer than 8 cores)\n");
  }
  return met;
}

// Runs the sections in order and ends early for the reduced modes. Missed targets change the
// closing line only: the exit status is still 0, and 2 stands for an argument nobody recognised.
int Main(int argc, char** argv) {
  std::vector<char*> args = WithDefaults(argc, argv);
  int count = static_cast<int>(args.size()) - 1;
  // This program's options must be gone before Google Benchmark parses the rest, or the check for
  // unrecognised arguments would reject them.
  const Options options = TakeOptions(&count, args.data());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  const unsigned cores = std::thread::hardware_concurrency();
  if (options.picture_only) {
    const bool met = PrintPictureLoads(AllReaders());
    std::printf("\n%s\n", met ? "all measured targets met" : "some targets MISSED");
    return 0;
  }
  std::printf("cores: %u\nstream corpus in %s...\n", cores, options.corpus_dir.c_str());
  // When stdout is a pipe or a file its text is buffered; flushing shows the message before the
  // long work starts.
  std::fflush(stdout);
  bool stream_met = true;
  {
    // The block ends the life of the corpus and the peers before the speed measurements begin.
    const test::StreamCorpus corpus(options.corpus_dir);
    const AccuracyPeers peers = DefaultPeers(corpus);
    const auto durations = PrintDurationAccuracy(corpus, peers);
    const auto checks = PrintProblemsFound(corpus, peers);
    stream_met &= PrintStreamAccuracyTargets(corpus, durations, checks);
  }
  if (options.accuracy_only) return 0;
  stream_met &= PrintStreamSpeed(options.tool);
  if (options.stream_only) {
    std::printf("\n%s\n", stream_met ? "all measured targets met" : "some targets MISSED");
    return 0;
  }
  std::printf("\ngenerating inputs...\n");
  std::fflush(stdout);
  // Comes after the early returns, so the reduced modes neither wait for the encoders nor need
  // them.
  const Inputs inputs;
  const auto readers = AllReaders();
  PrintFigures(inputs, readers);
  RegisterLoads(inputs, readers);
  CollectingReporter results;
  // Runs what RegisterLoads registered and fills results, which PrintCosts reads next; the three
  // calls depend on this order.
  benchmark::RunSpecifiedBenchmarks(&results);
  const auto ratios = PrintCosts(inputs, readers, results);
  const auto heap = PrintHeap(inputs, readers);
  const auto tool = PrintToolTimes(inputs, options);
  // PrintTargets stands on the left of && so that it runs and prints even when a stream target was
  // already missed.
  bool met = PrintTargets(ratios, heap, tool, cores) && stream_met;
  met &= PrintPictureLoads(readers);
  benchmark::Shutdown();
  std::printf("\n%s\n", met ? "all measured targets met" : "some targets MISSED");
  return 0;
}

}  // namespace
}  // namespace zolmp3::bench

int main(int argc, char** argv) {
  try {
    // The child-process modes come first, before anything is printed or parsed, because the parent
    // reads the child's time from its stdout. An empty status means an ordinary run.
    if (const auto status = zolmp3::bench::RunPictureLoadIfAsked(argc, argv)) return *status;
    if (argc == 4 && std::string(argv[1]) == zolmp3::bench::kTimeOneOption) {
      return zolmp3::bench::TimeOneStep(argv[2], argv[3]);
    }
    return zolmp3::bench::Main(argc, argv);
  } catch (const std::exception& error) {
    // Exceptions from setup or measurement, such as a failed encoder in Inputs, end here with a
    // message on stderr and status 1.
    std::fprintf(stderr, "zolmp3info_bench: %s\n", error.what());
    return 1;
  }
}
