// Whether a logical drive's configuration is acceptable, whether a logical drive, an array or the
// whole configuration may be deleted, and the aspect through which an existing drive's cache
// setting and host access are changed.
//
// `LogicalDriveConfigChecker` adds at most one error per check, with the drive's number, to the
// list it was made with; it never stops the validation. The controller checks work on the
// controller a `ContextPointerHolder` names and report through their boolean, the error naming
// the reason: 1122 online to the operating system, 1123 source of a resource volume not saved
// yet, 1124 not the last logical drive of its array.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_CHECKS_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_CHECKS_H

#include "model/commands/context_capsule.h"
#include "model/commands/drive_bitmap.h"
#include "model/commands/error.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class LogicalDriveAccess;
class QArray;
class QLogicalDrive;
class QScsiController;
class Raid;

namespace ldcheck {
constexpr std::int32_t UnknownSystemModel = 1054, BadIdentifier = 1056, TooBig = 1057, TooSmall = 1058;
constexpr std::int32_t Raid0Spare = 1059, UnknownFaultTolerance = 1061, NoPhysicalDrives = 1062;
constexpr std::int32_t OnlineToOs = 1122, SourceOfNewResourceVolume = 1123, NotLastLogicalDrive = 1124;
constexpr std::int32_t ParityNotInitialised = 785, ArrayHasFailedDrive = 299, Failed = 271;
constexpr std::int32_t Rebuilding = 1090, Transforming = 1089;
} // namespace ldcheck

class LogicalDriveConfigChecker {
public:
  LogicalDriveConfigChecker(QErrorList &errors, std::uint16_t number) : errors_(&errors), number_(number) {}

  // 1054 for a code that is not a system model.
  void checkSystemModel(std::uint16_t code);
  // 1056 for a drive not configured yet whose identifier's top four bits are not 1010 (the form
  // the drive's apply gives it); a configured drive is never reported.
  void checkIdentifier(bool configured, std::uint32_t identifier);
  // 1057 when the size is above the model's maximum, and independently 1058 below its minimum.
  void checkSize(std::uint32_t size, std::uint16_t code);
  // 1059 naming every spare when the level code is 0 (RAID 0) and spares are assigned.
  void checkSpares(std::uint8_t level, const QDriveBitmap &spares);
  // 1061 for level code 4 or a code above 5.
  void checkFaultTolerance(std::uint8_t level);
  // 1062 when the member map is empty.
  void checkMembers(const QDriveBitmap &members);
  // The level's too-many-drives error (1069, 1070, 1071, 1072 or 1099) for a code with a level.
  void checkMemberCount(std::uint8_t level, const QDriveBitmap &members);

  // Every check above on one drive, in the validation's order. The drive's controller is current.
  void checkAll(const QLogicalDrive &drive);

private:
  void add(QError error);

  QErrorList *errors_;
  std::uint16_t number_;
};

class ContextPointerHolder {
public:
  explicit ContextPointerHolder(QScsiController &controller) : controller_(&controller) {}
  ~ContextPointerHolder() { controller_ = nullptr; }
  ContextPointerHolder(const ContextPointerHolder &) = delete;
  ContextPointerHolder &operator=(const ContextPointerHolder &) = delete;

  // 283 naming the controller when no logical-drive number is free.
  bool checkNumberAvailable(QError &error) const;
  // Identify-controller byte 0: the number of logical drives the controller reports.
  std::uint8_t getReportedLogicalDriveCount() const;
  // One 785 warning naming every drive whose parity initialisation is not complete, and the
  // controller; true when it was appended.
  bool collectLogicalDriveWarnings(QErrorList &warnings) const;
  bool isOnlineToOS(const QLogicalDrive &drive, QError &error) const;
  bool isSourceOfNewResourceVolume(const QLogicalDrive &drive, const QArray &array, QError &error) const;
  bool canClearConfiguration(QError &error) const;
  bool canDeleteArray(const QArray &array, QError &error) const;
  bool canDeleteLogicalDrive(const QLogicalDrive &drive, QError &error) const;

private:
  QScsiController *controller_;
};

