// What a fibre storage system shows besides its drives and logical drives: the box's identity
// boards, power supplies, fan module, temperature sensors, backplanes, tape drives, accelerator
// faults, per-controller failure, and its own events. A box of the server file gets these parts
// when it has a "fibre" object; every path to the box (a zrvfc port, a WEXA controller by LUN
// address, a QLogic or Emulex port) then answers the same. A box without one still answers the
// alive test and the environment pages (0xC0 and 0x08 below) as every box does, with the defaults
// of an empty "fibre" object (two working supplies, a working fan, three sensors at 30, no
// backplane) and the location flags of identify physical drive (0x15 below); of the control verbs
// it takes fail, restore, controller, power, fan, temperature and rename; everything else is its
// core's.
//
// Server file, in a box (storage_system.h) besides its other keys:
//   "board_id": "0xE0117A3D"      (the box core's board id: identify controller u32 at 1;
//                                  0xE0017A3D model 2, 0xE0107A3D model 3, 0xE0117A3D model 4)
//   "controllers": [ { ..., "wwn": "500805F3000A1B01" } ]     (16 hexadecimal digits)
//   "fibre": {
//     "wwn": "500805F3000A1B00",                     box world wide name
//     "system_board": ["SB0001", "0A0B0C"], "power_board": [...], "scsi_board": [...],
//     "fan_board": [...]                              serial text (23 at most), revision bytes
//     "redundancy_type": 1, "redundancy_error": 0,    identify bytes 106 and 108
//     "power_supplies": [ { "serial": "PS1", "board_rev": "010203", "firmware": [1, 2],
//                           "present": true, "failed": false, "ups": 2 }, {...} ],
//     "fan": { "present": true, "failed": false, "hard": false },
//     "temperatures": [ { "present": true, "value": 30, "u": 45, "v": 50, "failed": false }, x3 ],
//     "backplanes": [ { "model": "ZRVBACKPL4-CE-DT", "vendor": "ZORVAN", "firmware": "1.10",
//                       "serial": "BP0001", "board_rev": 1 } | null, ... ]  (by backplane number)
//     "accelerator": { "present": true, "flags": 1, "error": 0, "failed_batteries": 0 },
//     "snapshots": [ { "source": 0, "resource": 1, "status": 1, "allow": true, "active": 1,
//                      "disabled": 0, "volume_id": "32 hex", "source_id": "32 hex",
//                      "total": BLOCKS, "free_active": BLOCKS, "free_new": BLOCKS,
//                      "entries": [ { "instance": 1, "used": BLOCKS, "stamp": "14 hex",
//                                     "type": 1, "mounted": true, "access": 1 } ] } ],
//                                  (logical drives numbered from 0, as the controller numbers them)
//     "tapes": [ { "bus": 1, "target": 3, "vendor": "ZORVAN", "product": "DLT VS80",
//                  "revision": "2.10", "serial": "TP0001", "bay": 4, "hot_plug": true,
//                  "wide": true, "zorvan_page": false,
//                  "rewrites": 1, "rereads": 2, "errors": [3, 4], "uncorrectable": [0, 0],
//                  "bytes": [1000, 2000], "clean_count": 5 } ]
//   }
//
// Controller answers (fields the host reads; every other byte is the core's or zero):
//   0x11 identify controller: the core's (logical drives 0, board id u32 1, firmware 5, revision
//     letter 40, flags 41 bit 7 extended addressing, bus count 44, targets per bus 53, maps), and
//     the non-disk map of the box's tapes (u32 31; with extended addressing one u16 per bus at
//     86 + 2 x bus); redundancy: 105 bits 0-1 set when the controller is one of a pair, 106 the
//     redundancy type, 107 bit 2 set on the active controller, 108 the redundancy error.
//   0x66 box and controller identification (512): 0 the controller's slot in the box (0, 1), 4
//     the box's name (the box serial text), 36 the controller's world wide name (8 bytes), 44 its
//     serial text; 180, 212, 244 system-, power- and SCSI-board serial texts (23), their three
//     revision bytes at 203, 235, 267; 276 fan-module serial (23), revision 299-301; 308 and 340
//     power supply 1 and 2 serial texts (23), board revisions 331-333 and 363-365, firmware
//     (major, minor) 334-335 and 366-367; 420 the box world wide name (8 bytes).
//   0x64 controller parameters: the box name at 82 (empty until named; `fibre rename`).
//   0xC1 accelerator: the core's cache status (u32 0 the logical drives that do not use the
//     cache, battery count u16 40, charged-battery mask u16 42) with u32 32 the flag word (bit 0
//     enabled, 1 temporarily disabled, 2 permanently disabled, 4 bad data), u16 36 the error
//     code, u16 44 the failed-battery mask, u16 58 non-zero when no accelerator board is present
//     (46-57 hold what the array-controller agent reads of a local controller's cache status).
//   0x65 backplane (P6 = backplane number): 22 non-zero when present; 23 fault flags (bit 0 fan,
//     bit 1 power, bit 3 temperature); 24, 25, 26 the fan, temperature and power fault kind
//     (bit 0 failure, bit 1 degraded, neither: other); 32 the 16-character model text; 48 vendor
//     (8); 56 firmware revision (4); 64 serial (16); 80 board revision byte.
//   0x15 identify physical drive: the core's, with 116 the location flags (bit 1 bay valid, bit 2
//     hot-pluggable, bit 3 wide, bit 6 ultra, bit 7 ultra2), 117 bit 0 ultra3, 115 the bay; tape
//     drive numbers (0x80 | bus << 4 | target) answer too.
//   0x15, 0xA0, 0xA2 (160 bytes), 0xA4 for a drive number the box does not have: CHECK CONDITION,
//     ILLEGAL REQUEST, additional sense 0x3A (medium not present).
//   0x12 logical drive status: the core's; on a snapshot resource volume 158 its status byte
//     (0x01 ok, 0x80 ..., as the host maps them) and 160 the logical drive (from 1) it serves; on
//     that source drive 159 the logical drive (from 1) holding its resource volume.
//   0x5C snapshot details (unit = the resource volume's logical drive; 6728 bytes, big-endian):
//     u32 0 the byte count of the snapshot list (26 per snapshot), the snapshots from 4, each:
//     u16 0 the resource-volume index (its logical drive, from 1), 2-8 date-time stamp, u32 9
//     instance, u64 13 used blocks, 21 type, 22 flags (bit 0 mounted), 23 access; after the
//     longest list (6660): u32 active and u32 disabled instances (6660, 6664), 6668 zero when
//     creation is allowed, volume id and source volume id (16 bytes each, 6669 and 6685), u64
//     total, free-active and free-new space in blocks (6701, 6709, 6717). No resource volume:
//     zeros.
//   0xD0 notify on event: the box's own queued events (`fibre event`) first, then the core's.
//   A failed controller (`fibre controller <box> <n> fail`, n from 1) answers every command,
//   also those to the units behind it, CHECK CONDITION, HARDWARE ERROR (0x44) except the alive
//   test.
// SCSI commands to an array controller:
//   0xC0 alive test (byte 1 = 1, 28 bytes): byte 6 0 alive, 1 failed.
//   0x08 environment page (0x08, 0, selector, page, length, 0; 252 bytes): byte 0 the page,
//     byte 1 its length less 2. The selector (1 or 2; backplane number + 1 for 0x87) is CDB byte 2
//     or the zrvfc block's selector word; both supply selectors read the same supplies.
//     0x83 fan: 2 the status byte (bit 6 present, bit 7 failed, bit 3 with bit 7 a hard failure).
//     0x84 power: 2 and 3 supply 1 and 2 status bytes (bit 6 present, bit 7 failed), 4 and 5
//       their UPS status values.
//     0x85 temperature: three sensors of 4 bytes from 2: status (bit 6 present, bit 7 failed),
//       current value, u, v.
//     0x87 backplane identity: the 0x65 fields from 22, moved to the page's 22.
// SCSI commands to a tape drive (LUN address of the controller with target in byte 6, bus + 1 in
// byte 7): INQUIRY (96: type 1, vendor, product, revision; EVPD 0x80 the serial from 4, 64 at
// most; EVPD 0xCC the maker's page, vendor "ZORVAN" when "zorvan_page"), LOG SENSE 0x4D pages
// 2 (parameters 2 re-writes, 3 errors, 5 bytes, 6 uncorrectable), 3 (2 re-reads, 3, 5, 6) and 0x3E
// (1: u32 whose top byte has bit 0 cleaning-tape replacement, bit 1 cleaning required; 3 the
// clean-tape count). A tape that does not answer fails LOG SENSE with HARDWARE ERROR 0x05/0x00;
// a pulled one is gone from the non-disk map and answers ILLEGAL REQUEST 0x25.
//
// Control verbs (zrvsim ctl fibre VERB <box> ...; <box> is the box's server-file "name"):
//   fail|restore <box> <bus> <target>       a drive fails / comes back (the core's fail, insert)
//   controller <box> <n> fail|restore       array controller n (from 1) stops / starts answering
//   power <box> <1|2> ok|fail|absent|ups N  a power supply
//   fan <box> ok|fail|hard|absent           the fan module
//   temperature <box> <1-3> <value> | ok|fail|absent
//   backplane <box> <n> fan|temperature|power ok|fail|degraded|other
//   tape <box> <bus> <target> pull|insert|mute|answer|clean on|off|replace on|off
//   accelerator <box> flags <n> | error <n> | batteries <failed-mask> | absent | present
//   event <box> <class> <code> <detail> [<byte 12> <byte 13>]   queues an event on the box
//   rename <box> <name>                     the name 0x64 reports at 82
//   switch <name> ip A.B.C.D | link up|down | mute|answer | rename <text> | show   a fibre switch
//     ("show" prints "name N ip A gateway G mask M read-community set|unset write-community ...")
//
// A fibre switch (FibreSwitch), a port of a fibre host adapter's fabric:
//   { "name": "SW1", "ip": "10.0.0.5", "gateway": "10.0.0.1", "mask": "255.255.255.0",
//     "link": true, "revision": "1.00", "vendor": "ZORVAN", "read_community": "",
//     "write_community": "" }
// INQUIRY: type 13 (storage enclosure services), the vendor ("ZORVAN"; the array tool knows the
// switch by "Zorvan", as some firmware answers), product "WRA Fabric Sw 6".
// READ BUFFER (0x3C, mode 1, buffer id 1, 352 bytes) reads its state page: byte 2 bit 7 the
// network link is up, IP address 4-7, gateway 8-11, subnet mask 12-15, the name from 32 (32 at
// most), the SNMP read and write communities at 288 and 320 (32 bytes each). WRITE BUFFER (0x3B,
// the same mode, id and length) sets the addresses, the name (31 characters kept) and the
// communities. A muted switch fails READ and WRITE BUFFER with HARDWARE ERROR; it answers
// INQUIRY still.
#ifndef ZRV_SIM_MODELS_FIBRE_BOX_H
#define ZRV_SIM_MODELS_FIBRE_BOX_H

