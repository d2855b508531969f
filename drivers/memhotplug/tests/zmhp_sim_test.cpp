// zmhp.o hosted in zrvsim: programs reach the core through hwio on its node; `zrvsim ctl
// memhotplug` changes the hardware; the simulated clock paces the controller.
#include "hwio.h"
#include "info_record.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zmhp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

// SimProcess starts from this text; its device path has to match the one SetUp opens.
const char *kServer = R"({"name": "hot-plug memory", "memhotplug": {"device": "/dev/zmhp"}})";

using Info = zmhptest::InfoAnswer;

// Sends one information request and pairs the ioctl's result with the filled-in record. Tests read
// errno after this returns, so nothing added behind the ioctl may disturb it. Cartridge and DIMM
// count from 1; the default 0 is for record types that are asked for without them.
Info readInfo(int fd, uint16_t type, uint8_t cart = 0, uint8_t dimm = 0) {
  ZmhpInfoRequest req = zmhptest::infoRequest(type, cart, dimm);
  int r = hwio_ioctl(fd, ZMHP_IOCTL_INFO, &req);
  return zmhptest::infoAnswer(r, req);
}

class ZmhpSim : public ::testing::Test {
protected:
  void SetUp() override {
    sim = std::make_unique<SimProcess>(root.path(), kServer);
    fd = hwio_open("/dev/zmhp", O_RDWR);
    ASSERT_GE(fd, 0) << strerror(errno);
  }
  void TearDown() override {
    // TearDown runs before the members are destroyed, so the descriptor is closed while the
    // simulator still exists. It stays -1 if SetUp stopped early.
    if (fd >= 0) hwio_close(fd);
  }
  // Declared before sim so that it is destroyed after it: the simulator has to be gone before its
  // directory is.
  TempRoot root;
  std::unique_ptr<SimProcess> sim;
  int fd = -1;
};

TEST_F(ZmhpSim, ProgramReadsTheMemoryInformationRecords) {
  Info caps = readInfo(fd, 1700);
  ASSERT_EQ(caps.result, 0);
  EXPECT_EQ(caps.length, 100);
  EXPECT_EQ(caps.u32(0), 8u);
  EXPECT_EQ(caps.u32(4), 5u);
  Info status = readInfo(fd, 1701);
  ASSERT_EQ(status.result, 0);
  EXPECT_EQ(status.length, 24);
  EXPECT_EQ(status.u32(0), 9u);   // redundant
  EXPECT_EQ(status.u32(4), 133u); // MHz
  EXPECT_EQ(status.u32(8), 2048u);
  Info dimm = readInfo(fd, 1706, 3, 2);
  ASSERT_EQ(dimm.result, 0);
  EXPECT_EQ(dimm.length, 382);
  EXPECT_EQ(dimm.u32(12), 1u);
  EXPECT_EQ(dimm.u32(16 + 46), 256u);
  Info table = readInfo(fd, 1710);
  EXPECT_EQ(table.length, 5128);
  EXPECT_EQ(table.u32(0), 2u);
  // Failures come back as a driver's errors.
  EXPECT_EQ(readInfo(fd, 1706, 7, 1).result, -1);
  EXPECT_EQ(errno, EINVAL);
  // Address 16 is not mapped, so copying the request in has to fail with EFAULT instead of
  // crashing.
  EXPECT_EQ(hwio_ioctl(fd, ZMHP_IOCTL_INFO, reinterpret_cast<void *>(16)), -1);
  EXPECT_EQ(errno, EFAULT);
}

