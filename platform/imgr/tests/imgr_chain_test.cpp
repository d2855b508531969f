// The storage path end to end: the information manager stand-in, the WEXA plug-in and the
// simulated controllers of the default server; and, through the device-access library's test
// driver, libYSKA on top of them.
#include "infomgr.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrv::testing::serverFile;
std::string defaultServer() { return serverFile("default.json"); }

// The information manager, loaded by name from the build's library directory.
struct InfoManager {
  void *lib = dlopen(ZRV_LIB_DIR "/libzrvimgr.so", RTLD_NOW | RTLD_LOCAL);
  template <class F> F bind(const char *name) { return reinterpret_cast<F>(dlsym(lib, name)); }
  PFN_InfoMgrOpenObject open = bind<PFN_InfoMgrOpenObject>("InfoMgrOpenObject");
  PFN_InfoMgrCloseObject close = bind<PFN_InfoMgrCloseObject>("InfoMgrCloseObject");
  PFN_InfoMgrEnumObject enumerate = bind<PFN_InfoMgrEnumObject>("InfoMgrEnumObject");
  PFN_InfoMgrGetObjectInfo info = bind<PFN_InfoMgrGetObjectInfo>("InfoMgrGetObjectInfo");
  PFN_InfoMgrControlObject control = bind<PFN_InfoMgrControlObject>("InfoMgrControlObject");
  ~InfoManager() {
    if (lib) dlclose(lib);
  }
};

// What `take` makes of one information record of each child under a relation, in enumeration
// order.
template <class Info, class Take>
auto children(InfoManager &im, IM_HANDLE parent, uint32_t relation, uint32_t infoType, Take take) {
  std::vector<decltype(take(Info{}))> list;
  for (uint32_t j = 0;; ++j) {
    IM_HANDLE child = 0;
    if (im.enumerate(parent, relation, j, &child, 0, 0) != IM_STATUS_SUCCESS) break;
    Info info{};
    uint32_t n = sizeof info;
    EXPECT_EQ(im.info(child, infoType, 0, &info, &n), IM_STATUS_SUCCESS);
    list.push_back(take(info));
    im.close(child);
  }
  return list;
}

// Bus and target of each child of a controller (physical devices, logical drives).
using Drives = std::vector<std::array<uint8_t, 2>>;
Drives addresses(InfoManager &im, IM_HANDLE ctl, uint32_t relation) {
  return children<IM_SCSI_ADDR_INFO>(im, ctl, relation, IM_INFO_SCSI_ADDR,
                                     [](const IM_SCSI_ADDR_INFO &a) {
                                       return std::array<uint8_t, 2>{a.bBusNumber, a.bTargetId};
                                     });
}

class Chain : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), defaultServer()};
  InfoManager im;
};

