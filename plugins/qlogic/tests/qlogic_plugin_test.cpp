// The QLogic plug-in against the simulated qla2200 and qla2300 drivers: a qla2200 adapter whose
// fibre reaches a switch, a WRA2200 storage system, another array controller and a loop disk that
// refuses REPORT LUNS; a qla2300 adapter (no per-header selection) whose port is offline. The
// drivers are searched qla2x00, qla2200, qla2300: the qla2200 adapter is instance 0.
#include "qlapi_core.h"
#include "qlsdm_plugin.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *kServer = R"({
  "qlogic": {
    "without_specifics": ["qla2300"],
    "adapters": [
      { "driver": "qla2200", "host": 4, "bus": 14, "devfn": 8, "slot": 5, "serial": "003930",
        "wwnn": "200000E08B000001", "wwpn": "210000E08B000001", "port_id": "03020100",
        "ports": [
          { "wwpn": "2000000000000F01", "wwnn": "1000000000000F01", "id": "00010200" },
          { "wwpn": "50000000000000C1", "wwnn": "50000000000000C0", "id": "00030100",
            "storage_system": { "model": "WRA2200", "name": "Box W", "serial": "BOXW",
              "large_maps": true, "buses": 2,
              "drives": [ { "bus": 0, "target": 0, "serial": "W-00" },
                          { "bus": 1, "target": 3, "serial": "W-13" } ],
              "logical_drives": [
                { "number": 0, "raid": 0, "members": [[0, 0]], "blocks_per_drive": 2048 },
                { "number": 3, "raid": 0, "members": [[1, 3]], "blocks_per_drive": 2048 } ],
              "controllers": [ { "serial": "CTL-W" } ] } },
          { "wwpn": "50000000000000D1", "wwnn": "50000000000000D0",
            "storage_system": { "name": "Box D", "serial": "BOXD",
              "drives": [ { "bus": 0, "target": 0, "serial": "D-00" } ],
              "controllers": [ { "serial": "CTL-D" } ] } },
          { "wwpn": "50000000000000E1", "wwnn": "50000000000000E0", "id": "00000000",
            "fabric": false, "loop_id": 0, "report_luns": false,
            "luns": [ { "lun": 0, "blocks": 4096 }, { "lun": 3, "blocks": 8192 } ] } ] },
      { "driver": "qla2300", "host": 5, "bus": 15, "devfn": 0, "slot": 6, "serial": "023930",
        "wwnn": "200000E08B000002", "wwpn": "210000E08B000002", "state": 1, "ports": [] } ] } })";

constexpr int kSwitch = 0, kWra = 1, kDisk = 3;

IM_LONG request(uint16_t code, const IM_DEVICEPATH &path, void *buffer, uint32_t length) {
  IM_REQUEST r{};
  r.stDevPath = path;
  r.stCmdBuf.wCommand = code;
  r.stCmdBuf.pBuffer = buffer;
  r.stCmdBuf.dwBufferLength = length;
  return IM_service_request(&r);
}

IM_DEVICEPATH remote(const char *wwn, uint16_t objectId) {
  IM_DEVICEPATH p{};
  for (int i = 0; i < 8; ++i)
    p.abWorldWideName[i] = uint8_t(std::stoul(std::string(wwn + 2 * i, 2), nullptr, 16));
  p.wRemoteAdapterObjectId = objectId;
  return p;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

std::string text(const uint8_t *p, size_t n) {
  return std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), n));
}

// Forgets everything the plug-in and its core hold, as a new process would start.
void resetPlugin() {
  for (ADAPTER_INFO &a : gblAdapterTable) a = ADAPTER_INFO{};
  ZRVFC_FreeLibrary();
  std::memset(api_priv_data, 0, sizeof api_priv_data);
  api_use_database = 1;
  last_handle_used = 0;
}

