// Running outside commands without a shell: the program is found on PATH and given its arguments
// as a vector, so no value from a packet or a file can change what runs.
#ifndef ZRV_DEPLOY_RUN_COMMAND_H
#define ZRV_DEPLOY_RUN_COMMAND_H

#include <string>
#include <vector>

namespace zrv::deploy {

struct CommandIo {
  int stdoutFd = -1;           // -1: /dev/null (unless captured)
  int stderrFd = -1;           // -1: /dev/null
  bool captureStdout = false;  // collect standard output into `output`
  std::string output;
  // The command's whole environment ("NAME=value" entries), also searched for PATH; null: the
  // process's own. A program that changes its environment on other threads passes a copy taken
  // under its own lock, since the process environment cannot be read safely meanwhile.
  const std::vector<std::string> *environment = nullptr;
};

// Runs the command and waits for it. Returns the raw wait status, or -1 when it could not be
// started. A program that is not found, or cannot be executed, ends with status 127.
int runCommand(const std::vector<std::string> &argv, CommandIo *io = nullptr);

// True when the command ran and exited with status 0.
bool commandSucceeded(const std::vector<std::string> &argv, CommandIo *io = nullptr);

// Splits a command text into words at blanks; single or double quotes group a word. Nothing else
// is interpreted (no variables, globbing, redirection or command separators).
std::vector<std::string> splitCommandWords(const std::string &text);

}  // namespace zrv::deploy

#endif