TEST_F(Chain, ObjectTreeOfTheDefaultServer) {
  ASSERT_NE(im.lib, nullptr) << dlerror();
  IM_HANDLE array = 0, fibre = 0;
  ASSERT_EQ(im.open(0, IM_CLASS_HOST_ARRAY, &array, 0, 0), IM_STATUS_SUCCESS);
  ASSERT_EQ(im.open(0, IM_CLASS_FIBRE_CHANNEL_SHORT, &fibre, 0, 0), IM_STATUS_SUCCESS);
  IM_HANDLE none = 0;
  EXPECT_EQ(im.enumerate(fibre, IM_RELATION_CONTROLLERS, 0, &none, 0, 0),
            IM_STATUS_NO_MORE_OBJECTS); // no fibre plug-in yet

  std::vector<uint32_t> subsystems;
  for (uint32_t i = 0;; ++i) {
    IM_HANDLE ctl = 0;
    IM_STATUS s = im.enumerate(array, IM_RELATION_CONTROLLERS, i, &ctl, 0, 0);
    if (s == IM_STATUS_NO_MORE_OBJECTS) break;
    ASSERT_EQ(s, IM_STATUS_SUCCESS);
    IM_HOST_DEVICE_INFO info{};
    uint32_t length = sizeof info;
    ASSERT_EQ(im.info(ctl, IM_INFO_HOST_DEVICE, 0, &info, &length), IM_STATUS_SUCCESS);
    subsystems.push_back(info.dwPciSubsystemId);
    EXPECT_EQ(info.dwPciClassCode, 0x010400u);

    // Physical devices answer their SCSI addresses; logical drives theirs, by drive number.
    Drives drives = addresses(im, ctl, IM_RELATION_PHYSICAL_DEVICES);
    Drives logicalDrives = addresses(im, ctl, IM_RELATION_LOGICAL_DRIVES);
    unsigned logical = unsigned(logicalDrives.size());
    for (unsigned j = 0; j < logical; ++j) EXPECT_EQ(logicalDrives[j][1], j);
    if (i == 0) {
      EXPECT_EQ(drives.size(), 6u);
      EXPECT_EQ(logical, 2u);
    } else {
      EXPECT_EQ(drives.size(), 4u);
      EXPECT_EQ(logical, 1u);
    }
    IM_HANDLE target = 0;
    EXPECT_EQ(im.enumerate(ctl, IM_RELATION_TARGETS, 0, &target, 0, 0), IM_STATUS_NO_MORE_OBJECTS);
    EXPECT_EQ(im.close(ctl), IM_STATUS_SUCCESS);
  }
  EXPECT_EQ(subsystems, (std::vector<uint32_t>{0x7A3D409A, 0x7A3D409C}));
  EXPECT_EQ(im.close(array), IM_STATUS_SUCCESS);
  EXPECT_EQ(im.close(array), IM_STATUS_INVALID_HANDLE);
  EXPECT_EQ(im.close(fibre), IM_STATUS_SUCCESS);
}

// The subsystem ids of the array class's controllers, in enumeration order.
std::vector<uint32_t> arraySubsystems(InfoManager &im) {
  IM_HANDLE array = 0;
  EXPECT_EQ(im.open(0, IM_CLASS_HOST_ARRAY, &array, 0, 0), IM_STATUS_SUCCESS);
  auto subsystems = children<IM_HOST_DEVICE_INFO>(im, array, IM_RELATION_CONTROLLERS, IM_INFO_HOST_DEVICE,
                                                  [](const IM_HOST_DEVICE_INFO &i) { return i.dwPciSubsystemId; });
  im.close(array);
  return subsystems;
}

// A process that meets another simulated server under another host root (both servers' hardware
// generations start alike) walks that server's controllers, not what it kept from the first.
TEST(ChainAcrossRoots, AServerUnderAnotherRootIsWalkedAfresh) {
  InfoManager im;
  ASSERT_NE(im.lib, nullptr) << dlerror();
  std::vector<uint32_t> first, second;
  {
    zrv::testing::TempRoot root;
    zrv::testing::SimProcess sim{root.path(), serverFile("storage-agents.json")};
    first = arraySubsystems(im);
  }
  {
    zrv::testing::TempRoot root;
    zrv::testing::SimProcess sim{root.path(), defaultServer()};
    second = arraySubsystems(im);
  }
  EXPECT_EQ(first.size(), 3u);
  EXPECT_EQ(second, (std::vector<uint32_t>{0x7A3D409A, 0x7A3D409C}));
}