// A semaphore key of this test's own (never the default 829 of a running system).
class QlogicBase : public ::testing::Test {
protected:
  QlogicBase() {
    key_ = 0x38000000 + (getpid() & 0xFFFFF);
    setenv("ZRV_QLSDM_SEM_KEY", std::to_string(key_).c_str(), 1);
  }
  ~QlogicBase() override {
    for (ADAPTER_INFO &a : gblAdapterTable)
      if (a.handle) ZRVFC_CloseAdapter(ZRVFC_HANDLE(a.handle));
    resetPlugin();
    int id = semget(key_, 1, 0);
    if (id >= 0) semctl(id, 0, IPC_RMID);
    unsetenv("ZRV_QLSDM_SEM_KEY");
  }
  // Request 1 with index 0: the adapter table is rebuilt.
  IM_LONG rebuild(IM_HC_DETAILS &d) { return request(IMR_HC_DETAILS, IM_DEVICEPATH{}, &d, sizeof d); }
  std::vector<qlapi_shared_t> database() {
    std::vector<qlapi_shared_t> records(QLAPI_MAX_INSTANCES);
    std::ifstream in(root / "/tmp/qlsdm.dat", std::ios::binary);
    in.read(reinterpret_cast<char *>(records.data()), QLAPI_DATABASE_SIZE);
    if (!in) records.clear();
    return records;
  }
  int key_ = 0;
  zrv::testing::TempRoot root;
};

TEST_F(QlogicBase, WithoutDriverNodesNoAdapterIsFoundAndNoDatabaseOpened) {
  root.writeFile("/proc/scsi/.keep", "");
  IM_HC_DETAILS d;
  std::memset(&d, 0xAB, sizeof d);
  EXPECT_EQ(rebuild(d), 0);
  EXPECT_EQ(d.dwBusType, 0u) << "the buffer is zeroed";
  IMP_PRESENCE_INFO presence{};
  EXPECT_EQ(request(IMR_PRESENCE, IM_DEVICEPATH{}, &presence, 1), IMP_STATUS_NOT_PRESENT);
  struct stat st {};
  EXPECT_NE(stat((root / "/tmp/qlsdm.dat").c_str(), &st), 0);
  EXPECT_LT(semget(key_, 1, 0), 0) << "no semaphore set either";
}

class QlogicPlugin : public QlogicBase {
protected:
  zrv::testing::SimProcess sim{root.path(), kServer};
  void SetUp() override {
    IM_HC_DETAILS d{};
    ASSERT_EQ(rebuild(d), 0);
    ASSERT_EQ(d.wSlotNumber, 5);
  }
  std::vector<std::string> journal() { return lines(sim.ctl("qlogic journal 0")); }
  ZRVFC_HANDLE handle(int slot) { return ZRVFC_HANDLE(gblAdapterTable[slot].handle); }
};

