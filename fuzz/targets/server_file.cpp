// A zrvsim server file: parsed and handed to every device model's builder as zrvsim does before
// it serves, on a simulated server under a temporary root. A refused file ends in an exception
// with a message, as zrvsim reports it.
//
// The memory hot-plug and health models host driver cores that exist once per process (zrvsim
// builds one server and ends): a file with those sections is built whole in a child process,
// whose sanitizer report or crash fails the input; the other sections are built here.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "model_registry.h"
#include "sim.h"
#include "targets/scratch.h"

namespace {

bool build(const std::string &root, const nlohmann::json &server) {
  try {
    zrv::sim::Sim sim(root);
    zrv::sim::buildServer(sim, server);
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string root = fuzzScratchDir("sim") + "/root";
  nlohmann::json server;
  try {
    server = nlohmann::json::parse(data, data + size);
  } catch (const std::exception &) {
    return 0;
  }
  if (!server.is_object() || (!server.contains("memhotplug") && !server.contains("health"))) {
    build(root, server);
    return 0;
  }
  pid_t child = fork();
  if (child < 0) abort();
  if (child == 0) {
    build(root + "-child", server);
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) __builtin_trap(); // the child's report is above
  nlohmann::json rest = server;
  rest.erase("memhotplug");
  rest.erase("health");
  build(root, rest);
  return 0;
}
