// The health driver core hosted in zrvsim: user programs reach its nodes with hwio.
#include "hwio.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"
#include "zasm_ioctl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char *kServer = R"({
  "name": "health test server",
  "health": {
    "features": [
      {"kind": "fan", "number": 1, "type": 1, "zone": 1, "gpi": 3, "poll": 10},
      {"kind": "temperature", "number": 1, "type": 1, "zone": 2, "threshold": 60}
    ],
    "variables": {"ZVHSTS": "1", "ZVHSPT": "PORTS"}
  }
})";

// Runs a built program; returns its exit status and standard output.
int run(const std::string &cmd, std::string &out) {
  out.clear();
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return -1;
  std::array<char, 256> buf;
  while (fgets(buf.data(), buf.size(), p)) out += buf.data();
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HealthSim : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), kServer};
  std::string probe = zrv::testing::builtProgram("zasm_event_probe");
};

TEST_F(HealthSim, EventAddedByOneProgramIsReadByAnother) {
  std::string out;
  ASSERT_EQ(run(probe + " add 17 2 15", out), 0) << out;
  EXPECT_EQ(out, "0\n");
  ASSERT_EQ(run(probe + " add 3 9 9", out), 0);
  EXPECT_EQ(out, "1\n");
  ASSERT_EQ(run(probe + " read 0", out), 0);
  EXPECT_EQ(out, "17 2 15 1\n");
  EXPECT_EQ(sim.ctl("health log"), "2\n");
  EXPECT_NE(run(probe + " read 5 2>/dev/null", out), 0) << "no such event";
}

TEST_F(HealthSim, DataTableNodeAnswersItems) {
  int h = hwio_open("/dev/zdt", O_RDWR);
  ASSERT_GE(h, 0);
  uint8_t reply[3] = {};
  ZasmDtRequest r{};
  r.reply_length = 3;
  r.item = 51;
  r.reply = reply;
  EXPECT_EQ(hwio_ioctl(h, 0x45, &r), 0);
  EXPECT_EQ(reply[0], 2);
  EXPECT_EQ(reply[1], 1);
  EXPECT_EQ(reply[2], 1);
  hwio_close(h);
}

TEST_F(HealthSim, ChangesNeedAdministrativeCapability) {
  sim.ctl("health admin off");
  std::string out;
  EXPECT_NE(run(probe + " add 17 2 15 2>&1", out), 0);
  EXPECT_NE(out.find("Operation not permitted"), std::string::npos) << out;
  EXPECT_EQ(sim.ctl("health log"), "0\n");
}

// The SCSI agent's read of a ROM environment variable through the ROM node: a 63-byte register
// image whose EDI (offset 36) names the value buffer and ESI (offset 45) the name, both below
// 4 GiB; the driver copies them in, calls the ROM and copies them back.
TEST_F(HealthSim, RomNodeReadsAnEnvironmentVariableForAProgram) {
  int h = hwio_open(ZASM_ROM_NODE, O_RDWR);
  ASSERT_GE(h, 0);
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  char *name = static_cast<char *>(page);
  char *value = name + 64;
  std::strcpy(name, "ZVHSPT");
  ZasmRomRecord r{};
  r.eax.value = 0xD8A4;
  r.ecx.value = 16;
  r.edi = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)), 1, 16};
  r.esi = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)), 1, 7};
  EXPECT_EQ(hwio_ioctl(h, ZASM_ROM_INT15, &r), 0);
  EXPECT_EQ(r.eflags & 1, 0u) << "carry";
  EXPECT_EQ((r.eax.value >> 8) & 0xFF, 0u) << "AH";
  EXPECT_STREQ(value, "PORTS");
  EXPECT_EQ(r.edi.value, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)))
      << "a buffer register keeps the caller's address";

  std::strcpy(name, "NOSUCH");
  EXPECT_EQ(hwio_ioctl(h, ZASM_ROM_INT15, &r), 0) << "the call was made";
  EXPECT_EQ(r.eflags & 1, 1u) << "the ROM's own answer: no such variable";
  munmap(page, 4096);
  hwio_close(h);
}

TEST_F(HealthSim, RomEnvironmentServiceAnswersHwioRomCalls) {
  char name[] = "ZVHSTS";
  char value[2] = {};
  hwio_rom_regs regs{};
  regs.entry = 0xF1200; // the environment-variable service of the simulated ROM
  regs.eax = 0xD8A4;
  regs.ecx = 1;
  regs.esi = reinterpret_cast<uintptr_t>(name);
  regs.edi = reinterpret_cast<uintptr_t>(value);
  ASSERT_EQ(hwio_rom_call(&regs), 0);
  EXPECT_EQ(regs.eflags & 1, 0u);
  EXPECT_EQ(value[0], '1');
}

} // namespace
