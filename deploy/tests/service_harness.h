// Test support for the deployment sub-services: a running sub-service process, and recording
// fakes of the commands it runs.
#ifndef ZRV_DEPLOY_TESTS_SERVICE_HARNESS_H
#define ZRV_DEPLOY_TESTS_SERVICE_HARNESS_H

#include "vrk_manager.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zrv::deploy::testing {

// Fake commands in a directory put first on PATH. Each call appends "---" and its arguments, one
// a line, to <dir>/<name>.calls; prints <dir>/<name>.stdout when present; runs the shell snippet
// <dir>/<name>.sh when present (with the arguments in "$@"); exits with <dir>/<name>.status
// (default 0).
class Fakes {
public:
  explicit Fakes(const std::string &dir);
  void add(const std::string &name, int status = 0, const std::string &stdoutText = "",
           const std::string &snippet = "");
  std::vector<std::vector<std::string>> calls(const std::string &name) const;
  const std::string &dir() const { return dir_; }

private:
  std::string dir_;
};

class ServiceProcess {
public:
  // Starts ZRV_BIN_DIR/<program> with `args`, PATH = fakes first, the extra environment, and,
  // when `uid` is not 0, with that user and group id.
  ServiceProcess(const std::string &program, const std::vector<std::string> &args,
                 const std::string &fakesDir = "",
                 const std::map<std::string, std::string> &env = {}, uid_t uid = 0);
  ~ServiceProcess();
  // Exit status (0-255), or -1 when it did not end in time (it is then killed).
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  std::string output() const;
  // Waits until the output holds `text`.
  bool waitOutput(const std::string &text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string outPath_;
  std::string copyDir_; // the copy of the program run as another user
};

// A temporary host root, the scripted manager, recording fakes and one sub-service under test.
class ServiceTest : public ::testing::Test {
protected:
  ServiceTest();
  // Starts `program` with "-MG" and `args`, and waits for its `registrations` packets.
  void start(const std::string &program, const std::string &name, size_t registrations,
             std::vector<std::string> args, std::map<std::string, std::string> env = {});
  // Sends the stop request; returns the exit status.
  int stop();
  // Sends a request and returns the answer (an empty packet, and a failure, when none came).
  zrv::vrk::Packet call(uint32_t op, const std::vector<unsigned char> &data = {});
  std::string readFile(const std::string &path) const;

  zrv::testing::TempRoot root_;
  std::unique_ptr<Fakes> fakes_;
  std::unique_ptr<zrv::vrk::Manager> manager_;
  std::unique_ptr<ServiceProcess> process_;
  std::string name_;
};

// Helpers for install descriptions.
struct ConfigItem {
  bool required = false;
  uint32_t minimum = 0, maximum = 255;
  std::string prompt = "Value", acceptable = "*", format = "";
  uint32_t outputType = 1;
  std::string outputName;
  uint32_t outputNameType = 208;
  std::string defaultValue = "dflt", actualValue = "";
  std::string outputFile = "";
  uint32_t attributes = 8;
};

struct Description {
  bool pre = false, post = false;
  std::string componentFile = "pkg-1.0.rpm";
  std::string installCommand = "rpm -ivh pkg-1.0.rpm";
  std::vector<std::pair<uint32_t, ConfigItem>> items;          // 303 / 304
  std::vector<std::pair<uint32_t, std::string>> requisites;    // 301 / 302, sub-type 9 records
};
std::vector<unsigned char> encodeDescription(const Description &d);
std::vector<unsigned char> encodeItem(const ConfigItem &c);

}  // namespace zrv::deploy::testing

#endif
