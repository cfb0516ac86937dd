#include "bench/tool_timing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>

extern char** environ;

namespace zolmp3::bench {
namespace {

std::optional<double> WallSeconds(const std::filesystem::path& tool,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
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
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

std::optional<double> BestWallSeconds(const std::filesystem::path& tool,
                                      const std::vector<std::string>& args, int runs) {
  std::optional<double> best;
  for (int i = 0; i < runs; ++i) {
    const std::optional<double> seconds = WallSeconds(tool, args);
    if (!seconds) return std::nullopt;
    best = best ? std::min(*best, *seconds) : *seconds;
  }
  return best;
}

}  // namespace zolmp3::bench
