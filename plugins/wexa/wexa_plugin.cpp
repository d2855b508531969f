// The WEXA array plug-in: request frame, driver commands, controller, drive and pass-through
// requests. Every controller command travels in the driver's pass-through request, on the node of
// the slot's controller, which stays open between requests (see KeptNodes).
#include "wexa_plugin.h"
#include "array_commands.h"
#include "byte_order.h"

#include "drive_nodes.h"

#include "im_reply.h"
#include "pci_rom.h"
#include "zwexa_ioctl.h"

#include "host_path.h"
#include "hwio.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#define WEXA_EXPORT __attribute__((visibility("default")))

extern "C" {
WEXA_EXPORT IM_LONG gblAdapterTable[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                           -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
WEXA_EXPORT IM_LONG AdapterStatus[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
}

namespace {

// Controller commands (byte 6 of a command block) and the reply fields read here.
constexpr uint8_t kCmdIdentifyController = 0x11;
constexpr uint8_t kCmdIdentifyPhysicalDrive = 0x15;
constexpr uint8_t kCmdSenseConfiguration = 0x50;
constexpr uint8_t kCmdSenseSubsystemInfo = 0x66;
constexpr uint8_t kCmdSenseRedundantParams = 0x82;
constexpr uint8_t kCmdReadLogicalDrive = 0x20;
constexpr uint8_t kCmdWriteLogicalDrive = 0x30;
constexpr uint8_t kBlockRead = ACMD_BLOCK_READ;
constexpr uint8_t kBlockWrite = ACMD_BLOCK_WRITE;
constexpr size_t kReplySize = 512;

constexpr size_t kIdCtlrDriveMap = 18;   // u32
constexpr size_t kIdCtlrFlags = 41;      // bit 3: large drive maps
constexpr size_t kIdCtlrChipCount = 44;  // u8
constexpr size_t kIdCtlrLargeMaps = 54;  // eight u16, one per bus
constexpr uint8_t kFlagLargeMaps = 0x08;
constexpr size_t kIdPdBus = 0, kIdPdTarget = 1, kIdPdSerial = 52, kIdPdLun = 105;
constexpr size_t kSerialLength = 40;
constexpr size_t kSenseSubsysSerial = 44;
constexpr size_t kRedundancyMode = 1, kRedundancyStatus = 2;

// SCSI commands.
constexpr uint8_t kScsiInquiry = 0x12;
constexpr uint8_t kScsiReportLogicalLuns = 0xC2;
constexpr uint8_t kScsiReportPhysicalLuns = 0xC3;
constexpr size_t kInquirySize = 96;
constexpr uint8_t kTypeStorageArrayController = 0x0C;

constexpr unsigned kMaxLogicalLuns = 32;
constexpr unsigned kMaxPhysicalLuns = 1000;
constexpr size_t kLogicalReportSize = 8 + 8 * kMaxLogicalLuns;    // 264
constexpr size_t kPhysicalReportSize = 8 + 8 * kMaxPhysicalLuns;  // 8,008
// Registration of new drives asks the driver again and again until it refuses; this many at most.
constexpr int kMaxRegistrationSteps = 256;
// Largest data buffer a pass-through request may carry.
constexpr uint32_t kMaxPassThroughData = 16u << 20;

struct LogicalLunReport {
  uint8_t bytes[kLogicalReportSize];
  unsigned count() const {
    uint32_t listLength = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) |
                          (uint32_t(bytes[2]) << 8) | bytes[3];
    return std::min<unsigned>(listLength / 8, kMaxLogicalLuns);
  }
  const uint8_t *entry(unsigned i) const { return bytes + 8 + 8 * i; }
};

// Process-wide state of the drive requests (rebuilt by their index-0 requests).
int siTotalRD[32];
uint32_t dwDrvMap = 0;
uint16_t wLargeMap[8] = {};
uint8_t bCtlrFlags = 0;
uint8_t bChipCount = 0;
LogicalLunReport lun_details;
LogicalLunReport mod_lun_details;
int iLdCount = 0;

bool isZero(const uint8_t *p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

using zrv::plugin::reply;

IM_LONG endOfEnumeration(const IM_CMDBUF &cmd) {
  std::memset(cmd.pBuffer, 0, cmd.dwBufferLength);
  return IMP_STATUS_OK;
}

int openController(int number, int flags) {
  char path[64];
  std::snprintf(path, sizeof path, ZWEXA_NODE_FORMAT, number, 0);
  return hwio_open(path, flags);
}

// The directory of the driver's nodes (ZWEXA_NODE_FORMAT's).
constexpr const char *kNodeDirectory = "/dev/zwexa";

// The controller numbers whose control node is in the node directory, from one read of it. The
// open of a node that is not there fails with ENOENT and does nothing else, so a number whose node
// is not listed can be passed over as that open would pass it over. Every number when the
// directory cannot be read for another reason than its absence.
std::bitset<ZWEXA_MAX_CONTROLLERS> listedControllers() {
  std::bitset<ZWEXA_MAX_CONTROLLERS> listed;
  DIR *dir = opendir(zrv::hostPath(kNodeDirectory).c_str());
  if (dir == nullptr) {
    if (errno != ENOENT) listed.set();
    return listed;
  }
  while (const dirent *e = readdir(dir)) {
    // "c<n>d0" with n written as ZWEXA_NODE_FORMAT writes it: no sign, no leading zero.
    const char *p = e->d_name;
    if (*p++ != 'c' || *p < '0' || *p > '9' || (p[0] == '0' && p[1] != 'd')) continue;
    int n = 0;
    while (*p >= '0' && *p <= '9' && n < ZWEXA_MAX_CONTROLLERS) n = n * 10 + (*p++ - '0');
    if (n < ZWEXA_MAX_CONTROLLERS && std::strcmp(p, "d0") == 0) listed.set(size_t(n));
  }
  closedir(dir);
  return listed;
}

// What the current run of block-device requests (29) read of the drive nodes (see drive_nodes.h).
zrv::wexa::DriveNodeRun g_driveNodeRun;

// The controllers' nodes stay open from one request to the next: opened on first use, closed when
// the adapter table is built again (a new controller enumeration), when the host root changes, or
// after a call on the node failed with EIO (the controller or its driver went away).
struct KeptNodes {
  std::mutex mutex;
  std::string root;
  int fd[ZWEXA_MAX_CONTROLLERS];
  bool broken[ZWEXA_MAX_CONTROLLERS];
  KeptNodes() {
    std::fill(std::begin(fd), std::end(fd), -1);
    std::fill(std::begin(broken), std::end(broken), false);
  }
  void dropAll() { // with the mutex held
    g_driveNodeRun.end();
    for (int n = 0; n < ZWEXA_MAX_CONTROLLERS; ++n) {
      if (fd[n] >= 0) hwio_close(fd[n]);
      fd[n] = -1;
      broken[n] = false;
    }
  }
  // Nodes opened under another host root are dropped (with the mutex held).
  void followRoot(const std::string &current) {
    if (current == root) return;
    dropAll();
    root = current;
  }
};
KeptNodes g_kept;

int borrowController(int number) {
  std::lock_guard<std::mutex> lock(g_kept.mutex);
  g_kept.followRoot(zrv::hostRoot());
  if (g_kept.fd[number] < 0) {
    g_kept.fd[number] = openController(number, O_RDWR);
    g_kept.broken[number] = false;
  }
  return g_kept.fd[number];
}

void giveBackController(int number) {
  std::lock_guard<std::mutex> lock(g_kept.mutex);
  if (g_kept.broken[number] && g_kept.fd[number] >= 0) {
    hwio_close(g_kept.fd[number]);
    g_kept.fd[number] = -1;
    g_kept.broken[number] = false;
  }
}

void dropKeptControllers() {
  std::lock_guard<std::mutex> lock(g_kept.mutex);
  g_kept.dropAll();
}

// Closes a controller's kept node; its next request opens it again.
void dropKeptController(int number) {
  std::lock_guard<std::mutex> lock(g_kept.mutex);
  if (g_kept.fd[number] >= 0) hwio_close(g_kept.fd[number]);
  g_kept.fd[number] = -1;
  g_kept.broken[number] = false;
}

// An ioctl on a controller's node; a node whose call fails with EIO is not kept.
int nodeIoctl(int fd, unsigned long request, void *arg) {
  int rc = hwio_ioctl(fd, request, arg);
  if (rc < 0 && errno == EIO) {
    int e = errno;
    std::lock_guard<std::mutex> lock(g_kept.mutex);
    for (int n = 0; n < ZWEXA_MAX_CONTROLLERS; ++n)
      if (g_kept.fd[n] == fd) g_kept.broken[n] = true;
    errno = e;
  }
  return rc;
}

// One controller node in use for a request: the kept node of its number.
class Node {
public:
  Node() = default;
  ~Node() { close(); }
  Node(const Node &) = delete;
  Node &operator=(const Node &) = delete;
  bool open(int number) {
    close();
    if (number < 0 || number >= ZWEXA_MAX_CONTROLLERS) return false;
    fd_ = borrowController(number);
    number_ = number;
    return fd_ >= 0;
  }
  void close() {
    if (fd_ >= 0) giveBackController(number_);
    fd_ = -1;
  }
  // Closes the node itself, not only this request's use of it: the control node is also logical
  // drive 0's block node, and a drive request that reads the drive nodes' open counts must not
  // count the plug-in's own open.
  void closeNode() {
    if (fd_ >= 0) dropKeptController(number_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  int number() const { return number_; }

private:
  int fd_ = -1;
  int number_ = -1;
};

// One pass-through request. Returns the ioctl's result; the error record comes back in `err`.
int passThrough(int fd, const uint8_t lun[8], const uint8_t *cdb, uint8_t cdbLength, int direction,
                void *buffer, uint16_t length, uint16_t timeout, ErrorInfo_struct *err) {
  IOCTL_Command_struct c{};
  std::memcpy(c.LUN_info.addr, lun, 8);
  c.Request.CDBLen = cdbLength;
  c.Request.Type = ZWEXA_TYPE_BYTE(ZWEXA_TYPE_CMD, ZWEXA_ATTR_SIMPLE, direction);
  c.Request.Timeout = timeout;
  std::memcpy(c.Request.CDB, cdb, std::min<size_t>(cdbLength, 16));
  c.buf_size = length;
  c.buf = static_cast<uint8_t *>(buffer);
  int rc = nodeIoctl(fd, ZWEXA_PASSTHRU, &c);
  if (err) *err = c.error_info;
  return rc;
}

// A command succeeded when the ioctl did and the controller reported no error.
bool succeeded(int rc, const ErrorInfo_struct &err) {
  return rc >= 0 && err.ScsiStatus == 0 && err.CommandStatus == 0;
}

const uint8_t kHostLun[8] = {};

// A 10-byte controller command block, or 16 bytes where `longBlock`.
int controllerCommand(int fd, const uint8_t lun[8], uint8_t code, void *buffer, uint16_t length,
                      uint8_t logicalDrive = 0, uint8_t driveInByte2 = 0, uint8_t driveInByte5 = 0,
                      bool longBlock = false) {
  uint8_t cdb[16] = {};
  cdb[0] = kBlockRead;
  cdb[1] = logicalDrive;
  cdb[2] = driveInByte2;
  cdb[5] = driveInByte5;
  cdb[6] = code;
  cdb[7] = uint8_t(length >> 8);
  cdb[8] = uint8_t(length);
  ErrorInfo_struct err{};
  int rc = passThrough(fd, lun, cdb, longBlock ? 16 : 10, ZWEXA_XFER_READ, buffer, length, 0, &err);
  return succeeded(rc, err) ? 0 : -1;
}

enum class BlockKind { Read, ReadDrive, ReadBlock, ReadTopByteFour, ReadTopByte, Write,
                       WriteTopByte, Refused, Unknown };

struct BlockRow {
  BlockKind kind;
  std::initializer_list<uint8_t> codes;
};

// Command-block table of wexa_passthru_ioctl: byte 0 and what fills bytes 1-5.
const BlockRow kBlockTable[] = {
    {BlockKind::Read, {0x10, 0x11, 0x12, 0x17, 0x50, 0x55, 0x64, 0x66, 0x70, 0xA3, 0xC1, 0xF5}},
    {BlockKind::ReadBlock, {0x15}},
    {BlockKind::ReadDrive, {0x65, 0xA8}},
    {BlockKind::ReadTopByteFour, {0xA0}},
    {BlockKind::ReadTopByte, {0xA2, 0xA6}},
    {BlockKind::Write, {0x13, 0x16, 0x40, 0x51, 0x52, 0x54, 0x56, 0x57, 0x60, 0x62, 0x63, 0x94,
                        0x98, 0x99, 0xA7, 0xA9, 0xC0, 0xC2, 0xE0, 0xE7, 0xE8, 0xE9, 0xF1, 0xF4}},
    {BlockKind::WriteTopByte, {0xA1, 0xA4, 0xF3}},
    {BlockKind::Refused, {0xD0, 0xD1, 0xD2, 0xD3, 0xF6, 0xF7, 0xFC}},
};

BlockKind blockKind(uint8_t command) {
  for (const BlockRow &row : kBlockTable)
    for (uint8_t c : row.codes)
      if (c == command) return row.kind;
  return BlockKind::Unknown;
}

} // namespace

// Sends one command to the controller itself (LUN address zero). Returns the ioctl's result
// (-1 also when the controller reports an error), or -1 without sending for a refused command.
extern "C" WEXA_EXPORT int wexa_passthru_ioctl(int fd, int controller, uint8_t command,
                                               void *buffer, uint16_t length, uint8_t logicalDrive,
                                               uint32_t blockNumber, int direction,
                                               const uint8_t *cdb16) {
  (void)controller;
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 10;
  if (cdb16 != nullptr) {
    std::memcpy(cdb, cdb16, 16);
    cdbLength = 16;
  } else {
    uint8_t top = uint8_t(blockNumber >> 24);
    switch (blockKind(command)) {
    case BlockKind::Read:
      cdb[0] = kBlockRead;
      if (command == 0x10 || command == 0x12 || command == 0x50) cdb[1] = logicalDrive;
      break;
    case BlockKind::ReadBlock:
      cdb[0] = kBlockRead;
      zrv_put_be32(cdb + 2, blockNumber);
      break;
    case BlockKind::ReadDrive:
      cdb[0] = kBlockRead;
      break;
    case BlockKind::ReadTopByteFour:
      cdb[0] = kBlockRead;
      cdb[2] = top;
      cdb[4] = 2;
      break;
    case BlockKind::ReadTopByte:
      cdb[0] = kBlockRead;
      cdb[2] = top;
      break;
    case BlockKind::Write:
      cdb[0] = kBlockWrite;
      break;
    case BlockKind::WriteTopByte:
      cdb[0] = kBlockWrite;
      cdb[2] = top;
      break;
    case BlockKind::Refused:
      return -1;
    case BlockKind::Unknown:
      cdb[0] = 0;
      break;
    }
    cdb[6] = command;
    cdb[7] = uint8_t(length >> 8);
    cdb[8] = uint8_t(length);
  }
  ErrorInfo_struct err{};
  int rc = passThrough(fd, kHostLun, cdb, cdbLength, direction, buffer, length, 0, &err);
  return succeeded(rc, err) ? rc : -1;
}

namespace {

void IssueInq(int fd, const uint8_t lun[8], uint8_t *inquiry) {
  std::memset(inquiry, 0, kInquirySize);
  uint8_t cdb[6] = {kScsiInquiry, 0, 0, 0, uint8_t(kInquirySize), 0};
  ErrorInfo_struct err{};
  if (!succeeded(passThrough(fd, lun, cdb, 6, ZWEXA_XFER_READ, inquiry, kInquirySize, 0, &err),
                 err))
    std::memset(inquiry, 0, kInquirySize);
}

int reportLuns(int fd, uint8_t opcode, void *buffer, uint32_t length) {
  uint8_t cdb[12] = {opcode};
  zrv_put_be32(cdb + 6, length);
  ErrorInfo_struct err{};
  int rc = passThrough(fd, kHostLun, cdb, 12, ZWEXA_XFER_READ, buffer, uint16_t(length), 0, &err);
  if (rc < 0) return rc;
  return succeeded(rc, err) ? 0 : -1;
}

int IssueReportPhysLun(int fd, uint8_t *report) {
  std::memset(report, 0, kPhysicalReportSize);
  return reportLuns(fd, kScsiReportPhysicalLuns, report, kPhysicalReportSize);
}

unsigned physicalLunCount(const uint8_t *report) {
  return std::min<unsigned>(zrv_be32(report) / 8, kMaxPhysicalLuns);
}

// Logical LUN report: the header first, then as many entries as fit the structure. False when
// either read failed (the report is then all zero).
bool readLogicalReport(int fd, LogicalLunReport &report) {
  std::memset(report.bytes, 0, sizeof report.bytes);
  uint8_t header[8] = {};
  if (reportLuns(fd, kScsiReportLogicalLuns, header, 8) != 0) return false;
  unsigned n = std::min<unsigned>(zrv_be32(header) / 8, kMaxLogicalLuns);
  if (reportLuns(fd, kScsiReportLogicalLuns, report.bytes, 8 * n + 8) != 0) {
    std::memset(report.bytes, 0, sizeof report.bytes);
    return false;
  }
  // Never trust the list length beyond what was asked for.
  if (zrv_be32(report.bytes) / 8 > n) zrv_put_be32(report.bytes, 8 * n);
  return true;
}

int GetRepLogLunInfo(int fd, LogicalLunReport &report) {
  readLogicalReport(fd, report);
  return 1;
}

int IsRemoteCtlr(const uint8_t lun[8]) { return isZero(lun, 8) ? 0 : 1; }

int IsStandbyCtlr(int fd, const uint8_t lun[8]) {
  uint8_t buffer[kReplySize] = {};
  if (controllerCommand(fd, lun, kCmdSenseRedundantParams, buffer, kReplySize) != 0) return 0;
  return buffer[kRedundancyMode] != 0 && !(buffer[kRedundancyStatus] & 0x04) ? 1 : 0;
}

// Volume id of a logical LUN entry and its drive number.
uint32_t volumeId(const uint8_t *entry) { return zrv_le32(entry) & 0x3FFFFFFF; }
uint8_t driveNumberOfVolume(uint32_t id) { return uint8_t(id > 31 ? (id & 0xFFFF) : id); }

// Whether a remote volume may belong to the remote controller at `controller`. With several array
// controllers behind one host controller, a volume names its own in bits 16-23 of its id (that
// controller's target id, byte 0 of its address, plus one); a volume whose id leaves those bits
// clear is taken to belong to any remote controller, as with a single one.
bool volumeOfRemote(const uint8_t *entry, const uint8_t *controller) {
  uint8_t owner = uint8_t(volumeId(entry) >> 16);
  return !controller || owner == 0 || owner == uint8_t(controller[0] + 1);
}

unsigned BuildNewLogLunStruct(const LogicalLunReport &all, LogicalLunReport &kept,
                              uint32_t parentType, const uint8_t *controller = nullptr) {
  std::memset(kept.bytes, 0, sizeof kept.bytes);
  unsigned n = 0;
  for (unsigned i = 0; i < all.count(); ++i) {
    const uint8_t *e = all.entry(i);
    bool keep = (parentType == IMP_PARENT_HOST_CTLR && e[4] == 0) ||
                (parentType == IMP_PARENT_REMOTE_CTLR && e[4] != 0 && volumeOfRemote(e, controller));
    if (keep && n < kMaxLogicalLuns) std::memcpy(kept.bytes + 8 + 8 * n++, e, 8);
  }
  return n;
}

// Sense configuration of a logical drive: to the controller, or to the remote controller for a
// volume id above 31. Returns the configuration signature.
bool senseSignature(int fd, const IM_DEVICEPATH &path, uint32_t id, uint32_t &signature) {
  uint8_t buffer[kReplySize] = {};
  const uint8_t *lun = id > 31 ? path.abControllerLUNAddr : kHostLun;
  if (controllerCommand(fd, lun, kCmdSenseConfiguration, buffer, kReplySize,
                        driveNumberOfVolume(id)) != 0)
    return false;
  signature = zrv_le32(buffer);
  return true;
}

// Reads the logical LUN report and stores its entry count in iLdCount, as GetLogicalDrvNum does.
// False when the report could not be read.
bool storeLogicalDriveCount(int fd, LogicalLunReport &report) {
  bool read = readLogicalReport(fd, report);
  iLdCount = int(report.count());
  return read;
}

IM_LONG GetLogicalDrvNum(int fd, const IM_DEVICEPATH &path, uint8_t &drive) {
  LogicalLunReport report;
  storeLogicalDriveCount(fd, report);
  for (unsigned i = 0; i < report.count(); ++i) {
    uint32_t id = volumeId(report.entry(i));
    uint32_t signature = 0;
    if (!senseSignature(fd, path, id, signature)) continue;
    if (signature == path.dwLogicalVolumeNumber) {
      drive = driveNumberOfVolume(id);
      return IMP_STATUS_OK;
    }
  }
  return IMP_STATUS_NOT_PRESENT;
}

struct DriveMaps {
  uint32_t map = 0;
  uint16_t large[8] = {};
  uint8_t flags = 0;
  uint8_t chips = 0;
};

void readMaps(const uint8_t *identify, DriveMaps &m) {
  m.map = zrv_le32(identify + kIdCtlrDriveMap);
  for (int b = 0; b < 8; ++b)
    m.large[b] = uint16_t(identify[kIdCtlrLargeMaps + 2 * b] |
                          (identify[kIdCtlrLargeMaps + 2 * b + 1] << 8));
  m.flags = identify[kIdCtlrFlags];
  m.chips = identify[kIdCtlrChipCount];
}

uint8_t driveNumber(uint8_t flags, unsigned bus, unsigned target) {
  if (flags & kFlagLargeMaps) return uint8_t(0x80 | ((bus << 4) + target));
  return uint8_t(bus * 7 + target);
}

// Identify physical drive for a drive number: byte 5 and the remote controller's address behind
// a remote controller, else byte 2 to the controller itself.
int identifyPhysicalDrive(int fd, const uint8_t lun[8], uint8_t drive, uint8_t *buffer) {
  if (IsRemoteCtlr(lun))
    return controllerCommand(fd, lun, kCmdIdentifyPhysicalDrive, buffer, kReplySize, 0, 0, drive);
  return controllerCommand(fd, lun, kCmdIdentifyPhysicalDrive, buffer, kReplySize, 0, drive, 0);
}

IM_LONG CheckPDPresence(int fd, const IM_DEVICEPATH &path, uint8_t &drive) {
  uint8_t identify[kReplySize] = {};
  if (controllerCommand(fd, path.abControllerLUNAddr, kCmdIdentifyController, identify,
                        kReplySize) != 0)
    return IMP_STATUS_NOT_PRESENT;
  DriveMaps m;
  readMaps(identify, m);
  unsigned bus = path.bBusNumber, target = path.bScsiId;
  bool present;
  if (m.flags & kFlagLargeMaps)
    present = bus < 8 && target < 16 && (m.large[bus] >> target) & 1;
  else // the short map has one bit per drive number (bus x 7 + target), not per target id
    present = target < 7 && bus * 7 + target < 32 && (m.map >> (bus * 7 + target)) & 1;
  if (!present) return IMP_STATUS_NOT_PRESENT;
  drive = driveNumber(m.flags, bus, target);
  uint8_t pd[kReplySize] = {};
  if (identifyPhysicalDrive(fd, path.abControllerLUNAddr, drive, pd) != 0)
    return IMP_STATUS_NOT_PRESENT;
  if (pd[kIdPdLun] != path.bLun ||
      std::memcmp(pd + kIdPdSerial, path.abPDSerialNumber, kSerialLength) != 0)
    return IMP_STATUS_NOT_PRESENT;
  return IMP_STATUS_OK;
}

// Looks for a drive on the slot's controller and then on the following controller numbers; the
// node where it was found stays open.
template <class Test> IM_LONG findDrive(Node &node, Test test, uint8_t &drive) {
  IM_LONG status = test(node.fd(), drive);
  for (int next = node.number() + 1; status != IMP_STATUS_OK && next < ZWEXA_MAX_CONTROLLERS;
       ++next) {
    if (!node.open(next)) break;
    status = test(node.fd(), drive);
  }
  return status;
}

IM_LONG findPhysical(Node &node, const IM_DEVICEPATH &path, uint8_t &drive) {
  return findDrive(node, [&](int fd, uint8_t &d) { return CheckPDPresence(fd, path, d); }, drive);
}

IM_LONG findLogical(Node &node, const IM_DEVICEPATH &path, uint8_t &drive) {
  return findDrive(node, [&](int fd, uint8_t &d) { return GetLogicalDrvNum(fd, path, d); }, drive);
}

// Each controller's node is opened once here: the node that answers the probe is the one kept for
// the requests that follow, so a new enumeration costs one open per controller. A node that opens
// only for reading is still a controller; it is closed, and its requests open it as before.
int BuildAdapterTable() {
  dropKeptControllers();
  pci_route_table_forget(); // the slots are looked up afresh for a new adapter table
  std::string root = zrv::hostRoot();
  int found = -1;
  std::bitset<ZWEXA_MAX_CONTROLLERS> listed = listedControllers();
  for (int n = 0; n < ZWEXA_MAX_CONTROLLERS; ++n) {
    if (!listed.test(size_t(n))) continue; // no such node: no controller at this number
    int fd = openController(n, O_RDWR);
    if (fd >= 0) {
      std::lock_guard<std::mutex> lock(g_kept.mutex);
      g_kept.followRoot(root);
      if (g_kept.fd[n] >= 0) hwio_close(g_kept.fd[n]);
      g_kept.fd[n] = fd;
      g_kept.broken[n] = false;
    } else {
      if (errno == ENOENT) continue; // no such node: no controller at this number
      fd = openController(n, O_RDONLY);
      if (fd < 0) continue;
      hwio_close(fd);
    }
    gblAdapterTable[n] = n;
    found = 0;
  }
  return found;
}

int driverVersion(int fd, uint32_t &version) {
  version = 0;
  return nodeIoctl(fd, ZWEXA_GETDRIVVER, &version) < 0 ? -1 : 0;
}

// ---- controller requests ----

IM_LONG hostControllerDetails(Node &node, const IM_REQUEST &r) {
  int slot = r.stDevPath.wHostCtlrIndex;
  zwexa_pci_info_struct pci{};
  if (nodeIoctl(node.fd(), ZWEXA_GETPCIINFO, &pci) < 0) return IMP_STATUS_DRIVER_ERROR;
  IM_HC_DETAILS d{};
  d.wFunctionNumber = pci.dev_fn;
  d.dwID = pci.board_id;
  d.wState = 1;
  d.wNSCNodeNumber = 0;
  CtlrDetails_t details{};
  if (GetSlotAndCtlrDetails(pci.bus, pci.dev_fn, &details) == -1) return IMP_STATUS_INTERNAL;
  d.wSlotNumber = uint16_t(details.SlotNumber);
  uint32_t busType = 0;
  if (nodeIoctl(node.fd(), ZWEXA_GETBUSTYPES, &busType) < 0) return IMP_STATUS_DRIVER_ERROR;
  d.dwBusType = busType == ZWEXA_BUS_PCI ? ZWEXA_BUS_PCI : 0xFFFFFFFFu;
  AdapterStatus[slot] = 1;
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG versionRecord(int fd, const IM_CMDBUF &cmd) {
  IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  uint32_t version = 0;
  int rc = driverVersion(fd, version);
  v.dwDrvInterfaceVersion = version;
  std::memcpy(cmd.pBuffer, &v, std::min<size_t>(cmd.dwBufferLength, sizeof v));
  return rc;
}

IM_LONG hostDeviceInfo(Node &node, const IM_REQUEST &r, bool version) {
  zwexa_pci_info_struct pci{};
  if (nodeIoctl(node.fd(), ZWEXA_GETPCIINFO, &pci) < 0) return IMP_STATUS_DRIVER_ERROR;
  if (version) return versionRecord(node.fd(), r.stCmdBuf);
  IMP_HOST_DEVICE_INFO info{};
  uint32_t busType = 0;
  if (nodeIoctl(node.fd(), ZWEXA_GETBUSTYPES, &busType) < 0) return IMP_STATUS_DRIVER_ERROR;
  info.dwBusType = busType == ZWEXA_BUS_PCI ? ZWEXA_BUS_PCI : 0xFFFFFFFFu;
  CtlrDetails_t details{};
  if (GetSlotAndCtlrDetails(pci.bus, pci.dev_fn, &details) == -1) return IMP_STATUS_INTERNAL;
  info.wSlotNumber = uint16_t(details.SlotNumber);
  info.type.stPciDevInfo.wPciVendorID = details.VendorID;
  info.type.stPciDevInfo.wPciDeviceID = details.DeviceID;
  info.type.stPciDevInfo.dwPciClassCode = details.ClassCode;
  info.type.stPciDevInfo.dwPciSubsystemID =
      (uint32_t(details.SubVendorID) << 16) | details.SubDeviceID;
  return reply(r.stCmdBuf, &info, sizeof info);
}

IM_LONG presence(Node &node, const IM_REQUEST &r) {
  uint8_t buffer[kReplySize] = {};
  IMP_PRESENCE_INFO p{};
  p.bPresence = wexa_passthru_ioctl(node.fd(), node.number(), kCmdIdentifyController, buffer,
                                    kReplySize, 0, 0, ZWEXA_XFER_READ, nullptr) < 0
                    ? 1
                    : 0;
  return reply(r.stCmdBuf, &p, sizeof p);
}

bool isControllerEntry(const uint8_t *entry) { return entry[6] == 0 && (entry[7] & 0x3F) == 0; }

IM_LONG remoteArrayDetails(Node &node, const IM_REQUEST &r) {
  std::vector<uint8_t> report(kPhysicalReportSize);
  if (IssueReportPhysLun(node.fd(), report.data()) != 0) return IMP_STATUS_DRIVER_ERROR;
  unsigned n = physicalLunCount(report.data());
  const uint8_t *entries = report.data() + 8;
  uint32_t index = r.stDevPath.dwRemoteDeviceIndex;
  int number = node.number();
  if (index == 0) {
    int count = 0;
    for (unsigned i = 0; i < n; ++i) {
      const uint8_t *e = entries + 8 * i;
      if (!isControllerEntry(e)) continue;
      uint8_t inquiry[kInquirySize];
      IssueInq(node.fd(), e, inquiry);
      if ((inquiry[0] & 0x1F) == kTypeStorageArrayController) ++count;
    }
    siTotalRD[number] = count;
  }
  if (siTotalRD[number] == 0) return IMP_STATUS_OK;
  if (index >= uint32_t(siTotalRD[number])) return endOfEnumeration(r.stCmdBuf);
  const uint8_t *chosen = entries;
  long seen = -1;
  for (unsigned i = 1; i < n; ++i) {
    const uint8_t *e = entries + 8 * i;
    if (!isControllerEntry(e)) continue;
    if (++seen == long(index)) {
      chosen = e;
      break;
    }
  }
  uint8_t buffer[kReplySize] = {};
  if (controllerCommand(node.fd(), chosen, kCmdSenseSubsystemInfo, buffer, kReplySize, 0, 0, 0,
                        true) != 0)
    return IMP_STATUS_DRIVER_ERROR;
  IM_RD_DETAILS d{};
  // At most 32 characters; a shorter serial number ends with a zero byte.
  size_t len = strnlen(reinterpret_cast<const char *>(buffer + kSenseSubsysSerial), 32);
  std::memcpy(d.abControllerSerialNumber, buffer + kSenseSubsysSerial, len);
  std::memcpy(d.abControllerLUNAddr, chosen, 8);
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG remoteDeviceInfo(Node &node, const IM_REQUEST &r) {
  const uint8_t *lun = r.stDevPath.abControllerLUNAddr;
  IMP_REMOTE_DEVICE_INFO info{};
  uint8_t inquiry[kInquirySize];
  IssueInq(node.fd(), lun, inquiry);
  info.wDeviceType = inquiry[0] & 0x1F;
  std::memcpy(info.abVendorID, inquiry + 8, 8);
  std::memcpy(info.abProductID, inquiry + 16, 16);
  info.bBusType = 3;
  uint8_t buffer[kReplySize] = {};
  if (controllerCommand(node.fd(), lun, kCmdSenseSubsystemInfo, buffer, kReplySize, 0, 0, 0,
                        true) != 0)
    std::memset(buffer, 0, sizeof buffer);
  info.stScsiAddrInfo.bBusNumber = lun[3] & 0x3F;
  info.stScsiAddrInfo.bTargetId = lun[0];
  info.stScsiAddrInfo.bLun = 0;
  info.info.sScsiDev.bPort = lun[3] & 0x3F;
  info.info.sScsiDev.bScsiID = lun[0];
  std::memcpy(info.info.sScsiDev.abSerialNumber, buffer + kSenseSubsysSerial, 32);
  return reply(r.stCmdBuf, &info, sizeof info);
}

// ---- drive requests ----

bool behindRemote(const IM_DEVICEPATH &p) {
  return p.dwParentType == IMP_PARENT_REMOTE_CTLR && IsRemoteCtlr(p.abControllerLUNAddr);
}

IM_LONG physicalDriveDetails(Node &node, const IM_REQUEST &r) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (AdapterStatus[p.wHostCtlrIndex] != 1) return endOfEnumeration(r.stCmdBuf);
  bool remote = p.dwParentType == IMP_PARENT_REMOTE_CTLR;
  const uint8_t *lun = remote ? p.abControllerLUNAddr : kHostLun;
  if (p.dwPhyDrvIndex == 0) {
    if (behindRemote(p) && IsStandbyCtlr(node.fd(), p.abControllerLUNAddr))
      return IMP_STATUS_NOT_PRESENT;
    uint8_t identify[kReplySize] = {};
    if (controllerCommand(node.fd(), lun, kCmdIdentifyController, identify, kReplySize) != 0)
      return IMP_STATUS_NOT_PRESENT;
    DriveMaps m;
    readMaps(identify, m);
    dwDrvMap = m.map;
    std::memcpy(wLargeMap, m.large, sizeof wLargeMap);
    bCtlrFlags = m.flags;
    bChipCount = m.chips;
  }
  // Present drives in the stored maps, buses ascending, then bits ascending.
  uint32_t ordinal = 0;
  bool found = false;
  uint8_t bus = 0, target = 0;
  if (bCtlrFlags & kFlagLargeMaps) {
    for (unsigned b = 0; b < std::min<unsigned>(bChipCount, 8) && !found; ++b)
      for (unsigned t = 0; t < 16 && !found; ++t)
        if ((wLargeMap[b] >> t) & 1) {
          if (ordinal++ == p.dwPhyDrvIndex) found = true, bus = uint8_t(b), target = uint8_t(t);
        }
  } else {
    unsigned bits = std::min<unsigned>(7u * bChipCount, 32);
    for (unsigned i = 0; i < bits && !found; ++i)
      if ((dwDrvMap >> i) & 1) {
        if (ordinal++ == p.dwPhyDrvIndex) found = true, bus = uint8_t(i / 7), target = uint8_t(i % 7);
      }
  }
  if (!found) return endOfEnumeration(r.stCmdBuf);
  uint8_t drive = driveNumber(bCtlrFlags, bus, target);
  uint8_t pd[kReplySize] = {};
  if (identifyPhysicalDrive(node.fd(), lun, drive, pd) != 0) return IMP_STATUS_NOT_PRESENT;
  IM_PHY_DRV_DETAILS d{};
  std::memcpy(d.abPDSerialNumber, pd + kIdPdSerial, kSerialLength);
  if (remote) std::memcpy(d.abCtlrLunInfo, p.abControllerLUNAddr, 8);
  d.stScsiAddrInfo.bBusNumber = pd[kIdPdBus];
  d.stScsiAddrInfo.bTargetId = pd[kIdPdTarget];
  d.stScsiAddrInfo.bLun = pd[kIdPdLun];
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG logicalDriveDetails(Node &node, const IM_REQUEST &r) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (AdapterStatus[p.wHostCtlrIndex] != 1) return endOfEnumeration(r.stCmdBuf);
  bool remote = p.dwParentType == IMP_PARENT_REMOTE_CTLR;
  if (p.dwLogDrvIndex == 0) {
    if (behindRemote(p) && IsStandbyCtlr(node.fd(), p.abControllerLUNAddr))
      return IMP_STATUS_NOT_PRESENT;
    uint8_t header[8] = {};
    if (reportLuns(node.fd(), kScsiReportLogicalLuns, header, 8) != 0)
      return IMP_STATUS_NOT_PRESENT;
    unsigned n = std::min<unsigned>(zrv_be32(header) / 8, kMaxLogicalLuns);
    std::memset(lun_details.bytes, 0, sizeof lun_details.bytes);
    if (reportLuns(node.fd(), kScsiReportLogicalLuns, lun_details.bytes, 8 * n + 8) != 0)
      return IMP_STATUS_NOT_PRESENT;
    if (zrv_be32(lun_details.bytes) / 8 > n) zrv_put_be32(lun_details.bytes, 8 * n);
    iLdCount = int(BuildNewLogLunStruct(lun_details, mod_lun_details, p.dwParentType,
                                        remote ? p.abControllerLUNAddr : nullptr));
  }
  if (p.dwLogDrvIndex >= uint32_t(std::max(iLdCount, 0)) || p.dwLogDrvIndex >= kMaxLogicalLuns)
    return endOfEnumeration(r.stCmdBuf);
  const uint8_t *entry = mod_lun_details.bytes + 8 + 8 * p.dwLogDrvIndex;
  uint32_t id = volumeId(entry);
  uint8_t buffer[kReplySize] = {};
  if (controllerCommand(node.fd(), remote ? p.abControllerLUNAddr : kHostLun,
                        kCmdSenseConfiguration, buffer, kReplySize, driveNumberOfVolume(id)) != 0)
    return IMP_STATUS_NOT_PRESENT;
  IM_LOG_DRV_DETAILS d{};
  d.dwLogicalVolumeNumber = zrv_le32(buffer);
  std::memcpy(d.abLogicalVolLUNAddr, entry, 8);
  if (remote) std::memcpy(d.abControllerLUNAddr, p.abControllerLUNAddr, 8);
  return reply(r.stCmdBuf, &d, sizeof d);
}

IM_LONG physicalDriveAddress(Node &node, const IM_REQUEST &r, bool version) {
  uint8_t drive = 0;
  IM_LONG status = findPhysical(node, r.stDevPath, drive);
  if (status != IMP_STATUS_OK) return status;
  if (version) return versionRecord(node.fd(), r.stCmdBuf);
  uint8_t pd[kReplySize] = {};
  if (wexa_passthru_ioctl(node.fd(), node.number(), kCmdIdentifyPhysicalDrive, pd, kReplySize, 0,
                          uint32_t(drive) << 24, ZWEXA_XFER_READ, nullptr) < 0)
    return IMP_STATUS_NOT_PRESENT;
  IMP_SCSI_ADDR_INFO a{pd[kIdPdBus], pd[kIdPdTarget], pd[kIdPdLun]};
  return reply(r.stCmdBuf, &a, sizeof a);
}

IM_LONG logicalDriveAddress(Node &node, const IM_REQUEST &r, bool version) {
  uint8_t drive = 0;
  IM_LONG status = findLogical(node, r.stDevPath, drive);
  if (status != IMP_STATUS_OK) return status;
  if (version) return versionRecord(node.fd(), r.stCmdBuf);
  IMP_SCSI_ADDR_INFO a{0, drive, 0};
  return reply(r.stCmdBuf, &a, sizeof a);
}

struct Version {
  unsigned major, minor, sub;
};
Version splitVersion(uint32_t v) { return {v >> 16, (v >> 8) & 0xFF, v & 0xFF}; }

IM_LONG driveDetails(Node &node, const IM_REQUEST &r) {
  uint32_t version = 0;
  if (driverVersion(node.fd(), version) != 0) return IMP_STATUS_DRIVER_ERROR;
  if (splitVersion(version).sub <= 25) return IMP_STATUS_UNSUPPORTED;
  uint32_t wanted = zrv_le32(r.stDevPath.abLogicalVolLUNAddr) & 0x3FFFFFFF;
  for (;;) {
    // Of GetLogicalDrvNum only the count it stores is used here (the drive is looked for by its
    // volume id below), so only the report is read, not every drive's configuration.
    LogicalLunReport report;
    bool reportRead = storeLogicalDriveCount(node.fd(), report);
    int controller = node.number();
    // The nodes as this run of requests last read them while the report was the same; the node
    // that answers is read again.
    zrv::wexa::DriveNodes nodes;
    bool kept = reportRead && g_driveNodeRun.find(controller, report.bytes, sizeof report.bytes, nodes);
    int drive = -1;
    zrv::wexa::DriveNode answer;
    if (kept) {
      // Nodes that did not answer then for a reason the report does not show are tried again (a
      // node may have been brought back).
      bool retry = zrv::wexa::anyMayAnswerLater(nodes);
      drive = zrv::wexa::nodeHolding(nodes, wanted);
      if (retry || drive >= 0) node.closeNode();
      if (retry && zrv::wexa::readNodesThatMayAnswer(controller, nodes)) {
        g_driveNodeRun.keep(controller, report.bytes, sizeof report.bytes, nodes);
        drive = zrv::wexa::nodeHolding(nodes, wanted);
      }
    }
    if (drive >= 0) {
      answer = zrv::wexa::readDriveNode(controller, drive);
      if (!answer.holds(wanted)) kept = false;
    }
    if (!kept) {
      node.closeNode();
      nodes = zrv::wexa::readDriveNodes(controller);
      if (reportRead) g_driveNodeRun.keep(controller, report.bytes, sizeof report.bytes, nodes);
      drive = zrv::wexa::nodeHolding(nodes, wanted);
      if (drive >= 0) answer = nodes[drive];
    }
    if (drive >= 0) {
      IMP_DRIVE_DETAILS details{};
      // The node's name as the operating system shows it, without the host root.
      char shown[32];
      std::snprintf(shown, sizeof shown, ZWEXA_NODE_FORMAT, controller, drive);
      std::memcpy(details.abDriveAccessName, shown,
                  std::min(std::strlen(shown), sizeof details.abDriveAccessName - 1));
      const LogvolInfo_struct &info = answer.info;
      details.wDriveStatus = info.num_opens > 1 ? 1 : (info.num_parts != 0 ? 2 : 0);
      return reply(r.stCmdBuf, &details, sizeof details);
    }
    if (controller + 1 >= ZWEXA_MAX_CONTROLLERS || !node.open(controller + 1))
      return IMP_STATUS_UNSUPPORTED;
  }
}

int64_t signExtendedLun(const uint8_t *address) { return int64_t(int32_t(zrv_le32(address))); }

IM_LONG registerNewDisks(Node &node, const IM_REQUEST &r) {
  uint32_t version = 0;
  if (driverVersion(node.fd(), version) != 0) return IMP_STATUS_DRIVER_ERROR;
  Version v = splitVersion(version);
  if (!(v.major > 1 && v.minor > 3 && v.sub > 22)) return IMP_STATUS_UNSUPPORTED;
  IM_REGNEWDISK request{};
  std::memcpy(&request, r.stCmdBuf.pBuffer, std::min<size_t>(r.stCmdBuf.dwBufferLength, sizeof request));
  const IM_DEVICEPATH &p = r.stDevPath;
  switch (request.wDataType) {
  case 0:
    if (IsRemoteCtlr(p.abControllerLUNAddr)) {
      if (v.sub <= 33) return IMP_STATUS_DRIVER_ERROR;
      if (IsStandbyCtlr(node.fd(), p.abControllerLUNAddr)) return IMP_STATUS_UNSUPPORTED;
      LogicalLunReport all, kept;
      GetRepLogLunInfo(node.fd(), all);
      unsigned n = BuildNewLogLunStruct(all, kept, IMP_PARENT_REMOTE_CTLR, p.abControllerLUNAddr);
      for (unsigned i = 0; i < n; ++i) {
        uint64_t id = volumeId(kept.entry(i)) | 0x40000000u;
        nodeIoctl(node.fd(), ZWEXA_REGNEWDISK, &id);
      }
      return IMP_STATUS_OK;
    }
    for (int i = 0; i < kMaxRegistrationSteps; ++i)
      if (nodeIoctl(node.fd(), ZWEXA_REGNEWD, nullptr) < 0) break;
    return IMP_STATUS_OK;
  case 1:
    return IMP_STATUS_INVALID_PARAMETER;
  case 2: {
    if (v.sub <= 33) return IMP_STATUS_DRIVER_ERROR;
    int64_t id = signExtendedLun(request.type.bLunAddress);
    errno = 0;
    return nodeIoctl(node.fd(), ZWEXA_REGNEWDISK, &id) < 0 ? IMP_STATUS_DRIVER_ERROR
                                                             : IMP_STATUS_OK;
  }
  default:
    return IMP_STATUS_INVALID_PARAMETER;
  }
}

IM_LONG deregisterDisk(Node &node, const IM_REQUEST &r) {
  int controller = node.number();
  node.closeNode();
  uint32_t wanted = zrv_le32(r.stDevPath.abLogicalVolLUNAddr) & 0x3FFFFFFF;
  for (int d = 0; d < ZWEXA_MAX_LOGICAL_NODES; ++d) {
    char path[64];
    std::snprintf(path, sizeof path, ZWEXA_NODE_FORMAT, controller, d);
    int fd = hwio_open(path, O_RDONLY);
    if (fd < 0) continue;
    LogvolInfo_struct info{};
    if (hwio_ioctl(fd, ZWEXA_GETLUNINFO, &info) < 0) {
      hwio_close(fd);
      return IMP_STATUS_DRIVER_ERROR;
    }
    if ((info.LunID & 0x3FFFFFFF) == wanted) {
      int rc = hwio_ioctl(fd, ZWEXA_DEREGDISK, nullptr);
      hwio_close(fd);
      return rc < 0 ? IMP_STATUS_DRIVER_ERROR : IMP_STATUS_OK;
    }
    hwio_close(fd);
  }
  return IMP_STATUS_OK;
}

IM_LONG registerDisk(Node &node, const IM_REQUEST &r) {
  uint32_t version = 0;
  if (driverVersion(node.fd(), version) != 0) return IMP_STATUS_DRIVER_ERROR;
  Version v = splitVersion(version);
  if (!(v.major > 1 && v.minor > 3 && v.sub > 33)) return IMP_STATUS_DRIVER_ERROR;
  int64_t id = signExtendedLun(r.stDevPath.abLogicalVolLUNAddr);
  errno = 0;
  return nodeIoctl(node.fd(), ZWEXA_REGNEWDISK, &id) < 0 ? IMP_STATUS_DRIVER_ERROR
                                                           : IMP_STATUS_OK;
}

// ---- pass-through requests ----

struct PassThroughRecords {
  IM_PASSTHRU_BUF buf{};
  IM_SCSI_RETURN_DATA ret{};
  IM_ADDL_DATA addl{};
  bool hasAddl = false;
};

// Copies the caller's records into zeroed locals, each no larger than its own size.
IM_LONG readRecords(const IM_CMDBUF &cmd, PassThroughRecords &rec) {
  std::memcpy(&rec.buf, cmd.pBuffer, std::min<size_t>(cmd.dwBufferLength, sizeof rec.buf));
  if (rec.buf.pIoBuffer)
    std::memcpy(&rec.ret, rec.buf.pIoBuffer, std::min<size_t>(rec.buf.bIoBufferSize, sizeof rec.ret));
  if (rec.buf.pAddlIoBuffer) {
    std::memcpy(&rec.addl, rec.buf.pAddlIoBuffer,
                std::min<size_t>(rec.buf.bAddlIoBufferSize, sizeof rec.addl));
    rec.hasAddl = true;
  }
  return IMP_STATUS_OK;
}

IM_LONG returnRecord(const PassThroughRecords &rec) {
  size_t size = sizeof rec.ret;
  std::memcpy(rec.buf.pIoBuffer, &rec.ret, std::min<size_t>(rec.buf.bIoBufferSize, size));
  if (rec.buf.bIoBufferSize < size) return IMP_STATUS_BUFFER_SMALL;
  if (rec.buf.bIoBufferSize > size) return IMP_STATUS_BUFFER_LARGE;
  return IMP_STATUS_OK;
}

void copySense(PassThroughRecords &rec, const ErrorInfo_struct &err) {
  uint16_t n = std::min<uint16_t>(rec.ret.wSenseInfoLength, sizeof err.SenseInfo);
  rec.ret.wSenseInfoLength = n;
  std::memcpy(rec.ret.abSenseInfo, err.SenseInfo, n);
}

// The private data copy of a request: zeroed, filled from the caller's buffer when there is one.
bool dataCopy(const PassThroughRecords &rec, uint32_t length, std::vector<uint8_t> &data) {
  try {
    data.assign(length, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (rec.ret.pBuf && length) std::memcpy(data.data(), rec.ret.pBuf, length);
  return true;
}

IM_LONG controllerPassThrough(Node &node, const IM_REQUEST &r, bool remote) {
  if (!remote && AdapterStatus[r.stDevPath.wHostCtlrIndex] != 1) return IMP_STATUS_NOT_PRESENT;
  PassThroughRecords rec;
  readRecords(r.stCmdBuf, rec);
  if (!rec.buf.pCDB || !rec.buf.pIoBuffer || rec.buf.bCdbSize > 16) return IMP_STATUS_INTERNAL;
  uint8_t flag = rec.hasAddl ? rec.addl.bReadWriteFlag : 0;
  if (flag == IMP_DATA_FROM_DEVICE && !rec.ret.pBuf) return IMP_STATUS_INTERNAL;
  uint8_t cdb[16] = {};
  std::memcpy(cdb, rec.buf.pCDB, std::min<size_t>(rec.buf.bCdbSize, 16));
  uint16_t length = uint16_t(rec.ret.dwBufferLength);
  int direction = cdb[0] == kBlockRead    ? ZWEXA_XFER_READ
                  : cdb[0] == kBlockWrite ? ZWEXA_XFER_WRITE
                                          : ZWEXA_XFER_NONE;
  if (length == 0) direction = ZWEXA_XFER_NONE;
  cdb[7] = uint8_t(length >> 8);
  cdb[8] = uint8_t(length);
  const uint8_t *lun = kHostLun;
  if (remote) {
    lun = r.stDevPath.abControllerLUNAddr;
    if (cdb[6] == kCmdIdentifyPhysicalDrive) {
      cdb[5] = cdb[2];
      cdb[2] = 0;
    }
  }
  std::vector<uint8_t> data;
  if (!dataCopy(rec, length, data)) return IMP_STATUS_ALLOC;
  ErrorInfo_struct err{};
  int rc = passThrough(node.fd(), lun, cdb, rec.buf.bCdbSize, direction,
                       length ? data.data() : nullptr, length, 0, &err);
  // A request the driver did not carry out has no statuses to report; answering it with zero
  // statuses would pass it off as a command that succeeded.
  if (rc < 0) return IMP_STATUS_DRIVER_ERROR;
  if (err.ScsiStatus != 0 || err.CommandStatus != 0) {
    copySense(rec, err);
    rec.ret.bDeviceStatus = err.ScsiStatus;
    rec.ret.wCommandStatus = err.CommandStatus;
    if ((cdb[6] == kCmdReadLogicalDrive || cdb[6] == kCmdWriteLogicalDrive) &&
        err.CommandStatus == 4 && err.ScsiStatus == 0)
      rec.ret.wCommandStatus = 0;
  }
  rec.ret.dwBufferLength = length;
  if (rec.ret.pBuf && length) std::memcpy(rec.ret.pBuf, data.data(), length);
  return returnRecord(rec);
}

enum class ScsiTarget { Controller, HostController, PhysicalDrive, LogicalDrive };

IM_LONG scsiPassThrough(Node &node, const IM_REQUEST &r, ScsiTarget target) {
  const IM_DEVICEPATH &p = r.stDevPath;
  if (target == ScsiTarget::HostController && AdapterStatus[p.wHostCtlrIndex] != 1)
    return IMP_STATUS_NOT_PRESENT;
  if (target == ScsiTarget::PhysicalDrive || target == ScsiTarget::LogicalDrive) {
    uint8_t drive = 0;
    IM_LONG status = target == ScsiTarget::PhysicalDrive ? findPhysical(node, p, drive)
                                                         : findLogical(node, p, drive);
    if (status != IMP_STATUS_OK) return status;
  }
  PassThroughRecords rec;
  readRecords(r.stCmdBuf, rec);
  if (!rec.buf.pCDB || !rec.buf.pIoBuffer || !rec.buf.pAddlIoBuffer || rec.buf.bCdbSize > 16)
    return IMP_STATUS_INTERNAL;
  uint8_t flag = rec.addl.bReadWriteFlag;
  if ((flag == IMP_DATA_FROM_DEVICE || flag == IMP_DATA_TO_DEVICE) && !rec.ret.pBuf)
    return IMP_STATUS_INTERNAL;
  int direction = flag == IMP_DATA_FROM_DEVICE ? ZWEXA_XFER_READ
                  : flag == IMP_DATA_TO_DEVICE ? ZWEXA_XFER_WRITE
                                               : ZWEXA_XFER_NONE;
  uint16_t timeout = uint16_t(rec.addl.dwTimeout);
  uint32_t length = rec.ret.dwBufferLength;
  if (length > kMaxPassThroughData) return IMP_STATUS_ALLOC;

  uint8_t lun[8] = {};
  switch (target) {
  case ScsiTarget::Controller:
    std::memcpy(lun, p.abControllerLUNAddr, 8);
    break;
  case ScsiTarget::HostController:
    break;
  case ScsiTarget::PhysicalDrive:
    std::memcpy(lun, p.abControllerLUNAddr, 8);
    lun[6] = p.bScsiId;
    lun[7] = uint8_t((p.bBusNumber + 1) & 0x3F);
    break;
  case ScsiTarget::LogicalDrive:
    std::memcpy(lun, p.abLogicalVolLUNAddr, 8);
    break;
  }
  std::vector<uint8_t> data;
  if (!dataCopy(rec, length, data)) return IMP_STATUS_ALLOC;
  uint8_t cdb[16] = {};
  uint8_t cdbLength = std::min<uint8_t>(rec.buf.bCdbSize, 16);
  std::memcpy(cdb, rec.buf.pCDB, cdbLength);
  ErrorInfo_struct err{};
  int rc;
  if (length > 0xFFFF) {
    BIG_IOCTL_Command_struct c{};
    std::memcpy(c.LUN_info.addr, lun, 8);
    c.Request.CDBLen = rec.buf.bCdbSize;
    c.Request.Type = ZWEXA_TYPE_BYTE(ZWEXA_TYPE_CMD, ZWEXA_ATTR_SIMPLE, direction);
    c.Request.Timeout = timeout;
    std::memcpy(c.Request.CDB, cdb, cdbLength);
    c.buf_size = length;
    c.malloc_size = length / 31;
    if (c.malloc_size % 1024) c.malloc_size += 1024 - c.malloc_size % 1024;
    c.buf = data.data();
    rc = nodeIoctl(node.fd(), ZWEXA_BIG_PASSTHRU, &c);
    err = c.error_info;
  } else {
    rc = passThrough(node.fd(), lun, cdb, rec.buf.bCdbSize, direction,
                     length ? data.data() : nullptr, uint16_t(length), timeout, &err);
  }
  if (rc < 0) return IMP_STATUS_DRIVER_ERROR; // as for controller commands
  bool drive = target == ScsiTarget::PhysicalDrive || target == ScsiTarget::LogicalDrive;
  if (drive || err.ScsiStatus != 0) copySense(rec, err);
  rec.ret.bDeviceStatus = err.ScsiStatus;
  rec.ret.wCommandStatus = err.CommandStatus;
  if (rec.ret.pBuf && length) std::memcpy(rec.ret.pBuf, data.data(), length);
  return returnRecord(rec);
}

bool knownCode(unsigned code) { return code >= 1 && code <= IMR_LAST_CODE && !(code >= 22 && code <= 26); }

IM_LONG dispatch(Node &node, const IM_REQUEST &r) {
  switch (r.stCmdBuf.wCommand) {
  case IMR_HC_DETAILS:
    return hostControllerDetails(node, r);
  case IMR_PHY_DRV_DETAILS:
    return physicalDriveDetails(node, r);
  case IMR_LOG_DRV_DETAILS:
    return logicalDriveDetails(node, r);
  case IMR_HOST_DEVICE_INFO:
    return hostDeviceInfo(node, r, false);
  case IMR_VERSION_HOST_CTLR:
    return hostDeviceInfo(node, r, true);
  case IMR_PRESENCE:
    return presence(node, r);
  case IMR_PHY_DRV_SCSI_ADDR:
    return physicalDriveAddress(node, r, false);
  case IMR_VERSION_PHY_DRV:
    return physicalDriveAddress(node, r, true);
  case IMR_LOG_DRV_SCSI_ADDR:
    return logicalDriveAddress(node, r, false);
  case IMR_VERSION_LOG_DRV:
    return logicalDriveAddress(node, r, true);
  case IMR_PASSTHRU_HOST_CTLR_CMD:
    return controllerPassThrough(node, r, false);
  case IMR_PASSTHRU_REMOTE_CTLR_CMD:
    return controllerPassThrough(node, r, true);
  case IMR_PASSTHRU_CTLR_SCSI:
    return scsiPassThrough(node, r, ScsiTarget::Controller);
  case IMR_PASSTHRU_HOST_CTLR_SCSI:
    return scsiPassThrough(node, r, ScsiTarget::HostController);
  case IMR_PASSTHRU_PHY_DRV_SCSI:
    return scsiPassThrough(node, r, ScsiTarget::PhysicalDrive);
  case IMR_PASSTHRU_LOG_DRV_SCSI:
    return scsiPassThrough(node, r, ScsiTarget::LogicalDrive);
  case IMR_RD_DETAILS:
    return remoteArrayDetails(node, r);
  case IMR_REMOTE_DEVICE_INFO:
    return remoteDeviceInfo(node, r);
  case IMR_DRIVE_DETAILS:
    return driveDetails(node, r);
  case IMR_REGISTER_NEW_DISKS:
    return registerNewDisks(node, r);
  case IMR_DEREGISTER_DISK:
    return deregisterDisk(node, r);
  case IMR_REGISTER_DISK:
    return registerDisk(node, r);
  default:
    return IMP_STATUS_UNSUPPORTED; // known codes that only the fibre plug-ins answer
  }
}

} // namespace

extern "C" {

WEXA_EXPORT IM_LONG GetVersionInfo(IM_VER_INFO *info, IM_DWORD length) {
  IM_VER_INFO v{IMP_SO_VERSION, IMP_DRV_INTERFACE_VERSION};
  if (info != nullptr) std::memcpy(info, &v, std::min<size_t>(length, sizeof v));
  if (length < sizeof v) return IMP_STATUS_BUFFER_SMALL;
  return length == sizeof v ? IMP_STATUS_OK : IMP_STATUS_BUFFER_LARGE;
}

WEXA_EXPORT IM_LONG IM_service_request(IM_REQUEST *request) {
  if (request == nullptr || request->stCmdBuf.pBuffer == nullptr) return IMP_STATUS_INTERNAL;
  const IM_REQUEST &r = *request;
  unsigned slot = r.stDevPath.wHostCtlrIndex;
  unsigned code = r.stCmdBuf.wCommand;
  if (!knownCode(code)) return IMP_STATUS_INTERNAL;
  if (slot >= IMP_ADAPTER_SLOTS) return IMP_STATUS_INVALID_PARAMETER;
  if (code != IMR_DRIVE_DETAILS) g_driveNodeRun.end();
  if (code == IMR_HC_DETAILS && slot == 0) {
    for (int i = 0; i < IMP_ADAPTER_SLOTS; ++i) gblAdapterTable[i] = AdapterStatus[i] = -1;
    int built = BuildAdapterTable();
    if (built == -1) return endOfEnumeration(r.stCmdBuf);
    if (built != 0) return built;
  }
  if (gblAdapterTable[slot] < 0) {
    if (code == IMR_HC_DETAILS) return endOfEnumeration(r.stCmdBuf);
    return IMP_STATUS_NOT_PRESENT;
  }
  Node node;
  if (!node.open(gblAdapterTable[slot])) return IMP_STATUS_DRIVER_ERROR;
  return dispatch(node, r);
}

} // extern "C"
