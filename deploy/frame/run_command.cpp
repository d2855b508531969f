/*
 * Starts a program with fork and execve, without a shell, and waits for it to end. The program is
 * looked up on the PATH of the environment the command will get, the argument and environment
 * arrays are built in the parent, and the child rewires its standard descriptors and execs. The
 * raw wait status goes back to the caller or is reduced to a yes or no, and a word splitter turns
 * a command text into the vector the runners take.
 */
#include "run_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char **environ;

namespace zrv::deploy {

namespace {

// The PATH value of an explicit environment, or of the process's own.
std::string pathOf(const std::vector<std::string> *environment) {
  if (environment == nullptr) {
    const char *path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }
  for (const auto &entry : *environment)
    if (entry.rfind("PATH=", 0) == 0) return entry.substr(5);
  return "/usr/bin:/bin";
}

std::string findOnPath(const std::string &name, const std::string &dirs) {
  if (name.find('/') != std::string::npos) return name;
  size_t start = 0;
  // The <= gives an empty last entry its turn: in "/bin:" (size 5) the second round starts at 5
  // and tries the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

}  // namespace

int runCommand(const std::vector<std::string> &argv, CommandIo *io) {
  if (argv.empty()) return -1;
  const std::vector<std::string> *environment = io ? io->environment : nullptr;
  std::string program = findOnPath(argv[0], pathOf(environment));
  // The arrays point into the caller's strings, and are filled before the fork because allocating
  // memory in the child is not async-signal-safe.
  std::vector<char *> args;
  for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char *> envp;
  if (environment) {
    for (const auto &e : *environment) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
  }
  int pipeFds[2] = {-1, -1};
  bool capture = io && io->captureStdout;
  // Both ends close at exec, but the copy dup2 puts on descriptor 1 does not inherit the flag, so
  // the command holds just its standard output.
  if (capture && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  pid_t pid = ::fork();
  if (pid < 0) {
    if (capture) {
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
    }
    if (devNull >= 0) ::close(devNull);
    return -1;
  }
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int out = capture ? pipeFds[1] : (io && io->stdoutFd >= 0 ? io->stdoutFd : devNull);
    int err = io && io->stderrFd >= 0 ? io->stderrFd : devNull;
    if (devNull >= 0) ::dup2(devNull, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    if (!program.empty())
      ::execve(program.c_str(), args.data(), environment ? envp.data() : environ);
    ::_exit(127);
  }
  if (devNull >= 0) ::close(devNull);
  if (capture) {
    ::close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    // Drained before waitpid: a command that writes more than the pipe holds would otherwise block
    // while the parent waits for its end.
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      io->output.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

bool commandSucceeded(const std::vector<std::string> &argv, CommandIo *io) {
  int status = runCommand(argv, io);
  // The sign is tested first, because -1 is not a wait status that the macros could take apart.
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> splitCommandWords(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from the word's text so that quotes with nothing between them still give an empty
  // argument: a '' b makes three words.
  bool inWord = false;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      inWord = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // A quote left open runs to the end of the text, and what it gathered still counts as a word.
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace zrv::deploy
