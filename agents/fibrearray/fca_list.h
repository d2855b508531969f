// The fibre-array agent's model of the fibre-attached storage: the `FcaList`.
//
// One list per process holds the server's host controllers with their paths to array controllers,
// the storage systems (boxes) those paths reach with everything inside them (two array controllers
// with their accelerators, logical and physical drives, spares, snapshots and resource volumes,
// power supplies, fan module, temperature sensors, backplanes and I/O slots), the tape part, the
// fibre switches and the two attachment tables.
//
// Ownership: the list owns the host controllers and the boxes; a host owns its paths; a box owns
// its array controllers, drives, spares and environment. A path points at its box and counts in
// the box's and its array controller's use counts; a box whose count falls to 0 leaves the list.
//
// Every condition uses one scale: 1 other, 2 ok, 3 degraded, 4 failed; the worse is the larger.
// A value the model holds as 255 (or 0xFFFF for a 16-bit value) is not available. Every status a
// trap check watches has a `last_...` partner: the value the previous check saw (0 at creation).
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_LIST_H
#define ZRV_AGENTS_FIBREARRAY_FCA_LIST_H

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The access context of one controller access (fca_access.h).
struct fca_ctx;

namespace fca {

constexpr uint8_t kCondOther = 1, kCondOk = 2, kCondDegraded = 3, kCondFailed = 4;
constexpr uint8_t kNotAvailable = 255;
constexpr uint16_t kNotAvailable16 = 0xFFFF;

// Path states of a path to an array controller.
constexpr uint8_t kPathResponding = 2, kPathNotResponding = 3;

// Kinds of host controller (and of access context).
constexpr int kKindZrvfc = 1, kKindZwexa = 2, kKindInfoMgr = 3;

// Limits of the lists the registry carries.
constexpr size_t kMaxHostBoxes = 36, kMaxHostTapeCntlrs = 31;
constexpr size_t kMaxLogDrvs = 32, kMaxBackplanes = 4, kMaxSnapshots = 256;

// How a box addresses its drives: a plain number n (bit n of 32-bit maps; bus n / 7 + 1, bay
// n mod 7), or, with extended addressing, 0x80 | bus << 4 | target (16-bit map words, one per
// bus, bit target).
struct FcaDriveGeometry {
  bool extended = false;
  uint8_t buses = 2;
  uint8_t targets = 7;
};

// A set of drive numbers in the box's geometry (the model keeps maps as sets of drive numbers;
// fca_list.cpp converts the controllers' 32-bit and 16-bit-per-bus maps to and from it).
using DriveSet = std::vector<uint8_t>;

} // namespace fca

// Accelerator board of an array controller (answer of command 0xC1).
struct FcaAccel {
  uint8_t status = 1, last_status = 0;   // 1 other, 2 not present... as derived in fca_list.cpp
  uint8_t bad_data = 1, last_bad_data = 0;
  uint8_t err_code = 1;
  uint8_t battery = 1, last_battery = 0;
  int32_t read_errs = -1, write_errs = -1;
  uint8_t condition = 1;
  int32_t write_cache = -1, read_cache = -1;
  std::string serial;
  int32_t total_memory = -1;
  bool board_present = false;
  uint32_t per_drive_word = 0; // first 32-bit word of the answer: logical drives without the cache
};

// One array controller of a box (slot 1 or 2), with its accelerator.
struct FcaCntlr {
  uint16_t box_index = 0;
  uint8_t slot = 1; // 1 or 2 (the 0x66 answer's 0 or 1, plus one)
  int use_count = 0;

  uint8_t status = 1, last_status = 0;
  uint8_t condition = 1;
  int32_t model = 1;
  std::string fw_rev;      // four characters of the identify-controller answer
  std::string product_rev;
  std::string wwn;         // 16 hexadecimal digits, empty for all zeros
  std::string serial;
  std::string wwnn;        // world-wide node name
  uint8_t role = 3, last_role = 0; // 3 active, 4 standby
  uint8_t redundancy_type = 2, redundancy_error = 1;
  int32_t blink_time = -1;
  uint32_t board_id = 0;
  bool active = true; // the active controller of its pair

  // Per-poll path state, cleared at the start of every refresh.
  uint8_t min_path_state = 255, max_path_state = 0;
  bool read_this_poll = false;

  // The last identify-controller answer (0x11).
  std::array<uint8_t, 512> identify{};
  bool identified = false;

  FcaAccel accel;
  uint8_t overall = 1; // the controller's overall value (controller and accelerator)
};

// A snapshot of a logical drive (answer of command 0x5C).
struct FcaSnapshot {
  uint16_t box_index = 0;
  uint16_t rsrc_vol_index = 0;
  uint16_t index = 0;               // 1-based, per logical drive
  std::array<uint8_t, 7> date_time{}; // the 7-byte date-time stamp: with the volume, its identity
  int32_t instance = 0;
  int32_t used_space = -1;          // megabytes
  int32_t type = 1, mounted = 3, access = 1;
  bool seen = false;                // found again by this refresh
};

