// Loads of a file that another thread keeps cutting short and growing back, by CMp3Info,
// CZolID3Tag and the tool's tag engine: every load must end, whatever it reads. The threads run in
// a child process that an alarm ends (the tool runs under `timeout`), so that a load that never
// ends fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Mp3Info.h"
#include "ZolID3Tag.h"
#include "fault_support.h"

namespace zolmp3::faults {
namespace {

// Far more than the loads take when each ends (well under a second in sanitizer builds).
constexpr unsigned kWatchdogSeconds = 120;

// A tag whose picture spans several of the reader's blocks, audio, and an ID3v1 tag: a cut can
// land in each part.
Bytes Content() {
  const Bytes picture_frame =
      test::Concat({Bytes{'A', 'P', 'I', 'C', 0, 0, 0x4F, 0x1A, 0, 0, 0},
                    Bytes{'i', 'm', 'a', 'g', 'e', '/', 'p', 'n', 'g', 0, 3, 0},
                    test::RandomBytes(0x4F1A - 13, 5)});
  const Bytes tag = test::Id3v2Tag({{"TIT2", "Cut and grown"}, {"TPE1", "Artist"}}, 3, 0);
  Bytes body(tag.begin() + 10, tag.end());
  body.insert(body.end(), picture_frame.begin(), picture_frame.end());
  return test::Concat({test::Id3v2TagWithBody(body, 3),
                       test::Frames(test::MakeFrameSpec(1, 3, 128000, 44100, 0), 60),
                       test::Id3v1Tag("v1 title", "v1 artist")});
}

// How one load ended: as it may (which depends on what it read for the tag engine), with a result
// it may not give, or not at all (the tool's own watchdog ended it).
enum class Outcome { kEnded, kWrongResult, kHung };

// One way of loading the file, run `loads` times by each of `loaders` threads.
struct LoaderCase {
  const char* name;
  int loaders;
  int loads;
  std::function<Outcome(const fs::path&)> load;
};

Outcome EndedIf(bool expected) {
  return expected ? Outcome::kEnded : Outcome::kWrongResult;
}

// The tool reads the file kToolPaths times a run, under a watchdog of its own that fires before
// the child's: a run it kills ends with 137 (128 + SIGKILL), a load that did not end.
constexpr int kToolPaths = 20;
constexpr int kToolHung = 137;

int RunToolTagEngine(const fs::path& path) {
#ifdef ZOLMP3INFO_TOOL_PATH
  std::string command = "timeout -s KILL " + std::to_string(kWatchdogSeconds / 2) + " " +
                        test::ShellQuoted(ZOLMP3INFO_TOOL_PATH) + " --engine tag -j 2";
  for (int i = 0; i < kToolPaths; ++i) command += " " + test::ShellQuoted(path.string());
  const test::CommandResult result = test::RunCommand(command + " >/dev/null 2>&1; echo $?");
  return result.output.empty() ? -1 : std::stoi(result.output);
#else
  (void)path;
  return 0;
#endif
}

std::vector<LoaderCase> LoaderCases() {
  return {
      // Every cut keeps a file CMp3Info opens: it must load each time.
      {"CMp3Info", 8, 200,
       [](const fs::path& path) {
         CMp3Info info;
         return EndedIf(info.LoadMp3(test::Wide(path)) == 1);
       }},
      // A file cut before its audio is no MP3 to CZolID3Tag: either result ends the load.
      {"CZolID3Tag", 8, 200,
       [](const fs::path& path) {
         CZolID3Tag tag;
         const int loaded = tag.LoadMp3(test::Wide(path));
         return EndedIf(loaded == 0 || loaded == 1);
       }},
      // Exit status 1 names a file that was no audio at that moment.
      {"zolmp3info --engine tag", 4, 25,
       [](const fs::path& path) {
         const int status = RunToolTagEngine(path);
         return status == kToolHung ? Outcome::kHung : EndedIf(status == 0 || status == 1);
       }},
  };
}

void PrintTo(const LoaderCase& c, std::ostream* out) {
  *out << c.name;
}

class TruncationTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(TruncationTest, LoadsOfAFileCutAndGrownMeanwhileAllEnd) {
  const LoaderCase& c = GetParam();
#ifndef ZOLMP3INFO_TOOL_PATH
  if (std::string(c.name).rfind("zolmp3info", 0) == 0) GTEST_SKIP() << "the tool is not built";
#endif
  test::TempDir dir;
  const fs::path path = dir.File("changing.mp3");
  const Bytes content = Content();
  test::WriteFile(path, content);
  const int code = RunInChild([&] {
    ::alarm(kWatchdogSeconds);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      const int fd = ::open(path.c_str(), O_WRONLY);
      if (fd < 0) return;
      const off_t cuts[] = {0,
                            5,
                            300,
                            4100,
                            9000,
                            static_cast<off_t>(content.size() / 2),
                            static_cast<off_t>(content.size() - 60)};
      for (std::size_t i = 0; !stop.load(); ++i) {
        const off_t cut = cuts[i % std::size(cuts)];
        if (::ftruncate(fd, cut) != 0) break;
        std::this_thread::yield();
        const auto grown =
            ::pwrite(fd, content.data() + cut, content.size() - static_cast<std::size_t>(cut), cut);
        if (grown < 0) break;
        std::this_thread::yield();
      }
      ::close(fd);
    });
    std::vector<std::thread> loaders;
    std::atomic<int> failed{0};
    std::atomic<bool> hung{false};
    for (int t = 0; t < c.loaders; ++t) {
      loaders.emplace_back([&] {
        for (int i = 0; i < c.loads; ++i) {
          const Outcome outcome = c.load(path);
          if (outcome == Outcome::kHung) hung.store(true);
          if (outcome == Outcome::kWrongResult) failed.fetch_add(1);
        }
      });
    }
    for (std::thread& loader : loaders) loader.join();
    stop.store(true);
    writer.join();
    return hung.load() ? 2 : failed.load() == 0 ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << c.name << ": " << path << ", " << c.loaders << " threads loading it "
                     << c.loads << " times each while another cuts and grows it; "
                     << (code == -SIGALRM || code == 2 ? "a load did not end"
                         : code == 1 ? "a load gave a result it may not (CMp3Info: could not open)"
                                     : "the child failed");
}

INSTANTIATE_TEST_SUITE_P(Loaders, TruncationTest, ::testing::ValuesIn(LoaderCases()),
                         [](const ::testing::TestParamInfo<LoaderCase>& param_info) {
                           std::string name;
                           for (const char* p = param_info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
}  // namespace zolmp3::faults
