/*
 * Measures what reading an MP3 file costs and checks the stream reader's results against known
 * answers. PrintStreamSpeed encodes long files, then times each step of kSteps in this process,
 * again in child processes that come back in through TimeOneStep, and finally whole programs run
 * from the shell. Results travel as maps from a step or program name to its best seconds; an
 * absent name means no measurement, which becomes "-" in a table and "not measured" in a target.
 * PrintStreamAccuracyTargets does no timing: it judges tallies made by its caller and reloads the
 * corpus files whose sample count is known.
 */
#include "stream_bench.h"

#include <fcntl.h>
#include <unistd.h>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "Mp3Stream.h"
#include "ZolID3Tag.h"
#include "fixtures.h"
#include "report.h"

namespace zolmp3::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kFastToFloorLimit = 2.0;   // fast mode / (open, read 64 KiB, close)
constexpr double kExactToReadLimit = 1.5;   // exact mode / reading the whole file
constexpr double kZolId3TagCrcLimit = 3.0;  // CZolID3Tag::LoadMp3 of a CRC file / whole read
constexpr double kToCheckerLimit = 1.0;     // the tool's run / a stream checker's run
constexpr int kWarmRounds = 40;             // in-process rounds, best of
constexpr int kFreshRuns = 15;              // fresh processes per step, best of
constexpr int kProcessRuns = 9;             // runs of each program, best of
// Must not exceed kReadBlockBytes, the size of the buffer that MakeStep hands to ReadFile: the
// floor's read asks for this many bytes whatever the buffer's own size.
constexpr std::size_t kFloorBytes = 64 * 1024;
constexpr std::size_t kReadBlockBytes = 128 * 1024;

// Only differences between two calls mean anything. The steady clock keeps them right when the
// system time is adjusted during a run.
double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A buffer aligned as the page cache's pages are: the kernel's copy into a misaligned one runs
// several times slower on some processors, and the floor should be the cheapest read.
struct AlignedBuffer {
  // The size should be a multiple of the 4096-byte alignment; kReadBlockBytes is 32 times that.
  explicit AlignedBuffer(std::size_t bytes)
      : data(static_cast<char*>(std::aligned_alloc(4096, bytes))), size(bytes) {}
  ~AlignedBuffer() { std::free(data); }
  // The destructor frees data, so a copy would free the same block twice.
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  char* data;
  std::size_t size;
};

// Open, read the first 64 KiB (the floor) or the whole file in 128 KiB blocks, close.
bool ReadFile(const std::string& path, AlignedBuffer* buffer, bool whole) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t count = 0;
  bool ok = true;
  do {
    // The floor makes one read and stops. A whole read overwrites the same buffer block after
    // block until a read returns 0 at the end of the file: 4.8 MB takes about 37 blocks and that
    // last empty read.
    count = ::read(fd, buffer->data, whole ? buffer->size : kFloorBytes);
    ok = count >= 0;
  } while (whole && count > 0);
  ::close(fd);
  return ok;
}

// One step of the cost table, as a host would call it.
using Step = std::function<bool()>;

struct StepDef {
  const char* key;   // --time_one's STEP
  const char* name;  // the column
};
// The order here is both the order of the table columns and the order in which the steps take
// turns. The keys are what MakeStep, Ratio and the child's command line go by, so a renamed key
// has to change in all of them.
constexpr StepDef kSteps[] = {
    {"floor", "floor"},          {"read", "whole read"},
    {"fast", "CMp3Stream fast"}, {"exact", "CMp3Stream exact"},
    {"zolid3tag", "CZolID3Tag"}, {"taglib", "TagLib"},
};
constexpr std::size_t kStepCount = sizeof kSteps / sizeof kSteps[0];
// Steps timed in fresh processes too.
bool Fresh(const std::string& key) {
  // TagLib stays out of the child runs; PrintStreamSpeed asks here for the header and the rows
  // alike, which keeps their columns in line.
  return key != "taglib";
}

