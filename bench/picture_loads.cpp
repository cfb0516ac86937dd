/*
 * Times loads of a generated MP3 that carries a large picture, for TagLib and CMp3Info side by
 * side. PrintPictureLoads writes the files to a temporary directory and times repeated loads in
 * this process. For the fresh-process rows, FreshSeconds starts this same program again with a
 * flag naming the reader. In that child, main passes the arguments to RunPictureLoadIfAsked, which
 * loads once and prints the microseconds, and the parent reads them through a pipe. The child must
 * therefore print nothing else to stdout before that number.
 */
#include "picture_loads.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "report.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawn so that the child gets
// the same environment.
extern char** environ;

namespace zolmp3::bench {
namespace {

using test::Bytes;

constexpr double kPictureLimit = 1.5;  // CMp3Info::LoadMp3 / TagLib FileRef, both ways
constexpr std::size_t kPictureBytes = 1024 * 1024;
constexpr int kWarmRepetitions = 9;
constexpr int kWarmLoads = 50;
// An odd number, so that with all samples present the median is a real one: index 10 of the 21
// sorted times.
constexpr int kFreshProcesses = 21;
// An array and not a pointer, because the code takes its length with sizeof; subtracting 1 leaves
// out the closing zero.
constexpr const char kOnceFlag[] = "--picture_once=";

// An ID3v2 text frame starts with a byte for the encoding, followed by the text. An APIC frame
// starts the same way, with the MIME type as its text, so PictureFile uses this for both.
Bytes Latin1Text(const std::string& text) {
  Bytes data = {0};  // Latin-1
  for (char c : text) data.push_back(static_cast<std::uint8_t>(c));
  return data;
}

// ID3v2.`major`: title, artist and a front cover of kPictureBytes; then 30 s of 128 kbit/s
// frames.
Bytes PictureFile(int major = 4) {
  // The bytes before the picture are the encoding, the ten characters of the MIME type, its
  // closing zero, the picture type and the zero that ends the description: 14 in all, so the frame
  // body is 1048590 bytes.
  Bytes apic = Latin1Text("image/jpeg");
  apic.push_back(0);
  apic.push_back(3);  // front cover
  apic.push_back(0);  // empty description
  const Bytes picture = test::RandomBytes(kPictureBytes, 11);
  apic.insert(apic.end(), picture.begin(), picture.end());
  const Bytes body = test::Concat({test::Id3v2Frame(major, "TIT2", Latin1Text("With picture")),
                                   test::Id3v2Frame(major, "TPE1", Latin1Text("Bench artist")),
                                   test::Id3v2Frame(major, "APIC", apic)});
  // The tag goes in front of the audio. At 1152 samples per frame, 1149 frames are 1323648
  // samples, about 30.0 s at 44100 Hz.
  return test::Concat({test::Id3v2TagWithBody(body, major),
                       test::Frames(test::MakeFrameSpec(1, 3, 128000, 44100, 1), 1149)});
}

// The file must already be written, since file_size throws for a missing path.
InputFile Described(const std::filesystem::path& path) {
  return InputFile{"1 MiB picture, ID3v2.4", path, test::Wide(path), true,
                   std::filesystem::file_size(path)};
}

// The pointer leads into the caller's vector and holds only while that vector is unchanged. A
// reader that is not in the list gives nullptr.
const Reader* Find(const std::vector<std::pair<ReaderId, Reader>>& readers, ReaderId id) {
  for (const auto& [key, reader] : readers) {
    if (key == id) return &reader;
  }
  return nullptr;
}

// The best time of one load, in seconds, over repetitions of a run of loads, for each of two
// loaders; their runs take turns, so that both see the same stretch of the machine's time.
std::array<double, 2> WarmSeconds(const Reader& first, const Reader& second,
                                  const InputFile& file) {
  const Loader loads[] = {first.make(), second.make()};
  std::array<double, 2> best{};
  // One load each outside the timing, so that first-use costs do not fall into the first
  // repetition.
  for (const Loader& load : loads) load(file);
  for (int repetition = 0; repetition < kWarmRepetitions; ++repetition) {
    for (std::size_t which = 0; which < 2; ++which) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kWarmLoads; ++i) loads[which](file);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      // A run of 50 loads is timed as a whole and divided, which spreads the cost of reading the
      // clock: 0.1 s for the run is 2 ms per load.
      const double each = took.count() / kWarmLoads;
      // best starts at zero, so the first repetition has to assign it; taking the minimum at once
      // would leave it at zero.
      best[which] = repetition == 0 ? each : std::min(best[which], each);
    }
  }
  return best;
}

// One load in a child process of this program; the seconds the child measured around it.
std::optional<double> FreshSeconds(const Reader& reader, const InputFile& file) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  // posix_spawn wants pointers to writable characters, so the arguments live in named strings that
  // outlast the call.
  std::string flag = kOnceFlag + reader.name;
  std::string path = file.path.string();
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), flag.data(), path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end becomes stdout, and the read end, which only the parent
  // uses, is closed.
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  char text[64] = {};
  std::size_t got = 0;
  // Reads until end of file, which arrives once the child has exited. This works only because the
  // parent closed its own write end above; otherwise read would wait forever. At most 63 bytes are
  // taken, which leaves a zero at the end for strtod.
  while (spawned == 0 && got < sizeof text - 1) {
    const ssize_t count = ::read(pipe_ends[0], text + got, sizeof text - 1 - got);
    if (count <= 0) break;
    got += static_cast<std::size_t>(count);
  }
  ::close(pipe_ends[0]);
  int status = 0;
  // The order matters: waitpid is reached only if a child was started, and status is examined only
  // once it has been filled in. A child that failed or printed nothing gives no sample.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0 || got == 0) {
    return std::nullopt;
  }
  // The child prints microseconds: "1234.500" becomes 0.0012345 s.
  return std::strtod(text, nullptr) / 1e6;
}

