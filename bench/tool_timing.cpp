/*
 * Times whole runs of an executable and estimates how much arithmetic the machine gains from more
 * threads. BestWallSeconds repeats WallSeconds, which spawns the program directly, without a
 * shell, and keeps the least time. ArithmeticSpeedUp runs the same total work on one thread and
 * then on several, and compares the two times.
 */
#include "tool_timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

// POSIX leaves this declaration to the program; posix_spawn below passes it on so the child
// inherits the environment.
extern char** environ;

namespace zolmp3::bench {
namespace {

std::optional<double> WallSeconds(const std::filesystem::path& tool,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  // The pointers refer into the strings of argv, which must not be changed or resized until the
  // spawn is done.
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return std::nullopt;
  const auto end = std::chrono::steady_clock::now();
  // A run that was killed or returned a non-zero status gives no time.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

// Six independent multiply-add chains keep a core's arithmetic units busy.
std::uint64_t Arithmetic(std::uint64_t rounds) {
  // Unsigned, so the overflow that soon comes wraps around and is well defined.
  std::uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6;
  for (std::uint64_t i = 0; i < rounds; ++i) {
    a = a * 3 + 1;
    b = b * 5 + 3;
    c = c * 7 + 5;
    d = d * 9 + 7;
    e = e * 11 + 1;
    f = f * 13 + 3;
  }
  return a + b + c + d + e + f;
}

double ArithmeticSeconds(unsigned threads, std::uint64_t total_rounds) {
  // One slot per thread, sized beforehand, so the workers need no lock.
  std::vector<std::uint64_t> sums(threads);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back(
        [&sums, t, threads, total_rounds] { sums[t] = Arithmetic(total_rounds / threads); });
  }
  for (std::thread& worker : workers) worker.join();
  const auto end = std::chrono::steady_clock::now();
  // The volatile write uses the sums, which keeps the compiler from removing the loops.
  volatile std::uint64_t sink = 0;
  for (std::uint64_t sum : sums) sink = sink + sum;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

double ArithmeticSpeedUp(unsigned threads) {
  constexpr std::uint64_t kRounds = 100'000'000;
  // 0.40 s on one thread and 0.10 s on four give 4.0.
  const double one = ArithmeticSeconds(1, kRounds);
  return one / ArithmeticSeconds(threads, kRounds);
}

std::optional<double> BestWallSeconds(const std::filesystem::path& tool,
                                      const std::vector<std::string>& args, int runs) {
  std::optional<double> best;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> seconds = WallSeconds(tool, args);
    // One failed run voids the whole result.
    if (!seconds) return std::nullopt;
    best = best ? std::min(*best, *seconds) : *seconds;
  }
  return best;
}

}  // namespace zolmp3::bench
