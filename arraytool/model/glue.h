// What the model needs of the request glue: the focus of a request (seven object ids), the
// request error value, and the release list of long-lived objects. The request glue completes
// these with the focus text form and the request errors' contents.
#ifndef ZRV_ARRAYTOOL_MODEL_GLUE_H
#define ZRV_ARRAYTOOL_MODEL_GLUE_H

#include "context_capsule.h"

#include <array>
#include <cstdint>
#include <vector>

struct DiscoveryEntry;

namespace Glue {

// The key of a focused object: discovery, controller, array, logical drive, physical drive, tape
// and switch ids; -1 when absent.
class Focus : public PathReceiver {
public:
  enum Level { Discovery, Controller, Array, LogicalDrive, PhysicalDrive, Tape, SwitchLevel, Levels };
  static constexpr std::int32_t Absent = -1;

  Focus() { ids_.fill(Absent); }
  Focus(const Focus &) = default;
  Focus &operator=(const Focus &) = default;

  void setDiscoveryId(std::uint16_t id) { ids_[Discovery] = id; }
  // The DISC id as 16 bits (absent reads as 0xFFFF).
  std::uint16_t discoveryId() const { return static_cast<std::uint16_t>(ids_[Discovery]); }
  std::int32_t id(Level level) const { return ids_[level]; }
  // The focus of a discovery entry (a copy of the entry's focus).
  static Focus makeControllerFocus(const DiscoveryEntry &entry);

  bool setControllerId(std::int32_t id) override { return set(Controller, id); }
  bool setArrayId(std::int32_t id) override { return set(Array, id); }
  bool setLogicalDriveId(std::int32_t id) override { return set(LogicalDrive, id); }
  bool setPhysicalDriveId(std::int32_t id) override { return set(PhysicalDrive, id); }
  bool setTapeId(std::int32_t id) override { return set(Tape, id); }
  bool setSwitchId(std::int32_t id) override { return set(SwitchLevel, id); }

private:
  bool set(Level level, std::int32_t id) {
    ids_[level] = id;
    return true;
  }
  std::array<std::int32_t, Levels> ids_;
};

// A request error value (its contents come with the request glue).
class JError {};

// Long-lived singletons enter the release list when made and are destroyed in reverse order of
// creation by `releaseAll` at shutdown.
class LIFOReleaseable {
public:
  LIFOReleaseable();
  LIFOReleaseable(const LIFOReleaseable &) = delete;
  LIFOReleaseable &operator=(const LIFOReleaseable &) = delete;
  virtual ~LIFOReleaseable();
  static void releaseAll();
};

} // namespace Glue

#endif