// Builds the step's closure, doing the path conversion and the buffer allocation up front so that
// they fall outside the timed call. The closures hold their own copies of what they need and may
// outlive the arguments. A key that matches no branch gets the TagLib step.
Step MakeStep(const std::string& key, const std::string& path) {
  const std::wstring wide = test::Wide(path);
  if (key == "floor" || key == "read") {
    // Shared rather than unique ownership, because std::function requires a closure that can be
    // copied.
    auto buffer = std::make_shared<AlignedBuffer>(kReadBlockBytes);
    const bool whole = key == "read";
    return [buffer, path, whole] { return ReadFile(path, buffer.get(), whole); };
  }
  if (key == "fast" || key == "exact") {
    // One object serves all calls of this step, so in the warm rounds it is loaded again and
    // again, while a fresh process sees its first load only.
    auto stream = std::make_shared<CMp3Stream>();
    const CMp3Stream::Mode mode =
        key == "fast" ? CMp3Stream::Mode::kFast : CMp3Stream::Mode::kExact;
    return [stream, wide, mode] { return stream->LoadMp3(wide, mode) == 1 && stream->has_audio(); };
  }
  if (key == "zolid3tag") {
    return [wide] {
      // A new object per call, so its construction and destruction are part of the measured time.
      CZolID3Tag tag;
      return tag.LoadMp3(wide) == 1;
    };
  }
  return [path] {
    // Reading the audio properties is asked for explicitly, and a missing or zero length counts as
    // a failed step, so a load that found no audio gives no time.
    const TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Average);
    return !ref.isNull() && ref.audioProperties() != nullptr &&
           ref.audioProperties()->lengthInMilliseconds() > 0;
  };
}

struct LongFile {
  std::string name;
  fs::path path;
  // Marks the file that the CZolID3Tag target is judged on.
  bool crc = false;
};

// Five minutes of pink noise, encoded as lame does by default, with CRC, and as VBR.
std::vector<LongFile> MakeLongFiles(const test::TempDir& dir) {
  // The repeatable mode of sox (-R) gives the same noise each time, so results from separate runs
  // of the benchmark stay comparable.
  const fs::path wav = dir.File("noise.wav");
  if (!test::RunCommand("sox -R -n -r 44100 -c 2 -b 16 " + test::ShellQuoted(wav.string()) +
                        " synth 300 pinknoise vol 0.3 2>/dev/null")
           .succeeded) {
    throw std::runtime_error("sox could not make the 5-minute input");
  }
  std::vector<LongFile> files = {{"5 min CBR 128k", dir.File("cbr.mp3"), false},
                                 {"5 min CBR 128k CRC", dir.File("crc.mp3"), true},
                                 {"5 min VBR V2", dir.File("vbr.mp3"), false}};
  // Matched to files by index: the second entry's -p adds the CRCs that its crc flag promises.
  const char* options[] = {"-b 128", "-p -b 128", "-V 2"};
  std::vector<std::thread> threads;
  // Chars and not bools: vector<bool> packs its elements into shared words, and the threads below
  // write neighbouring elements at the same time.
  std::vector<char> made(files.size(), 0);
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    // The vectors are captured by reference and keep their size until the threads are joined.
    threads.emplace_back([&, i] {
      made[i] = test::RunCommand(std::string("lame --quiet ") + options[i] + " " +
                                 test::ShellQuoted(wav.string()) + " " +
                                 test::ShellQuoted(files[i].path.string()))
                    .succeeded;
    });
  }
  // All threads are joined before any result is read and before anything is thrown; destroying a
  // thread that is still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!made[i]) throw std::runtime_error("lame could not encode " + files[i].name);
  }
  return files;
}

// A file of a tenth of a second: a program's run on it is its start and exit.
fs::path MakeShortFile(const test::TempDir& dir) {
  const fs::path wav = dir.File("short.wav");
  const fs::path mp3 = dir.File("short.mp3");
  if (!test::RunCommand("sox -R -n -r 44100 -c 2 -b 16 " + test::ShellQuoted(wav.string()) +
                        " synth 0.1 sine 440 2>/dev/null && lame --quiet -b 128 " +
                        test::ShellQuoted(wav.string()) + " " + test::ShellQuoted(mp3.string()))
           .succeeded) {
    throw std::runtime_error("could not make the short file");
  }
  return mp3;
}

// The wall time of one run of a program on `file`, whatever its exit status (a checker's status
// tells what it found); nothing when the shell could not run it.
std::optional<double> RunSeconds(const std::string& command, const fs::path& file) {
  // The closing "true" replaces the program's exit status with success. The measured time includes
  // the shell's own start, which PairedRunSeconds' callers cancel by subtracting the short run.
  const std::string line =
      command + " " + test::ShellQuoted(file.string()) + " >/dev/null 2>&1; true";
  const double start = Now();
  if (!test::RunCommand(line).succeeded) return std::nullopt;
  return Now() - start;
}