// The snapshot resource volume of a logical drive.
struct FcaRsrcVol {
  uint16_t box_index = 0;
  uint16_t index = 0; // the logical drive's number
  int32_t active_instances = 0, disabled_instances = 0;
  int32_t allow_creation = 1;
  std::string volume_id, source_volume_id; // 16 bytes each as hexadecimal text
  int32_t total_space = -1, free_active_space = -1, free_new_space = -1;
  uint8_t status = 1;
};

struct FcaLogDrv {
  uint16_t box_index = 0;
  uint16_t number = 0; // 1-based
  std::vector<uint8_t> identity; // identity words kept from the 0x50 answer: reuse while unchanged

  uint8_t fault_tol = 1;
  uint8_t status = 1, last_status = 0;
  int32_t auto_rel = -1;
  uint8_t percent_rebuild = fca::kNotAvailable;
  uint8_t has_accel = 4;
  fca::DriveSet avail_spares;            // zrvFcaLogDrvAvailSpares: one byte per spare
  int32_t size_mb = 0;
  fca::DriveSet data_drives;             // zrvFcaLogDrvPhyDrvIDs: one byte per data drive
  uint8_t condition = 1;
  int32_t stripe_size = 0;
  std::string os_name;                   // left empty
  int32_t blink_time = -1;
  std::vector<std::pair<uint8_t, uint8_t>> spare_replace_map; // (spare, replaced drive)
  uint8_t rebuilding_phy_drv = fca::kNotAvailable;
  uint8_t snapshot_rsrc_drv_index = fca::kNotAvailable;
  uint8_t snapshot_source_drv_index = fca::kNotAvailable;

  // What the refresh keeps from the controller's answers.
  uint16_t block_size = 512;
  uint32_t block_count = 0;          // identify-logical-drive answer
  uint32_t config_block_count = 0;   // configuration answer
  fca::DriveSet spare_drives;        // the configuration's spare drives
  fca::DriveSet failed_drives;       // the status answer's failed-drive map
  fca::DriveSet status_avail_spares; // the status answer's available-spare map
  uint8_t byte498_bit0 = 0;          // bit 0 of the status answer's byte 498
  bool configured = false;

  std::vector<FcaSnapshot> snapshots;
  std::unique_ptr<FcaRsrcVol> rsrcvol;
};

// Physical-drive threshold values and violation flags (command 0xA4).
struct FcaPhyThreshold {
  int32_t used_reallocs = -1, spinup_time = -1;
  int32_t funct_test[3] = {-1, -1, -1};
  int32_t vi_used_reallocs = 1, vi_spinup_time = 1;
  int32_t vi_funct_test[3] = {1, 1, 1};
  uint8_t flags = 0; // the threshold flags (bit 5: functional tests enabled)
  int32_t predictive_failure = 0;
};

struct FcaPhyDrv {
  uint16_t box_index = 0;
  uint8_t number = 0; // the controller's drive number (box geometry)
  std::string identity; // the 40-byte identity text of the 0x15 answer: reuse while unchanged

  std::string model, fw_rev, serial;
  int32_t bay = -1, bus = -1;
  uint8_t status = 1, last_status = 0;
  // Counters copied from the current monitor-and-performance answer (-1 when it failed).
  int32_t used_reallocs = -1, ref_hours = -1;
  int32_t h_reads = -1, reads = -1, h_writes = -1, writes = -1, h_seeks = -1, seeks = -1;
  int32_t hard_read_errs = -1, recv_read_errs = -1, hard_write_errs = -1, recv_write_errs = -1;
  int32_t h_seek_errs = -1, seek_errs = -1;
  int32_t spinup_time = -1;
  uint8_t funct_test[3] = {fca::kNotAvailable, fca::kNotAvailable, fca::kNotAvailable};
  int32_t other_timeouts = -1, bad_recv_reads = -1, bad_recv_writes = -1, format_errs = -1;
  int32_t not_ready_errs = -1;
  int32_t has_mon_info = 1;
  uint8_t condition = 1;
  int32_t hot_plugs = -1, media_errs = -1, hardware_errs = -1, aborted_cmds = -1;
  int32_t spin_up_errs = -1, bad_target_errs = -1;
  int32_t size_mb = 0;
  int32_t bus_faults = -1;
  int32_t hot_plug = 1, placement = 1;
  int32_t pre_fail_monitoring = 1, current_width = 1, current_speed = 1;
  int32_t failure_code = 1;
  int32_t blink_time = -1;
  int32_t smart_status = 1;

  FcaPhyThreshold threshold;
  bool present = true;
};