TEST_F(QlogicPlugin, AdapterRequests) {
  IM_HC_DETAILS d{};
  IM_DEVICEPATH second{};
  second.wHostCtlrIndex = 1;
  ASSERT_EQ(request(IMR_HC_DETAILS, second, &d, sizeof d), 0);
  EXPECT_EQ(d.wSlotNumber, 6);
  EXPECT_EQ(d.dwID, 0x01061077u) << "the attributes' subsystem id";
  EXPECT_EQ(d.wState, 1);

  char name[255] = {};
  EXPECT_EQ(ZRVFC_GetAdapterName(256, name), 6u);
  EXPECT_EQ(ZRVFC_GetAdapterName(2, name), 6u) << "an empty instance";
  ASSERT_EQ(ZRVFC_GetAdapterName(1, name), 0u);
  EXPECT_STREQ(name, "qlogic-qla2300-1");
  EXPECT_EQ(ZRVFC_GetNumberOfAdapters(), 2u);

  // Serial numbers "%c%05d" from the node's serial bytes 0x00 0x39 0x30 and 0x02 0x39 0x30.
  const char *serials[] = {"A12345", "B43417"};
  for (int slot = 0; slot < 2; ++slot) {
    ZRVFC_ADAPTERATTRIBUTES a;
    ASSERT_EQ(ZRVFC_GetAdapterAttributes(handle(slot), &a), 0u) << slot;
    EXPECT_STREQ(a.SerialNumber, serials[slot]);
    EXPECT_STREQ(a.ModelDescription, "QLogic QLA2340");
    EXPECT_STREQ(a.HardwareVersion, "A2");
    EXPECT_EQ(a.VendorSpecificID, 0x23001077u);
  }
  IMP_HOST_DEVICE_INFO hd{};
  ASSERT_EQ(request(IMR_HOST_DEVICE_INFO, IM_DEVICEPATH{}, &hd, sizeof hd), 0);
  EXPECT_EQ(text(hd.abSerialNumber, 64), "A12345");
  EXPECT_EQ(hd.type.stPciDevInfo.wPciVendorID, 0x1077);

  // The port's id bytes 03 02 01 00: bits 16-23, 8-15 and 0-7 hold 1, 2 and 3.
  IMP_FIBRE_DEVICE_INFO f{};
  ASSERT_EQ(request(IMR_FIBRE_INFO_HOST, IM_DEVICEPATH{}, &f, sizeof f), 0);
  EXPECT_EQ(f.bRole, 2);
  EXPECT_EQ(f.bDomain, 2);
  EXPECT_EQ(f.bArea, 1);
  EXPECT_EQ(f.bPort, 3);

  // Presence without a name: the port state (online on the first adapter, offline (3) on the
  // second).
  struct Presence {
    uint16_t slot;
    uint8_t want;
  } presence[] = {{0, 0}, {1, 1}};
  for (const Presence &c : presence) {
    IM_DEVICEPATH p{};
    p.wHostCtlrIndex = c.slot;
    IMP_PRESENCE_INFO pr{9};
    EXPECT_EQ(request(IMR_PRESENCE, p, &pr, 1), 0);
    EXPECT_EQ(pr.bPresence, c.want) << c.slot;
  }

  // Codes refused before anything is sent, and the slots past the table.
  IM_DEVICEPATH empty{};
  empty.wHostCtlrIndex = 2;
  IM_DEVICEPATH far{};
  far.wHostCtlrIndex = 32;
  struct Refusal {
    uint16_t code;
    IM_DEVICEPATH path;
    IM_LONG want;
  } refusals[] = {{12, {}, IMP_STATUS_INTERNAL},      {40, {}, IMP_STATUS_INTERNAL},
                  {27, {}, IMP_STATUS_INTERNAL},      {31, {}, IMP_STATUS_UNSUPPORTED},
                  {33, {}, IMP_STATUS_UNSUPPORTED},   {IMR_HOST_DEVICE_INFO, empty, IMP_STATUS_NOT_PRESENT},
                  {IMR_HC_DETAILS, far, IMP_STATUS_INVALID_PARAMETER}};
  for (const Refusal &c : refusals) {
    IM_HC_DETAILS x{};
    EXPECT_EQ(request(c.code, c.path, &x, sizeof x), c.want) << c.code;
  }
  for (uint16_t code = IMR_VERSION_HOST_CTLR; code <= IMR_VERSION_LOG_DRV; ++code) {
    IM_VER_INFO v{};
    EXPECT_EQ(request(code, IM_DEVICEPATH{}, &v, sizeof v), 0) << code;
    EXPECT_EQ(v.dwSOVersion, IMP_SO_VERSION);
  }
  IM_VER_INFO v{};
  EXPECT_EQ(request(IMR_VERSION_HOST_CTLR, IM_DEVICEPATH{}, &v, 4), IMP_STATUS_BUFFER_SMALL);
}