// Enumerations are kept between requests, but a change of the simulated hardware is seen at the
// next request: a pulled drive is gone from the list (even asked for past index 0), its old object
// no longer answers an address, a controller that stops answering reports itself absent, and a
// controller pulled out is gone from the controllers until it is plugged in again.
TEST_F(Chain, HardwareChangesAreSeenAtTheNextRequest) {
  ASSERT_NE(im.lib, nullptr) << dlerror();
  IM_HANDLE array = 0, ctl = 0;
  ASSERT_EQ(im.open(0, IM_CLASS_HOST_ARRAY, &array, 0, 0), IM_STATUS_SUCCESS);
  ASSERT_EQ(im.enumerate(array, IM_RELATION_CONTROLLERS, 0, &ctl, 0, 0), IM_STATUS_SUCCESS);
  auto drives = [&] { return addresses(im, ctl, IM_RELATION_PHYSICAL_DEVICES); };
  const Drives all = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 0}};
  EXPECT_EQ(drives(), all);
  EXPECT_EQ(drives(), all); // kept: the same answers again
  IM_HANDLE second = 0, last = 0;
  ASSERT_EQ(im.enumerate(ctl, IM_RELATION_PHYSICAL_DEVICES, 1, &second, 0, 0), IM_STATUS_SUCCESS);

  sim.ctl("wexa pull 0 0 1");
  EXPECT_EQ(im.enumerate(ctl, IM_RELATION_PHYSICAL_DEVICES, 5, &last, 0, 0),
            IM_STATUS_NO_MORE_OBJECTS);
  IM_SCSI_ADDR_INFO a{};
  uint32_t n = sizeof a;
  EXPECT_NE(im.info(second, IM_INFO_SCSI_ADDR, 0, &a, &n), IM_STATUS_SUCCESS);
  EXPECT_EQ(drives(), (Drives{{0, 0}, {0, 2}, {0, 3}, {0, 4}, {1, 0}}));
  sim.ctl("wexa insert 0 0 1");
  EXPECT_EQ(drives(), all);

  auto presence = [&] {
    IM_PRESENCE_INFO p{};
    uint32_t length = sizeof p;
    EXPECT_EQ(im.info(ctl, IM_INFO_PRESENCE, 0, &p, &length), IM_STATUS_SUCCESS);
    return p.bPresence;
  };
  EXPECT_EQ(presence(), 0);
  sim.ctl("wexa unresponsive 0 on");
  EXPECT_EQ(presence(), 1);
  sim.ctl("wexa unresponsive 0 off");
  EXPECT_EQ(presence(), 0);

  // A controller pulled out: its node goes away while this process holds it open.
  auto controllers = [&] {
    return children<IM_HOST_DEVICE_INFO>(im, array, IM_RELATION_CONTROLLERS, IM_INFO_HOST_DEVICE,
                                         [](const IM_HOST_DEVICE_INFO &i) { return i.wSlotNumber; });
  };
  EXPECT_EQ(controllers(), (std::vector<uint16_t>{1, 3}));
  sim.ctl("unplug /dev/zwexa/c0d0");
  EXPECT_EQ(controllers(), (std::vector<uint16_t>{3}));
  IM_PRESENCE_INFO p{};
  uint32_t length = sizeof p;
  EXPECT_NE(im.info(ctl, IM_INFO_PRESENCE, 0, &p, &length), IM_STATUS_SUCCESS);
  sim.ctl("plug /dev/zwexa/c0d0");
  EXPECT_EQ(controllers(), (std::vector<uint16_t>{1, 3}));
  im.close(second);
  im.close(ctl);
  im.close(array);
}