// The best wall time of a program's runs on `file`.
std::optional<double> BestRunSeconds(const std::string& command, const fs::path& file) {
  std::optional<double> best;
  for (int run = 0; run < kProcessRuns; ++run) {
    const auto seconds = RunSeconds(command, file);
    // One run that could not be made discards the whole measurement, not just that round.
    if (!seconds) return std::nullopt;
    best = std::min(best.value_or(*seconds), *seconds);
  }
  return best;
}

// The best wall times of a program's runs on `file` and on `short_file`, taking turns, so that
// the difference (the program's own cost on the file) is taken over the same stretch of the
// machine's time.
std::optional<std::pair<double, double>> PairedRunSeconds(const std::string& command,
                                                          const fs::path& file,
                                                          const fs::path& short_file) {
  std::optional<std::pair<double, double>> best;
  for (int run = 0; run < kProcessRuns; ++run) {
    const auto on_file = RunSeconds(command, file);
    const auto on_short = RunSeconds(command, short_file);
    if (!on_file || !on_short) return std::nullopt;
    if (!best) best = std::make_pair(*on_file, *on_short);
    // The two minimums are independent and may come from different rounds: runs of (12, 3) and
    // (10, 4) ms give (10, 3), so the program's own cost comes out as 7 ms.
    best->first = std::min(best->first, *on_file);
    best->second = std::min(best->second, *on_short);
  }
  return best;
}

// Best seconds of each step, the steps taking turns so that each sees the same load.
std::map<std::string, double> WarmSeconds(const LongFile& file) {
  // The steps are built once per file and reused in all rounds, so buffers and the stream object
  // are already in place after the first round. Taking the minimum drops the slower early rounds.
  std::vector<Step> steps;
  for (const StepDef& step : kSteps) steps.push_back(MakeStep(step.key, file.path.string()));
  std::map<std::string, double> best;
  for (int round = 0; round < kWarmRounds; ++round) {
    for (std::size_t i = 0; i < kStepCount; ++i) {
      const double start = Now();
      const bool ok = steps[i]();
      const double seconds = Now() - start;
      // A failed call is left out rather than timed, since failing early would look fast. A step
      // that fails in all rounds has no entry in the result.
      if (!ok) continue;
      auto found = best.find(kSteps[i].key);
      if (found == best.end() || seconds < found->second) best[kSteps[i].key] = seconds;
    }
  }
  return best;
}

// Best seconds of one step in a fresh process (this program run with --time_one), the steps
// taking turns.
std::map<std::string, double> FreshSeconds(const LongFile& file) {
  std::error_code error;
  // The link names the running executable, so the child is this same program. Where it can't be
  // read the map stays empty and the fresh-process figures show as not measured.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  std::map<std::string, double> best;
  if (error) return best;
  for (int run = 0; run < kFreshRuns; ++run) {
    for (const StepDef& step : kSteps) {
      if (!Fresh(step.key)) continue;
      // The child takes the time around the step itself and prints it, so process start, dynamic
      // linking and MakeStep's preparation are not counted.
      const test::CommandResult result =
          test::RunCommand(test::ShellQuoted(self.string()) + " " + kTimeOneOption + " " +
                           step.key + " " + test::ShellQuoted(file.path.string()));
      if (!result.succeeded) continue;
      const double seconds = std::atof(result.output.c_str());
      // atof gives 0 for output that is not a number, so this also drops a child that printed
      // something else.
      if (seconds <= 0) continue;
      auto found = best.find(step.key);
      if (found == best.end() || seconds < found->second) best[step.key] = seconds;
    }
  }
  return best;
}

struct Program {
  std::string name;
  std::string command;  // the file's path is added behind it
};

std::vector<Program> Programs(const fs::path& tool) {
  std::vector<Program> programs;
  // Without an executable tool its two columns are left out altogether; the peers are timed
  // regardless.
  if (!tool.empty() && ::access(tool.c_str(), X_OK) == 0) {
    const std::string quoted = test::ShellQuoted(tool.string());
    programs.push_back({"zolmp3info stream", quoted + " --engine stream"});
    programs.push_back({"zolmp3info stream --fast", quoted + " --engine stream --fast"});
  }
  // PrintStreamSpeed looks up the names "mp3val" and "mp3check" to form the checker ratios, so
  // they must stay the same in both places.
  programs.push_back({"mp3val", "mp3val -si"});
  programs.push_back({"mp3check", "mp3check -e"});
  programs.push_back({"ffprobe", "ffprobe -v quiet -show_entries format=duration -of csv=p=0"});
  // The path added behind the quoted script reaches it as sys.argv[1].
  programs.push_back(
      {"mutagen",
       "/usr/bin/python3 -c 'import sys, mutagen.mp3; mutagen.mp3.MP3(sys.argv[1]).info.length'"});
  return programs;
}