TEST_F(QlogicPlugin, RemoteControllersAndDevices) {
  // The enumeration lists the switch, the WRA2200 and the disk, not the other array controller.
  std::vector<std::pair<uint8_t, uint16_t>> seen;
  for (uint32_t i = 0; i < 5; ++i) {
    IM_DEVICEPATH p{};
    p.dwRemoteCtlrIndex = i;
    IM_RC_DETAILS rc{};
    ASSERT_EQ(request(IMR_RC_DETAILS, p, &rc, sizeof rc), 0) << i;
    if (rc.bNodeState == 0) break;
    seen.emplace_back(rc.abWorldWideName[7], rc.wDeviceObjectId);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint16_t>>{{0x01, 0}, {0xC1, 1}, {0xE1, 3}}));

  // Request 28 copies only the caller's length, and answers 0 whatever it is.
  IM_DEVICEPATH w = remote("50000000000000C1", kWra);
  uint8_t small[16];
  std::memset(small, 0xEE, sizeof small);
  EXPECT_EQ(request(IMR_REMOTE_DEVICE_INFO, w, small, 10), 0);
  EXPECT_EQ(small[0], 0x0C);
  EXPECT_EQ(small[10], 0xEE) << "nothing past the 10 bytes asked for";
  IMP_REMOTE_DEVICE_INFO info{};
  EXPECT_EQ(request(IMR_REMOTE_DEVICE_INFO, w, &info, sizeof info + 8), 0);
  EXPECT_EQ(info.bBusType, 4);
  EXPECT_EQ(text(info.abVendorID, 8), "ZORVAN  ");
  EXPECT_EQ(text(info.abProductID, 16).substr(0, 7), "WRA2200");
  EXPECT_EQ(info.info.sFibreDev.bDomain, 3) << "id bytes 00 03 01 00: bits 8-15";
  EXPECT_EQ(info.info.sFibreDev.bArea, 1) << "bits 16-23";

  IM_CH_DETAILS ch{};
  ASSERT_EQ(request(IMR_CH_DETAILS, w, &ch, sizeof ch), 0);
  EXPECT_EQ(text(ch.abChassisSerialNumber, 32).substr(0, 5), "Box W");

  // Logical drives 0 and 3; the SCSI address of drive 3 is (0, 3, 3).
  std::vector<uint32_t> volumes;
  for (uint32_t i = 0; i < 4; ++i) {
    IM_DEVICEPATH p = w;
    p.dwLogDrvIndex = i;
    IM_LOG_DRV_DETAILS ld{};
    ASSERT_EQ(request(IMR_LOG_DRV_DETAILS, p, &ld, sizeof ld), 0);
    if (ld.dwLogicalVolumeNumber == 0) break;
    volumes.push_back(ld.dwLogicalVolumeNumber);
  }
  ASSERT_EQ(volumes.size(), 2u);
  IM_DEVICEPATH l3 = w;
  l3.dwLogicalVolumeNumber = volumes[1];
  IMP_SCSI_ADDR_INFO a{};
  ASSERT_EQ(request(IMR_LOG_DRV_SCSI_ADDR, l3, &a, sizeof a), 0);
  EXPECT_EQ(a.bBusNumber, 0);
  EXPECT_EQ(a.bTargetId, 3);
  EXPECT_EQ(a.bLun, 3);

  // Physical drives: large map, drive (1, 3) is number 0x93.
  IM_DEVICEPATH pd = w;
  pd.dwPhyDrvIndex = 0;
  IM_PHY_DRV_DETAILS det{};
  ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, pd, &det, sizeof det), 0);
  EXPECT_EQ(text(det.abPDSerialNumber, 40).substr(0, 4), "W-00");
  pd.dwPhyDrvIndex = 1;
  ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, pd, &det, sizeof det), 0);
  EXPECT_EQ(text(det.abPDSerialNumber, 40).substr(0, 4), "W-13");
  EXPECT_EQ(det.stScsiAddrInfo.bBusNumber, 1);
  EXPECT_EQ(det.stScsiAddrInfo.bTargetId, 3);

  // The remote port: domain and area of its id, no port byte.
  IMP_FIBRE_DEVICE_INFO f{};
  ASSERT_EQ(request(IMR_FIBRE_INFO_REMOTE, w, &f, sizeof f), 0);
  EXPECT_EQ(f.bRole, 1);
  EXPECT_EQ(f.bDomain, 3);
  EXPECT_EQ(f.bArea, 1);
  EXPECT_EQ(f.bPort, 0);
  IMP_PRESENCE_INFO pr{9};
  EXPECT_EQ(request(IMR_PRESENCE, w, &pr, 1), 0);
  EXPECT_EQ(pr.bPresence, 0);
}

TEST_F(QlogicPlugin, SupportedDevicesAndCommandStatus) {
  ZRVFC_HANDLE h = handle(0);
  struct Case {
    const char *wwn;
    int supported, active, isSwitch;
  } cases[] = {{"2000000000000F01", 1, 0, 1}, // a switch is listed, no array controller
               {"50000000000000C1", 1, 1, 0}, // the WRA2200
               {"50000000000000D1", 0, 1, 0}}; // another array controller
  for (const Case &c : cases) {
    ZRVFC_WWN port = {};
    std::memcpy(port.wwn, remote(c.wwn, 0).abWorldWideName, 8);
    EXPECT_EQ(isSupportedRemoteDevice(h, port), c.supported) << c.wwn;
    EXPECT_EQ(isActiveController(h, port), c.active) << c.wwn;
    EXPECT_EQ(isSwitch(h, port), c.isSwitch) << c.wwn;
  }
  // A command carried without error but ending with CHECK CONDITION fails.
  ZRVFC_WWN wra = {};
  std::memcpy(wra.wwn, remote("50000000000000C1", 0).abWorldWideName, 8);
  uint8_t answer[512];
  EXPECT_EQ(IdentifyPhysicalDrive(h, wra, answer, 0x80 | 0x45), -1) << "no drive on bus 4";
  EXPECT_EQ(IdentifyPhysicalDrive(h, wra, answer, 0x80), 0);
  journal();
  uint32_t map = 7;
  EXPECT_EQ(GetLogDrvMap(h, wra, 0, &map), 0);
  EXPECT_EQ(map, 0u);
  EXPECT_TRUE(journal().empty()) << "count 0 sends no command";
}

