// Runs the built zolmp3info tool as a child process and collects what it printed.
#ifndef ZOLMP3INFO_TESTS_CLI_TOOL_RUNNER_H
#define ZOLMP3INFO_TESTS_CLI_TOOL_RUNNER_H

#include <sys/resource.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace zolmp3::test {

struct ToolRun {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// The arguments are passed as bytes, exactly as given. stdin is /dev/null.
ToolRun RunZolmp3info(const std::vector<std::string>& arguments);

// As RunZolmp3info, with `environment` ("NAME=value") added to the tool's environment.
ToolRun RunZolmp3infoWithEnvironment(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment);

// As RunZolmp3info, with stderr a terminal (a pseudo-terminal whose output lands in `err`).
// Meant for runs that print little to stderr: the terminal's buffer is read after the exit.
ToolRun RunZolmp3infoWithTerminalStderr(const std::vector<std::string>& arguments);

// What RunZolmp3infoControlled does to the tool besides running it.
struct RunControl {
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE of the tool, in bytes
  int signal_number = 0;                   // sent once `signal_when` is true (0: none)
  std::function<bool()> signal_when;       // polled while the tool runs
  int user = -1;                           // user and group id to run as (-1: the test's own)
  int second_signal = 0;                   // sent right behind the first (0: none)
  bool terminal_stderr = false;  // stderr a pseudo-terminal, read as the tool runs, into `err`
  // Polled with the bytes on stdout so far, in place of `signal_when`, when set.
  std::function<bool(std::uint64_t stdout_bytes)> signal_when_output;
  // The tool is stopped (SIGSTOP) from the moment the poll says yes until the signals are
  // sent, so that it is no further than the poll saw it.
  bool hold_while_signalling = false;
};

// As RunZolmp3info, with a file-size limit and a signal sent while the tool runs. stdout and
// stderr are collected as by RunZolmp3info.
ToolRun RunZolmp3infoControlled(const std::vector<std::string>& arguments,
                                const RunControl& control);

}  // namespace zolmp3::test

#endif
