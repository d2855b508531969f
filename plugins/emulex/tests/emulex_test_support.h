// Helpers of the Emulex plug-in tests: one request through IM_service_request, a device path
// naming a remote port, and the simulated driver's command journal.
#ifndef ZRV_PLUGINS_EMULEX_TESTS_SUPPORT_H
#define ZRV_PLUGINS_EMULEX_TESTS_SUPPORT_H

#include "fibre_plugin.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace emulextest {

inline IM_LONG request(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
  IM_REQUEST r{};
  r.stDevPath = path;
  r.stCmdBuf.wCommand = code;
  r.stCmdBuf.pBuffer = buffer;
  r.stCmdBuf.dwBufferLength = length;
  return IM_service_request(&r);
}

// A world-wide name from 16 hexadecimal digits.
inline void wwnFrom(const char *text, uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(std::stoul(std::string(text + 2 * i, 2), nullptr, 16));
}

inline IM_DEVICEPATH remote(const char *wwn) {
  IM_DEVICEPATH p{};
  wwnFrom(wwn, p.abWorldWideName);
  return p;
}

inline std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The CDB of a journal line "<code> lun <16 hex> cdb <32 hex> dl <n>".
inline std::string cdbOf(const std::string &line) { return line.substr(line.find("cdb ") + 4, 32); }

// A simulated server with Emulex boards; each test starts with the adapter table built and the
// first board found in `slot`, and ends with no registration and the driver node closed.
class SimulatedBoards : public ::testing::Test {
protected:
  SimulatedBoards(const char *server, uint16_t slot) : sim(root.path(), server), slot_(slot) {}
  void SetUp() override {
    IM_HC_DETAILS d{};
    ASSERT_EQ(request(IMR_HC_DETAILS, IM_DEVICEPATH{}, &d, sizeof d), 0);
    ASSERT_EQ(d.dwBusType, 2u);
    ASSERT_EQ(d.wSlotNumber, slot_);
  }
  void TearDown() override {
    for (int b = 0; b < LPFCDFC_BOARDS; ++b) unRegisterForEvent(b, 0);
    FreeDiagEnv();
  }
  std::vector<std::string> journal() { return lines(sim.ctl("emulex journal 0")); }

  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim;

private:
  uint16_t slot_;
};

} // namespace emulextest

#endif