TEST_F(QlogicPlugin, PassThroughShapesAndBoundsTheCommand) {
  IM_DEVICEPATH w = remote("50000000000000C1", kWra);
  w.bBusNumber = 1;
  w.bScsiId = 3;
  IM_RC_DETAILS rc{};
  ASSERT_EQ(request(IMR_RC_DETAILS, IM_DEVICEPATH{}, &rc, sizeof rc), 0); // loads the port list
  IM_DEVICEPATH second = w;
  second.dwPhyDrvIndex = 0;
  IM_PHY_DRV_DETAILS first{};
  ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, second, &first, sizeof first), 0); // loads the drive map
  second.dwPhyDrvIndex = 1;
  IM_PHY_DRV_DETAILS det{};
  ASSERT_EQ(request(IMR_PHY_DRV_DETAILS, second, &det, sizeof det), 0);
  std::memcpy(w.abPDSerialNumber, det.abPDSerialNumber, 40);
  w.bLun = det.stScsiAddrInfo.bLun;
  journal();
  struct Case {
    uint16_t code;
    std::vector<uint8_t> cdb;
    uint32_t length;
    IM_LONG status;
    const char *line; // the journal's last line, "" for none sent
  } cases[] = {
      // Commands 0x90 and 0x91 are refused before anything is sent.
      {IMR_PASSTHRU_REMOTE_CTLR_CMD, {0x26, 0, 0, 0, 0, 0, 0x90, 0, 0, 0}, 512,
       IMP_STATUS_UNSUPPORTED, ""},
      // Without a length: 512 bytes, 02 00 in CDB bytes 7 and 8, LUN 0.
      {IMR_PASSTHRU_REMOTE_CTLR_CMD, {0x26, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}, 0, 0,
       "2 lun 0000 cdb 26000000000011020000000000000000 len 512"},
      // A 6-byte CDB to a physical drive carries its length in byte 15; LUN bus + 1, target.
      {IMR_PASSTHRU_PHY_DRV_SCSI, {0x12, 0, 0, 0, 96, 0}, 96, 0,
       "2 lun 0203 cdb 12000000600000000000000000000006 len 96"},
      // An opcode the controller refuses: status CHECK CONDITION, sense held to 40 bytes.
      {IMR_PASSTHRU_CTLR_SCSI, {0xFF, 0, 0, 0, 0, 0}, 64, 0,
       "2 lun 0000 cdb FF000000000000000000000000000000 len 64"},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> data(512);
    IM_SCSI_RETURN_DATA ret{};
    ret.pBuf = data.data();
    ret.dwBufferLength = c.length;
    ret.wSenseInfoLength = 200;
    IM_ADDL_DATA addl{};
    addl.bReadWriteFlag = IMP_DATA_FROM_DEVICE;
    IM_PASSTHRU_BUF pt{};
    pt.pCDB = const_cast<uint8_t *>(c.cdb.data());
    pt.bCdbSize = uint8_t(c.cdb.size());
    pt.pIoBuffer = &ret;
    pt.bIoBufferSize = sizeof ret;
    pt.pAddlIoBuffer = &addl;
    pt.bAddlIoBufferSize = 12;
    EXPECT_EQ(request(c.code, w, &pt, sizeof pt), c.status) << c.line;
    auto sent = journal();
    if (*c.line == 0) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_FALSE(sent.empty()) << c.line;
    EXPECT_EQ(sent.back(), c.line);
    EXPECT_LE(ret.wSenseInfoLength, 40);
    if (c.cdb[0] == 0xFF) {
      EXPECT_EQ(ret.bDeviceStatus, 0x02);
      EXPECT_EQ(ret.abSenseInfo[2] & 0x0F, 0x05) << "illegal request";
    }
  }
}

