// End-to-end harness of the storage agents' tests: a simulated server from a server file, Debian's
// snmpd with the zmaX master end, the storage peer manager and an agent program, all in one
// temporary host root, with the agents' periods shortened (one poll second = 50 ms, no start-up
// sleep) and the `lspci` stand-in first on PATH.
#ifndef ZRV_AGENTS_TESTING_STORAGE_AGENT_HARNESS_H
#define ZRV_AGENTS_TESTING_STORAGE_AGENT_HARNESS_H

#include "snmp_services.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zrv::agenttest {

using zrv::snmptest::Child;

inline std::string readText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class StorageAgentHarness : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::snmptest::SnmpSetup setup;
  std::unique_ptr<zrv::testing::SimProcess> sim;
  Child snmpd, peer, agent, trapd;
  std::string savedPath;

  // Starts the server (a file of platform/sim/servers), snmpd and the storage peer manager. With
  // `realTimeClock` false the simulator's clock moves only when the test advances it, so that what
  // a test reads of it does not depend on how fast the machine runs.
  void startServer(const std::string &serverFile, bool realTimeClock = true) {
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (std::string(ZRV_SIM_PATH_DIR) + ":" + savedPath).c_str(), 1);
    setenv("ZRV_AGENT_SECOND_MS", "50", 1);
    setenv("ZRV_AGENT_STARTUP_MS", "0", 1);
    setenv("ZRV_AGENT_ROM_RETRY_MS", "10", 1);
    std::string server = readText(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/" + serverFile);
    if (!realTimeClock) {
      const std::string on = "\"realtime\": true";
      const size_t at = server.find(on);
      ASSERT_NE(at, std::string::npos) << serverFile << " runs its clock in real time";
      server.replace(at, on.size(), "\"realtime\": false");
    }
    sim = std::make_unique<zrv::testing::SimProcess>(root.path(), server);
    setup.write(root.path(), 3);
    snmpd = zrv::snmptest::startSnmpd(root.path(), setup);
    peer = zrv::snmptest::startPeer(root.path(), "zmastorpeerd");
    trapd = zrv::snmptest::startTrapd(root.path(), setup, root / "/traps.log");
  }
  void TearDown() override {
    agent = Child();
    peer = Child();
    snmpd = Child();
    trapd = Child();
    sim.reset();
    setenv("PATH", savedPath.c_str(), 1);
    for (const char *v : {"ZRV_AGENT_SECOND_MS", "ZRV_AGENT_STARTUP_MS", "ZRV_AGENT_ROM_RETRY_MS"}) unsetenv(v);
  }
  void startAgent(const std::string &program, std::vector<std::string> args) {
    std::vector<std::string> argv{zrv::testing::builtProgram(program), "-f"};
    argv.insert(argv.end(), args.begin(), args.end());
    agent = Child(argv, root / "/agent.out", root / "/agent.err");
  }
  std::string agentPort() const { return "127.0.0.1:" + std::to_string(setup.agentPort); }
  std::string get(const std::string &oid) {
    return zrv::snmptest::run({"snmpget", "-v2c", "-On", "-r", "1", "-t", "15", "-c", "public", agentPort(), oid});
  }
  std::string walk(const std::string &oid) {
    return zrv::snmptest::run({"snmpwalk", "-v2c", "-On", "-r", "1", "-t", "15", "-c", "public", agentPort(), oid});
  }
  // Waits (30 s) until the answer of a get holds `text`; the last answer.
  std::string waitGet(const std::string &oid, const std::string &text) {
    return zrv::snmptest::waitForSnmpAnswer(setup.agentPort, oid, text, 30000);
  }
  bool waitText(const std::string &hostFile, const std::string &text) {
    return zrv::snmptest::waitForText(root / hostFile, text, 30000);
  }
};

} // namespace zrv::agenttest

#endif
