// Per-logical-drive host access of shared storage, in the two record versions the controllers
// speak.
//
// The first version keeps one access record per logical drive (`QCmdACL`: hosts with a remove
// byte, and the drive's selective-access switch at byte 1089); the second keeps one table per
// controller (`QCmdVlp2ACL`: per host one access byte per logical drive and an all-drives byte).
// A list edits the pending record in the cache of its controller (the controller's save sends
// it) and judges edits against a reference: the drive's record as last saved (first version),
// the controller's table as last read (second version). It keeps no copy of a record: every
// operation reads the pending record afresh, so two lists over the same record see each other's
// edits. Every operation makes the list's controller current and restores the previous one on
// every way out.
//
// A list never writes past a record's capacity: a count from the controller is clamped on
// reading, and an append to a full record does nothing (callers ask `canGrantAccess` first, which
// refuses with 1094 or 1095).
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_ACCESS_CONTROL_LIST_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_ACCESS_CONTROL_LIST_H

#include "model/commands/context_capsule.h"
#include "model/commands/error.h"
#include "hostadapters/world_wide_name.h"
#include "model/commands/shared_storage_records.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <set>

class QScsiController;
class QLogicalDrive;

namespace aclerror {
constexpr int LogicalDriveListFull = 1094;  // "PX_TAG_LOGDRV_MAX_ACL_ENTRIES_REACHED"
constexpr int ControllerHostsFull = 1095;   // "PX_TAG_CTRLR_MAX_UNIQUE_ACL_ENTRIES_REACHED"
constexpr int AccessRemoved = 1096;         // "PX_TAG_WARN_ACCESS_REMOVED_FROM_LOGICAL_DRIVE"
} // namespace aclerror

class AccessControlList {
public:
  using HostSet = std::set<WorldWideName>;
  static constexpr std::uint16_t NoLogicalDrive = 33;

  explicit AccessControlList(const ContextCapsule &context);
  AccessControlList(const AccessControlList &other);
  AccessControlList &operator=(const AccessControlList &) = delete;
  virtual ~AccessControlList();

  // True when `host` may be granted access; false with the limit's error otherwise. Changes
  // nothing.
  virtual bool canGrantAccess(const WorldWideName &host, QError &error) = 0;
  virtual void grantAccess(const WorldWideName &host) = 0;
  virtual void revokeAccess(const WorldWideName &host) = 0;
  // Revokes every host of (a copy of) the host set.
  void revokeAllAccess();
  virtual void clearAccess() = 0;
  // The pending record's count as the controller wrote it.
  virtual std::uint8_t getEntryCount() const = 0;
  virtual bool hasEnableSwitch() const = 0;
  virtual bool isEnabled() const = 0;
  virtual void enable() = 0;
  virtual void disable() = 0;
  // Whether the edit takes access away that the controller gives now (configured drives only).
  virtual bool isAccessRemoved() const = 0;
  virtual void setLogicalDriveNumber(std::uint16_t) {}
  HostSet::const_iterator begin() const { return hosts_.begin(); }
  HostSet::const_iterator end() const { return hosts_.end(); }
  std::size_t hostCount() const { return hosts_.size(); }
  bool hasHost(const WorldWideName &host) const { return hosts_.count(host) != 0; }
  virtual bool isValid() const { return signature_.isValid(); }

  // Aliases the controller classes use: a list that adopts a logical-drive number, and its reset
  // (every host's access taken away, the switch off).
  void setLogicalDrive(std::uint8_t number) { setLogicalDriveNumber(number); }
  void reset() { clearAccess(); }

protected:
  QScsiController *controller() const;
  const ContextCapsule &context() const { return *context_; }

  HostSet hosts_;

private:
  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
};

class Vlp1AccessControlList : public AccessControlList {
public:
  explicit Vlp1AccessControlList(const ContextCapsule &context);
  Vlp1AccessControlList(const Vlp1AccessControlList &) = default;

  bool canGrantAccess(const WorldWideName &host, QError &error) override;
  void grantAccess(const WorldWideName &host) override;
  void revokeAccess(const WorldWideName &host) override;
  void clearAccess() override;
  std::uint8_t getEntryCount() const override;
  bool hasEnableSwitch() const override { return true; }
  bool isEnabled() const override;
  void enable() override { writeEnabled(1); }
  void disable() override { writeEnabled(0); }
  bool isAccessRemoved() const override;
  bool isValid() const override;

  static constexpr int MaxHosts = 32;            // hosts of one logical drive
  static constexpr std::size_t MaxControllerHosts = 198; // distinct hosts over the controller

private:
  ACLEntriesData pending() const;
  ACLEntriesData reference() const;
  void writePending(const ACLEntriesData &record);
  void writeEnabled(std::uint8_t value);
  void loadHosts();

  QLogicalDrive *drive_ = nullptr;
};

class Vlp2AccessControlList : public AccessControlList {
public:
  explicit Vlp2AccessControlList(const ContextCapsule &context);
  Vlp2AccessControlList(const Vlp2AccessControlList &) = default;

  bool canGrantAccess(const WorldWideName &host, QError &error) override;
  void grantAccess(const WorldWideName &host) override;
  void revokeAccess(const WorldWideName &host) override;
  void clearAccess() override { revokeAllAccess(); }
  std::uint8_t getEntryCount() const override;
  bool hasEnableSwitch() const override { return false; }
  bool isEnabled() const override { return true; }
  void enable() override {}
  void disable() override {}
  bool isAccessRemoved() const override;
  void setLogicalDriveNumber(std::uint16_t number) override;
  bool hasLogicalDrive() const { return number_ < 32; }
  std::uint16_t logicalDriveNumber() const { return number_; }
  // Whether the controller's pending table gives some host some logical drive: the second version
  // has no switch of its own, and without such an entry its presentation is off.
  bool isInForce() const;
  bool isValid() const override;

private:
  Vlp2ACLEntriesData pending() const;
  Vlp2ACLEntriesData stored() const;
  void writePending(const Vlp2ACLEntriesData &record);
  void loadHosts();
  bool wide() const;

  QLogicalDrive *drive_ = nullptr;
  std::uint16_t number_ = NoLogicalDrive;
};

#endif
