/*
 * Starts the tool's binary with the given arguments, waits for it, and returns its exit status
 * with what it wrote. Stdout goes to a file in a temporary directory, stderr to a second file or
 * to a pseudo-terminal. Three of the entry points share one posix_spawn runner; the controlled one
 * forks itself, because it sets limits and user ids between fork and exec and sends signals while
 * the tool runs. The capture files are read after the child is reaped, when nothing more of its
 * output can come.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

#include "fixtures.h"

extern char** environ;

namespace zolmp3::test {
namespace {

std::string ReadText(const std::filesystem::path& path) {
  const Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with stderr on `terminal_name` when it is not empty, with `environment` added
// to this process's.
ToolRun Run(const std::vector<std::string>& arguments, const std::string& terminal_name,
            const std::vector<std::string>& environment = {}) {
  const TempDir capture;
  const std::string out_path = capture.File("stdout").string();
  const std::string err_path = capture.File("stderr").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // The child opens the terminal by name. O_NOCTTY keeps it from becoming a controlling terminal.
  if (terminal_name.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
  }
  // argv holds pointers into these strings, so argv_strings must not change once argv is filled.
  // For one argument "a.mp3" argv is the tool's path, "a.mp3" and the null pointer that ends the
  // list.
  std::vector<std::string> argv_strings{ZOLMP3INFO_TOOL_PATH};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // Added entries go ahead of the inherited ones, so a lookup that scans from the front, as
  // glibc's getenv does, finds the added value when a name occurs twice. The copy is there because
  // envp needs non-const pointers.
  std::vector<std::string> environment_strings = environment;
  std::vector<char*> envp;
  for (std::string& entry : environment_strings) envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno; on failure there is no child to
  // wait for. The actions are released before that check, so both outcomes free them.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + argv_strings[0]);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  ToolRun run;
  // Without WUNTRACED, waitpid reports only children that have ended, so one that did not exit was
  // killed: exit code 2 gives 2, SIGTERM (15) gives 143.
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = ReadText(out_path);
  // With a terminal, err stays empty here and the caller fills it from the master end.
  if (terminal_name.empty()) run.err = ReadText(err_path);
  return run;
}

}  // namespace

ToolRun RunZolmp3info(const std::vector<std::string>& arguments) {
  return Run(arguments, {});
}

ToolRun RunZolmp3infoWithEnvironment(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment) {
  return Run(arguments, {}, environment);
}

ToolRun RunZolmp3infoWithTerminalStderr(const std::vector<std::string>& arguments) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const char* name_pointer = ptsname(master);
  if (name_pointer == nullptr) throw std::runtime_error("no pseudo-terminal name");
  // Copied because ptsname returns a pointer to storage that a later call may overwrite.
  const std::string name = name_pointer;
  // Raw mode, so that the bytes arrive as the tool wrote them.
  const int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  termios settings{};
  // Without raw mode the terminal's output processing could turn each "\n" into "\r\n".
  if (slave >= 0 && tcgetattr(slave, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(slave, TCSANOW, &settings);
  }
  ToolRun run = Run(arguments, name);
  if (slave >= 0) ::close(slave);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(master, buffer, sizeof buffer);
    // The master is non-blocking, so an empty buffer gives -1 instead of a wait; end of data and
    // errors end the loop too.
    if (count <= 0) break;
    run.err.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(master);
  return run;
}

namespace {

// A pseudo-terminal in raw mode (bytes arrive as written), its master end non-blocking.
// The slave end stays open here too, so that what the tool wrote can be read after its exit.
struct Terminal {
  int master = -1;
  int slave = -1;
  std::string name;

  Terminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    const char* name_pointer = ptsname(master);
    if (name_pointer == nullptr) throw std::runtime_error("no pseudo-terminal name");
    name = name_pointer;
    // Both ends get close-on-exec, so the tool holds only the terminal descriptor it opens by
    // name.
    slave = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios settings{};
    if (slave >= 0 && tcgetattr(slave, &settings) == 0) {
      cfmakeraw(&settings);
      tcsetattr(slave, TCSANOW, &settings);
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
  }
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    ::close(master);
  }
  // A copy would close the same two descriptors a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Appends what has arrived to `text`.
  void Drain(std::string* text) const {
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(master, buffer, sizeof buffer);
      if (count <= 0) break;
      text->append(buffer, static_cast<std::size_t>(count));
    }
  }
};

}  // namespace

ToolRun RunZolmp3infoControlled(const std::vector<std::string>& arguments,
                                const RunControl& control) {
  std::unique_ptr<Terminal> terminal;
  if (control.terminal_stderr) terminal = std::make_unique<Terminal>();
  std::string terminal_text;
  const TempDir capture;
  const std::string out_path = capture.File("stdout").string();
  const std::string err_path = capture.File("stderr").string();
  // The argument list is built before the fork, since allocating memory in the child is not
  // async-signal-safe.
  std::vector<std::string> argv_strings{ZOLMP3INFO_TOOL_PATH};
  argv_strings.insert(argv_strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : argv_strings) argv.push_back(argument.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("cannot fork");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const rlimit limit{control.file_size_limit, control.file_size_limit};
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = terminal ? ::open(terminal->name.c_str(), O_RDWR | O_NOCTTY)
                             : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed step ends the child with 127, which the parent sees as the run's status. The limit
    // covers the stdout file too: a write past it raises SIGXFSZ, or fails with EFBIG where that
    // signal is ignored.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0 || ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
      ::_exit(127);
    }
    // The signals the tool is to get act as by default even where this test runs with them
    // ignored (as under nohup), which the tool would keep.
    for (const int number : {control.signal_number, control.second_signal}) {
      if (number != 0) ::signal(number, SIG_DFL);
    }
    // Groups and group id go first, because after setuid has given up root they could no longer be
    // changed. The output files are already open, so the new user needs no access to their
    // directory.
    if (control.user >= 0) {
      const auto id = static_cast<uid_t>(control.user);
      if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0) ::_exit(127);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  int wait_status = 0;
  // Set when the polling loop has already collected the child; a second waitpid would fail with
  // ECHILD.
  bool reaped = false;
  if (control.signal_number != 0) {
    for (;;) {
      // WNOHANG returns 0 while the tool runs. If the tool ends before the poll says yes, no
      // signal is sent and the status is that of its own ending.
      const pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
      if (done == pid) {
        reaped = true;
        break;
      }
      if (terminal) terminal->Drain(&terminal_text);
      const auto stdout_bytes = [&out_path]() -> std::uint64_t {
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(out_path, error);
        // A file that does not exist yet counts as 0 bytes. The size covers what the tool has
        // written, not what it still buffers.
        return error ? 0 : size;
      };
      // signal_when_output wins when both are set. With a signal number given, one of them must be
      // set, as calling an empty std::function throws. The child is not reaped yet, so its pid
      // cannot belong to another process.
      if (control.signal_when_output ? control.signal_when_output(stdout_bytes())
                                     : control.signal_when()) {
        // Signals other than SIGKILL stay pending in a stopped process until SIGCONT, so both are
        // waiting when the tool resumes. The same standard signal given twice would then arrive
        // once.
        if (control.hold_while_signalling) ::kill(pid, SIGSTOP);
        ::kill(pid, control.signal_number);
        if (control.second_signal != 0) ::kill(pid, control.second_signal);
        if (control.hold_while_signalling) ::kill(pid, SIGCONT);
        break;
      }
    }
  }
  // A terminal is read while the tool runs, so that a full one never holds the tool up.
  while (!reaped) {
    // Without a terminal this blocks until the tool ends; with one it returns at once, so the loop
    // can keep draining.
    const pid_t done = ::waitpid(pid, &wait_status, terminal ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("waitpid failed");
    if (terminal) terminal->Drain(&terminal_text);
  }
  ToolRun run;
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  run.out = ReadText(out_path);
  if (terminal) {
    // Collects what the tool wrote between the last drain and its exit; the slave end held by
    // Terminal keeps those bytes readable.
    terminal->Drain(&terminal_text);
    run.err = terminal_text;
  } else {
    run.err = ReadText(err_path);
  }
  return run;
}

}  // namespace zolmp3::test
