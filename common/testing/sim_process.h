// A running simulated server (zrvsim) for an integration test.
//
// The constructor writes the given server file into the host root, starts zrvsim on it and returns
// once every device socket exists (zrvsim signals readiness over a pipe; there is no polling). The
// simulator's clock does not run on its own unless the server file says so: tests move it with
// ctl("clock advance <ms>"). The destructor stops the simulator (SIGTERM) and reaps it, also when a
// test fails; the simulator is killed when the test process ends without it (see parent_tie.h).
#ifndef ZRV_TESTING_SIM_PROCESS_H
#define ZRV_TESTING_SIM_PROCESS_H

#include <string>
#include <sys/types.h>

namespace zrv::testing {

// Path of a program built by this project (build/bin/<name>).
std::string builtProgram(const std::string &name);

// The text of a server file of platform/sim/servers (empty where it cannot be read).
std::string serverFile(const std::string &name);

// Sends one control command to the simulator under `root`. Returns the reply body; sets `ok` to
// whether the simulator accepted the command.
std::string simControl(const std::string &root, const std::string &command, bool *ok = nullptr);

class SimProcess {
public:
  // `serverJson` is the text of the server file.
  SimProcess(const std::string &root, const std::string &serverJson);
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  // Sends a control command; throws std::runtime_error when the simulator refuses it.
  std::string ctl(const std::string &command);
  pid_t pid() const { return pid_; }
  // Stops the simulator now; returns its exit status as waitpid gives it.
  int stop();

private:
  std::string root_;
  pid_t pid_ = -1;
};

} // namespace zrv::testing

#endif