// Whether the drive of the context may be modified: 299 when its array has a failed or
// misconnected drive, 271 when the drive failed (271, 273, 300), 1090 while it rebuilds (776,
// 778), 1089 while it transforms (777, 775). The context's controller is made current.
bool checkModify(const ContextCapsule &context, QError &error);

// True when a member or spare of the array holds 274 (failed) or the array itself holds 300
// (misconnected drive).
bool arrayHasFailedDrive(const QArray &array);

// The receivers the modify task reports to (operations the task calls; the service layer
// implements them).
class LogicalDriveParameterReceiver {
public:
  virtual ~LogicalDriveParameterReceiver() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  // A new drive's plan: level, stripe size and its choices, system-model code, usable size, array
  // space, the largest array space and size, and the source volume (none told while it has none).
  virtual void setRaid(const Raid &) {}
  virtual void setStripeSize(std::uint16_t) {}
  virtual void setStripeSizes(const std::set<std::uint16_t> &) {}
  virtual void setSystemModelCode(int) {}
  virtual void setSize(std::uint32_t) {}
  virtual void setSpacePerDrive(std::uint64_t) {}
  virtual void setMaximumSize64(std::uint64_t) {}
  virtual void setMaximumSize(std::uint32_t) {}
  virtual void setCacheEnabled(bool enabled) = 0;
  virtual void setSourceVolume(std::uint8_t) {}

private:
  CSignature signature_;
};

class LogicalDriveCapabilityReceiver {
public:
  virtual ~LogicalDriveCapabilityReceiver() = default;
  // What a new drive may be: its levels, whether the stripe size and the Quendal option can be
  // chosen, and the source volumes it may take.
  virtual void setRaidLevels(const std::vector<const Raid *> &) {}
  virtual void setCachePresent(bool present) = 0;
  virtual void setStripeSelectable(bool) {}
  virtual void setQuendalPossible(bool) {}
  virtual void setAccessControlSupported(bool supported) = 0;
  virtual void setResourceVolumePossible(bool) {}
  virtual void setSourceVolumes(const std::set<std::uint16_t> &) {}
};

// The modify task of an existing logical drive: its cache setting and, on a controller with
// per-host access control, its host access are changed on a working copy of the drive's
// controller and written to the live model by `apply`. Every edit of the working drive is followed
// by a rebuild of its array, which writes the array's spares back into the drive's spare map.
class ModifyLogicalDriveAspect {
public:
  explicit ModifyLogicalDriveAspect(const ContextCapsule &context);
  ~ModifyLogicalDriveAspect();
  ModifyLogicalDriveAspect(const ModifyLogicalDriveAspect &) = delete;
  ModifyLogicalDriveAspect &operator=(const ModifyLogicalDriveAspect &) = delete;

  bool isValid() const;
  void setCacheEnabled(bool enable);
  bool getCacheEnabled() const { return cacheSetting_ != 0; }
  void setReceiver(LogicalDriveParameterReceiver *receiver);
  void clearReceiver(LogicalDriveParameterReceiver *receiver);
  void describeCapabilities(LogicalDriveCapabilityReceiver &receiver) const;
  // What describeCapabilities of an aspect made for `context` reports, read from the context's
  // own controller: the working copy is a copy of it, so it answers the same without one.
  static void describeCapabilitiesOf(const ContextCapsule &context, LogicalDriveCapabilityReceiver &receiver);
  bool hasCache() const;
  // Per-host access control for the context's controller; the support error goes to `error`.
  bool isAccessControlSupported(QError &error) const;
  // The host-access editor over the working drive; null when access control is not supported.
  // It lives as long as the aspect.
  LogicalDriveAccess *getAccessEditor() const { return access_.get(); }
  // The cache setting onto the live drive, then the edited host access (access list and switch,
  // connection names, host modes); the live array and controller are rebuilt after.
  void apply();

  QScsiController *workingController() const { return working_.get(); }
  QLogicalDrive *workingDrive() const { return drive_; }

private:
  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
  std::unique_ptr<QScsiController> working_;
  QArray *array_ = nullptr;
  QLogicalDrive *drive_ = nullptr;
  LogicalDriveParameterReceiver *receiver_ = nullptr;
  std::uint8_t cacheSetting_ = 0;
  // Declared after the working copy: it points into it and goes first.
  std::unique_ptr<LogicalDriveAccess> access_;
};

#endif
