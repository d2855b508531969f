// Runs modelcall with a host root and collects its exit status and output (both streams).
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_MODELCALL_RUN_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_MODELCALL_RUN_H

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct ModelcallRun {
  int status;
  std::string out;
};

inline ModelcallRun runModelcall(const std::string &root, const std::string &args) {
  std::string command = "ZRV_ROOT='" + root + "' '" + ZRV_BIN_DIR + "/modelcall' " + args + " 2>&1";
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

#endif
