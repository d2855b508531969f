// The foundation side of a simulated server for the web agent's tests: zrvsim playing the host's
// file systems, snmpd with the zmaX master end, the foundation peer manager and the foundation
// stand-in agent zrvfdtnd, all under the test's host root and stopped with it.
#ifndef ZRV_WEBAGENT_TESTS_FOUNDATION_STACK_H
#define ZRV_WEBAGENT_TESTS_FOUNDATION_STACK_H

#include "snmp_services.h"
#include "testing/sim_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zrv::webtest {

// File systems 1 "/" (20480 MB, 9216 used: 45 %), 2 "/boot", 3 "/home" (102400 MB, 43008 used: 42 %).
inline const char *kFoundationServer = R"({
  "zrvci": {},
  "foundation": {
    "hostname": "zorvan-test",
    "filesystems": [
      { "mount": "/", "size_mb": 20480, "used_mb": 9216 },
      { "mount": "/boot", "size_mb": 512, "used_mb": 96 },
      { "mount": "/home", "size_mb": 102400, "used_mb": 43008 }
    ]
  }
})";

struct FoundationStack {
  zrv::snmptest::SnmpSetup setup;
  std::unique_ptr<zrv::testing::SimProcess> sim;
  zrv::snmptest::Child snmpd, peer, storagePeer, agent;
  std::string root;

  // Starts everything (the storage peer manager too when asked) and waits until snmpd serves the
  // stand-in's objects.
  void start(const std::string &hostRoot, const std::string &serverJson = kFoundationServer, bool withStorage = false) {
    root = hostRoot;
    // The stand-in rereads the host's data every 50 ms; the web agent looks for a new row index
    // every 20 ms, for up to 30 s (a loaded machine may take long to move the index on).
    setenv("ZRV_FOUNDATION_POLL_MS", "50", 1);
    setenv("ZRV_WEBAGENT_INDEX_WAIT_MS", "20", 1);
    setenv("ZRV_WEBAGENT_INDEX_WAITS", "1500", 1);
    setup.write(root, 0);
    sim = std::make_unique<zrv::testing::SimProcess>(root, serverJson);
    snmpd = zrv::snmptest::startSnmpd(root, setup);
    peer = zrv::snmptest::startPeer(root, "zmafdtnpeerd");
    if (withStorage) storagePeer = zrv::snmptest::startPeer(root, "zmastorpeerd");
    agent = zrv::snmptest::Child({zrv::testing::builtProgram("zrvfdtnd"), "-f"}, root + "/zrvfdtnd.out",
                                 root + "/zrvfdtnd.err");
    std::string answer = zrv::snmptest::waitForSnmpAnswer(setup.agentPort, "1.3.6.1.4.1.52807.11.2.4.1.1.2.3", "/home");
    ASSERT_NE(answer.find("/home"), std::string::npos) << answer;
    // The stand-in publishes the file systems before its alarm table, and takes set requests only
    // once the peer manager has accepted its connection (a set sent earlier is lost): wait for
    // both, so that a test's first look and first set do not race the stand-in's start.
    answer = zrv::snmptest::waitForSnmpAnswer(setup.agentPort, "1.3.6.1.4.1.52807.10.2.2.1.0", "INTEGER");
    ASSERT_NE(answer.find("INTEGER"), std::string::npos) << answer;
    ASSERT_TRUE(zrv::snmptest::waitForText(root + "/zrvfdtnd.err", "connected to the foundation peer manager"))
        << "the stand-in did not connect to the peer manager";
  }

  // Waits (bounded) until snmpget of `oid` shows `text`; the last answer.
  std::string waitFor(const std::string &oid, const std::string &text) const {
    return zrv::snmptest::waitForSnmpAnswer(setup.agentPort, oid, text);
  }

  std::string agentAddress() const { return "udp:127.0.0.1:" + std::to_string(setup.agentPort); }

  // A net-snmp tool against snmpd (numeric identifiers, values without type names).
  std::string snmp(const std::string &tool, std::vector<std::string> args) const {
    std::vector<std::string> argv = {tool, "-v1", "-On", "-Oqv", "-r", "1", "-t", "15", "-c",
                                     tool == "snmpset" ? "private" : "public", "127.0.0.1:" + std::to_string(setup.agentPort)};
    if (tool == "snmpwalk") argv[3] = "-Oq";
    argv.insert(argv.end(), args.begin(), args.end());
    return zrv::snmptest::run(argv);
  }

  // The alarm table as snmpwalk shows it: row index -> column -> value text.
  std::map<int, std::map<int, std::string>> alarmRows() const {
    std::map<int, std::map<int, std::string>> rows;
    std::istringstream walk(snmp("snmpwalk", {"1.3.6.1.4.1.52807.10.2.2.2.1"}));
    const std::string prefix = ".1.3.6.1.4.1.52807.10.2.2.2.1.";
    for (std::string line; std::getline(walk, line);) {
      if (line.rfind(prefix, 0) != 0) continue;
      size_t dot = line.find('.', prefix.size()), space = line.find(' ');
      if (dot == std::string::npos || space == std::string::npos) continue;
      int col = std::atoi(line.substr(prefix.size(), dot - prefix.size()).c_str());
      int row = std::atoi(line.substr(dot + 1, space - dot - 1).c_str());
      std::string value = line.substr(space + 1);
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      rows[row][col] = value;
    }
    return rows;
  }
};

} // namespace zrv::webtest

#endif
