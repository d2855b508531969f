// zmascsid: the SCSI agent. Finds the parallel-SCSI host adapters and the disks, tape drives,
// tape libraries and storage enclosures behind them, publishes them as registry objects under
// "scsi" (enclosures under "stsys"), refreshes them every poll and raises traps on changes.
//
// The system is read through "lspci -x", /proc files (read in-process), the SCSI generic and tape
// nodes and the message-passing adapters' control node; the change-detection files "getscsi",
// "scsilist" and "scsilist.old" are written and compared in-process.
#include "frame.h"
#include "registry_object.h"
#include "rom_env.h"
#include "scsi_tables.h"
#include "storage_agent.h"

#include "agent_settings.h"
#include "host_path.h"
#include "hwio.h"
#include "zrvagent/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace zrv::agents;
using namespace zrv::scsi;

namespace {

constexpr const char *kDir = "scsi";
constexpr int kMaxSgNodes = 256;          // the sg scan stops here whatever /proc/scsi/scsi lists
// The two control-node requests follow the Linux ioctl encoding, which carries the argument size:
// 0x64 is the 100-byte buffer of mptHostInfo, 0x30 the 48 bytes of w[12] in makeTarget. Buffer and
// request must change together.
constexpr unsigned long kGetScsiId = 0x2276;
constexpr unsigned long kMptHostInfo = 0x80645A14;
constexpr unsigned long kMptTargetInfo = 0x80305A15;

// ---------------------------------------------------------------- item tables

constexpr ItemSpec kMibItems[] = {{"zrvScsiMibRevMajor", 1, 4}, {"zrvScsiMibRevMinor", 1, 4}, {"zrvScsiMibCondition", 1, 4}};
// Code addresses items by their position in these tables: setInt(ha, 11, ...) writes
// zrvScsiCntlrCondition because that row is the twelfth. Inserting or moving a row shifts each
// later number used in setters, getters and trap item lists.
constexpr ItemSpec kHaItems[] = {
    {"zrvScsiCntlrIndex", 1, 4},      {"zrvScsiCntlrBusIndex", 1, 4},   {"zrvScsiCntlrModel", 1, 4},
    {"zrvScsiCntlrFWVers", 2, 6},     {"zrvScsiCntlrSWVers", 2, 6},     {"zrvScsiCntlrSlot", 1, 4},
    {"zrvScsiCntlrStatus", 1, 4},     {"zrvScsiCntlrHardResets", 0, 4}, {"zrvScsiCntlrSoftResets", 0, 4},
    {"zrvScsiCntlrTimeouts", 0, 4},   {"zrvScsiCntlrBaseIOAddr", 1, 4}, {"zrvScsiCntlrCondition", 1, 4},
    {"zrvScsiCntlrSerialNum", 2, 17}, {"zrvScsiCntlrBusWidth", 1, 4},   {"zrvScsiCntlrModelExtended", 2, 81},
    {"zrvScsiCntlrHwLocation", 2, 256}};
constexpr ItemSpec kHdItems[] = {
    {"zrvScsiPhyDrvCntlrIndex", 1, 4},     {"zrvScsiPhyDrvBusIndex", 1, 4},
    {"zrvScsiPhyDrvIndex", 1, 4},          {"zrvScsiPhyDrvModel", 2, 18},
    {"zrvScsiPhyDrvFWRev", 2, 9},          {"zrvScsiPhyDrvVendor", 2, 10},
    {"zrvScsiPhyDrvSize", 1, 4},           {"zrvScsiPhyDrvScsiID", 1, 4},
    {"zrvScsiPhyDrvStatus", 1, 4},         {"zrvScsiPhyDrvServiceHours", 0, 4},
    {"zrvScsiPhyDrvHighReadSectors", 0, 4}, {"zrvScsiPhyDrvLowReadSectors", 0, 4},
    {"zrvScsiPhyDrvHighWriteSectors", 0, 4}, {"zrvScsiPhyDrvLowWriteSectors", 0, 4},
    {"zrvScsiPhyDrvHardReadErrs", 0, 4},   {"zrvScsiPhyDrvHardWriteErrs", 0, 4},
    {"zrvScsiPhyDrvEccCorrReads", 0, 4},   {"zrvScsiPhyDrvRecvReadErrs", 0, 4},
    {"zrvScsiPhyDrvRecvWriteErrs", 0, 4},  {"zrvScsiPhyDrvSeekErrs", 0, 4},
    {"zrvScsiPhyDrvSpinupTime", 1, 4},     {"zrvScsiPhyDrvUsedReallocs", 0, 4},
    {"zrvScsiPhyDrvTimeouts", 0, 4},       {"zrvScsiPhyDrvPostErrs", 0, 4},
    {"zrvScsiPhyDrvPostErrCode", 1, 4},    {"zrvScsiPhyDrvCondition", 1, 4},
    {"zrvScsiPhyDrvFuncTest1", 6, 4},      {"zrvScsiPhyDrvFuncTest2", 6, 4},
    {"zrvScsiPhyDrvStatsPreserved", 1, 4}, {"zrvScsiPhyDrvSerialNum", 2, 40},
    {"zrvScsiPhyDrvLocation", 1, 4},       {"zrvScsiPhyDrvParent", 1, 4},
    {"zrvScsiPhyDrvSectorSize", 1, 4},     {"zrvScsiPhyDrvHotPlug", 1, 4},
    {"zrvScsiPhyDrvPlacement", 1, 4},      {"zrvScsiPhyDrvPreFailMonitoring", 1, 4},
    {"zrvScsiPhyDrvOsName", 2, 256},       {"zrvScsiPhyDrvRotationalSpeed", 1, 4}};
constexpr ItemSpec kIdItems[] = {
    {"zrvScsiTargetCntlrIndex", 1, 4},  {"zrvScsiTargetBusIndex", 1, 4},      {"zrvScsiTargetScsiIdIndex", 1, 4},
    {"zrvScsiTargetType", 1, 4},        {"zrvScsiTargetModel", 2, 18},        {"zrvScsiTargetFWRev", 2, 9},
    {"zrvScsiTargetVendor", 2, 10},     {"zrvScsiTargetParityErrs", 0, 4},    {"zrvScsiTargetPhaseErrs", 0, 4},
    {"zrvScsiTargetSelectTimeouts", 0, 4}, {"zrvScsiTargetMsgRejects", 0, 4}, {"zrvScsiTargetLocation", 1, 4},
    {"zrvScsiTargetNegSpeed", 1, 4},    {"zrvScsiTargetPhysWidth", 1, 4},     {"zrvScsiTargetNegWidth", 1, 4},
    {"zrvScsiTargetTypeExtended", 1, 4}, {"zrvScsiTargetCurrentSpeed", 1, 4}};
constexpr ItemSpec kTapeItems[] = {
    {"zrvTapePhyDrvCntlrIndex", 1, 4},   {"zrvTapePhyDrvBusIndex", 1, 4},      {"zrvTapePhyDrvScsiIdIndex", 1, 4},
    {"zrvTapePhyDrvLunIndex", 1, 4},     {"zrvTapePhyDrvType", 1, 4},          {"zrvTapePhyDrvCondition", 1, 4},
    {"zrvTapePhyDrvMagSize", 1, 4},      {"zrvTapePhyDrvSerialNumber", 2, 64}, {"zrvTapePhyDrvCleanReq", 1, 4},
    {"zrvTapePhyDrvCleanTapeRepl", 1, 4}, {"zrvTapePhyDrvFwSubtype", 1, 4},    {"zrvTapePhyDrvName", 2, 128},
    {"zrvTapePhyDrvCleanTapeCount", 1, 4}, {"zrvTapePhyDrvFwRev", 2, 8},       {"zrvTapePhyDrvStatus", 1, 4},
    {"zrvTapePhyDrvHotPlug", 1, 4},      {"zrvTapePhyDrvPlacement", 1, 4},     {"zrvTapePhyDrvLibraryDrive", 1, 4}};
constexpr ItemSpec kCounterItems[] = {
    {"zrvTapeCountersCntlrIndex", 1, 4}, {"zrvTapeCountersBusIndex", 1, 4},    {"zrvTapeCountersScsiIdIndex", 1, 4},
    {"zrvTapeCountersLunIndex", 1, 4},   {"zrvTapeCountersReWrites", 0, 4},    {"zrvTapeCountersReReads", 0, 4},
    {"zrvTapeCountersTotalErrors", 0, 4}, {"zrvTapeCountersTotalUncorrectable", 0, 4},
    {"zrvTapeCountersTotalBytes", 0, 4}};
constexpr ItemSpec kLibItems[] = {
    {"zrvTapeLibraryCntlrIndex", 1, 4}, {"zrvTapeLibraryBusIndex", 1, 4},     {"zrvTapeLibraryScsiIdIndex", 1, 4},
    {"zrvTapeLibraryLunIndex", 1, 4},   {"zrvTapeLibraryCondition", 1, 4},    {"zrvTapeLibraryStatus", 1, 4},
    {"zrvTapeLibraryDoorStatus", 1, 4}, {"zrvTapeLibraryStatHours", 0, 4},    {"zrvTapeLibraryStatMoves", 0, 4},
    {"zrvTapeLibraryName", 2, 128},     {"zrvTapeLibrarySerialNumber", 2, 64}, {"zrvTapeLibraryDriveList", 3, 8},
    {"zrvTapeLibraryState", 1, 4},      {"zrvTapeLibraryTemperature", 1, 4},  {"zrvTapeLibraryRedundancy", 1, 4},
    {"zrvTapeLibraryHotSwap", 1, 4},    {"zrvTapeLibraryFwRev", 2, 8}};
constexpr ItemSpec kSsItems[] = {
    {"zrvSsBoxCntlrIndex", 1, 4},  {"zrvSsBoxBusIndex", 1, 4},          {"zrvSsBoxType", 0, 4},
    {"zrvSsBoxModel", 2, 18},      {"zrvSsBoxFWRev", 2, 9},             {"zrvSsBoxVendor", 2, 10},
    {"zrvSsBoxFanStatus", 1, 4},   {"zrvSsBoxCondition", 1, 4},         {"zrvSsBoxTempStatus", 1, 4},
    {"zrvSsBoxSidePanelStatus", 1, 4}, {"zrvSsBoxFltTolPwrSupplyStatus", 1, 4}, {"zrvSsBoxBackPlaneVersion", 1, 4},
    {"zrvSsBoxTotalBays", 1, 4},   {"zrvSsBoxPlacement", 1, 4},         {"zrvSsBoxDuplexOption", 1, 4},
    {"zrvSsBoxBoardRevision", 1, 4}, {"zrvSsBoxSerialNumber", 2, 25}};
// The last number of a row is the item's size in bytes, and these totals are the sums: three
// 4-byte items make 12 for the mib table. A changed size or a lost row stops the build.
static_assert(dataSize(kMibItems) == 12 && dataSize(kHaItems) == 410 && dataSize(kHdItems) == 465 &&
              dataSize(kIdItems) == 93 && dataSize(kTapeItems) == 260 && dataSize(kCounterItems) == 36 &&
              dataSize(kLibItems) == 260 && dataSize(kSsItems) == 114,
              "registry object data sizes");
// Guards the positions that the setters use. A swap of two rows passes this check, so order still
// needs care.
static_assert(std::size(kHdItems) == 38 && std::size(kHaItems) == 16 && std::size(kIdItems) == 17 &&
              std::size(kTapeItems) == 18 && std::size(kCounterItems) == 9 && std::size(kLibItems) == 17 &&
              std::size(kSsItems) == 17);

// ---------------------------------------------------------------- data model

struct AdapterEntry {
  unsigned bus = 0, device = 0, function = 0;
  int slot = 255, model = 1;
  // Empty until nameHosts finds the matching host, then "scsi" plus its number.
  std::string host;
  // makerKind is 1 for an Adaptec line, 2 for Symbios, 3 for PCI ID 1000:0030 and 0 otherwise.
  // kindIndex counts adapters within one makerKind, from 0.
  int32_t ioBase = 0, makerKind = 0, kindIndex = 0;
};

// One SCSI unit on a controller's host. findDevices creates these nodes afresh, so a rebuild also
// resets the previous and current states to the defaults below.
struct DeviceNode {
  std::string host;
  int hostNo = 0, channel = 0, id = 0, lun = 0, type = 0;
  std::string path;
  // Both start at 2, so a first poll that finds 2 raises no trap, while one that finds 3 does.
  int prevStatus = 2, status = 2;
  int cleanReq = 1, prevCleanReq = 1, cleanRepl = 1, prevCleanRepl = 1;
  // The door starts at 4, and the door traps need a step between 2 and 3, so the first real
  // reading after 4 raises none.
  int libState = 1, prevLibState = 1, door = 4, prevDoor = 4;
  // libraryDrive is set by makeLibrary and published by makeTape. behindDrive marks a changer at
  // LUN 1 of a tape drive's target, which gets no library object.
  bool libraryDrive = false, behindDrive = false;
  // Stays 1 unless makeEnclosure passes on a placement of 2 or 3.
  int placement = 1;
  std::vector<uint8_t> lastEnclosure;
};

// Built once at startup as a copy of an AdapterEntry. Later rebuilds replace only the four device
// lists, so the condition and mptFailed last for the whole run.
struct Controller {
  int index = 0, busIndex = 1, model = 1, slot = 0;
  int32_t ioBase = 0;
  std::string driver, host;
  int makerKind = 0, kindIndex = 0;
  int prevCondition = 2, condition = 2;
  // Set when the control node cannot be opened. It stops both information requests for this
  // controller from then on, so the message appears once per controller.
  bool mptFailed = false;
  std::vector<DeviceNode> disks, tapes, changers, processors;
};

std::vector<AdapterEntry> adapters;
std::vector<Controller> controllers;
// Stays empty when neither of the two drivers is listed; buildControllers then falls back to
// "unknown".
std::string ncrDriverName;
uint8_t portTable[255];
int portTableLength = -1; // not read yet
obj *mibObject = nullptr;

// ---------------------------------------------------------------- SCSI access

struct Node {
  int fd;
  // The descriptor closes when the Node leaves scope, on each return path. A failed open leaves fd
  // negative, and callers must test ok() before use.
  explicit Node(const std::string &path, int flags) : fd(hwio_open(path.c_str(), flags)) {}
  ~Node() {
    if (fd >= 0) hwio_close(fd);
  }
  bool ok() const { return fd >= 0; }
};

// With ok false the texts are empty, so callers may still pass the identity on to makeTarget.
struct Identity {
  bool ok = false;
  std::string vendor, product, revision;
  // Zeroed first, so bytes that a short answer leaves out read as 0.
  uint8_t raw[96] = {};
};

// An inquiry text field: its printable characters, without the blanks that pad it.
std::string field(const uint8_t *bytes, int n) {
  // Callers ask for at most 16 characters, which leaves room for the terminator.
  char text[20];
  copy_printable(text, bytes, n);
  std::string s = text;
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Standard INQUIRY data holds vendor, product and revision at fixed offsets 8, 16 and 32. On
// failure the texts stay empty and ok stays false.
Identity inquiry(int fd) {
  Identity id;
  if (do_inquiry(fd, id.raw, 96) != 0) return id;
  id.vendor = field(id.raw + 8, 8);
  id.product = field(id.raw + 16, 16);
  id.revision = field(id.raw + 32, 4);
  id.ok = true;
  return id;
}

// Asks for vital product page 0x80, the unit serial number. The allocation must fit both the
// 96-byte buffer and the single command byte that carries it. A failed command gives an empty
// text.
std::string serialNumber(int fd, int allocation) {
  uint8_t cdb[6] = {0x12, 1, 0x80, 0, static_cast<uint8_t>(allocation), 0};
  uint8_t a[96] = {};
  if (scsi_send_command(fd, cdb, 6, a, allocation) != 0) return {};
  // Byte 3 is the page's own length, bounded by 16 and by what was requested: with an allocation
  // of 64, a length of 20 yields 16 characters and a length of 8 yields 8.
  return field(a + 4, std::min<int>(a[3], std::min(16, allocation - 4)));
}

// Extended model text from the vital product page 0xCC; empty when the device has none.
Identity extendedInquiry(int fd) {
  Identity id;
  uint8_t cdb[6] = {0x12, 1, 0xCC, 0, 96, 0};
  if (scsi_send_command(fd, cdb, 6, id.raw, 96) != 0) return id;
  // The texts sit at the same offsets as in the standard data. The revision is left empty, so
  // callers take it from inquiry().
  id.vendor = field(id.raw + 8, 8);
  id.product = field(id.raw + 16, 16);
  id.ok = true;
  return id;
}

// With dbd set the device leaves out block descriptors, so the page starts right after the 4-byte
// header. The answer buffer must hold length bytes, and length must fit one command byte. The
// buffer is cleared even when the command fails.
int modeSense(int fd, uint8_t page, bool dbd, uint8_t *answer, int length) {
  uint8_t cdb[6] = {0x1A, static_cast<uint8_t>(dbd ? 0x08 : 0), page, 0, static_cast<uint8_t>(length), 0};
  std::memset(answer, 0, static_cast<size_t>(length));
  return scsi_send_command(fd, cdb, 6, answer, length);
}

// A log page as parameter code -> value (1, 2, 3, 4 or 8 bytes, big-endian); device data bounded.
struct LogPage {
  int status = -1;
  // Holds just the parameters with a numeric length; the bytes map below holds each parameter that
  // was parsed.
  std::map<int, int64_t> values;
  // A missing parameter gives -1, which is also what the objects hold for an unknown counter, so
  // callers can store the result without a test.
  int64_t get(int code) const {
    auto it = values.find(code);
    return it == values.end() ? -1 : it->second;
  }
  // An absent parameter and one of zero length both come back empty, so callers check the size
  // before indexing.
  std::vector<uint8_t> raw(int code) const {
    auto it = bytes.find(code);
    return it == bytes.end() ? std::vector<uint8_t>{} : it->second;
  }
  std::map<int, std::vector<uint8_t>> bytes;
};

// Fetches one page and splits it into parameters, each with a 4-byte header (code, control byte,
// length) followed by its value. Callers must look at status, because a page that could not be
// read and a page without parameters both leave the maps empty.
LogPage logSense(int fd, uint8_t page) {
  LogPage p;
  uint8_t cdb[10] = {0x4D, 0, static_cast<uint8_t>(0x40 | page), 0, 0, 0, 0, 0xFF, static_cast<uint8_t>(page == 0x3E ? 0x40 : 0x00), 0};
  uint8_t a[255] = {};
  p.status = scsi_send_command(fd, cdb, 10, a, 255);
  // Status 34 is parsed like 0. With any other status the caller gets the number and empty maps;
  // readDiskCounters, for one, tells 1 apart.
  if (p.status != 0 && p.status != 34) return p;
  // The page length in bytes 2 and 3 leaves out the 4-byte header. The cap keeps the walk inside
  // the buffer: a length of 0x0100 gives 260, cut to 255.
  int end = std::min(255, 4 + ((a[2] << 8) | a[3]));
  for (int at = 4; at + 4 <= end;) {
    int code = (a[at] << 8) | a[at + 1];
    int length = a[at + 3];
    // A parameter that runs past the end is dropped whole, so no value is built from partial
    // bytes.
    if (at + 4 + length > end) break;
    const uint8_t *v = a + at + 4;
    // If a code occurs twice, the later one replaces the earlier.
    p.bytes[code] = std::vector<uint8_t>(v, v + length);
    if (length == 1 || length == 2 || length == 3 || length == 4 || length == 8) {
      int64_t value = 0;
      // Most significant byte first: 01 00 becomes 256.
      for (int i = 0; i < length; ++i) value = (value << 8) | v[i];
      p.values[code] = value;
    }
    // Moves on by at least 4 bytes, so the walk ends even when a parameter has zero length.
    at += 4 + length;
  }
  return p;
}

// ---------------------------------------------------------------- discovery

std::string hostPath(const std::string &p) { return zrv::hostPath(p); }

// Names of the entries under a host directory, without those that begin with a dot. A directory
// that cannot be opened yields an empty list, which callers treat as nothing found.
std::vector<std::string> listDir(const std::string &hostDir) {
  std::vector<std::string> names;
  if (DIR *d = opendir(hostPath(hostDir).c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  // readdir promises no order, and nameHosts pairs entries with adapters by position.
  std::sort(names.begin(), names.end());
  return names;
}

// Appends one entry for each lspci line that mentions SCSI. It runs once at startup; a second run
// would add each adapter again.
void buildAdapterTable() {
  std::map<int, int> kindCount;
  for (const LspciFunction &f : parseLspci(runLspci())) {
    if (f.line.find("SCSI") == std::string::npos) continue;
    AdapterEntry e;
    e.bus = f.bus;
    e.device = f.device;
    e.function = f.function;
    e.slot = lookupSlot(f.bus, f.device, true);
    if (f.line.find("Adaptec") != std::string::npos) e.makerKind = 1;
    if (f.line.find("Symbios") != std::string::npos) e.makerKind = 2;
    // PCI configuration space is little-endian: bytes 00 10 read as 0x1000.
    uint16_t vendor = static_cast<uint16_t>(f.config[0] | (f.config[1] << 8));
    uint16_t device = static_cast<uint16_t>(f.config[2] | (f.config[3] << 8));
    // Comes after the text tests so that the numeric ID wins: an adapter of this ID whose line
    // says Symbios ends as 3, not 2.
    if (vendor == 0x1000 && device == 0x0030) e.makerKind = 3;
    e.model = modelCode(vendor, device);
    // Bit 0 of the first base address register marks an I/O range and is not part of the address:
    // bytes 01 D4 give 0xD400. For a memory range ioBase stays 0.
    if (f.config[0x10] & 1) e.ioBase = (f.config[0x10] & ~1) + (f.config[0x11] << 8);
    // Numbers adapters of one makerKind in lspci order. nameHosts uses it as a fallback match, and
    // the control-node requests use it as the adapter number.
    e.kindIndex = kindCount[e.makerKind]++;
    adapters.push_back(e);
  }
}

// Links PCI adapters to kernel host names. The ncr53c8xx and sym53c8xx drivers are matched by I/O
// port range; mptscsih and aic7xxx by the PCI address in their /proc text, else by order. An
// adapter that no rule matches keeps an empty host and gets no device objects.
void nameHosts() {
  for (const std::string &driver : listDir("/proc/scsi")) {
    if (driver == "ncr53c8xx" || driver == "sym53c8xx") {
      std::vector<int32_t> starts;
      std::string ports;
      readHostFile("/proc/ioports", ports);
      for (const std::string &line : splitLines(ports)) {
        if (line.find(driver) == std::string::npos) continue;
        unsigned start;
        // A line such as "  d400-d4ff : sym53c8xx" yields 0xd400, to be compared with the
        // adapter's ioBase.
        if (std::sscanf(line.c_str(), " %x-", &start) == 1) starts.push_back(static_cast<int32_t>(start));
      }
      ncrDriverName = driver;
      std::vector<std::string> hosts = listDir("/proc/scsi/" + driver);
      // The k-th host goes with the k-th port range that names the driver; surplus entries on
      // either side are left out.
      for (size_t k = 0; k < hosts.size() && k < starts.size(); ++k)
        for (AdapterEntry &e : adapters)
          if (e.ioBase == starts[k]) e.host = std::string("scsi") + hosts[k][0];
    } else if (driver == "mptscsih" || driver == "aic7xxx") {
      int position = -1;
      char previous = 0;
      for (const std::string &entry : listDir("/proc/scsi/" + driver)) {
        char c = entry[0];
        if (c != previous) ++position;
        previous = c;
        std::string text;
        readHostFile("/proc/scsi/" + driver + "/" + entry, text, 65536);
        // 15/15/15 marks an unknown address. PCI functions run from 0 to 7, so it matches no real
        // adapter and leads to the fallback below.
        unsigned bus = 15, device = 15, function = 15;
        for (const std::string &line : splitLines(text)) {
          size_t at = line.find("PCI");
          if (at == std::string::npos) continue;
          // A partial parse may already have filled bus or device, so all three go back to the
          // marker.
          if (std::sscanf(line.c_str() + at, "PCI %x/%x/%x", &bus, &device, &function) != 3) bus = device = function = 15;
          break;
        }
        AdapterEntry *match = nullptr;
        for (AdapterEntry &e : adapters)
          if (e.bus == bus && e.device == device && e.function == function) match = &e;
        // Without an address match, the entry's position among the driver's hosts is matched to
        // kindIndex within the driver's makerKind.
        if (!match) {
          int kind = driver == "mptscsih" ? 3 : 1;
          for (AdapterEntry &e : adapters)
            if (e.makerKind == kind && e.kindIndex == position) match = &e;
        }
        if (match) match->host = std::string("scsi") + c;
      }
    }
  }
}

// Refills the device lists of the controllers from the generic SCSI nodes. Controllers must
// already carry their host names, since a unit whose host matches none of them is dropped.
void findDevices() {
  for (Controller &c : controllers) c.disks.clear(), c.tapes.clear(), c.changers.clear(), c.processors.clear();
  std::string text;
  readHostFile("/proc/scsi/scsi", text);
  // The number of "Host" lines tells how many nodes to look for, so the scan can pass over gaps:
  // with three units on sg0, sg1 and sg3, sg2 fails to open and the scan ends after sg3.
  int listed = 0;
  for (const std::string &line : splitLines(text))
    if (line.find("Host") != std::string::npos) ++listed;
  int opened = 0, tapeNumber = 0;
  for (int n = 0; opened < listed && n < kMaxSgNodes; ++n) {
    std::string path = "/dev/sg" + std::to_string(n);
    Node node(path, O_RDWR);
    if (!node.ok()) continue;
    // Counted before the ioctl, so a node that opens but gives no address still uses up one of the
    // listed units.
    ++opened;
    int32_t id[8] = {};
    if (hwio_ioctl(node.fd, kGetScsiId, id) != 0) {
      std::fprintf(stderr, "HWDiscover_SCSI_Devices: sg device %s SG_GET_SCSI_ID failed\n", path.c_str());
      continue;
    }
    DeviceNode d;
    d.hostNo = id[0];
    d.host = "scsi" + std::to_string(id[0]);
    d.channel = id[1];
    d.id = id[2];
    d.lun = id[3];
    d.type = id[4];
    d.path = path;
    // Tape drives are reached through the non-rewinding node, so closing it after a query leaves
    // the tape position alone. Numbers follow sg order over all hosts, including units that no
    // controller takes.
    if (d.type == 1) d.path = "/dev/nst" + std::to_string(tapeNumber++);
    // The type is the SCSI peripheral device type: 0 disk, 1 tape, 3 processor, 8 changer. Other
    // types are not kept.
    for (Controller &c : controllers) {
      if (c.host != d.host) continue;
      if (d.type == 0) c.disks.push_back(d);
      if (d.type == 1) c.tapes.push_back(d);
      if (d.type == 3) c.processors.push_back(d);
      if (d.type == 8) c.changers.push_back(d);
    }
  }
}

// Reads the ROM's port table at the first call and serves later adapters from the copy.
int busIndexOf(const AdapterEntry &e) {
  if (portTableLength < 0) {
    std::memset(portTable, 0xFF, sizeof portTable);
    int size = sizeof portTable;
    // A failed read stores 0, not -1, so the ROM is not asked again; with the default wait, each
    // failed opening takes 6 times 5 s. An empty table makes each adapter fall back to its PCI
    // function + 1.
    portTableLength = rom_read_ev("ZVHSPT", portTable, &size) == 0 ? std::min(size, 255) : 0;
  }
  return busIndexFromPortTable(portTable, portTableLength, e.slot, static_cast<int>(e.device),
                               static_cast<int>(e.function));
}

// Copies the adapters into controllers, so nameHosts must have run before: a host name set later
// on an AdapterEntry would not reach its controller.
void buildControllers() {
  for (const AdapterEntry &e : adapters) {
    Controller c;
    // The slot serves as the controller index and so becomes the first number in object paths;
    // busIndex, the second, tells apart adapters that share a slot.
    c.index = e.slot;
    c.busIndex = busIndexOf(e);
    c.model = e.model;
    c.slot = e.slot;
    c.ioBase = e.ioBase;
    c.driver = (c.model == 8 || c.model == 11) ? ncrDriverName : c.model == 12 ? "aic7xxx" : c.model == 14 ? "mptscsih" : "unknown";
    if (c.driver.empty()) c.driver = "unknown";
    c.host = e.host;
    c.makerKind = e.makerKind;
    c.kindIndex = e.kindIndex;
    controllers.push_back(c);
  }
}

// ---------------------------------------------------------------- change detection

std::string scsiListText() {
  std::string scsi, list;
  // Collects the "Host" line and the two lines after it for units on this agent's hosts. Units on
  // other hosts are left out, so their coming and going does not cause a rebuild.
  readHostFile("/proc/scsi/scsi", scsi);
  std::vector<std::string> lines = splitLines(scsi);
  for (const Controller &c : controllers)
    for (size_t i = 0; i < lines.size(); ++i)
      if (!c.host.empty() && lines[i].find(c.host) != std::string::npos)
        for (size_t k = i; k <= i + 2 && k < lines.size(); ++k) list += lines[k] + "\n";
  return list;
}

// Replaces the file or, without truncate, appends to it. A short write counts as failure.
bool writeWhole(const std::string &path, const std::string &text, bool truncate) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : O_APPEND), 0640);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// A file that cannot be opened reads as empty text, so a missing list differs from one with
// content.
std::string readWhole(const std::string &path) {
  std::string text;
  if (FILE *f = std::fopen(path.c_str(), "r")) {
    char b[4096];
    size_t n;
    while ((n = std::fread(b, 1, sizeof b, f)) > 0) text.append(b, n);
    std::fclose(f);
  }
  return text;
}

void setUpChangeDetection() {
  std::string script = std::string(kDir) + "/getscsi";
  if (FILE *f = std::fopen(script.c_str(), "w+")) {
    std::fputs("for line in `grep -n $1 /proc/scsi/scsi | cut -d: -f1`\n"
               "do\n"
               "  endline=`expr $line + 2`\n"
               "  sed -n \"$line,${endline}p\" /proc/scsi/scsi >> $2 \n"
               "done\n",
               f);
    std::fclose(f);
  } else {
    std::fprintf(stderr, "can not open file %s\n", script.c_str());
  }
  // The baseline for the first populationChanged(). Without it the old list would read as empty,
  // and units present since startup would look like a change. The text depends on host names, so
  // buildControllers has to come first.
  writeWhole(std::string(kDir) + "/scsilist", scsiListText(), false);
}

// Moves the last list to ".old", writes a new one and compares the two. Each call advances the
// baseline, so a change is reported once; call it once per poll. The text includes the lines below
// "Host", so a different model at the same address also counts.
bool populationChanged() {
  std::string list = std::string(kDir) + "/scsilist", old = list + ".old";
  std::rename(list.c_str(), old.c_str());
  writeWhole(list, scsiListText(), true);
  return readWhole(old) != readWhole(list);
}

// ---------------------------------------------------------------- objects

std::string indexPath(const char *family, std::initializer_list<int> indexes, bool enclosure = false) {
  // Indexes 3, 1, 0 with family "hd" give "scsi/hd.3.1.0"; the enclosure form gives
  // "stsys/ss.3.1". Make and poll methods must pass the same indexes, because polls find their
  // object by this path alone.
  std::string p = enclosure ? std::string("stsys/") + family : std::string(kDir) + "/" + family;
  for (int i : indexes) p += "." + std::to_string(i);
  return p;
}

// Accepts null, so that agent_options can log the mib object even after its creation failed.
void logObject(obj *o) {
  if (o) log_data(o);
}

// Adds what the adapter's driver knows to the host adapter object. When the node or the request
// fails, the items keep the defaults that makeHa stored.
void mptHostInfo(Controller &c, obj *ha) {
  if (c.mptFailed) return;
  Node node("/dev/mptctl", O_RDONLY);
  if (!node.ok()) {
    c.mptFailed = true;
    std::fprintf(stderr, "Can not open /dev/mptctl.\n");
    return;
  }
  uint8_t r[100] = {};
  // The request reads the adapter number from the first four bytes and fills the same buffer with
  // the answer.
  std::memcpy(r, &c.kindIndex, 4);
  if (hwio_ioctl(node.fd, kMptHostInfo, r) != 0) return;
  // Ends both texts inside their fields, since std::string below reads up to a zero byte.
  r[47] = r[75] = 0;
  const char *fw = reinterpret_cast<const char *>(r + 32), *serial = reinterpret_cast<const char *>(r + 48);
  // A leading blank means no value. The cut to 5 characters leaves room for the terminator in the
  // 6-byte item; the serial number below likewise takes 16 of 17.
  if (fw[0] != ' ') setText(ha, 3, std::string(fw).substr(0, 5));
  if (serial[0] != ' ') setText(ha, 12, std::string(serial).substr(0, 16));
  int32_t w[4];
  std::memcpy(&w[0], r + 76, 4);
  // The three words from offset 88 become the hard reset, soft reset and timeout counters.
  std::memcpy(&w[1], r + 88, 12);
  setInt(ha, 13, w[0]);
  setInt(ha, 7, w[1]);
  setInt(ha, 8, w[2]);
  setInt(ha, 9, w[3]);
}

void makeHa(Controller &c) {
  std::string path = indexPath("ha", {c.index, c.busIndex});
  bool created = false;
  obj *ha = makeObject(path, true, kHaItems, true, &created);
  if (!ha) {
    std::fprintf(stderr, "Can not initialize object with path = %s\n", path.c_str());
    return;
  }
  int32_t values[] = {c.index, c.busIndex, c.model};
  for (int i = 0; i < 3; ++i) setInt(ha, i, values[i]);
  setInt(ha, 5, c.slot);
  setInt(ha, 6, 2);
  setInt(ha, 10, c.ioBase);
  // Given to a new object only. Afterwards rollUp owns this item and writes it when the
  // controller's condition changes.
  if (created) setInt(ha, 11, 2);
  setInt(ha, 13, 3);
  // Comes after the defaults, because the answer replaces the bus width of 3 set above.
  if (c.model == 14) mptHostInfo(c, ha);
  logObject(ha);
}

void makeTarget(Controller &c, const DeviceNode &d, int type, int location, int typeExtended, const Identity &id,
                const std::string &model) {
  // The path has no LUN, so units of one target share one object path, unlike tape and library
  // paths.
  std::string path = indexPath("id", {c.index, c.busIndex, d.id});
  obj *o = makeObject(path, true, kIdItems);
  if (!o) {
    std::fprintf(stderr, "Can not create mib object with path = %s\n", path.c_str());
    return;
  }
  int32_t ints[] = {c.index, c.busIndex, d.id, type};
  for (int i = 0; i < 4; ++i) setInt(o, i, ints[i]);
  setText(o, 4, model);
  setText(o, 5, id.revision);
  setText(o, 6, id.vendor);
  // Error counters and negotiated speed are unknown until the driver answers the request below.
  for (int i : {7, 8, 9, 10, 12}) setInt(o, i, -1);
  setInt(o, 11, location);
  setInt(o, 13, 3);
  setInt(o, 14, 16);
  setInt(o, 15, typeExtended);
  setInt(o, 16, 1);
  // Only model 14 is asked, and not for enclosures, which makeEnclosure passes as type 5.
  if (c.model == 14 && type != 5 && !c.mptFailed) {
    Node node("/dev/mptctl", O_RDONLY);
    if (!node.ok()) {
      c.mptFailed = true;
      std::fprintf(stderr, "Can not open /dev/mptctl.\n");
    } else {
      int32_t w[12] = {};
      w[0] = c.kindIndex;
      // Takes the number behind "scsi": "scsi2" gives 2. readAllDevices passes only controllers
      // whose host has this prefix, so skipping four characters stays inside the text.
      w[1] = std::atoi(c.host.c_str() + 4);
      // busIndex counts from 1, the request from 0.
      w[2] = c.busIndex - 1;
      w[3] = d.id;
      if (hwio_ioctl(node.fd, kMptTargetInfo, w) == 0) {
        for (int i = 0; i < 4; ++i) setInt(o, 7 + i, w[5 + i]);
        setInt(o, 12, w[9]);
        setInt(o, 16, w[9]);
        uint8_t code = reinterpret_cast<uint8_t *>(w)[40];
        static constexpr int kNegotiated[] = {-1, -1, 8, 16, 32};
        setInt(o, 13, code);
        // Translates the width code into bits: 2 gives 8, 3 gives 16, 4 gives 32. Codes 0, 1 and
        // those above 4 give -1, and the bound keeps the index inside the table.
        setInt(o, 14, code <= 4 ? kNegotiated[code] : -1);
      }
    }
  }
  logObject(o);
}

// Counters of the error counter pages into the disk object.
void readDiskCounters(int fd, obj *hd) {
  // Page 0x03 holds the read error counters, page 0x02 the write ones. A page that fails leaves
  // its items alone: -1 when the disk object is new, the last known values during a poll.
  LogPage read = logSense(fd, 0x03);
  if (read.status == 1) setInt(hd, 28, 3);
  if (read.status == 0) {
    // Parameter 5 counts bytes. The sector number is split over two 32-bit items: 2^42 bytes are
    // 2^33 sectors, stored as high 2 and low 0. A missing parameter puts -1 in both halves.
    int64_t sectors = read.get(5) < 0 ? -1 : read.get(5) / 512;
    setInt(hd, 10, sectors < 0 ? -1 : static_cast<int32_t>(sectors >> 32));
    setInt(hd, 11, sectors < 0 ? -1 : static_cast<int32_t>(sectors));
    setInt(hd, 14, static_cast<int32_t>(read.get(6)));
    setInt(hd, 16, static_cast<int32_t>(read.get(4)));
    setInt(hd, 17, static_cast<int32_t>(read.get(3)));
  }
  LogPage written = logSense(fd, 0x02);
  if (written.status == 0) {
    int64_t sectors = written.get(5) < 0 ? -1 : written.get(5) / 512;
    setInt(hd, 12, sectors < 0 ? -1 : static_cast<int32_t>(sectors >> 32));
    setInt(hd, 13, sectors < 0 ? -1 : static_cast<int32_t>(sectors));
    setInt(hd, 15, static_cast<int32_t>(written.get(6)));
    setInt(hd, 18, static_cast<int32_t>(written.get(3)));
  }
}

// Stores defaults first and then overwrites what the disk answers, so a disk that cannot be opened
// still has a complete object for pollDisk to find.
void makeDisk(Controller &c, DeviceNode &d) {
  std::string path = indexPath("hd", {c.index, c.busIndex, d.id});
  obj *hd = makeObject(path, true, kHdItems);
  if (!hd) {
    std::fprintf(stderr, "Can not create object with path = %s\n", path.c_str());
    return;
  }
  int32_t head[] = {c.index, c.busIndex, d.id};
  for (int i = 0; i < 3; ++i) setInt(hd, i, head[i]);
  setInt(hd, 7, d.id);
  setInt(hd, 8, 2);
  for (int i = 9; i <= 24; ++i) setInt(hd, i, -1);
  setInt(hd, 25, 2);
  setInt(hd, 26, -1);
  setInt(hd, 27, -1);
  setInt(hd, 28, 7);
  // Goes into items 30 to 35. Placement lands in item 34 and is already final here, because
  // makeEnclosure ran before.
  int32_t tail[] = {1, -1, 512, 1, d.placement, 2};
  for (int i = 0; i < 6; ++i) setInt(hd, 30 + i, tail[i]);
  setInt(hd, 37, 1);
  Identity id;
  Node node(d.path, O_RDWR);
  if (node.ok()) {
    id = inquiry(node.fd);
    if (id.ok) {
      setText(hd, 3, id.product);
      setText(hd, 4, id.revision);
      setText(hd, 5, id.vendor);
    }
    uint8_t cap[8] = {};
    uint8_t cdb[10] = {0x25};
    if (scsi_send_command(node.fd, cdb, 10, cap, 8) == 0) {
      // READ CAPACITY returns the last block address and the block length, both big-endian. The
      // product needs 64 bits: 268435455 times 512, shifted right by 20, gives 131071 MiB.
      uint64_t last = (uint32_t(cap[0]) << 24) | (cap[1] << 16) | (cap[2] << 8) | cap[3];
      uint64_t block = (uint32_t(cap[4]) << 24) | (cap[5] << 16) | (cap[6] << 8) | cap[7];
      setInt(hd, 6, static_cast<int32_t>((last * block) >> 20));
    }
    uint8_t defects[4] = {};
    // Asks for the grown defect list in format 5 (0x08 plus 0x05) with room for 4 bytes, so only
    // the list header comes back.
    uint8_t dcdb[10] = {0x37, 0, 0x0D, 0, 0, 0, 0, 0, 4, 0};
    if (scsi_send_command(node.fd, dcdb, 10, defects, 4) == 0) {
      int length = (defects[2] << 8) | defects[3];
      // The header gives the list's length in bytes. Descriptors take 4 bytes in format 0 and are
      // counted as 8 otherwise, so 24 bytes in format 5 mean 3 defects. The device may answer in
      // another format, hence the test of its reply.
      setInt(hd, 21, ((defects[1] & 7) == 0) ? length / 4 : length / 8);
    }
    setText(hd, 29, serialNumber(node.fd, 64));
    uint8_t mode[28];
    if (modeSense(node.fd, 0x1C, false, mode, 12) == 0) setInt(hd, 35, (mode[2] & 0x08) ? 2 : 3);
    // After the 4-byte header, bytes 20 and 21 of the geometry page hold the rotation rate, hence
    // offsets 24 and 25.
    if (modeSense(node.fd, 0x04, true, mode, 28) == 0) setInt(hd, 37, rotationalSpeed((mode[24] << 8) | mode[25]));
    readDiskCounters(node.fd, hd);
  }
  logObject(hd);
  makeTarget(c, d, 2, 2, 1, id, id.product);
}

// Runs both when the drive's object is made and at each poll with an answering drive. It creates
// or reuses the counter object by path.
void readTapeCounters(const Controller &c, const DeviceNode &d, int fd, bool answered) {
  std::string path = indexPath("tapecounter", {c.index, c.busIndex, d.id, d.lun});
  obj *o = makeObject(path, true, kCounterItems);
  if (!o) {
    std::fprintf(stderr, "Can not create object with path = %s\n", path.c_str());
    return;
  }
  int32_t head[] = {c.index, c.busIndex, d.id, d.lun};
  for (int i = 0; i < 4; ++i) setInt(o, i, head[i]);
  // Reset on each run, so a page that fails now shows as unknown and not as an old count.
  for (int i = 4; i < 9; ++i) setInt(o, i, -1);
  // Drives behind a makerKind 2 adapter are not asked for log pages; their counters stay -1.
  if (answered && fd >= 0 && c.makerKind != 2) {
    // An unknown right side leaves the left as it is, and an unknown left stays -1: 7 and -1 give
    // 7, -1 and 5 give -1.
    auto add = [](int64_t left, int64_t right) { return (left == -1 || right == -1) ? left : left + right; };
    LogPage w = logSense(fd, 0x02);
    int64_t rewrites = -1, rereads = -1, total = -1, uncorrectable = -1, bytes = -1;
    if (w.status == 0 || w.status == 34) {
      rewrites = w.get(2);
      total = w.get(3);
      bytes = w.get(5);
      uncorrectable = w.get(6);
    }
    LogPage r = logSense(fd, 0x03);
    if (r.status == 0 || r.status == 34) {
      rereads = r.get(2);
      total = add(total, r.get(3));
      bytes = add(bytes, r.get(5));
      uncorrectable = add(uncorrectable, r.get(6));
    }
    // Must follow the sum of both pages: 10 from the write page, 5 from the read page and 2
    // uncorrectable give 17.
    total = add(total, uncorrectable);
    int64_t values[] = {rewrites, rereads, total, uncorrectable, bytes};
    for (int i = 0; i < 5; ++i) setInt(o, 4 + i, static_cast<int32_t>(values[i]));
  }
  logObject(o);
}

// The first matching row wins, so a narrow pattern has to stand before a wider one in the table.
// match_pattern returns 0 for a match.
template <size_t N> int patternValue(const PatternValue (&table)[N], const std::string &text, int fallback) {
  for (const PatternValue &row : table)
    if (match_pattern(text.c_str(), row.pattern) == 0) return row.value;
  return fallback;
}

// Magazine size of a tape drive: the changer at LUN 1 of its target, else the autoloader table.
int magazineSize(const Controller &c, const DeviceNode &d, const std::string &name) {
  int fromName = patternValue(kMagazines, name, 1);
  // A changer at LUN 1 belongs to the drive at LUN 0, so for other LUNs the name decides.
  if (d.lun != 0) return fromName;
  for (const DeviceNode &m : c.changers) {
    if (m.id != d.id || m.lun != 1) continue;
    Node node(m.path, O_RDWR);
    uint8_t page[24];
    // A changer that does not open or answer is passed over, and the size from the name table is
    // used.
    if (node.ok() && modeSense(node.fd, 0x1D, true, page, 24) == 0) return (page[16] << 8) | page[17];
  }
  return fromName;
}

void makeTape(Controller &c, DeviceNode &d) {
  std::string path = indexPath("tapephy", {c.index, c.busIndex, d.id, d.lun});
  obj *o = makeObject(path, true, kTapeItems);
  if (!o) {
    std::fprintf(stderr, "Can not create object with path = %s\n", path.c_str());
    return;
  }
  int32_t head[] = {c.index, c.busIndex, d.id, d.lun, 1, 2, 1};
  for (int i = 0; i < 7; ++i) setInt(o, i, head[i]);
  int32_t mid[] = {1, 1, 0};
  for (int i = 0; i < 3; ++i) setInt(o, 8 + i, mid[i]);
  setInt(o, 12, -1);
  setInt(o, 14, 2);
  setInt(o, 15, 1);
  setInt(o, 16, d.placement);
  // Depends on makeLibrary having run for this controller, since that is where libraryDrive is
  // set.
  setInt(o, 17, d.libraryDrive ? 2 : 3);
  Identity id;
  Node node(d.path, O_RDWR);
  if (node.ok()) {
    id = inquiry(node.fd);
    Identity ext = extendedInquiry(node.fd);
    // The extended name is preferred for the published text, while the type lookup below always
    // goes by the standard product text.
    const Identity &name = ext.ok ? ext : id;
    if (name.ok) setText(o, 11, name.vendor + " " + name.product);
    if (id.ok) setInt(o, 4, patternValue(kTapeTypes, id.product, 1));
    setText(o, 13, id.revision);
    setText(o, 7, serialNumber(node.fd, 64));
  }
  // Matches patterns against the name in item 11, so it has to come after the name is stored.
  setInt(o, 6, magazineSize(c, d, getText(o, 11)));
  logObject(o);
  // Called even when the drive did not open: ok is then false, and the counter object is still
  // made, filled with -1.
  readTapeCounters(c, d, node.fd, id.ok);
  makeTarget(c, d, 3, 2, 1, id, id.product);
}

// The library's status page (log page 0x3E) into its object; an "AIT35 Autoloader" is not asked.
void readLibraryStatus(obj *o, int fd) {
  if (getText(o, 9).find("AIT35 Autoloader") != std::string::npos) return;
  // Sets the status items to 1 before asking, so no value from an earlier poll survives a failed
  // request.
  for (int i : {4, 6, 12, 13, 14, 15}) setInt(o, i, 1);
  LogPage p = logSense(fd, 0x3E);
  std::vector<uint8_t> b = p.raw(1);
  // Parameter 1 must bring at least 4 bytes; otherwise the state becomes 5 and the condition 4.
  if ((p.status != 0 && p.status != 34) || b.size() < 4) {
    setInt(o, 12, 5);
    setInt(o, 4, 4);
    return;
  }
  LibraryStatus s = libraryStatus(b[0], b[1], b[2]);
  setInt(o, 6, s.door);
  setInt(o, 12, s.state);
  setInt(o, 4, s.state);
  setInt(o, 13, s.temperature);
  setInt(o, 14, s.redundancy);
  setInt(o, 15, s.hotSwap);
  // Only a 4-byte value replaces the move counter; otherwise it keeps its last value.
  if (p.raw(2).size() == 4) setInt(o, 8, static_cast<int32_t>(p.get(2)));
}

// The enclosure's status (RECEIVE 0x81) into its object.
void readEnclosureStatus(obj *o, int fd) {
  uint8_t b[8] = {};
  uint8_t cdb[6] = {0x08, 0, 0, 0x81, 0, 8};
  // On failure the items keep their values, so pollEnclosure sees no difference and raises no
  // trap.
  if (scsi_send_command(fd, cdb, 6, b, 8) != 0) return;
  EnclosureStatus s = enclosureStatus(b[3], b[5], b[6], b[7]);
  setInt(o, 6, s.fan);
  setInt(o, 7, s.condition);
  setInt(o, 8, s.temperature);
  setInt(o, 9, s.sidePanel);
  setInt(o, 10, s.powerSupply);
}

void makeLibrary(Controller &c, DeviceNode &d) {
  std::string path = indexPath("tapelib", {c.index, c.busIndex, d.id, d.lun});
  obj *o = makeObject(path, true, kLibItems);
  if (!o) {
    std::fprintf(stderr, "Can not create object with path = %s\n", path.c_str());
    return;
  }
  int32_t head[] = {c.index, c.busIndex, d.id, d.lun, 1, 0, 4, -1, -1};
  for (int i = 0; i < 9; ++i) setInt(o, i, head[i]);
  int32_t tail[] = {1, 2, 2, 2};
  for (int i = 0; i < 4; ++i) setInt(o, 12 + i, tail[i]);
  std::vector<uint8_t> list;
  // Marks each tape drive of the controller as a library drive, whatever its target, and lists the
  // drives by address.
  for (DeviceNode &t : c.tapes) {
    t.libraryDrive = true;
    uint8_t entry[4] = {static_cast<uint8_t>(c.index), static_cast<uint8_t>(c.busIndex), static_cast<uint8_t>(t.id),
                        static_cast<uint8_t>(t.lun)};
    // The item holds 8 bytes, room for two drives of 4 bytes each. A drive at index 3, bus 1, ID
    // 4, LUN 0 is stored as 03 01 04 00; a third drive is not listed.
    if (list.size() + 4 <= 8) list.insert(list.end(), entry, entry + 4);
  }
  setOctets(o, 11, list.data(), static_cast<int>(list.size()));
  Identity id;
  Node node(d.path, O_RDWR);
  if (node.ok()) {
    id = inquiry(node.fd);
    if (id.ok) setText(o, 9, id.vendor + " " + id.product);
    setText(o, 10, serialNumber(node.fd, 64));
    setText(o, 16, id.revision);
    readLibraryStatus(o, node.fd);
  }
  // Takes over the state just read, so the first poll compares with it and traps only on a later
  // change.
  d.libState = getInt(o, 12);
  d.door = getInt(o, 6);
  logObject(o);
  makeTarget(c, d, 10, 1, 4, id, id.vendor + " " + id.product);
}

void makeEnclosure(Controller &c, DeviceNode &d) {
  std::fprintf(stderr, "enter build_stbox_list\n");
  std::string path = indexPath("ss", {c.index, c.busIndex}, true);
  obj *o = makeObject(path, true, kSsItems);
  if (!o) {
    std::fprintf(stderr, "Can not create mib object with path = %s\n", path.c_str());
    return;
  }
  setInt(o, 0, c.index);
  setInt(o, 1, c.busIndex);
  setInt(o, 2, 2);
  // Fan, condition, temperature, side panel and power supply stay 1 unless the status request
  // below succeeds.
  for (int i = 6; i <= 10; ++i) setInt(o, i, 1);
  Identity id;
  Node node(d.path, O_RDWR);
  if (node.ok()) {
    id = inquiry(node.fd);
    if (id.ok) {
      setText(o, 3, id.product);
      setText(o, 4, id.revision);
      setText(o, 5, id.vendor);
      const uint8_t *p = id.raw + 16; // product characters
      // '/' is the character before '0', so '0' gives 1 and '1' gives 2.
      setInt(o, 11, p[9] - '/');
      int bays = std::toupper(p[10]);
      // One hexadecimal digit in either case: '6' gives 6, 'e' gives 14, anything else 0.
      setInt(o, 12, bays >= '0' && bays <= '9' ? bays - '0' : bays >= 'A' && bays <= 'F' ? bays - 'A' + 10 : 0);
      int placement = p[11] == 'I' ? 2 : p[11] == 'E' ? 3 : 1;
      setInt(o, 13, placement);
      // "DT" gives 3 and "DB" gives 4. Any other pair gives 1 when its second character is not
      // blank, else 2.
      setInt(o, 14, (p[13] == 'D' && p[14] == 'T') ? 3 : (p[13] == 'D' && p[14] == 'B') ? 4 : p[14] != ' ' ? 1 : 2);
      setInt(o, 15, id.raw[37]);
      // An unknown placement is not passed on, so it cannot replace one that another enclosure of
      // this controller supplied.
      if (placement != 1) {
        for (DeviceNode &x : c.disks) x.placement = placement;
        for (DeviceNode &x : c.tapes) x.placement = placement;
      }
    }
    uint8_t cdb[6] = {0x08, 0, 0, 0x93, 0, 32};
    uint8_t serial[32] = {};
    // The text ends at the first zero byte or after 24 characters, which fits the 25-byte item
    // with its terminator.
    if (scsi_send_command(node.fd, cdb, 6, serial, 32) == 0)
      setText(o, 16, std::string(reinterpret_cast<char *>(serial), strnlen(reinterpret_cast<char *>(serial), 24)));
    readEnclosureStatus(o, node.fd);
  }
  logObject(o);
  d.lastEnclosure.assign(obj_data(o), obj_data(o) + o->data_size);
  makeTarget(c, d, 5, 2, 1, id, id.product);
}

void readAllDevices() {
  for (Controller &c : controllers) {
    // A controller without a host name has no devices and gets no objects at all. agent_poll
    // applies the same test.
    if (c.host.rfind("scsi", 0) != 0) continue;
    // A changer at LUN 1 beside a tape drive at LUN 0 of the same target is that drive's
    // autoloader. magazineSize queries it, and no library object is made.
    for (DeviceNode &m : c.changers)
      for (const DeviceNode &t : c.tapes)
        if (m.id == t.id && m.lun == 1 && t.lun == 0) m.behindDrive = true;
    // Enclosures first: their placement passes to the disks and tape drives of the bus.
    makeHa(c);
    for (DeviceNode &d : c.processors) makeEnclosure(c, d);
    for (DeviceNode &d : c.disks) makeDisk(c, d);
    for (DeviceNode &d : c.changers)
      if (!d.behindDrive) makeLibrary(c, d);
    // Tape drives come last because makeLibrary sets the libraryDrive flag that makeTape
    // publishes.
    for (DeviceNode &d : c.tapes) makeTape(c, d);
  }
}

// ---------------------------------------------------------------- poll

void pollDisk(Controller &c, DeviceNode &d) {
  std::string path = indexPath("hd", {c.index, c.busIndex, d.id});
  obj *hd = findObject(path);
  if (!hd) {
    std::fprintf(stderr, "can't find obj, path = %s\n", path.c_str());
    return;
  }
  // Stands unless the disk both opens and answers an inquiry.
  int status = 3;
  {
    Node node(d.path, O_RDWR);
    if (node.ok() && inquiry(node.fd).ok) {
      status = 2;
      // Item 35 was set by makeDisk. Only the value 3 leads to a request for page 0x2F, the
      // informational exceptions page.
      if (getInt(hd, 35) == 3) {
        LogPage p = logSense(node.fd, 0x2F);
        std::vector<uint8_t> v = p.raw(0);
        if (v.size() >= 2) {
          // 5D FF is the standard's false prediction, raised by a test, and is not counted. So 5D
          // 10 gives status 8, while 5D FF leaves 2.
          bool test = v[0] == 0x5D && v[1] == 0xFF;
          if ((v[0] == 0x0B || v[0] == 0x5D) && !test) status = 8;
        }
        // Turns the reading into hours by dividing by 60: 7200 is stored as 120. Without parameter
        // 3 the item keeps its value.
        if (p.get(3) >= 0) setInt(hd, 9, static_cast<int32_t>(p.get(3) / 60));
      }
      readDiskCounters(node.fd, hd);
    }
  }
  d.prevStatus = d.status;
  d.status = status;
  setInt(hd, 8, status);
  // A result of 0 leaves the condition item as it was.
  if (int cond = diskCondition(status)) setInt(hd, 25, cond);
  // A trap goes out only when the status differs from the last poll, so a disk that stays failed
  // is reported once.
  if (d.status != d.prevStatus) {
    std::fprintf(stderr, "Disk status changed from %s to %s, slot %d port %d id %d\n",
                 statusText(kDiskStatus, d.prevStatus), statusText(kDiskStatus, d.status), c.index, c.busIndex, d.id);
    char text[256];
    std::snprintf(text, sizeof text, "SCSI Physical Drive Status Changed: Status is now %s\n",
                  statusText(kDiskStatus, d.status));
    // Positions in kHdItems: status, the three indexes, vendor, model, firmware and serial number.
    static const int32_t items[] = {8, 0, 1, 2, 5, 3, 4, 29};
    agent_send_trap(hd, items, 8, text, 5017);
  }
  logObject(hd);
}

void pollTape(Controller &c, DeviceNode &d) {
  std::string path = indexPath("tapephy", {c.index, c.busIndex, d.id, d.lun});
  obj *o = findObject(path);
  if (!o) {
    std::fprintf(stderr, "can't find obj, path = %s\n", path.c_str());
    return;
  }
  setInt(o, 6, magazineSize(c, d, getText(o, 11)));
  Node node(d.path, O_RDWR);
  // errno must be picked up before any other call can overwrite it.
  int openError = node.ok() ? 0 : errno;
  if (!node.ok()) {
    Node readOnly(d.path, O_RDONLY);
    // A drive with a write-protected tape may refuse read-write access. The swap hands the
    // read-only descriptor to the outer node and leaves the inner one with the failed descriptor,
    // so nothing is closed at the end of this block.
    if (readOnly.ok()) std::swap(node.fd, readOnly.fd), openError = 0;
    else openError = errno;
  }
  int condition, status;
  bool answered = false;
  if (!node.ok()) {
    // EBUSY means that another process holds the drive, which is normal use, so it counts as 2.
    // Other open errors give 4.
    condition = status = openError == EBUSY ? 2 : 4;
  } else if (inquiry(node.fd).ok) {
    condition = status = 2;
    answered = true;
    // The cleaning probe reports nothing: the cleaning items keep their value.
  } else {
    condition = status = 4;
  }
  d.prevStatus = d.status;
  d.status = status;
  setInt(o, 5, condition);
  setInt(o, 14, status);
  if (d.status != d.prevStatus) {
    std::fprintf(stderr, "tape status changed from %s to %s, slot %d port %d id %d\n",
                 statusText(kTapeStatus, d.prevStatus), statusText(kTapeStatus, d.status), c.index, c.busIndex, d.id);
    char text[256];
    std::snprintf(text, sizeof text, "Tape Drive Status Changed: Status is now %d\n", status);
    static const int32_t items[] = {0, 1, 2, 3, 11, 13, 7, 14};
    agent_send_trap(o, items, 8, text, 5019);
  }
  logObject(o);
  // A busy or silent drive is skipped here, so its counter object keeps the last values.
  if (answered && c.makerKind != 2) readTapeCounters(c, d, node.fd, true);
}

void pollLibrary(Controller &c, DeviceNode &d) {
  std::string path = indexPath("tapelib", {c.index, c.busIndex, d.id, d.lun});
  obj *o = findObject(path);
  if (!o) {
    std::fprintf(stderr, "can't find obj, path = %s\n", path.c_str());
    return;
  }
  {
    Node node(d.path, O_RDWR);
    // If the changer does not open, the object keeps its status, and neither trap below is raised.
    if (node.ok()) readLibraryStatus(o, node.fd);
  }
  d.prevLibState = d.libState;
  d.libState = getInt(o, 12);
  d.prevDoor = d.door;
  d.door = getInt(o, 6);
  if (d.libState != d.prevLibState) {
    std::fprintf(stderr, "tape library status changed from %s to %s, slot %d port %d id %d\n",
                 statusText(kLibraryState, d.prevLibState), statusText(kLibraryState, d.libState), c.index, c.busIndex,
                 d.id);
    char text[256];
    std::snprintf(text, sizeof text, "Tape Library Status Changed: Status is now %d\n", d.libState);
    static const int32_t items[] = {0, 1, 2, 3, 9, 16, 10, 12};
    agent_send_trap(o, items, 8, text, 5018);
  }
  // Only neighbouring polls are compared: 2 then 3 reports an opened door, while 2, 1, 3 reports
  // nothing.
  if ((d.prevDoor == 2 && d.door == 3) || (d.prevDoor == 3 && d.door == 2)) {
    char text[256];
    std::snprintf(text, sizeof text, d.door == 3 ? "Tape library %s door opened" : "Tape library %s door closed",
                  getText(o, 10).c_str());
    static const int32_t items[] = {10};
    agent_send_trap(o, items, 1, text, d.door == 3 ? 5013 : 5014);
  }
  logObject(o);
}

void pollEnclosure(Controller &c, DeviceNode &d) {
  std::string path = indexPath("ss", {c.index, c.busIndex}, true);
  obj *o = findObject(path);
  if (!o) {
    std::fprintf(stderr, "can't find obj, path = %s\n", path.c_str());
    return;
  }
  // Copied before the status request, which writes straight into the object.
  std::vector<uint8_t> before(obj_data(o), obj_data(o) + o->data_size);
  int oldFan = getInt(o, 6), oldTemp = getInt(o, 8), oldPanel = getInt(o, 9), oldPower = getInt(o, 10);
  {
    Node node(d.path, O_RDWR);
    if (node.ok()) readEnclosureStatus(o, node.fd);
  }
  // Unchanged data ends the poll here, with nothing logged and no trap.
  if (std::memcmp(before.data(), obj_data(o), before.size()) == 0) return;
  logObject(o);
  auto raise = [&](int trap, int item, const char *text) {
    const int32_t items[] = {item};
    agent_send_trap(o, items, 1, text, trap);
  };
  int power = getInt(o, 10), panel = getInt(o, 9), temp = getInt(o, 8), fan = getInt(o, 6);
  // Only the change to 3 is reported for the power supply, while side panel and temperature also
  // report a return to 2.
  if (power != oldPower && power == 3) raise(8015, 10, "A storage system power supply unit has become degraded.\n");
  if (panel != oldPanel && panel == 3) raise(8013, 9, "Storage system side panel is removed from unit.\n");
  if (panel != oldPanel && panel == 2) raise(8012, 9, "Storage system side panel is re-installed on unit.\n");
  if (temp != oldTemp && temp == 2) raise(8011, 8, "Storage system temperature OK.\n");
  if (temp != oldTemp && temp == 3) raise(8010, 8, "Storage system temperature degraded.\n");
  if (temp != oldTemp && temp == 4) raise(8009, 8, "Storage system temperature failure. \n");
  if (fan != oldFan) {
    char text[256];
    std::snprintf(text, sizeof text, "Storage system fan status changed to %s. \n", statusText(kFanStatus, fan));
    raise(8008, 6, text);
  }
}

// Folds device conditions into each controller and the controllers into the mib object. It reads
// the items that the polls stored, so it has to run after them.
void rollUp() {
  int mib = 2;
  for (Controller &c : controllers) {
    // A controller without disks, tapes or changers keeps its last condition, which starts at 2.
    // Disks and tape drives feed the value; libraries and enclosures do not.
    if (!c.disks.empty() || !c.tapes.empty() || !c.changers.empty()) {
      int cond = 2;
      for (const DeviceNode &d : c.disks)
        if (obj *o = findObject(indexPath("hd", {c.index, c.busIndex, d.id}))) cond = combine(cond, getInt(o, 25));
      for (const DeviceNode &d : c.tapes)
        if (obj *o = findObject(indexPath("tapephy", {c.index, c.busIndex, d.id, d.lun}))) cond = combine(cond, getInt(o, 5));
      c.condition = cond;
      // The adapter object is written and logged only on a change, while the mib object is logged
      // at each poll.
      if (c.condition != c.prevCondition) {
        std::string path = indexPath("ha", {c.index, c.busIndex});
        if (obj *ha = findObject(path)) {
          setInt(ha, 11, c.condition);
          logObject(ha);
        } else {
          std::fprintf(stderr, "can't find obj, path = %s\n", path.c_str());
        }
        c.prevCondition = c.condition;
      }
    }
    mib = combine(mib, c.condition);
  }
  if (mibObject) {
    setInt(mibObject, 2, mib);
    logObject(mibObject);
  }
}

// Removes the device objects of the agent's directory (files and queue entries) before a rebuild.
void removeDeviceObjects() {
  // Objects are collected first and dropped afterwards, because dropping one during the walk would
  // change the queue under the cursor. The test for a dot spares "scsi/mib", and the prefix spares
  // enclosure objects under "stsys".
  std::vector<obj *> drop;
  qnode *cursor = agent_obj_Q;
  while (obj *o = static_cast<obj *>(peek_Q(&agent_obj_Q, &cursor, Q_PEEK_FORWARD)))
    if (std::strncmp(o->name, "scsi/", 5) == 0 && std::strchr(o->name + 5, '.')) drop.push_back(o);
  for (obj *o : drop) dropObject(o);
  // Also removes files with a dot that have no object in the queue.
  for (const std::string &name : listDir("/var/spool/zorvan/storage/registry/scsi"))
    if (name.find('.') != std::string::npos) unlink((std::string(kDir) + "/" + name).c_str());
}

} // namespace

extern "C" {

void agent_usage(const char *name) { printStorageUsage(name); }

// The order is fixed: adapters are listed, then named, then copied into controllers, and both the
// change baseline and the device scan rely on the controllers' host names.
int agent_options(int argc, char **argv) {
  if (parseStorageOptions(argc, argv) != 0) return -1;
  create_dir(kDir, 1);
  agent_startup_sleep();
  buildAdapterTable();
  nameHosts();
  buildControllers();
  // Having no adapter is a normal end, not an error, hence exit status 0.
  if (controllers.empty()) {
    std::fprintf(stderr, "No SCSI controller found\n");
    std::exit(0);
  }
  setUpChangeDetection();
  findDevices();
  mibObject = makeObject(std::string(kDir) + "/mib", false, kMibItems);
  if (!mibObject) {
    std::fprintf(stderr, "Can not create mib object with path = %s/mib\n", kDir);
  } else {
    setInt(mibObject, 0, 1);
    setInt(mibObject, 1, 26);
    setInt(mibObject, 2, 2);
  }
  readAllDevices();
  logObject(mibObject); // last: once it is there, so are the devices' objects
  agent_log_first_full_poll();
  agent_arm_alarm(1);
  return 0;
}

int agent_poll(void) {
  agent_arm_alarm(0);
  // Comes before the polls, which walk the new lists and look up the new objects. Rebuilt devices
  // start again with status 2, so a disk that is still failed raises its trap once more.
  if (populationChanged()) {
    removeDeviceObjects();
    // The device lists must be new before readAllDevices makes objects from them.
    findDevices();
    readAllDevices();
  }
  for (Controller &c : controllers) {
    if (c.host.rfind("scsi", 0) != 0) continue;
    for (DeviceNode &d : c.disks) pollDisk(c, d);
    for (DeviceNode &d : c.tapes) pollTape(c, d);
    for (DeviceNode &d : c.changers)
      if (!d.behindDrive) pollLibrary(c, d);
    for (DeviceNode &d : c.processors) pollEnclosure(c, d);
  }
  // Needs the conditions that the polls above have just stored.
  rollUp();
  agent_arm_alarm(1);
  return 0;
}

void agent_cleanup(void) {
  delete_obj(&agent_obj_Q, nullptr, 0);
  // The path is relative, so this has to happen before the change to "/". The directory goes only
  // when nothing else is in it.
  if (is_empty_dir("stsys")) rmdir("stsys");
  std::string dir = zrv::hostPath("/var/spool/zorvan/storage/registry/scsi");
  remove_all_dir(dir.c_str());
  std::string root = zrv::hostPath("/var/spool/zorvan/storage/registry");
  if (chdir("/") != 0) {
  }
  // Left in place while it still holds other entries.
  if (is_empty_dir(root.c_str())) rmdir(root.c_str());
}

} // extern "C"

// The program: the frame runs it and calls back the four functions above.
int main(int argc, char **argv) { return agent_frame_main(argc, argv); }