// A controller's host-device record is asked of its plug-in once per hardware generation: a
// discovery reads it again for every table row it scans. A change made behind the simulator's
// back (its configuration-space file rewritten) shows only after the hardware generation moves;
// a controller pulled out is seen at once, since pulling it moves the generation.
TEST_F(Chain, HostDeviceRecordsAreKeptUntilTheHardwareChanges) {
  ASSERT_NE(im.lib, nullptr) << dlerror();
  IM_HANDLE array = 0, ctl = 0;
  ASSERT_EQ(im.open(0, IM_CLASS_HOST_ARRAY, &array, 0, 0), IM_STATUS_SUCCESS);
  ASSERT_EQ(im.enumerate(array, IM_RELATION_CONTROLLERS, 0, &ctl, 0, 0), IM_STATUS_SUCCESS);
  auto subsystem = [&](bool answers = true) {
    IM_HOST_DEVICE_INFO info{};
    uint32_t n = sizeof info;
    EXPECT_EQ(im.info(ctl, IM_INFO_HOST_DEVICE, 0, &info, &n) == IM_STATUS_SUCCESS, answers);
    return info.dwPciSubsystemId;
  };
  uint32_t before = subsystem();
  ASSERT_NE(before, 0u);
  {
    std::fstream config(root.path() + "/sys/bus/pci/devices/0000:03:00.0/config",
                        std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(config.good());
    config.seekp(0x2E);
    const char changed[2] = {0x34, 0x12};
    config.write(changed, 2);
  }
  EXPECT_EQ(subsystem(), before) << "kept while the hardware generation holds";
  sim.ctl("clock advance 0");
  EXPECT_EQ(subsystem(), (before & 0xFFFF0000u) | 0x1234u);
  sim.ctl("unplug /dev/zwexa/c0d0");
  subsystem(false);
  sim.ctl("plug /dev/zwexa/c0d0");
  EXPECT_EQ(subsystem(), (before & 0xFFFF0000u) | 0x1234u);
  im.close(ctl);
  im.close(array);
}

TEST_F(Chain, ControlRequestsCheckTheirRecords) {
  ASSERT_NE(im.lib, nullptr) << dlerror();
  IM_HANDLE array = 0, ctl = 0;
  ASSERT_EQ(im.open(0, IM_CLASS_HOST_ARRAY_SHORT, &array, 0, 0), IM_STATUS_SUCCESS);
  ASSERT_EQ(im.enumerate(array, IM_RELATION_CONTROLLERS, 0, &ctl, 0, 0), IM_STATUS_SUCCESS);
  uint8_t buffer[512] = {}, sense[INFOMGR_RESULT_SIZE] = {};
  INFOMGR_BMIC_REQUEST bmic{};
  bmic.bCommand = 0x11;
  bmic.pIOBuffer = buffer;
  bmic.dwIOBufferSize = sizeof buffer;
  bmic.pBMICResult = sense;
  bmic.dwBMICResultSize = sizeof sense;
  // Both BMIC sizes are accepted; any other size word is refused.
  for (uint32_t size : {INFOMGR_BMIC_REQUEST_SIZE, INFOMGR_BMIC_REQUEST_SIZE_SHORT}) {
    uint32_t word = size;
    EXPECT_EQ(im.control(ctl, IM_CONTROL_BMIC, IM_DIRECTION_IN, &bmic, &word, 0, 0),
              IM_STATUS_SUCCESS);
    EXPECT_EQ(bmic.wCommandStatus, 0);
    EXPECT_EQ(buffer[0], 2); // two configured logical drives
  }
  uint32_t wrong = 44;
  EXPECT_EQ(im.control(ctl, IM_CONTROL_BMIC, IM_DIRECTION_IN, &bmic, &wrong, 0, 0),
            IM_STATUS_INVALID_PARAMETER);
  // A transfer longer than the request record can carry is refused.
  bmic.dwIOBufferSize = 70000;
  uint32_t word = INFOMGR_BMIC_REQUEST_SIZE;
  EXPECT_EQ(im.control(ctl, IM_CONTROL_BMIC, IM_DIRECTION_IN, &bmic, &word, 0, 0),
            IM_STATUS_INVALID_PARAMETER);
  // An unknown controller command comes back as a refusal with sense data.
  bmic.dwIOBufferSize = sizeof buffer;
  bmic.bCommand = 0xB7;
  EXPECT_EQ(im.control(ctl, IM_CONTROL_BMIC, IM_DIRECTION_IN, &bmic, &word, 0, 0),
            IM_STATUS_SUCCESS);
  EXPECT_EQ(bmic.bDeviceStatus, 2);
  EXPECT_EQ(sense[2] & 0x0F, 5);
  EXPECT_EQ(sense[12], 0x20);
  im.close(ctl);
  im.close(array);
}

#ifdef ZRV_HAVE_YSKACALL
// Runs the device-access library's test driver against the simulator.
std::string yska(const std::string &root, const std::string &args) {
  std::string command = "ZRV_ROOT='" + root + "' LD_LIBRARY_PATH='" ZRV_LIB_DIR "' '" ZRV_BIN_DIR
                        "/yskacall' " + args + " 2>&1";
  std::string out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[512];
  while (std::fgets(line, sizeof line, p)) out += line;
  pclose(p);
  return out;
}

std::string hex(const std::vector<uint8_t> &bytes) {
  std::string s;
  char b[3];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X", v);
    s += b;
  }
  return s;
}