TEST_F(QlogicPlugin, CoreCommandsByScsiAddress) {
  ZRVFC_HANDLE h = handle(0);
  int inst = -1;
  ASSERT_EQ(check_handle(h, &inst), 0);
  ASSERT_EQ(inst, 0);
  journal();
  const uint16_t disk[3] = {0, kDisk, 0};
  uint8_t cdb[17] = {0x00};
  uint8_t buffer[64];
  uint32_t length = sizeof buffer;
  EXPECT_EQ(qlapi_send_scsipt(int(h), inst, disk, cdb, 17, nullptr, 0, buffer, &length, nullptr,
                              nullptr, nullptr),
            1);
  EXPECT_TRUE(journal().empty()) << "a 17-byte CDB never reaches the driver";

  // The disk refuses REPORT LUNS (illegal request) and answers READ CAPACITY on LUNs 0 and 3.
  struct Case {
    uint32_t length;
    std::vector<uint8_t> want;
  } cases[] = {{64, {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0}},
               // A 16-byte buffer receives the header and the first entry, nothing more.
               {16, {0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}};
  for (const Case &c : cases) {
    std::vector<uint8_t> out(80, 0xEE);
    uint32_t len = c.length;
    uint8_t sense[32] = {};
    uint32_t senseLength = sizeof sense;
    uint8_t status = 0xFF;
    ASSERT_EQ(qlapi_send_scsi_rlc(int(h), inst, disk, out.data(), &len, sense, &senseLength,
                                  &status),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.want.size()), c.want) << c.length;
    EXPECT_EQ(out[c.length], 0xEE) << "nothing past the buffer";
  }

  // A loop port (no fabric device) with loop id 0 has AL_PA 0xEF in byte 3 of its id.
  EXT_DISC_PORT port{};
  EXT_IOCTL hdr;
  ASSERT_EQ(qlapi_query_discport(int(h), inst, kDisk, &port, &hdr), 0);
  EXPECT_EQ(port.Id[3], 0xEF);
  ASSERT_EQ(qlapi_query_discport(int(h), inst, kSwitch, &port, &hdr), 0);
  EXPECT_EQ(port.Id[3], 0x00) << "a fabric device keeps its id";

  // Direction 3 is refused before any ioctl.
  journal();
  FCP_CMD command{};
  command.FcpCntl[3] = 3;
  FCP_RSP response{};
  uint32_t dataLength = 0;
  ZRVFC_WWN wra{};
  std::memcpy(wra.wwn, remote("50000000000000C1", 0).abWorldWideName, 8);
  EXPECT_EQ(ZRVFC_SendScsiCommand(h, wra, &command, buffer, &dataLength, &response), 4u);
  EXPECT_EQ(ZRVFC_SendScsiCommand(0, wra, &command, buffer, &dataLength, &response), 3u);
  EXPECT_TRUE(journal().empty());
}

TEST_F(QlogicPlugin, DriverWithoutPerHeaderSelectionIsToldTheInstance) {
  EXPECT_EQ(api_priv_data[0].features & QLAPI_FEATURE_PER_HEADER, QLAPI_FEATURE_PER_HEADER);
  EXPECT_EQ(api_priv_data[1].features & QLAPI_FEATURE_PER_HEADER, 0u);
  EXPECT_STREQ(api_priv_data[1].phys_path, "/proc/scsi/qla2300/HbaApiNode");
  EXPECT_EQ(api_priv_data[1].host_no, 5);
  ZRVFC_PORTATTRIBUTES a;
  ASSERT_EQ(ZRVFC_GetAdapterPortAttributes(ZRVFC_HANDLE(gblAdapterTable[1].handle), 0, &a), 0u);
  EXPECT_EQ(a.PortWWN.wwn[7], 0x02);
  EXPECT_EQ(a.PortState, ZRVFC_PORTSTATE_OFFLINE);
  EXPECT_STREQ(a.OSDeviceName, "/proc/scsi/qla2300/5");
  EXPECT_EQ(last_handle_used, gblAdapterTable[1].handle);
}

