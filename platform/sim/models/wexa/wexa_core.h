// The WEXA controller core as other device models reuse it.
//
// A storage system (platform/sim/models/storagesystem) is a box of array controllers that share
// drives and logical drives. It keeps those in one controller core, the same code that plays a
// local WEXA controller, and answers what differs per controller (identity, redundancy, lock,
// access lists, names, initiators) itself. A local WEXA controller reaches the array controllers
// behind it by LUN address through `RemoteUnit`.
#ifndef ZRV_SIM_MODELS_WEXA_CORE_H
#define ZRV_SIM_MODELS_WEXA_CORE_H

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zrv::sim {
class Sim;
}

namespace zrv::sim::wexa {

// One command as a controller sees it: the LUN address, the block, the direction
// (ZWEXA_XFER_*) and the data (filled by the caller for writes, by the controller for reads).
struct CoreRequest {
  uint8_t lun[8] = {};
  uint8_t cdb[16] = {};
  uint8_t cdbLength = 0;
  int direction = 0;
  std::vector<uint8_t> data;
};

// What a command answers: SCSI status, command status and sense.
struct CoreOutcome {
  uint8_t scsiStatus = 0;
  uint16_t commandStatus = 0;
  uint8_t sense[32] = {};
  uint8_t senseLength = 0;
  bool ok() const { return scsiStatus == 0 && commandStatus == 0; }
  // CHECK CONDITION with fixed-format sense: key, additional code and qualifier.
  static CoreOutcome check(uint8_t key, uint8_t asc, uint8_t ascq = 0);
};

// The configuration lock of one controller, as another host may leave it.
enum class LockState { Free, HeldHere, HeldElsewhere, Expired };

// Bytes as a journal line shows them: uppercase hexadecimal, two digits a byte, no separators.
std::string journalHex(const uint8_t *p, size_t n);

// Standard INQUIRY data (96 bytes): device type, vendor, product and revision, space-padded.
std::vector<uint8_t> standardInquiry(uint8_t type, const std::string &vendor,
                                     const std::string &product, const std::string &revision);

// The lock state a control command names: "free", "here", "elsewhere" or "expired"; false (and
// `state` unchanged) for any other text.
bool lockStateNamed(const std::string &name, LockState &state);

// The lock management command (0xD4): the lock word (time-out in seconds, bit 31 to force; a
// time-out of 0 releases or asks) changes `state`; returns the answer word: 1 granted or
// released, 2 expired, 4 held by another host, 8 renewed.
uint32_t lockManagementAnswer(LockState &state, uint32_t word);

// Drives, logical drives, events and command table of one controller, without device nodes.
// Every call but mutex() expects the caller to hold mutex().
class ControllerCore {
public:
  virtual ~ControllerCore() = default;
  virtual std::mutex &mutex() = 0;
  // Runs one command addressed to the controller itself (zero LUN), one of its drives or volumes.
  virtual CoreOutcome execute(CoreRequest &r) = 0;
  // The journal lines of the state-changing commands accepted since the last call.
  virtual std::vector<std::string> takeJournal() = 0;
  // Drive and event control: "fail|pull|insert <bus> <target>", "mount|unmount <logical drive>",
  // "event <class> <code> <detail> [text...]". Throws std::runtime_error on a bad command.
  virtual void control(const std::vector<std::string> &args) = 0;
  virtual std::string firmware() const = 0;
  virtual std::string serial() const = 0;
  virtual std::string chassis() const = 0;
  // Whether logical drive `n` (0-31) is configured.
  virtual bool logicalDriveConfigured(unsigned n) const = 0;
  // How many times the operating system holds logical drive `n`'s data (`mount`, less `unmount`).
  virtual int logicalDriveMounts(unsigned n) const = 0;
};

// A core built from a controller entry of the "wexa" server-file section (its drives, logical
// drives, cache, firmware, ...); it has no device node, PCI function or slot.
std::shared_ptr<ControllerCore> makeControllerCore(Sim &sim, const nlohmann::json &cfg);

// A unit reached behind a local WEXA controller by LUN address: a remote array controller.
class RemoteUnit {
public:
  virtual ~RemoteUnit() = default;
  // The unit's own entry in the controller's physical LUN report.
  virtual void address(uint8_t lun[8]) const = 0;
  // Whether the unit answers this LUN address (itself, its drives or its volumes).
  virtual bool owns(const uint8_t lun[8]) const = 0;
  virtual CoreOutcome execute(CoreRequest &r) = 0;
  // The logical-LUN entries (8 bytes each) the unit presents to the host.
  virtual void presentedVolumes(std::vector<uint8_t> &entries) = 0;
  // A `zrvsim ctl wexa` verb addressed to this unit as <ctl>.<n>; returns the reply text.
  virtual std::string control(const std::vector<std::string> &args) = 0;
};

} // namespace zrv::sim::wexa

#endif
