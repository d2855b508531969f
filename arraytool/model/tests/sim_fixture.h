// A test that runs against the simulated default server: zrvsim on the default server file in a
// fresh host root, stopped when the test ends.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_SIM_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_SIM_FIXTURE_H

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

// The text of a server file of platform/sim/servers.
inline std::string serverText(const std::string &name) { return zrv::testing::serverFile(name); }

inline std::string defaultServer() { return serverText("default.json"); }

// One run of a shell command line (or of modelcall on the host root): its exit status and what it
// wrote to standard output (modelcall: stderr included).
struct ModelcallRun {
  int status;
  std::string out;
};
inline ModelcallRun runCommand(const std::string &command) {
  ModelcallRun run{-1, {}};
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe)
    return run;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
    run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}
inline ModelcallRun runModelcall(const std::string &root, const std::string &args) {
  return runCommand("ZRV_ROOT='" + root + "' '" + ZRV_BIN_DIR + "/modelcall' " + args + " 2>&1");
}

// The lines of a program's output that start with `prefix`.
inline std::vector<std::string> linesStartingWith(const std::string &text, const std::string &prefix) {
  std::vector<std::string> found;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return found;
}

class DefaultServerTest : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), defaultServer()};
};

#endif
