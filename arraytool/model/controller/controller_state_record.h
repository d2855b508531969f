// A snapshot of one controller's configuration as it was last read from the hardware, and the
// change flags that comparing a live controller with it gives. The controller keeps one record
// from each load without command errors; a save compares the unchanged copy with the working copy
// through a record and sends only what the flags call for.
//
// The snapshot never changes. `refresh` recomputes the flags and the current logical-drive and
// array summaries from a live controller, reading through that controller's cache with the
// caller's current controller restored afterwards; it can be repeated at will.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_CONTROLLER_STATE_RECORD_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_CONTROLLER_STATE_RECORD_H

#include "array_summary.h"
#include "controller/summary_container.h"
#include "drives/logical_drive_summary.h"
#include "model/commands/shared_storage_records.h"

#include <cstdint>
#include <list>
#include <string>

class QScsiController;

class ControllerStateRecord {
public:
  // First flag byte.
  enum : std::uint16_t {
    SameController = 1u << 0,
    ConfigurationChanged = 1u << 1,
    AcceleratorPresent = 1u << 2,
    HasLogicalDrives = 1u << 3,
    DriveDeleted = 1u << 4,
    DriveRecreate = 1u << 5,
    ControllerSettingsChanged = 1u << 6,
    ArraysChanged = 1u << 7,
    // Second flag byte.
    ArrayRemoved = 1u << 8,
    Vlp2AclChanged = 1u << 9,
    ReorderPending = 1u << 10,
    SurfaceDelayChanged = 1u << 12,
    HostAttributesChanged = 1u << 13,
  };

  // Takes the snapshot of `controller`; all flags clear.
  explicit ControllerStateRecord(QScsiController &controller);
  ControllerStateRecord(const ControllerStateRecord &) = default;
  ControllerStateRecord &operator=(const ControllerStateRecord &) = default;

  void refresh(const QScsiController &live);

  bool getFlag(std::uint16_t flag) const { return (flags_ & flag) != 0; }
  void setFlag(std::uint16_t flag, bool on) { flags_ = on ? (flags_ | flag) : (flags_ & ~flag); }
  std::uint16_t flags() const { return flags_; }
  bool isSameController() const { return getFlag(SameController); }
  bool isConfigurationChanged() const { return getFlag(ConfigurationChanged); }
  bool isAcceleratorPresent() const { return getFlag(AcceleratorPresent); }
  bool hasLogicalDrives() const { return getFlag(HasLogicalDrives); }
  bool isDriveDeleted() const { return getFlag(DriveDeleted); }
  bool isDriveRecreate() const { return getFlag(DriveRecreate); }
  bool areControllerSettingsChanged() const { return getFlag(ControllerSettingsChanged); }
  bool areArraysChanged() const { return getFlag(ArraysChanged); }
  bool isArrayRemoved() const { return getFlag(ArrayRemoved); }
  bool isVlp2AclChanged() const { return getFlag(Vlp2AclChanged); }
  bool isReorderPending() const { return getFlag(ReorderPending); }
  bool isSurfaceDelayChanged() const { return getFlag(SurfaceDelayChanged); }
  bool areHostAttributesChanged() const { return getFlag(HostAttributesChanged); }
  // A pending reorder and no other kind of change.
  bool isOnlyReorder() const;

  const Vlp2ACLEntriesData *getVlp2AclData() const { return &values_.vlp2Acl; }
  QSortedContainer<QLogicalDriveSummary> &currentDriveSummaries() { return currentDrives_; }
  QSortedContainer<QArraySummary> &currentArraySummaries() { return currentArrays_; }
  std::uint16_t getControllerKey() const { return values_.key; }

  // The values a snapshot and a refresh read from a controller.
  struct Values {
    std::uint16_t key = 0xFFFF, typeCode = 0, identityByte = 0;
    std::uint32_t cacheEnableBitmap = 0;
    std::uint8_t expandPriority = 0, rebuildPriority = 0;
    std::uint32_t readCacheSectors = 0, writeCacheSectors = 0;
    bool acceleratorPresent = false, nameSupported = false;
    std::uint8_t parameterBit = 0;
    std::string name;
    ConnectionNameWWNEntriesMap connectionNames{};
    Vlp2ACLEntriesData vlp2Acl{};
    std::uint16_t surfaceScanDelay = 0;
    HostAttributesData hostAttributes{};
  };
  // Reads them with `controller` made current (the caller's current controller is kept).
  static Values read(const QScsiController &controller);

private:
  Values values_;
  QSortedContainer<QLogicalDriveSummary> currentDrives_;
  QSortedContainer<QLogicalDriveSummary> baselineDrives_;
  QSortedContainer<QArraySummary> baselineArrays_;
  QSortedContainer<QArraySummary> currentArrays_;
  std::uint16_t flags_ = 0;
};

// The three large blocks compare by their entry counts, then only the entries in use.
bool sameConnectionNames(const ConnectionNameWWNEntriesMap &a, const ConnectionNameWWNEntriesMap &b);
bool sameVlp2Acl(const Vlp2ACLEntriesData &a, const Vlp2ACLEntriesData &b);
bool sameHostAttributes(const HostAttributesData &a, const HostAttributesData &b);

#endif