// The hexadecimal dump of one buffer argument in the driver's output, without blanks.
std::string dumped(const std::string &out, const std::string &label) {
  size_t at = out.find(label + " ");
  if (at == std::string::npos) return "";
  std::string s;
  for (size_t i = at + label.size(); i < out.size(); ++i) {
    char c = out[i];
    if (c == '\n' && (i + 1 >= out.size() || out[i + 1] != ' ')) break;
    if (std::isxdigit(static_cast<unsigned char>(c))) s += c;
  }
  return s;
}

TEST_F(Chain, DeviceAccessLibraryDiscoversConfiguresAndMovesBlocks) {
  std::string discovery = yska(root.path(), "none");
  EXPECT_NE(discovery.find("host 1"), std::string::npos) << discovery;
  EXPECT_NE(discovery.find("controller 150 slot 1 interface 2 subsystem 0x7A3D409A"),
            std::string::npos)
      << discovery;
  EXPECT_NE(discovery.find("controller 151 slot 3 interface 2 subsystem 0x7A3D409C"),
            std::string::npos);

  std::string identify = yska(root.path(), "IdentifyController 150 out:512");
  EXPECT_NE(identify.find("status 0 "), std::string::npos) << identify;
  EXPECT_EQ(dumped(identify, "buf1").substr(0, 2), "02");

  // Set configuration of a free logical-drive number, then sense it back in another process.
  std::vector<uint8_t> config(512, 0);
  config[0] = 0x11, config[1] = 0x22, config[2] = 0x33, config[3] = 0xA4; // signature
  config[10] = 1;                                                         // one member
  config[46] = 0x10;                                                      // bus 0, target 4
  config[98] = 0x10;
  config[30] = 16, config[32] = 8, config[44] = 32; // geometry: 16 x 8 x 32 = 4,096 sectors
  config[50] = 32;                                   // stripe
  config[78] = 0x00, config[79] = 0x10; // 4,096 sectors per drive, as the controller computes it
  config[200] = 0x5C;                   // bytes no field names are carried unchanged
  std::string set = yska(root.path(), "SetConfiguration 150 5 in:" + hex(config));
  EXPECT_NE(set.find("status 0 "), std::string::npos) << set;
  std::string sense = yska(root.path(), "SenseConfiguration 150 5 out:512");
  EXPECT_NE(sense.find("status 0 "), std::string::npos) << sense;
  std::string back = dumped(sense, "buf2");
  ASSERT_EQ(back.size(), 1024u) << sense;
  EXPECT_EQ(back.substr(0, 148), hex(config).substr(0, 148));
  EXPECT_EQ(back.substr(148, 8), "00100000"); // size: 4,096 sectors, computed by the controller
  EXPECT_EQ(back.substr(156), hex(config).substr(156));

  // Blocks written to a logical drive read back.
  std::vector<uint8_t> block(1024);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 13 + 1);
  std::string write = yska(root.path(), "WriteLogDrv 150 0 77 in:" + hex(block) + " 1024");
  EXPECT_NE(write.find("status 0 "), std::string::npos) << write;
  std::string read = yska(root.path(), "ReadLogDrv 150 0 77 out:1024 1024");
  EXPECT_EQ(dumped(read, "buf3"), hex(block)) << read;

  // A controller command the controller does not know fails.
  std::string unknown = yska(root.path(), "SenseMnPAttributes 150 1 2 3 out:212");
  EXPECT_EQ(unknown.find("status 0 "), std::string::npos) << unknown;
}
#endif

// The array controllers behind the slot-1 controller of shared-storage.json, as targets
// (relation 0x8007): each answers its identity, controller commands and SCSI commands; the active
// member of the Glissom pair and the WRA2200 have their box's drives, the standby member none.
class SharedStorageChain : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim{root.path(), serverFile("shared-storage.json")};
  InfoManager im;
};