// Turns seconds into microseconds with one decimal: 0.0000125 becomes "12.5".
std::string Micros(const std::map<std::string, double>& seconds, const std::string& key) {
  const auto found = seconds.find(key);
  return found == seconds.end() ? "-" : Fixed(found->second * 1e6, 1);
}

// How many times as long the step `top` took as the step `bottom`; nothing if either was not
// measured or the divisor is not positive.
std::optional<double> Ratio(const std::map<std::string, double>& seconds, const std::string& top,
                            const std::string& bottom) {
  const auto a = seconds.find(top);
  const auto b = seconds.find(bottom);
  if (a == seconds.end() || b == seconds.end() || b->second <= 0) return std::nullopt;
  return a->second / b->second;
}

// The worst of a ratio over the files, printed as one target line.
bool TargetOverFiles(const std::string& what, const std::vector<std::optional<double>>& ratios,
                     double limit) {
  double worst = 0;
  // The list needs one entry per file, empty where nothing was measured. A single empty entry
  // leaves the target undecided, and that returns true so it doesn't count as a miss. Otherwise
  // the largest ratio decides: 1.2, 1.8 and 1.5 are judged as 1.8.
  for (const auto& ratio : ratios) {
    if (!ratio) {
      std::printf("  -      %s: not measured\n", what.c_str());
      return true;
    }
    worst = std::max(worst, *ratio);
  }
  return PrintTarget(what, worst, Bound::kAtMost, limit, "x");
}

}  // namespace

int TimeOneStep(const std::string& step, const std::string& path) {
  // Built before the clock starts, as WarmSeconds does, so that both tables time the same work.
  const Step run = MakeStep(step, path);
  const double start = Now();
  const bool ok = run();
  const double seconds = Now() - start;
  if (!ok) return 1;
  // Plain seconds and nothing else on standard output, because FreshSeconds parses the whole
  // output as one number.
  std::printf("%.9f\n", seconds);
  return 0;
}

bool PrintStreamAccuracyTargets(const test::StreamCorpus& corpus,
                                const std::vector<DurationTally>& durations,
                                const std::vector<CheckTally>& checks) {
  std::printf("\nCMp3Stream accuracy targets\n");
  // Combined with &= and not &&, so that a missed target doesn't keep the later ones from being
  // evaluated and printed.
  bool met = true;
  for (const DurationTally& tally : durations) {
    if (tally.name != "CMp3Stream") continue;
    // Files for which no duration was reported count as off, along with those more than a frame
    // out.
    met &= PrintTarget("CMp3Stream duration off libmad's decode by more than one frame, of " +
                           std::to_string(tally.files) + " files with audio",
                       tally.over_frame + tally.none, Bound::kAtMost, 0, " files");
    for (const std::string& file : tally.over_frame_files)
      std::printf("         %s\n", file.c_str());
  }
  // Exact sample counts: the LAME tag's delay and padding against the encoder's input.
  int lame_files = 0;
  int off = 0;
  for (const test::CorpusEntry& entry : corpus.entries()) {
    // Only files with a known input length and a LAME tag can be held to an exact count; the check
    // also makes the dereferences of input_samples below valid.
    if (!entry.has_audio || !entry.lame_tag || !entry.input_samples) continue;
    ++lame_files;
    CMp3Stream stream;
    const bool loaded = stream.LoadMp3(test::Wide(entry.path)) == 1;
    // A load that fails counts as off too, whatever sample count the object then holds.
    if (!loaded || stream.sample_count() != *entry.input_samples) {
      ++off;
      std::printf("         %s: %llu samples, the input had %llu\n", entry.name.c_str(),
                  static_cast<unsigned long long>(stream.sample_count()),
                  static_cast<unsigned long long>(*entry.input_samples));
    }
  }
  met &= PrintTarget("CMp3Stream samples not the encoder input's, of " +
                         std::to_string(lame_files) + " files with a LAME tag",
                     off, Bound::kAtMost, 0, " files");
  // Points into the caller's vector, which lets the peer loop below skip this tally by comparing
  // addresses.
  const CheckTally* stream = nullptr;
  for (const CheckTally& tally : checks) {
    if (tally.name == "CMp3Stream") stream = &tally;
  }
  // With no CMp3Stream tally there is nothing to compare, and the duration and sample targets
  // alone decide.
  if (stream == nullptr) return met;
  const auto count = [](const std::vector<bool>& values) {
    return static_cast<int>(std::count(values.begin(), values.end(), true));
  };
  const int problems = static_cast<int>(stream->found.size());
  met &= PrintTarget(
      "CMp3Stream false alarms on clean files, of " + std::to_string(stream->clean_files),
      stream->false_alarm_files, Bound::kAtMost, 0, " files");
  met &=
      PrintTarget("CMp3Stream problems not found at their offset, of " + std::to_string(problems),
                  problems - count(stream->at_offset), Bound::kAtMost, 0, "");
  for (const CheckTally& peer : checks) {
    if (&peer == stream) continue;
    int missed = 0;
    // Index i stands for the same problem in both tallies, so misses are matched one by one. Equal
    // totals can still hide one: if the peer finds only the first of two problems and CMp3Stream
    // only the second, missed is 1.
    for (std::size_t i = 0; i < peer.found.size() && i < stream->found.size(); ++i) {
      missed += peer.found[i] && !stream->found[i] ? 1 : 0;
    }
    std::printf(
        "         %s finds %d of %d (%d at the offset, false alarms on %d files); "
        "CMp3Stream %d (%d, %d)\n",
        peer.name.c_str(), count(peer.found), problems, count(peer.at_offset),
        peer.false_alarm_files, count(stream->found), count(stream->at_offset),
        stream->false_alarm_files);
    met &= PrintTarget("problems " + peer.name + " finds that CMp3Stream misses", missed,
                       Bound::kAtMost, 0, "");
  }
  return met;
}