struct FreshTimes {
  double best = 0;
  double median = 0;
};

}  // namespace

// Returns nothing unless there are exactly two arguments and the first starts with the flag.
// Status 1 means the load failed and 2 that no reader has that name; FreshSeconds discards the
// sample in both cases.
std::optional<int> RunPictureLoadIfAsked(int argc, char** argv) {
  if (argc != 3 || std::strncmp(argv[1], kOnceFlag, sizeof kOnceFlag - 1) != 0) {
    return std::nullopt;
  }
  const std::string name = argv[1] + sizeof kOnceFlag - 1;
  const auto readers = AllReaders();
  for (const auto& [id, reader] : readers) {
    if (reader.name != name) continue;
    const InputFile file = Described(argv[2]);
    // The loader is built before the clock starts, so the time covers the load alone.
    const Loader load = reader.make();
    const auto start = std::chrono::steady_clock::now();
    const Figures figures = load(file);
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    if (!figures.ok) return 1;
    std::printf("%.3f\n", took.count());
    return 0;
  }
  return 2;
}

bool PrintPictureLoads(const std::vector<std::pair<ReaderId, Reader>>& readers) {
  // Declared first, so the directory outlives the loads below, including those of the child
  // processes.
  const test::TempDir dir;
  const auto path = dir.File("picture_v24.mp3");
  test::WriteFile(path, PictureFile());
  const InputFile file = Described(path);
  const Reader* taglib = Find(readers, ReaderId::kTagLib);
  const Reader* mp3info = Find(readers, ReaderId::kMp3Info);
  std::printf(
      "\n%s (%ju bytes): warm loop (best of %d runs of %d loads) and a fresh process "
      "per load (%d processes each, the load timed inside the process)\n",
      file.name.c_str(), file.size, kWarmRepetitions, kWarmLoads, kFreshProcesses);
  // Without both readers there is nothing to compare, which counts as not measured and not as a
  // missed target.
  if (taglib == nullptr || mp3info == nullptr) {
    std::printf("  not measured: CMp3Info is not built in\n");
    return true;
  }
  const auto [warm_taglib, warm_mp3info] = WarmSeconds(*taglib, *mp3info, file);
  // ID3v2.3, which id3lib reads as it stands: no target, shown beside.
  const auto v23_path = dir.File("picture_v23.mp3");
  test::WriteFile(v23_path, PictureFile(3));
  const InputFile v23 = Described(v23_path);
  const auto [v23_taglib, v23_mp3info] = WarmSeconds(*taglib, *mp3info, v23);
  // The processes take turns, so that both readers see the same stretch of the machine's time.
  std::vector<double> fresh[2];
  for (int run = 0; run < kFreshProcesses; ++run) {
    const Reader* pair[] = {taglib, mp3info};
    for (int which = 0; which < 2; ++which) {
      // A failed child only makes the sample smaller. The check after the loop gives up, and
      // reports a miss, if a reader has no sample at all.
      if (const auto seconds = FreshSeconds(*pair[which], file)) fresh[which].push_back(*seconds);
    }
  }
  if (fresh[0].empty() || fresh[1].empty()) {
    std::printf("  fresh process: not measured (the child load failed)\n");
    return false;
  }
  FreshTimes times[2];
  for (int which = 0; which < 2; ++which) {
    std::sort(fresh[which].begin(), fresh[which].end());
    // After sorting, the first element is the best and the one at size / 2 the median.
    times[which] = {fresh[which].front(), fresh[which][fresh[which].size() / 2]};
  }
  TextTable table({"us per load", "TagLib", "CMp3Info", "/TagLib"});
  table.AddRow({"warm loop", Fixed(warm_taglib * 1e6, 1), Fixed(warm_mp3info * 1e6, 1),
                Fixed(warm_mp3info / warm_taglib, 2)});
  table.AddRow({"fresh process, best", Fixed(times[0].best * 1e6, 1), Fixed(times[1].best * 1e6, 1),
                Fixed(times[1].best / times[0].best, 2)});
  table.AddRow({"fresh process, median", Fixed(times[0].median * 1e6, 1),
                Fixed(times[1].median * 1e6, 1), Fixed(times[1].median / times[0].median, 2)});
  table.AddRow({"ID3v2.3, warm loop", Fixed(v23_taglib * 1e6, 1), Fixed(v23_mp3info * 1e6, 1),
                Fixed(v23_mp3info / v23_taglib, 2)});
  table.Print();
  // Only the warm loop and the median of the fresh processes are held to the limit; the best fresh
  // time and the ID3v2.3 row are for information.
  bool met = PrintTarget("CMp3Info::LoadMp3 / TagLib, 1 MiB picture in ID3v2.4, warm loop",
                         warm_mp3info / warm_taglib, Bound::kAtMost, kPictureLimit, "x");
  met &= PrintTarget("CMp3Info::LoadMp3 / TagLib, 1 MiB picture in ID3v2.4, fresh process (median)",
                     times[1].median / times[0].median, Bound::kAtMost, kPictureLimit, "x");
  return met;
}

}  // namespace zolmp3::bench
