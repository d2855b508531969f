// The simulated WEXA array controllers behind /dev/zwexa/c%dd%d.
//
// Each controller keeps real configuration state: physical drives on buses, logical drives with
// their 512-byte configuration records and sparse sector stores, controller-wide parameter
// buffers, a lock and an event queue. The driver's requests (PCI information, bus types, driver
// version, pass-through, big pass-through, logical-volume information and disk registration) are
// answered per node; controller commands and SCSI commands arrive in pass-through requests and are
// answered from the command table in wexa_model.cpp, which holds the one description of each
// command's reply layout.
//
// Server file section "wexa":
//   { "controllers": [ {
//       "number": 0, "bus": 3, "devfn": 0, "slot": 1,
//       "vendor": "0x0E11", "device": "0xB060", "subsystem_vendor": "0x7A3D",
//       "subsystem_id": "0x409A", "board_id": "0x409A0E11", "driver_version": "0x00020422",
//       "serial": "...", "chassis": "...", "buses": 2, "large_maps": true,
//       "identity_byte": 1, "revision": "A", "name": "", "rebuild_priority": 64,
//       "expand_priority": 0, "transformations": 0, "surface_scan_delay": 3,
//       "cache": { "board": true, "memory": 2048, "total": 1920, "in_use": 0, "shift": 6,
//                  "read_percent": 50, "batteries": 1, "charged": true, "serial": "" },
//       "drives": [ { "bus": 0, "target": 0, "serial": "...", "model": "...", "blocks": N,
//                     "block_size": 512, "reserved_blocks": 0, "capabilities": "0x60",
//                     "stamp": 1, "transfer": "0xCC", "flags": "0x80", "box": BUS,
//                     "bay": TARGET + 1 } ],
//       (a drive may also take "rpm", and "monitor": [[offset, value, bytes]], "monitor_current"
//        (the same for the current page alone), "monitor_flags": [[n, word]] and "thresholds":
//        [[n, value]], seeding its 0xA0 pages (factory and current), 0xA4 and 0xA2 records)
//       "tapes": [ { "bus": 1, "target": 5, "vendor": "...", "product": "...", "serial": "...",
//                    "status": 0 } ],
//       "located_boxes": [[0, 0], [1, 1]],
//       "logical_drives": [ { "number": 0, "raid": 3, "members": [[0,0],[0,1],[0,2]],
//                             "spares": [[0,3]], "blocks_per_drive": N, "start": N,
//                             "sectors": [ { "block": N, "offset": 0, "text": "...",
//                                            "hex": "..." } ] } ] } ] }
// A server file's logical drive is stored as the array tool writes one: system model 0xFD00, a
// geometry of 255 heads and 32 (above 534,773,760 sectors 63) sectors per track, the size at 74 the
// data drives' blocks_per_drive cut to whole cylinders (above 1,052,819,775 sectors also the u64 at
// 16 with bit 0 of 87); blocks_per_drive is the space per member (78). A logical drive that does
// not fit on its members (start + blocks_per_drive beyond a member's blocks) is refused. Its
// "sectors" seed the drive's sector store: each entry's text bytes, then its hexadecimal bytes,
// at the offset of a zero-filled block; a block beyond the drive is refused.
// Set (0x51) and change (0x54) configuration take a record as the tool sends it: the size is the
// u64 at 16 when bit 0 of 87 is set, else cylinders x heads x sectors of the geometry at 30; the
// controller writes the size (74) and the space per member (78: whole stripes over the level's data
// drives). A record whose start (66) plus space per member passes a member's end is refused with
// nothing stored. A change keeps the drive's data; a drive that was not configured starts empty.
// A record that asks a configured drive for the layout it has (members, level, stripe, start and
// requested size: a spare or setting change) keeps the drive's size and space per member.
// Each drive answers the monitor-and-performance commands: 0xA4 (its 128-byte parameters, read
// back as written) and 0xA0 (a 212-byte attribute record; the write form is the factory
// initialisation, which clears the parameters). A pulled drive that a logical drive still names
// answers identify-physical-drive with an empty record; a failed or missing spare stands in the
// failed-drive map of the logical drives it serves. A failed drive that no logical drive names
// is out of service: it leaves the present-drive map and answers no identify, as a pulled one.
// Logical-drive status bytes: 0 ok, 1 failed (more members failed or missing than the level
// tolerates), 2 not configured, 3 interim recovery.
// "surface_scan_delay" is the surface analysis delay in force, in seconds (0-30, default 3) until
// the tool sets one.
// "transformations" is byte 0 of the expansion configuration (bit 0 expand, 1 stripe-size
// migration, 2 RAID migration, 3 extend; default none).
// A drive's identify record carries its keys: block size (2), reserved blocks (8), capability
// bits (100), stamp byte (101), transfer bits (103), more flags (106), box (114) and bay (115).
// Tapes stand in the non-disk map and answer the pass-through special inquiry (0x92): status 0
// good (with vendor, product and serial), 1 not ready, 2 failed. The bus parameters (0x65) of a
// (port, box) pair in "located_boxes" (default: each port's own box, numbered as the port) carry
// the location flag, bit 2 of byte 265.
// Reorder logical drives (0x56) renumbers the drives: the drive that held number byte i takes
// number i; a record that is not a permutation of 0-31 is refused.
// A controller entry may give its "firmware" text (default "2.34") and "storage_systems": boxes of
// array controllers behind it, reached by LUN address and listed in its physical-LUN report after
// its drives (platform/sim/models/storagesystem/storage_system.h).
// Notify on event (0xD0) hands out the controller's own events first, then those of the array
// controllers behind it, each with the reporting controller's LUN address at 168.
// Numbers may be given as JSON numbers or as "0x" texts. Without large maps a controller has at
// most 4 buses of 7 targets (drive number = bus x 7 + target); with them 8 buses of 16.
//
// Control commands:
//   wexa fail <ctl> <bus> <target>    a drive fails (one a logical drive names stays present and
//                                     answers with errors; another leaves the present-drive map)
//   wexa pull <ctl> <bus> <target>    a drive is removed
//   wexa insert <ctl> <bus> <target>  a pulled or failed drive comes back
//     (each queues the drive's event and one for every logical drive whose status changed)
//   wexa event <ctl> <class> <code> <detail> [text...]   queues a controller event
//   wexa unresponsive <ctl> on|off    the controller stops answering commands
//   wexa hold <ctl> <n>|off           after n more accepted configuration commands (set or change
//     configuration, 0x51/0x54; 0: at once) the controller holds every later command unanswered
//     until "hold <ctl> off" (or the simulator stops); "wexa hold <ctl>" prints "off", "after N"
//     (N still to come) or "holding", so a test can stop a program in the middle of a save
//   wexa lock <ctl> free|here|elsewhere|expired   the configuration lock's state
//   wexa lock <ctl> elsewhere <seconds>   another host takes the lock with that time-out (1-86400)
//     and does not renew it: once the simulator's clock has passed it, the lock reads expired
//   wexa journal <ctl> [clear]        prints the state-changing commands accepted since the last
//     print, one line each, and empties the journal (with "clear" it only empties it). Lines:
//     "0x51 ld N" and "0x54 ld N" (set and change configuration of logical drive N), "0xD4 WORD"
//     (lock management, its lock word in hexadecimal), "0x56 HEX" (reorder, its 32 bytes),
//     "write ld L block N HEX" and "write pd B:T block N HEX" (one line per 512-byte block
//     written, its bytes), "0x<code>" for the other write commands; reads leave none. HEX is
//     uppercase hexadecimal, two digits a byte, no separators.
//   wexa box <ctl> <bus> fan|temperature|panel|power <value>   a storage box's state (the
//     server file's "boxes": [{"bus", "vendor", "model", "firmware", "serial", "code" (7
//     characters), "revision", "hot_plug"}], reported in the bus parameters)
//   wexa battery <ctl> fail|charging|ok <n>   a cache battery fails, charges or is charged
//   wexa tape <ctl> <bus> <target> pull|insert|fail|ok|clean   a tape drive leaves or rejoins the
//     non-disk map, fails, recovers or asks for cleaning; its LOG SENSE pages (0x02, 0x03, 0x3E)
//     answer at LUN address byte 2 = bus, byte 3 = target
//   wexa rebuild <ctl> <ld> <ms>      the logical drive rebuilds onto its first spare for that long
//     on the simulator's clock (status 5, sectors left, spare status), then the spare stands in
//   The agent-facing records (bus parameters, cache status, logical-drive status, performance
//   data, drive tray LEDs with the elapsed blink time) are laid out in wexa_model.cpp.
//   wexa <verb> <ctl>.<n> ...         the n-th array controller behind controller <ctl>, counted
//     in server-file order over its storage systems (lock, redundancy, login, logout, journal and
//     the drive and event verbs; see storage_system.h)
#ifndef ZRV_SIM_MODELS_WEXA_MODEL_H
#define ZRV_SIM_MODELS_WEXA_MODEL_H

#include <cstddef>
#include <cstdint>

namespace zrv::sim::wexa {

// Command status words of the pass-through error record.
constexpr uint16_t kCommandSuccess = 0;
constexpr uint16_t kCommandTargetStatus = 1; // the SCSI status and sense say what went wrong
constexpr uint16_t kCommandDataOverrun = 3;
constexpr uint16_t kCommandInvalid = 4;

// SCSI status and sense keys used by the model.
constexpr uint8_t kScsiGood = 0;
constexpr uint8_t kScsiCheckCondition = 2;
constexpr uint8_t kSenseNotReady = 2;
constexpr uint8_t kSenseMediumError = 3;
constexpr uint8_t kSenseHardwareError = 4;
constexpr uint8_t kSenseIllegalRequest = 5;
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidField = 0x24;
constexpr uint8_t kAscLunNotSupported = 0x25;

} // namespace zrv::sim::wexa

#endif