struct FcaSpare {
  uint16_t box_index = 0;
  uint8_t number = 0; // drive number
  uint8_t status = 1, last_status = 0;
  int32_t replaced_bay = -1, replaced_bus = -1;
  uint8_t percent_rebuild = fca::kNotAvailable;
  uint8_t condition = 1;
  int32_t bus = -1, bay = -1;
};

struct FcaPowerSupply {
  uint8_t index = 1; // 1-2
  int32_t bay = 1;
  uint8_t status = 1, last_status = 0;
  uint8_t ups_status = 1, last_ups_status = 0;
  uint8_t condition = 1;
  uint8_t raw = 0, raw_second = 0; // status bytes of the last answers (selector 1, selector 2)
  std::string serial, board_rev, fw_rev;
};

struct FcaFanModule {
  uint8_t index = 1;
  uint8_t status = 1, last_status = 0;
  uint8_t condition = 1;
  int32_t location = 1;
  std::string serial, board_rev;
};

struct FcaTempSensor {
  uint8_t index = 1; // 1-3
  uint8_t status = 1, last_status = 0;
  uint8_t condition = 1;
  int32_t location = 1;
  int32_t current = -1, limit = -1, hysteresis = -1;
};

struct FcaBackplane {
  uint8_t index = 1; // 1-4
  bool present = false;
  bool answered = false; // answered with data before (a later empty answer is a change)
  std::string fw_rev;
  int32_t drive_bays = 0, duplex_option = 2;
  uint8_t condition = 1;
  int32_t version = 1;
  std::string vendor, model;
  uint8_t fan_status = 1, temp_status = 1, ftps_status = 1;
  uint8_t last_fan_status = 0, last_temp_status = 0, last_ftps_status = 0;
  std::string serial;
  int32_t placement = 1, board_rev = -1;
  uint16_t flags = 0; // the 0x65 answer's status flags
};

struct FcaIoSlot {
  uint8_t index = 1; // 1-2
  int32_t controller_type = 1;
};

// One storage system (an array enclosure behind the host controllers).
struct FcaBox {
  uint16_t index = 0; // 1, 2, ... in order of discovery
  int use_count = 0;

  // Identity: two boxes are the same by serial text, else SCSI-board serial, else world-wide name.
  std::string serial;
  std::string scsi_board_serial;
  std::string wwn; // 16 hexadecimal digits, empty for all zeros
  std::string name;
  std::string system_board_serial, system_board_rev;
  std::string power_board_serial, power_board_rev;
  std::string scsi_board_rev;
  std::string fan_serial, fan_rev;

  int32_t model = 1;           // 2, 3, 4 by the controller board id, else 1
  int32_t connection_type = 1; // 2 fibre, 3 SCSI
  fca::FcaDriveGeometry geometry;

  std::unique_ptr<FcaCntlr> cntlr[2];

  std::vector<std::unique_ptr<FcaLogDrv>> logdrvs;
  std::vector<std::unique_ptr<FcaPhyDrv>> phydrvs;
  std::vector<std::unique_ptr<FcaSpare>> spares;

  FcaPowerSupply power[2];
  FcaFanModule fan;
  FcaTempSensor temp[3];
  FcaBackplane backplane[fca::kMaxBackplanes];
  FcaIoSlot ioslot[2];
  bool backplanes_by_model_text = false; // environment from the backplanes' 0x65 flags only
  bool read_failed = false;              // the last refresh of the box failed a read (said once)

  // Chassis values.
  uint8_t overall_condition = 1;
  uint8_t power_condition = 1, fan_condition = 1, temp_condition = 1;
  uint8_t cntlr_condition = 1, logdrv_condition = 1, phydrv_condition = 1;
  uint8_t backplane_condition = 1, tape_condition = 1;
  int32_t time = 0;
  uint8_t rso_status = 2, last_rso_status = 0, rso_condition = 1;
  int32_t scsi_io_module_type = 1;

  // Maps of the box in drive numbers.
  fca::DriveSet configured_drives; // drives configured in logical drives
  fca::DriveSet failed_drives;     // the union of the logical drives' failed-drive maps
  fca::DriveSet spare_drives;

  // The last answer of command 0x17 (blink state) with its result word.
  std::array<uint8_t, 512> blink_state{};
  int blink_result = -1;

  // Non-disk device masks of the identify-controller answer (one 16-bit mask per SCSI bus), this
  // poll's and the previous poll's.
  std::array<uint16_t, 16> nondisk_mask{}, prev_nondisk_mask{};
};

// A path from a host controller to one array controller.
struct FcaPath {
  int number = 0;                // the array controller's place behind the host (port, LUN position, target)
  std::shared_ptr<fca_ctx> ctx;  // its access context
  FcaBox *box = nullptr;
  uint8_t slot = 0;              // 0 or 1: the array controller's slot in its box
  uint8_t state = fca::kPathResponding;
  std::array<uint8_t, 8> lun{};  // the array controller's LUN address (zwexa paths)
  FcaCntlr *cntlr() const { return box ? box->cntlr[slot & 1].get() : nullptr; }
};