bool PrintStreamSpeed(const fs::path& tool) {
  std::printf("\nCMp3Stream cost on 5-minute files (making them...)\n");
  // Shows the line at once even when output is buffered, as making the files takes a while.
  std::fflush(stdout);
  const test::TempDir dir;
  const std::vector<LongFile> files = MakeLongFiles(dir);
  const std::vector<Program> programs = Programs(tool);

  // The headers must list their columns in the order the rows below push their cells. AddRow pads
  // or cuts a row without complaint, so a mismatch would only show as figures under the wrong
  // heading.
  std::vector<std::string> header = {"in-process, best of " + std::to_string(kWarmRounds) +
                                     " (us)"};
  for (const StepDef& step : kSteps) header.push_back(step.name);
  header.push_back("fast/floor");
  header.push_back("exact/read");
  header.push_back("CZolID3Tag/read");
  TextTable warm_table(header);
  std::vector<std::string> fresh_header = {"fresh process, best of " + std::to_string(kFreshRuns) +
                                           " (us)"};
  for (const StepDef& step : kSteps) {
    if (Fresh(step.key)) fresh_header.push_back(step.name);
  }
  fresh_header.push_back("fast/floor");
  fresh_header.push_back("exact/read");
  fresh_header.push_back("CZolID3Tag/read");
  TextTable fresh_table(fresh_header);
  const fs::path short_file = MakeShortFile(dir);
  std::vector<std::string> process_header = {"runs, best of " + std::to_string(kProcessRuns) +
                                             ": whole / less the 0.1 s file's (ms)"};
  for (const Program& program : programs) process_header.push_back(program.name);
  TextTable process_table(process_header);
  // A run on the short file: the program's start and exit, which a library's host pays once.
  std::map<std::string, double> start_up;
  std::vector<std::string> start_row = {"0.1 s file"};
  for (const Program& program : programs) {
    const auto seconds = BestRunSeconds(program.command, short_file);
    if (seconds) start_up[program.name] = *seconds;
    start_row.push_back(seconds ? Fixed(*seconds * 1e3, 2) : "-");
  }
  process_table.AddRow(start_row);

  // One entry per file, in the order of files, kept until the tables are printed and the targets
  // can take the worst.
  std::vector<std::optional<double>> fast_warm, fast_fresh, exact_warm, exact_fresh;
  std::optional<double> crc_warm, crc_fresh;
  // The tool's runs against each checker's, per file.
  std::map<std::string, std::vector<std::optional<double>>> to_checker;
  auto ratio_text = [](const std::optional<double>& ratio) {
    return ratio ? Fixed(*ratio, 2) : std::string("-");
  };
  for (const LongFile& file : files) {
    const auto warm = WarmSeconds(file);
    const auto fresh = FreshSeconds(file);
    std::vector<std::string> row = {file.name};
    for (const StepDef& step : kSteps) row.push_back(Micros(warm, step.key));
    fast_warm.push_back(Ratio(warm, "fast", "floor"));
    exact_warm.push_back(Ratio(warm, "exact", "read"));
    row.push_back(ratio_text(fast_warm.back()));
    row.push_back(ratio_text(exact_warm.back()));
    row.push_back(ratio_text(Ratio(warm, "zolid3tag", "read")));
    warm_table.AddRow(row);
    std::vector<std::string> fresh_row = {file.name};
    for (const StepDef& step : kSteps) {
      if (Fresh(step.key)) fresh_row.push_back(Micros(fresh, step.key));
    }
    fast_fresh.push_back(Ratio(fresh, "fast", "floor"));
    exact_fresh.push_back(Ratio(fresh, "exact", "read"));
    fresh_row.push_back(ratio_text(fast_fresh.back()));
    fresh_row.push_back(ratio_text(exact_fresh.back()));
    fresh_row.push_back(ratio_text(Ratio(fresh, "zolid3tag", "read")));
    fresh_table.AddRow(fresh_row);
    if (file.crc) {
      crc_warm = Ratio(warm, "zolid3tag", "read");
      crc_fresh = Ratio(fresh, "zolid3tag", "read");
    }

    std::map<std::string, double> own;  // a run less the start
    std::vector<std::string> process_row = {file.name};
    for (const Program& program : programs) {
      // The short file is run again here, in turn with the long one, rather than reusing the start
      // row's figures, which were taken earlier.
      const auto seconds = PairedRunSeconds(program.command, file.path, short_file);
      std::string cell = "-";
      if (seconds) {
        const double whole = seconds->first;
        // A cost lost in the runs' noise is not measured (the target then says so).
        if (whole > seconds->second) own[program.name] = whole - seconds->second;
        // The whole run and the run less the start, in milliseconds: 12.40 on the file and 3.10 on
        // the short one give "12.40 / 9.30". The own map is indexed only when the entry was just
        // stored; otherwise [] would insert a zero that the checker lookup below would find.
        cell = Fixed(whole * 1e3, 2) + " / " +
               (whole > seconds->second ? Fixed(own[program.name] * 1e3, 2) : std::string("-"));
      }
      process_row.push_back(cell);
    }
    process_table.AddRow(process_row);
    for (const char* checker : {"mp3val", "mp3check"}) {
      const auto found = own.find(checker);
      for (const char* mode : {"exact", "fast"}) {
        std::optional<double> ratio;
        // The in-process time of the step, which has no program start in it, is set against the
        // checker's run less its start, so neither side pays for starting.
        const auto ours = warm.find(mode);
        if (found != own.end() && ours != warm.end()) ratio = ours->second / found->second;
        // Pushed even when empty, so that a checker without a usable cost makes its target "not
        // measured" instead of dropping the file. The key doubles as the text of the target line.
        to_checker[std::string("CMp3Stream ") + mode + " / " + checker + "'s own cost"].push_back(
            ratio);
      }
    }
  }
  warm_table.Print();
  std::printf("\n");
  fresh_table.Print();
  std::printf("\n");
  process_table.Print();
  std::printf(
      "  (a program's own cost: its run on the file less its run on the 0.1 s file, the two "
      "taking turns)\n");

  std::printf("\nCMp3Stream speed targets (worst file)\n");
  bool met = true;
  met &= TargetOverFiles("fast mode / floor, in-process", fast_warm, kFastToFloorLimit);
  met &= TargetOverFiles("fast mode / floor, fresh process", fast_fresh, kFastToFloorLimit);
  met &= TargetOverFiles("exact mode / whole read, in-process", exact_warm, kExactToReadLimit);
  met &= TargetOverFiles("exact mode / whole read, fresh process", exact_fresh, kExactToReadLimit);
  for (const auto& [what, ratios] : to_checker) {
    met &= TargetOverFiles(what, ratios, kToCheckerLimit);
  }
  // The braces make a list of one ratio, which is still one empty entry when the CRC file gave no
  // measurement.
  met &= TargetOverFiles("CZolID3Tag::LoadMp3 of the 5-min CRC file / whole read, in-process",
                         {crc_warm}, kZolId3TagCrcLimit);
  met &= TargetOverFiles("CZolID3Tag::LoadMp3 of the 5-min CRC file / whole read, fresh process",
                         {crc_fresh}, kZolId3TagCrcLimit);
  return met;
}

}  // namespace zolmp3::bench
