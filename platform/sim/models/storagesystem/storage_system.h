// The simulated storage systems: boxes of array controllers that share drives and logical drives.
//
// A box keeps its drives, logical drives, events and command table in one WEXA controller core
// (wexa_core.h), which every controller of the box reaches; what differs per controller is kept
// here: its identity (serial number, INQUIRY product), its redundant-controller parameter block,
// its configuration lock, its access lists of both versions, its connection-name table and the
// initiators logged in to it. One model serves every path to a box: today an array controller is
// reached behind a local WEXA controller by LUN address; the fibre host adapters reach the same
// objects through `ArrayController::execute`; so do the zrvfc ports (platform/sim/models/zrvfc). A
// box with a "fibre" object also has the parts of fibre_box.h (identity boards, environment,
// backplanes, tape drives, snapshots, its own events); every box answers the alive test and the
// environment pages.
//
// Server file: a WEXA controller entry's "storage_systems" list, each box
//   { "model": "ARRAY CONTROLLER" | "WRA2200", "name": "chassis name", "firmware": "2.50",
//     "serial": "box serial", "buses": 2, "large_maps": true,
//     "drives": [...], "logical_drives": [...],      (as a WEXA controller's)
//     "controllers": [ { "serial": "...", "key": "own key text (default: the serial)",
//                        "active": true, "partner": 1, "redundant_capable": true,
//                        "slots": [2, 4], "status": 0,
//                        "initiators": ["2000000A11223344", ...],
//                        "lock": "free|here|elsewhere|expired" } ] }
// "partner" is the index in the box of the controller this one names as its partner: the pair
// mode is 1 and the redundant bit is set; "active" (default true) sets the active bit. "slots"
// gives the slot numbers at 120 and 121 and marks them valid. Initiators are world wide names of
// 16 (8 bytes) or 32 (16 bytes) hexadecimal digits; an 8-byte name fills the first half of its
// 16-byte entry.
//
// Commands an array controller answers itself (the rest go to the box's core):
//   INQUIRY: peripheral type 12, vendor "ZORVAN  ", the box's product ("ARRAY CONTROLLER" or
//     "WRA2200"), the firmware as revision.
//   0x66 sense subsystem information: the box name at 4, the controller's serial number at 44.
//   0x82 sense redundant-controller parameters (512 bytes): byte 0 capability flags (bit 0),
//     1 pair mode, 2 slot information valid (bit 0) / redundant (bit 1) / active (bit 2),
//     3 redundancy status, 16 partner key, 48 own key (32 bytes each), 80 pair text (the box
//     name), 120 and 121 slots. 0x81 (set) is accepted and changes nothing.
//   0xD4 lock management: the lock word as a local controller takes it, per controller.
//   0xD8 initiator list: big-endian count at 0, 16-byte identifiers from 8 (as many as fit).
//   0xD0 notify on event: the core's events; a hot-plug drive (1/0) or failed drive (4/0) event
//     also carries its drive number in data byte 0 (offset 10), besides the core's place for it.
//   0xD7 / 0xD6 read / write the connection-name table (2,048 bytes; the count, a u16 at 0, is
//     held to the 63 entries that fit).
//   ACCESS CONTROL IN (0x86) / OUT (0x87), service action 0 and 1:
//     to a logical drive, the first version: report (byte 1 bit 0 the enable switch, big-endian
//     count at 2, 40-byte entries from 8 with the names at 32 and 24) and manage (entries from
//     20 with the remove flag in byte 2 bit 0; byte 17 0x81 enables, 0x82 disables; the list
//     becomes the entries not flagged); at most 64 entries.
//     to the controller, the second version: report (big-endian total at 0, the state value at
//     4, records from 8), manage (records from 28; the state value at 24) and disable access
//     controls (service action 1: the table is emptied); at most 91 entries.
//   A list too long for its record is refused (ILLEGAL REQUEST, invalid field in the parameter
//   list) and nothing changes. Keys travel with the commands; the controller keeps the new key
//   of a manage command but does not check keys.
// Journal lines (per controller): "0xD4 WORD" (eight hexadecimal digits), "0x87 ld N HEX" and
// "0x87 sa S HEX" (the parameter list sent), "0xD6 HEX" (the table's used part), "0x81", and the
// lines of the commands the core accepted ("0x51 ld N", ...).
//
// Control verbs (zrvsim ctl wexa VERB <ctl>.<n> ...):
//   lock <ctl>.<n> free|here|elsewhere|expired
//   redundancy <ctl>.<n> active|standby|status N
//   login|logout <ctl>.<n> WWN          an initiator logs in or out
//   journal <ctl>.<n> [clear]
//   fail|pull|insert <ctl>.<n> <bus> <target>, event <ctl>.<n> <class> <code> <detail> [text]
//     (the box's drives and events, shared by its controllers)
#ifndef ZRV_SIM_MODELS_STORAGE_SYSTEM_H
#define ZRV_SIM_MODELS_STORAGE_SYSTEM_H

#include "fibre_box.h"
#include "wexa_core.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zrv::sim {
class Sim;
}