// One host controller of the server.
struct FcaHost {
  int number = 0; // controller number: zrvfc, then zwexa, then the information manager's
  int kind = fca::kKindZrvfc;
  std::vector<std::unique_ptr<FcaPath>> paths;

  int32_t index = 0, slot = -1, model = 1;
  uint8_t status = 2, last_status = 0;
  uint8_t condition = 2;
  std::string wwn, wwpn, serial;
  uint32_t board_id = 0;
  std::vector<uint16_t> box_list;       // at most 36, sorted, no duplicates
  std::vector<uint16_t> tape_cntlr_list; // at most 31
  uint8_t overall_condition = 1;
  bool unrecognised_model = false;
  bool busy = false; // a path answered "becoming ready" or "reset" in this pass
};

// A tape drive on a SCSI bus of a storage system (model 4 boxes).
struct FcaTapeDrive {
  // Key: box index, SCSI bus (1-based), target, LUN.
  uint16_t box_index = 0;
  uint8_t bus = 1, target = 0, lun = 0;
  std::shared_ptr<fca_ctx> ctx;

  std::string serial, model, fw_rev;
  int32_t type = 1, fw_subtype = 0;
  uint8_t status = 1, last_status = 0; // 1 other, 2 ok, 5 not answering, 6/7 removed
  uint8_t clean_req = 3, last_clean_req = 0;
  uint8_t clean_tape_repl = 3, last_clean_tape_repl = 0;
  uint8_t condition = 1;
  int32_t clean_tape_count = -1;
  int32_t library_drive = 1;
  std::string location;
  int32_t hot_plug = 1, bay = 255, current_width = 1, current_speed = 1;
  bool in_storage_system = true;

  // Counters.
  int32_t re_writes = -1, re_reads = -1, total_errors = -1, total_uncorrectable = -1;
  int32_t total_bytes = -1;
};

// The tape part of the list. Only the storage-system tape drives are ever filled.
struct FcaTapePart {
  std::vector<int> rktp_cntlrs;          // fibre tape controllers (never found)
  std::vector<FcaTapeDrive> rktp_drives; // tape drives behind them (never found)
  std::vector<std::unique_ptr<FcaTapeDrive>> drives;
};

struct FcaSwitch {
  int32_t index = 0;
  int host = 0;      // host controller number
  int32_t location = 1; // 1 stand-alone, 2 inside a storage system
  int32_t chassis_index = -1;
  int32_t chassis_slot = 255;
  std::string node_name, port_name;
  std::string ip_address, gateway, subnet_mask, name;
  int32_t network_link_status = 1, fibre_connect_status = 1;
  std::shared_ptr<fca_ctx> ctx;
};

struct FcaFibreAttach {
  int host = 0;
  int host_port = 1;
  int device_type = 2; // 2 storage system, 3 tape controller, 4 switch
  int device_index = 0;
  int device_port = 1;
  uint32_t index() const {
    return (static_cast<uint32_t>(host) & 0xFF) << 24 | (static_cast<uint32_t>(host_port - 1) & 3) << 20 |
           (static_cast<uint32_t>(device_type - 2) & 3) << 18 | (static_cast<uint32_t>(device_index) & 0xFFFF) << 2 |
           (static_cast<uint32_t>(device_port - 1) & 3);
  }
};

struct FcaScsiAttach {
  int cntlr = 0, port = 0, target = 0, lun = 0;
  int chassis_index = 0, chassis_io_slot = 0;
  int path_status = 2, path_condition = 2;
  uint32_t index() const {
    return (static_cast<uint32_t>(cntlr) & 0xFF) << 24 | (static_cast<uint32_t>(port) & 0xFF) << 16 |
           (static_cast<uint32_t>(target) & 0xFF) << 8 | (static_cast<uint32_t>(lun) & 0xFF);
  }
};

struct FcaList {
  std::vector<std::unique_ptr<FcaHost>> hosts; // sorted by controller number
  std::vector<FcaFibreAttach> fibre_attach;    // sorted by index
  std::vector<FcaScsiAttach> scsi_attach;      // sorted by index
  FcaTapePart tape;
  std::vector<std::unique_ptr<FcaSwitch>> switches; // sorted by index
  int32_t switch_counter = 0;
  uint8_t overall_condition = 0;
  uint8_t defaults[3] = {0, 0, 0}; // set to 2, 48, 2 on the first build when the first two are 0
  bool config_changed = false;
  bool force_write = false;

  std::vector<std::unique_ptr<FcaBox>> boxes; // in order of discovery
};

#endif