TEST_F(SharedStorageChain, TargetsBehindTheControllerAnswerAsControllers) {
  ASSERT_NE(im.lib, nullptr) << dlerror();
  IM_HANDLE array = 0, ctl = 0;
  ASSERT_EQ(im.open(0, IM_CLASS_HOST_ARRAY, &array, 0, 0), IM_STATUS_SUCCESS);
  ASSERT_EQ(im.enumerate(array, IM_RELATION_CONTROLLERS, 0, &ctl, 0, 0), IM_STATUS_SUCCESS);
  struct Row {
    const char *product, *firmware, *serial;
    size_t drives, logical;
  } rows[] = {{"ARRAY CONTROLLER", "2.50", "GC25A0000101", 0, 0},
              {"ARRAY CONTROLLER", "2.50", "GC25A0000102", 4, 1},
              {"WRA2200         ", "2.10", "WC21B0000201", 2, 1}};
  uint32_t i = 0;
  for (const Row &row : rows) {
    IM_HANDLE target = 0;
    ASSERT_EQ(im.enumerate(ctl, IM_RELATION_TARGETS, i++, &target, 0, 0), IM_STATUS_SUCCESS);
    IM_REMOTE_DEVICE_INFO info{};
    uint32_t length = sizeof info;
    ASSERT_EQ(im.info(target, IM_INFO_REMOTE_DEVICE, 0, &info, &length), IM_STATUS_SUCCESS);
    EXPECT_EQ(info.wDeviceType, 12);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(info.bProductId), 16), row.product);
    EXPECT_STREQ(reinterpret_cast<char *>(info.bSerialNumber), row.serial);

    uint8_t buffer[512] = {}, sense[INFOMGR_RESULT_SIZE] = {};
    INFOMGR_BMIC_REQUEST bmic{};
    bmic.bCommand = 0x11; // identify controller
    bmic.pIOBuffer = buffer;
    bmic.dwIOBufferSize = sizeof buffer;
    bmic.pBMICResult = sense;
    bmic.dwBMICResultSize = sizeof sense;
    uint32_t word = INFOMGR_BMIC_REQUEST_SIZE;
    ASSERT_EQ(im.control(target, IM_CONTROL_BMIC, IM_DIRECTION_IN, &bmic, &word, 0, 0), IM_STATUS_SUCCESS);
    EXPECT_EQ(bmic.wCommandStatus, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer + 5), 4), row.firmware);

    uint8_t cdb[6] = {0x12, 0, 0, 0, 96, 0}, inquiry[96] = {};
    INFOMGR_SCSI_REQUEST scsi{};
    scsi.pCDB = cdb;
    scsi.bCDBSize = sizeof cdb;
    scsi.pIOBuffer = inquiry;
    scsi.dwIOBufferSize = sizeof inquiry;
    scsi.pSCSIResult = sense;
    scsi.dwSCSIResultSize = sizeof sense;
    word = INFOMGR_SCSI_REQUEST_SIZE;
    ASSERT_EQ(im.control(target, IM_CONTROL_SCSI, IM_DIRECTION_IN, &scsi, &word, 0, 0), IM_STATUS_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(inquiry + 8), 8), "ZORVAN  ");

    EXPECT_EQ(addresses(im, target, IM_RELATION_PHYSICAL_DEVICES).size(), row.drives) << row.serial;
    EXPECT_EQ(addresses(im, target, IM_RELATION_LOGICAL_DRIVES).size(), row.logical) << row.serial;
    im.close(target);
  }
  IM_HANDLE none = 0;
  EXPECT_EQ(im.enumerate(ctl, IM_RELATION_TARGETS, i, &none, 0, 0), IM_STATUS_NO_MORE_OBJECTS);
  // The host controller keeps its own drives.
  EXPECT_EQ(addresses(im, ctl, IM_RELATION_LOGICAL_DRIVES).size(), 2u);
  im.close(ctl);
  im.close(array);
}

} // namespace
