// SIGINT, SIGTERM and SIGHUP during runs over many files: the tool stops between files and ends
// by the signal, its output whole lines (a prefix of a run without signal), the progress bar
// wiped, no temporaries left and every file its old or its new version.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tag_bytes.h"
#include "tool_runner.h"

namespace zolmp3::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFiles = 300;

std::string SongName(std::size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "song-%03zu.mp3", index);
  return name;
}

Bytes SongBytes(std::size_t index) {
  return Concat({Id3v2TagWithBody(Concat({
                     Latin1FrameV23("TIT2", "Song " + std::to_string(index)),
                     Latin1FrameV23("TPE1", "Old artist"),
                 })),
                 MonoFrames(120)});
}

// The files, made once per test binary, and what runs without a signal make of them.
struct Corpus {
  TempDir dir;  // the files as they are before any write, for reads
  std::vector<Bytes> old_bytes;
  std::vector<Bytes> new_bytes;  // after --set artist=New
  TempDir write_dir;             // where the writes run, put back to the old files before each
  std::string read_json;         // --json over `dir`
  std::string read_text;
  std::string set_json;  // --json --set over `write_dir`

  Corpus() {
    for (std::size_t i = 0; i < kFiles; ++i) {
      old_bytes.push_back(SongBytes(i));
      WriteFile(dir.File(SongName(i)), old_bytes.back());
    }
    read_json = RunZolmp3info({"--no-progress", "--json", dir.path().string()}).out;
    read_text = RunZolmp3info({"--no-progress", dir.path().string()}).out;
    PutBackOldFiles();
    const ToolRun set = RunZolmp3info(SetArguments("4"));
    EXPECT_EQ(set.status, 0) << "--set without a signal: " << set.err;
    set_json = set.out;
    for (std::size_t i = 0; i < kFiles; ++i) {
      new_bytes.push_back(ReadFile(write_dir.File(SongName(i))));
      EXPECT_FALSE(new_bytes.back() == old_bytes[i]) << SongName(i) << ": not written";
    }
  }

  std::vector<std::string> SetArguments(const std::string& jobs) const {
    return {"--json", "-j", jobs, "--set", "artist=New", write_dir.path().string()};
  }

  void PutBackOldFiles() const {
    for (const auto& entry : fs::directory_iterator(write_dir.path())) fs::remove(entry.path());
    for (std::size_t i = 0; i < kFiles; ++i) WriteFile(write_dir.File(SongName(i)), old_bytes[i]);
  }
};

const Corpus& TheCorpus() {
  static const Corpus corpus;
  return corpus;
}

std::string SignalName(int signal_number) {
  return std::string("signal ") + ::strsignal(signal_number);
}

// Signals once the first output is out (the first 64 KiB block, about a third of the records),
// holding the tool there, so that the rest of the run is still to come.
RunControl SignalAtFirstOutput(int signal_number, int second_signal = 0) {
  RunControl control;
  control.signal_number = signal_number;
  control.second_signal = second_signal;
  control.terminal_stderr = true;
  control.hold_while_signalling = true;
  control.signal_when_output = [](std::uint64_t stdout_bytes) { return stdout_bytes > 0; };
  return control;
}

// What the tool printed on stdout stopped at a whole line of a run without signal: a prefix of
// it that ends at a record's end, every JSON line parsing. `records` gets how many it printed.
void ExpectWholeRecords(const ToolRun& run, const std::string& full, bool json,
                        std::size_t* records) {
  *records = 0;
  ASSERT_LE(run.out.size(), full.size()) << "more output than a run without signal";
  EXPECT_EQ(full.compare(0, run.out.size(), run.out), 0)
      << "output is not a prefix of the run without signal:\n"
      << run.out;
  if (run.out.empty()) return;
  const std::string tail =
      run.out.substr(run.out.size() - std::min<std::size_t>(run.out.size(), 200));
  EXPECT_EQ(run.out.back(), '\n') << "output ends inside a line: ..." << tail;
  if (json) {
    for (const std::string& line : Lines(run.out)) {
      EXPECT_TRUE(nlohmann::json::accept(line)) << "JSON line does not parse: " << line;
      ++*records;
    }
  } else {
    // Text blocks are apart by an empty line; one ends where the full output has that line.
    EXPECT_TRUE(run.out.size() == full.size() || full[run.out.size()] == '\n')
        << "output ends inside a block: ..." << tail;
  }
}

// The progress bar was drawn and then wiped: the last thing on the terminal's line is the wipe.
void ExpectBarWiped(const ToolRun& run) {
  const std::size_t last = run.err.rfind('\r');
  ASSERT_NE(last, std::string::npos) << "no progress bar drawn: " << run.err;
  EXPECT_EQ(run.err.substr(last), "\r\033[K") << "progress bar left on the terminal";
  EXPECT_EQ(run.err.find("Sanitizer"), std::string::npos) << run.err;
}

