// A test program as the fixtures' own test runs it: it makes the array tool's program for nobody
// (program_fixture.h) and runs a script in nodejs (pages/testing/node_runner.h), prints the path of
// each, one a line, and waits to be killed while the script still runs.
#include "app/tests/program_fixture.h"
#include "pages/testing/node_runner.h"

#include <unistd.h>

#include <cstdio>

int main() {
  std::printf("%s\n", yelmotest::unprivilegedProgram().c_str());
  std::fflush(stdout);
  // The script writes its own path on descriptor 3, the test's pipe as the script inherits it, and
  // stays.
  if (::dup2(1, 3) != 3) return 1;
  PagesTesting::runNode("require('fs').writeSync(3, __filename + '\\n');\nsetInterval(function () {}, 1000);\n");
  return 1;
}
