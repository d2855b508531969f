// The array-controller agent's model: one record per array controller of the information
// manager's class 2, holding the controller commands' answers its registry objects are computed
// from, with its physical and logical drives. Discovery runs once, in the agent's first poll.
#ifndef ZRV_AGENTS_ARRAYCTL_ARRAY_MODEL_H
#define ZRV_AGENTS_ARRAYCTL_ARRAY_MODEL_H

#include "infomgr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zrv::arrayctl {

// The board id of the second controller of a two-controller board: its controller number is its
// slot plus 0x40.
constexpr uint32_t kSecondControllerBoard = 0x7A3D409D;
constexpr uint8_t kNoPartner = 255;
// Logical drives are LUNs 0-31 (the MIB's drive index 1-32).
constexpr int kMaxDrives = 128, kMaxLogicalDrives = 32, kBuses = 8;
constexpr uint32_t kPerformanceSize = 8792, kBusParamsSize = 536;

struct PhysDrive {
  bool inLogicalDrive = false, monitorValid = false, spare = false, hotPluggable = false;
  uint8_t logicalDrive = 0, status = 2, previousStatus = 2;
  int32_t condition = 2; // of its last physical-drive object, for the logical drives' roll-up
  uint32_t blinkTime = 0;
  uint8_t identify[128] = {};       // 0x15: byte 0 bus, byte 1 target
  uint8_t monitor[2][256] = {};     // 0xA0 pages 0x02 and 0x0102
  uint8_t a2[160] = {}, a4[128] = {};
  uint8_t bus() const { return identify[0]; }
  uint8_t target() const { return identify[1]; }
};

struct LogDrive {
  uint8_t number = 0;
  std::vector<int> drives;          // drive numbers of its physical drives
  uint8_t status = 0, condition = 0, previousStatus = 0;
  uint8_t identify[512] = {};       // 0x10
  uint8_t config[512] = {};         // 0x50
  uint8_t state[1024] = {};         // 0x12
  std::string osName;               // the operating system's name of the drive (empty: unknown)
};

struct ArrayCtlr {
  IM_HANDLE handle = 0;
  uint32_t boardId = 0;
  uint8_t slot = 0, number = 0;
  bool someHotPluggable = false, performanceActive = false;
  uint8_t active = 1, partnerSlot = kNoPartner;
  uint8_t extendedMap = 0, drivesPerBus = 7, maxDrives = 14;
  uint8_t identify[512] = {};
  uint8_t cache[512] = {};
  uint8_t a3[256] = {};
  uint8_t subsystem[512] = {};
  uint8_t busParams[kBuses][kBusParamsSize] = {};
  int busesRead = 0;
  std::vector<uint8_t> performance = std::vector<uint8_t>(kPerformanceSize, 0);
  std::vector<std::unique_ptr<PhysDrive>> phys;
  std::vector<std::unique_ptr<LogDrive>> logical; // in the order of their numbers
  bool tapePresent = false;
  // What the last refresh took out of the lists, for the agent to remove their objects: logical
  // drive numbers, and drive numbers of physical drives and of drives that are no longer spares.
  std::vector<int> droppedLogical, droppedDrives, droppedSpares;

  bool redundancyPossible() const { return (identify[105] & 0x03) != 0; }
  // The drive's number: target + drives per bus × bus.
  int driveNumber(const PhysDrive &d) const { return d.target() + drivesPerBus * d.bus(); }
  PhysDrive *findDrive(int bus, int target);
};

// The controller number of a slot: slot + 0x40 on the second controller of a two-controller board.
uint8_t controllerNumber(uint32_t boardId, uint8_t slot);
// Geometry from identify byte 41 bit 7: extended map, drives per bus (byte 53), maximum drives
// (byte 44 × byte 53); clear: 0, 7, 14.
void applyGeometry(ArrayCtlr &c);
// An identify-physical-drive answer names a drive when its block size (word at byte 2) is in
// (0, 1024] and its block count (dword at byte 4) is not 0.
bool driveAnswerExists(const uint8_t *identify);
// The partner slot from a redundant-controller answer: byte 121 when byte 120 is this slot,
// byte 120 when byte 121 is, else 255.
uint8_t partnerSlot(const uint8_t *redundant, uint8_t slot);

// One BMIC request (control 0x8001, LUN `lun`) of `size` answer bytes; prints the failure texts.
// Returns the status (0 on success).
IM_STATUS bmic(IM_HANDLE handle, uint8_t command, uint32_t details, uint8_t lun, void *buffer, uint32_t size,
               uint32_t direction = IM_DIRECTION_IN);

// Discovery over class 2: every controller with its commands, drives and logical drives, then
// the drives that belong to logical drives marked. Controllers are kept open (their handles).
std::vector<std::unique_ptr<ArrayCtlr>> discoverControllers(bool firstDiscovery);
// Marks each physical drive set in a logical drive's data or spare map (and clears the marks of
// drives no map names); drives that stop being spares are added to droppedSpares.
void markLogicalDriveMembers(ArrayCtlr &c);
// Closes every controller handle.
void closeControllers(std::vector<std::unique_ptr<ArrayCtlr>> &list);

// Whether a poll sends the full refresh: cycles 1-3, every fourth cycle, and a cycle that took an
// event message.
bool refreshDue(unsigned cycle, bool eventTaken);
// The full refresh of one controller: identify, redundancy, performance data, bus parameters, the
// drives the identify answer marks present (matched by bus and target, or appended), and the
// logical drives. The logical-drive list follows the controller's configuration: a drive that no
// longer identifies is dropped, one that appeared is added (the identify answer's count of
// configured drives bounds the search), and each drive's configuration is read again, so that a
// created, deleted or changed drive is seen at the next refresh. A physical drive that is neither
// present nor named by a logical drive is dropped. A physical drive is failed when the failed-drive
// map of any logical drive marks it.
void refreshController(ArrayCtlr &c);

// Whether a storage driver is loaded: "zrvarray" when a line of /proc/devices holds "vxa",
// "zwexa" when one holds "zwexa", "zrvfc" when /proc/scsi/zrvfcTS opens; any other name, or a
// file that cannot be read, reads as absent.
bool driverPresent(const char *name);

} // namespace zrv::arrayctl
#endif