TEST_F(ZmhpSim, CartridgeServiceCycleThroughTheControlCommand) {
  sim->ctl("memhotplug lever 4 open");
  // The controller is paced by simulated time, so the effect of the lever shows after the clock
  // has been advanced.
  sim->ctl("clock advance 10");
  Info st = readInfo(fd, 1705, 4);
  EXPECT_EQ(st.u32(16), 1u); // lever open
  EXPECT_EQ(readInfo(fd, 1701).u32(0), 4u);
  sim->ctl("memhotplug remove 4");
  EXPECT_EQ(readInfo(fd, 1705, 4).u32(4), 0u); // slot empty
  sim->ctl("memhotplug insert 4 256 256");
  sim->ctl("memhotplug lever 4 close");
  sim->ctl("clock advance 500");
  EXPECT_EQ(readInfo(fd, 1701).u32(0), 9u);
  st = readInfo(fd, 1705, 4);
  EXPECT_EQ(st.u32(4), 2u);
  EXPECT_EQ(st.u32(16), 0u);
  std::string log = sim->ctl("memhotplug log");
  // DoAlert logs the cartridge going out of service as code 5, severity 9, with cartridge 4 and
  // sub-code 2 as data. The later return to service has the same sub-code and marks this entry
  // repaired.
  EXPECT_NE(log.find("code 5 severity 9 data 4 2 repaired"), std::string::npos) << log;
  EXPECT_NE(log.find("code 4 severity 2 data 4 1 1"), std::string::npos) << log; // inserted
  std::string show = sim->ctl("memhotplug show");
  EXPECT_NE(show.find("4 present locked powered mode 6"), std::string::npos) << show;

  // The SMBIOS records in the memory image follow: cartridge 4's first DIMM is in service. The
  // server's table is found through its entry point.
  uint8_t entry[31];
  ASSERT_EQ(hwio_phys_read(0xF0000, entry, sizeof entry), 0);
  ASSERT_EQ(std::string(reinterpret_cast<char *>(entry), 4), "_SM_");
  // The entry point holds the table's length at byte 22 and its address at byte 24, both
  // little-endian. The cast keeps the top byte's shift out of the sign bit of int.
  uint32_t tableAt = entry[24] | (entry[25] << 8) | (entry[26] << 16) | (uint32_t(entry[27]) << 24);
  std::vector<uint8_t> smbios(entry[22] | (entry[23] << 8));
  ASSERT_EQ(hwio_phys_read(tableAt, smbios.data(), smbios.size()), 0);
  const uint8_t *p = smbios.data();
  int found = 0;
  // Type 127 ends an SMBIOS table; the size test stops the walk if that record is absent.
  while (p[0] != 127 && p < smbios.data() + smbios.size() - 4) {
    if (p[0] == 202 && p[6] == 4 && p[7] == 1) found = p[4] | (p[5] << 8);
    // The strings follow the formatted part, whose length is p[1], and end with two zero bytes.
    // The next record starts right after those.
    const uint8_t *q = p + p[1];
    while (q[0] || q[1]) q++;
    p = q + 2;
  }
  // Handles run eight to a cartridge from 0x1700: cartridge 4 has index 3 and its first socket
  // index 0, giving 0x1718.
  EXPECT_EQ(found, 0x1700 + 3 * 8);
}

TEST_F(ZmhpSim, ErrorStormAndThresholdThroughTheNode) {
  uint32_t threshold = 0;
  ASSERT_EQ(hwio_ioctl(fd, ZMHP_IOCTL_GET_SBE_THRESHOLD, &threshold), 0);
  EXPECT_EQ(threshold, 256u);
  // 700 errors are well past the threshold of 256 read above, so the DIMM is reported as failed.
  sim->ctl("memhotplug sbe 2 1 700");
  sim->ctl("clock advance 200");
  Info d = readInfo(fd, 1707, 2, 1);
  ASSERT_EQ(d.result, 0);
  EXPECT_EQ(d.u32(12), 9u);
  EXPECT_EQ(readInfo(fd, 1701).u32(0), 10u); // a DIMM failed
  std::string log = sim->ctl("memhotplug log");
  EXPECT_NE(log.find("code 1 severity 9 data 2 1 0"), std::string::npos) << log;
  bool ok = true;
  // Cartridge 9 does not exist; the command is refused and the reply names the valid range.
  std::string reply = zrv::testing::simControl(root.path(), "memhotplug sbe 9 1", &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(reply.find("1-5"), std::string::npos);
}

TEST_F(ZmhpSim, ChangingCommandsNeedAdministrativeCapability) {
  struct stat st {};
  ASSERT_EQ(stat((root.path() + "/dev/zmhp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u); // the node is root-only
  sim->ctl("memhotplug admin off");
  uint32_t cart = 2;
  EXPECT_EQ(hwio_ioctl(fd, ZMHP_IOCTL_OPEN_LEVER, &cart), -1);
  EXPECT_EQ(errno, EPERM);
  ZmhpOpFlags rate{1, 0x40};
  EXPECT_EQ(hwio_ioctl(fd, ZMHP_IOCTL_REBUILD_RATE, &rate), -1);
  EXPECT_EQ(errno, EPERM);
  // Operation 0 asks for the rate without changing it, so it works without the capability, as does
  // the information request below.
  ZmhpOpFlags query{0, 0};
  EXPECT_EQ(hwio_ioctl(fd, ZMHP_IOCTL_REBUILD_RATE, &query), 0);
  EXPECT_EQ(query.flags, 64u);
  EXPECT_EQ(readInfo(fd, 1701).result, 0);
  sim->ctl("memhotplug admin on");
  // The same argument was refused above, which shows that the capability made the difference.
  ASSERT_EQ(hwio_ioctl(fd, ZMHP_IOCTL_OPEN_LEVER, &cart), 0);
  EXPECT_EQ(readInfo(fd, 1705, 2).u32(16), 1u); // the lever is open (simulated)
}

} // namespace
