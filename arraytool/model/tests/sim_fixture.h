// A test that runs against the simulated default server: zrvsim on the default server file in a
// fresh host root, stopped when the test ends.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_SIM_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_SIM_FIXTURE_H

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

inline std::string defaultServer() {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DefaultServerTest : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), defaultServer()};
};

#endif