namespace zrv::sim::storagesystem {

using Bytes = std::vector<uint8_t>;
using HostId = std::array<uint8_t, 16>;

// What a command to a box addresses.
struct StorageTarget {
  enum class Kind { Controller, PhysicalDrive, LogicalDrive };
  Kind kind = Kind::Controller;
  unsigned bus = 0, target = 0; // a physical drive
  unsigned drive = 0;           // a logical drive, 0-31
  bool fibreHost = false;       // reached through a fibre-channel host (names are 8 bytes)
};

constexpr size_t kMaxAcl1Entries = 64, kMaxAcl2Entries = 91, kMaxNames = 63, kMaxInitiators = 127;
constexpr size_t kNameTableSize = 2048, kNameEntry = 32;

// One logical drive's first-version access list.
struct Acl1 {
  std::vector<HostId> hosts; // caller bytes 0-7 and 8-15 of each entry
  bool enabled = false;
  std::array<uint8_t, 8> key{};
};

// One host of the second-version table.
struct Acl2Entry {
  HostId name{};
  bool allPorts = false;
  uint32_t ports = 0; // bit k: logical drive (port) k
};

class StorageSystem;

class ArrayController {
public:
  ArrayController(StorageSystem &box, const nlohmann::json &cfg, unsigned index);

  // Runs one command; the caller holds the box's mutex.
  wexa::CoreOutcome execute(const StorageTarget &to, wexa::CoreRequest &r);
  // A control verb (see the file comment): args[0] the verb, args[1] the controller's name,
  // the operands after it. The caller holds the box's mutex.
  std::string control(const std::vector<std::string> &args);

  // Whether the controller presents the box's logical drives to its host: an active member, or
  // a controller that is not one of a pair.
  bool presentsVolumes() const { return active_ || pairMode_ == 0; }
  bool paired() const { return pairMode_ != 0; }
  bool active() const { return active_; }
  const StorageSystem &box() const { return box_; }
  const std::string &serial() const { return serial_; }
  Bytes redundantBlock() const;
  Bytes initiatorList(size_t length) const;

  // Second version, as reports and manage commands carry them.
  Bytes reportAcl2(size_t length, bool fibreHost) const;
  bool manageAcl2(const Bytes &list, size_t length);
  Bytes reportAcl1(unsigned drive, size_t length) const;
  bool manageAcl1(unsigned drive, const Bytes &list, size_t length);

private:
  wexa::CoreOutcome executeOwn(const StorageTarget &to, wexa::CoreRequest &r);
  wexa::CoreOutcome controllerCommand(const StorageTarget &to, wexa::CoreRequest &r);
  wexa::CoreOutcome accessControl(const StorageTarget &to, wexa::CoreRequest &r);
  wexa::CoreOutcome toCore(wexa::CoreRequest &r);
  void journalLine(const std::string &line);

  StorageSystem &box_;
  unsigned index_;
  std::string serial_;
  std::array<uint8_t, 32> ownKey_{};
  int partner_ = -1;
  bool capable_ = true, active_ = true, slotsValid_ = false;
  uint8_t pairMode_ = 0, status_ = 0, slotA_ = 0, slotB_ = 0;
  wexa::LockState lock_ = wexa::LockState::Free;
  std::vector<HostId> initiators_;
  Bytes names_ = Bytes(kNameTableSize, 0);
  std::array<Acl1, 32> acl1_;
  std::vector<Acl2Entry> acl2_;
  uint32_t acl2State_ = 0;
  std::array<uint8_t, 8> acl2Key_{};
  std::deque<std::string> journal_;
};

class StorageSystem {
public:
  // `number` tells the box's core apart from every other controller (its logical drives'
  // configuration signatures) unless the box gives its own "number".
  StorageSystem(Sim &sim, const nlohmann::json &cfg, int number);
  std::mutex &mutex() { return core_->mutex(); }
  wexa::ControllerCore &core() { return *core_; }
  const std::string &product() const { return product_; }
  const std::string &name() const { return name_; }
  // The box's fibre parts (fibre_box.h): the full set with a "fibre" object, else the alive test
  // and environment pages alone.
  FibreParts *fibre() { return fibre_.get(); }
  std::vector<std::unique_ptr<ArrayController>> &controllers() { return controllers_; }
  const std::vector<std::unique_ptr<ArrayController>> &controllers() const { return controllers_; }

private:
  std::shared_ptr<wexa::ControllerCore> core_;
  std::string product_, name_;
  std::vector<std::unique_ptr<ArrayController>> controllers_;
  std::unique_ptr<FibreParts> fibre_;
};

// The array controllers of the boxes behind local WEXA controller `controllerNumber`, in
// server-file order (the n of <ctl>.<n>). Their LUN addresses: controller n is
// n 00 00 C0 00 00 00 00, its drives add the target in byte 6 and bus + 1 in byte 7; logical
// drive L of its box is the volume L | (n + 1) << 16 (bytes L 00 n+1 40) with n + 1 in byte 4.
std::vector<std::shared_ptr<wexa::RemoteUnit>>
buildBehindController(Sim &sim, const nlohmann::json &systems, int controllerNumber);

// The length of a SCSI CDB from its operation code's group.
uint8_t scsiCdbLength(uint8_t opcode);

// World wide name text (16 or 32 hexadecimal digits) to a 16-byte identifier; false when the
// text is not that.
bool parseHostId(const std::string &text, HostId &out);

} // namespace zrv::sim::storagesystem

#endif
