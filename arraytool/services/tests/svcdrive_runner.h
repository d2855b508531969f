// One run of svcdrive on a host root: the script is written to a file under the root and fed to
// svcdrive's standard input; the lines it printed come back (its standard error goes to a file
// beside the script).
#ifndef ZRV_ARRAYTOOL_SERVICES_TESTS_SVCDRIVE_RUNNER_H
#define ZRV_ARRAYTOOL_SERVICES_TESTS_SVCDRIVE_RUNNER_H

#include "model/tests/sim_fixture.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> runSvcdrive(const std::string &root, const std::string &script) {
  const std::string input = root + "/script.txt";
  std::ofstream(input) << script;
  const std::string command =
      "ZRV_ROOT='" + root + "' '" ZRV_BIN_DIR "/svcdrive' < '" + input + "' 2>'" + root + "/svcdrive.err'";
  std::string out;
  if (FILE *pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    pclose(pipe);
  }
  return linesStartingWith(out, "");
}

#endif
