// Runs the built zolmp3info tool as a child process and collects what it printed.
#ifndef ZOLMP3INFO_TESTS_CLI_TOOL_RUNNER_H
#define ZOLMP3INFO_TESTS_CLI_TOOL_RUNNER_H

#include <string>
#include <vector>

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

// The lines of `text`, without their '\n'.
std::vector<std::string> Lines(const std::string& text);

}  // namespace zolmp3::test

#endif
