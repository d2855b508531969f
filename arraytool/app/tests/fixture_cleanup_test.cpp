// What the array tool's test fixtures make under /tmp goes with a test program that is killed
// mid-run, as ctest kills one at its time limit (SIGKILL to its process group): the program's file
// for nobody, and the directory of a nodejs script with the script still running in it.
#include "testing/root_guard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The lines the child prints, until `count` are there, it ends, or 120 s pass (a loaded machine
// starts a sanitizer build slowly).
std::vector<std::string> readLines(int fd, size_t count) {
  std::string text;
  std::vector<std::string> lines;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (lines.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    for (size_t newline; (newline = text.find('\n')) != std::string::npos; text.erase(0, newline + 1))
      lines.push_back(text.substr(0, newline));
  }
  return lines;
}

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Whether a process of that name runs under the root outside the process group `group`.
bool runsUnder(const std::string &root, const std::string &name, pid_t group) {
  for (const pid_t pid : zrv::testing::processesUnder(root, {::getpid()}))
    if (commandName(pid) == name && ::getpgid(pid) != group) return true;
  return false;
}

std::string directoryOf(const std::string &path) { return path.substr(0, path.rfind('/')); }
bool exists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

TEST(FixtureCleanup, AKilledTestProgramLeavesNothingOfItsFixturesBehind) {
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    ::execl(FIXTURE_CHILD, FIXTURE_CHILD, static_cast<char *>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  ::setpgid(child, child);
  ::close(out[1]);
  const std::vector<std::string> lines = readLines(out[0], 2);
  ::close(out[0]);
  std::vector<std::string> roots;
  for (const std::string &line : lines)
    if (line.rfind('/') != std::string::npos) roots.push_back(directoryOf(line));

  if (lines.size() == 2) {
    // Nobody's program lies where nobody may reach it, and is the built file itself when nobody
    // may read and run that (no copy).
    EXPECT_EQ(directoryOf(roots[0]), "/tmp") << lines[0];
    struct stat entry {}, built {};
    EXPECT_EQ(::stat(lines[0].c_str(), &entry), 0) << lines[0];
    EXPECT_EQ(entry.st_mode & 0755, 0755u);
    EXPECT_EQ(::stat((std::string(ZRV_BIN_DIR) + "/zrvyelmo").c_str(), &built), 0);
    if (built.st_ino != 0 && (built.st_mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH) &&
        built.st_dev == entry.st_dev) {
      EXPECT_EQ(entry.st_ino, built.st_ino) << "a copy, where a link would do";
    }
    EXPECT_EQ(::access(lines[1].c_str(), F_OK), 0) << lines[1];
    // The script runs, and each root's guard has left the child's process group (a guard still
    // starting would go with it, as with ctest's kill).
    bool ready = false;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !ready && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      ready = runsUnder(roots[1], "node", -1) && runsUnder(roots[0], "zrvtestguard", child) &&
              runsUnder(roots[1], "zrvtestguard", child);
    EXPECT_TRUE(ready) << "the script or a root's guard does not run";
  }
  ASSERT_EQ(::kill(-child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_EQ(lines.size(), 2u) << "the child printed " << lines.size() << " of its two paths";

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto left = [&] {
    std::string what;
    for (const std::string &root : roots) {
      if (exists(root)) what += " " + root;
      if (!zrv::testing::processesUnder(root, {::getpid()}).empty()) what += " (a process under " + root + ")";
    }
    return what;
  };
  while (!left().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(left(), "");
  // What the check above found is not left to later tests.
  for (const std::string &root : roots) {
    zrv::testing::endProcessesUnder(root, {::getpid()});
    zrv::testing::removeTree(root);
  }
}

} // namespace