#include "wexa_core.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zrv::sim {
class Sim;
}

namespace zrv::sim::storagesystem {

class StorageSystem;
struct StorageTarget;

class FibreParts {
public:
  // The parts of a box whose configuration has a "fibre" object; null otherwise.
  static std::unique_ptr<FibreParts> fromConfig(Sim &sim, const nlohmann::json &box,
                                                StorageSystem &owner);
  virtual ~FibreParts() = default;

  // A command the box's parts answer themselves; nullopt to let the controller answer it. The
  // caller holds the box's mutex.
  virtual std::optional<wexa::CoreOutcome> before(unsigned controller, const StorageTarget &to,
                                                  wexa::CoreRequest &r) = 0;
  // Completes the controller's answer to a command with what the parts add to it.
  virtual void after(unsigned controller, const StorageTarget &to, wexa::CoreRequest &r,
                     wexa::CoreOutcome &o) = 0;
};

class FibreSwitch {
public:
  // A switch of a server-file entry; registered by its "name" for `zrvsim ctl fibre switch`.
  static std::shared_ptr<FibreSwitch> fromConfig(Sim &sim, const nlohmann::json &cfg);
  virtual ~FibreSwitch() = default;
  // Runs one SCSI command addressed to the switch.
  virtual wexa::CoreOutcome execute(wexa::CoreRequest &r) = 0;
};

} // namespace zrv::sim::storagesystem

#endif
