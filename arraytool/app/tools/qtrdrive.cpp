// qtrdrive: runs one mode of the configuration script replicator in a directory, a test aid (not
// installed). The replicator's error flag and output sink are process-wide and never reset, so
// every run is a process of its own, as each command-line mode of the array tool is.
//
//   qtrdrive DIR capture [FILE]   captures every controller to FILE (default zakcapt.ini)
//   qtrdrive DIR input [FILE]     applies the script in FILE (default zakinput.ini)
//   qtrdrive DIR show             captures to standard output, errors there too
//   qtrdrive DIR script TEXT      applies TEXT, its lines separated by "#"; errors to standard output
//
// File names are taken as given, relative to DIR; the error file "error.ini" lands there. The
// server's devices are found under ZRV_ROOT; the device-access library is the one beside this
// program in the build tree. The exit status is 0 once the replicator ran, whatever the result,
// and 2 for a usage error or a directory that cannot be entered.
#include "replicator/replicator.h"

#include "model/discovery/discovery_engine.h"

#include <algorithm>
#include <climits>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string libraryPath() {
  char exe[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = n > 0 ? std::string(exe, std::size_t(n)) : std::string("qtrdrive");
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/../lib/libYSKA.so";
}

int usage() {
  std::cerr << "usage: qtrdrive DIR capture|input [FILE] | show | script TEXT" << std::endl;
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 3)
    return usage();
  const std::string mode = argv[2];
  const std::string argument = argc > 3 ? argv[3] : "";
  if (argc > 4 || (mode != "capture" && mode != "input" && mode != "show" && mode != "script") ||
      (mode == "show" && argc > 3) || (mode == "script" && argc != 4))
    return usage();
  if (::chdir(argv[1]) != 0) {
    std::cerr << "qtrdrive: cannot enter " << argv[1] << std::endl;
    return 2;
  }
  DiscoveryEngine::useLibrary(libraryPath());
  std::ostringstream collected;
  {
    QTR::ArrayConfigurationReplicator replicator;
    if (mode == "capture") {
      replicator.capture(argument);
    } else if (mode == "input") {
      replicator.input(argument);
    } else if (mode == "show") {
      QTR::ArrayConfigurationReplicator::setErrorStream(&collected);
      replicator.captureToStream(collected);
    } else {
      QTR::ArrayConfigurationReplicator::setErrorStream(&collected);
      std::string text = argument;
      std::replace(text.begin(), text.end(), '#', '\n');
      std::istringstream script(text);
      replicator.inputFromStream(script);
    }
  }
  std::cout << collected.str() << std::flush;
  return 0;
}
