// Runs zrvyelmo as the user meets it: a process with its command line, in a temporary host root with
// a lock files directory of its own. The fixture removes the semaphore sets of its lock files and
// ends every daemon that runs on its host root, also when a test fails.
#ifndef ZRV_ARRAYTOOL_APP_TESTS_PROGRAM_FIXTURE_H
#define ZRV_ARRAYTOOL_APP_TESTS_PROGRAM_FIXTURE_H

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace yelmotest {

struct Outcome {
  int status = -1; // exit status; -1 when the process did not end normally
  std::string out;
  std::string err;
};

// Environment changes of one run: a value sets a variable, no value removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

// One run of zrvyelmo as `run` makes it.
struct Invocation {
  std::vector<std::string> args;
  Environment env = {};
  bool unprivileged = false;
  std::string directory = {};
};

// zrvyelmo as nobody may run it: the built program's file in a temporary root under /tmp, made at the
// first call and removed with the test process, however it ends. Empty when it could not be made.
std::string unprivilegedProgram();

// A process started in the background; its output goes to files.
class Started {
public:
  Started() = default;
  Started(pid_t pid, std::string outPath, std::string errPath)
      : pid_(pid), outPath_(std::move(outPath)), errPath_(std::move(errPath)) {}
  Started(Started &&other) noexcept;
  Started &operator=(Started &&other) noexcept;
  ~Started();
  // Waits at most the given time; false when it still runs. The default bounds a hang only: a run
  // of a few seconds on a quiet machine (a -cli show on a simulated server) took over 60 s on one
  // loaded four times over.
  bool wait(Outcome &result, int timeoutMs = 180000);
  pid_t pid() const { return pid_; }

private:
  pid_t pid_ = -1;
  std::string outPath_, errPath_;
};

class ProgramTest : public ::testing::Test {
protected:
  static constexpr const char *LockDirectory = "/opt/zorvan/yelmo/locks/";
  static constexpr const char *InstallationDirectory = "/opt/zorvan/yelmo/bin/";
  static constexpr const char *WbemDirectory = "/opt/zorvan/wbem";

  ProgramTest() : ProgramTest(std::make_shared<const zrv::testing::TempRoot>()) {}
  // Tests of what the tool reads once per process (the lock files directory) share the host root
  // they are given, made once for the process.
  explicit ProgramTest(std::shared_ptr<const zrv::testing::TempRoot> sharedRoot)
      : rootHolder_(std::move(sharedRoot)), root(*rootHolder_) {}

  void SetUp() override;
  void TearDown() override;

  // Runs zrvyelmo with the arguments to its end (bounded: 180 s) in `directory` (default: the host
  // root). With `unprivileged` it runs as nobody.
  Outcome run(const std::vector<std::string> &args, const Environment &env = {}, bool unprivileged = false,
          const std::string &directory = std::string());
  // Runs them side by side and returns their outcomes in order.
  std::vector<Outcome> runAll(const std::vector<Invocation> &invocations);
  // Starts a command (argv[0] a path) with the program's environment; output to files of the root.
  Started start(const std::vector<std::string> &argv, const Environment &env = {},
                const std::string &directory = std::string());
  std::string program() const;

  // The key of a name, and its counter: -1 when no set exists.
  key_t key(const std::string &name) const;
  int counter(const std::string &name) const;
  bool setExists(const std::string &name) const { return counter(name) >= 0; }
  // Waits (bounded: 60 s) until the counter of the name has the value (-1: no set).
  bool waitForCounter(const std::string &name, int value);
  // Daemons of this host root: zrvyelmo processes whose environment names it.
  std::vector<pid_t> daemons() const;
  bool waitForNoDaemon();
  // The sanitizer reports a daemon wrote (their stderr goes nowhere).
  std::string sanitizerReports() const;

private:
  std::shared_ptr<const zrv::testing::TempRoot> rootHolder_;

protected:
  const zrv::testing::TempRoot &root;
  // The web server's ports (free loopback ports, written to its settings under the host root).
  int httpPort = 0, httpsPort = 0;
  int runs = 0;
};

} // namespace yelmotest

#endif