TEST_F(QlogicPlugin, DatabaseRecordsInstancesAndOpenCounts) {
  auto records = database();
  ASSERT_EQ(records.size(), size_t(QLAPI_MAX_INSTANCES));
  EXPECT_STREQ(records[0].phys_path, "/proc/scsi/qla2200/HbaApiNode");
  EXPECT_EQ(records[0].host_no, 4);
  EXPECT_EQ(records[0].open_cnt, 1);
  EXPECT_STREQ(records[1].phys_path, "/proc/scsi/qla2300/HbaApiNode");
  EXPECT_EQ(records[2].phys_path[0], 0);
  struct stat st {};
  ASSERT_EQ(stat((root / "/tmp/qlsdm.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 65790);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Another rebuild closes what the last one opened: the counts stay.
  IM_HC_DETAILS d{};
  ASSERT_EQ(rebuild(d), 0);
  EXPECT_EQ(database()[0].open_cnt, 1);

  // Two processes open the same adapters: the second adds no record, and the counts become 2.
  for (ADAPTER_INFO &a : gblAdapterTable)
    if (a.handle) ZRVFC_CloseAdapter(ZRVFC_HANDLE(a.handle));
  EXPECT_EQ(database()[0].open_cnt, 0);
  resetPlugin();
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(release[1]);
    IM_HC_DETAILS c{};
    char ok = rebuild(c) == 0 && c.wSlotNumber == 5 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char byte;
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 'y');
  ASSERT_EQ(rebuild(d), 0);
  records = database();
  close(release[1]);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(records.size(), size_t(QLAPI_MAX_INSTANCES));
  EXPECT_EQ(records[0].open_cnt, 2);
  EXPECT_EQ(records[1].open_cnt, 2);
  EXPECT_EQ(records[2].phys_path[0], 0) << "the second process added no record";
}

// The database file is refused, and nothing is mapped or written, unless it is this user's own
// regular file of the database's size.
TEST_F(QlogicBase, ForeignDatabaseFilesAreRefused) {
  zrv::testing::SimProcess sim(root.path(), kServer);
  const std::string db = root / "/tmp/qlsdm.dat";
  enum Kind { Symlink, OtherOwner, Short };
  for (Kind kind : {Symlink, OtherOwner, Short}) {
    if (kind == OtherOwner && geteuid() != 0) continue; // only root can give a file away
    unlink(db.c_str());
    std::string target = root / "/tmp/elsewhere";
    root.writeFile("/tmp/elsewhere", std::string(QLAPI_DATABASE_SIZE, '\0'));
    switch (kind) {
    case Symlink: ASSERT_EQ(symlink(target.c_str(), db.c_str()), 0); break;
    case OtherOwner:
      root.writeFile("/tmp/qlsdm.dat", std::string(QLAPI_DATABASE_SIZE, '\0'));
      ASSERT_EQ(chown(db.c_str(), 65534, 65534), 0);
      break;
    case Short: root.writeFile("/tmp/qlsdm.dat", std::string(100, '\0')); break;
    }
    resetPlugin();
    IM_HC_DETAILS d;
    std::memset(&d, 0xAB, sizeof d);
    EXPECT_EQ(rebuild(d), 0) << kind;
    EXPECT_EQ(d.wSlotNumber, 0) << kind << ": no adapter without the database";
    EXPECT_EQ(root.readFile("/tmp/elsewhere"), std::string(QLAPI_DATABASE_SIZE, '\0')) << kind;
    struct stat st {};
    ASSERT_EQ(lstat(db.c_str(), &st), 0);
    if (kind == Short) {
      EXPECT_EQ(st.st_size, 100) << "left as it was";
    }
  }
}

// Another local user made the plug-in's semaphore set (open to everybody, at 0: a wait on it would
// never end): the plug-in removes it, makes its own (root's only), and finds the adapters.
TEST_F(QlogicBase, ASemaphoreSetOfAnotherUserIsRemovedAndMadeAfresh) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  zrv::testing::SimProcess sim(root.path(), kServer);
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    _exit(semget(key_, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  IM_HC_DETAILS d{};
  ASSERT_EQ(rebuild(d), 0);
  EXPECT_EQ(d.wSlotNumber, 5);
  semid_ds ds{};
  ASSERT_EQ(semctl(semget(key_, 1, 0), 0, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.sem_perm.uid, 0u);
  EXPECT_EQ(ds.sem_perm.cuid, 0u);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
}

} // namespace