// Nothing but the songs in the directory, each its old or its new version; the first
// `reported` of them (printed after their write) are new.
void ExpectOldOrNewFiles(const Corpus& corpus, std::size_t reported) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(corpus.write_dir.path())) {
    names.insert(entry.path().filename().string());
  }
  for (std::size_t i = 0; i < kFiles; ++i) names.erase(SongName(i));
  EXPECT_EQ(names, std::set<std::string>{})
      << "directory " << corpus.write_dir.path() << ": left behind";
  std::size_t written = 0;
  for (std::size_t i = 0; i < kFiles; ++i) {
    const Bytes now = ReadFile(corpus.write_dir.File(SongName(i)));
    const bool is_new = now == corpus.new_bytes[i];
    written += is_new;
    EXPECT_TRUE(is_new || now == corpus.old_bytes[i])
        << "file " << SongName(i) << ": neither its old nor its new version";
    if (i < reported) {
      EXPECT_TRUE(is_new) << "file " << SongName(i) << ": reported, not written";
    }
  }
  EXPECT_LT(written, kFiles) << "every file written: the signal came too late to stop the run";
}

struct ReadCase {
  int signal_number;
  const char* jobs;
  bool json;
};

TEST(SignalTest, ReadStopsBetweenFilesOnWholeLines) {
  const Corpus& corpus = TheCorpus();
  for (const ReadCase& c : {ReadCase{SIGINT, "1", true}, ReadCase{SIGTERM, "1", false},
                            ReadCase{SIGHUP, "1", true}, ReadCase{SIGINT, "4", true}}) {
    SCOPED_TRACE(SignalName(c.signal_number) + ", -j " + c.jobs + (c.json ? ", JSON" : ""));
    std::vector<std::string> arguments{"-j", c.jobs, corpus.dir.path().string()};
    if (c.json) arguments.insert(arguments.begin(), "--json");
    const std::string& full = c.json ? corpus.read_json : corpus.read_text;
    const ToolRun run = RunZolmp3infoControlled(arguments, SignalAtFirstOutput(c.signal_number));
    std::size_t records = 0;
    ExpectWholeRecords(run, full, c.json, &records);
    ExpectBarWiped(run);
    if (std::string(c.jobs) == "1") {
      // The files are read as they are printed: most are still to come.
      EXPECT_EQ(run.status, 128 + c.signal_number) << "exit status; " << run.err;
      EXPECT_LT(run.out.size(), full.size()) << "the whole run printed: the signal did not stop it";
    } else if (run.status == 0) {
      // Workers read ahead of the printing: every file may have been read, and all printed,
      // before the signal came. The tool then ends as without it.
      EXPECT_EQ(run.out.size(), full.size()) << "exit status 0 after a part of the output";
    } else {
      EXPECT_EQ(run.status, 128 + c.signal_number) << "exit status; " << run.err;
    }
  }
}

TEST(SignalTest, SetStopsBetweenFilesAndLeavesEachFileOldOrNew) {
  const Corpus& corpus = TheCorpus();
  for (const auto& [signal_number, jobs] :
       {std::pair{SIGTERM, "4"}, std::pair{SIGINT, "4"}, std::pair{SIGHUP, "1"}}) {
    SCOPED_TRACE(SignalName(signal_number) + ", -j " + jobs);
    corpus.PutBackOldFiles();
    const ToolRun run =
        RunZolmp3infoControlled(corpus.SetArguments(jobs), SignalAtFirstOutput(signal_number));
    EXPECT_EQ(run.status, 128 + signal_number) << "exit status; " << run.err;
    std::size_t records = 0;
    ExpectWholeRecords(run, corpus.set_json, true, &records);
    ExpectBarWiped(run);
    ExpectOldOrNewFiles(corpus, records);
  }
}

// A second signal while the tool stops ends it at once: still no temporary, no cut line.
TEST(SignalTest, SecondSignalEndsAtOnceAndLeavesNoTemporary) {
  const Corpus& corpus = TheCorpus();
  corpus.PutBackOldFiles();
  const ToolRun run =
      RunZolmp3infoControlled(corpus.SetArguments("4"), SignalAtFirstOutput(SIGINT, SIGTERM));
  EXPECT_TRUE(run.status == 128 + SIGINT || run.status == 128 + SIGTERM)
      << "exit status " << run.status << "; " << run.err;
  std::size_t records = 0;
  ExpectWholeRecords(run, corpus.set_json, true, &records);
  ExpectBarWiped(run);
  ExpectOldOrNewFiles(corpus, records);
}

}  // namespace
}  // namespace zolmp3::test
