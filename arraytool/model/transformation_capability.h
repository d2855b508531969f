// Whether a controller may transform its logical drives: expand an array, extend a logical drive,
// migrate its RAID level or its stripe size. Each check asks four questions (discriminators), maps
// the answers through a decision table to an action that records the refusal code, then checks the
// firmware, the fail-safe setting, running transformations, the battery and the cache state.
#ifndef ZRV_ARRAYTOOL_MODEL_TRANSFORMATION_CAPABILITY_H
#define ZRV_ARRAYTOOL_MODEL_TRANSFORMATION_CAPABILITY_H

#include "model/commands/command_cache.h"
#include "model/commands/error.h"
#include "model/commands/scsi_controller_context.h"

#include <memory>

class QScsiController;

enum TransformationCode : int {
  ErrTransformationNotSupported = 1073,
  ErrTransformationNotSupportedByFirmware = 1074,
  ErrTransformationNoBatteryBackedCache = 1076,
  ErrTransformationCacheBoardNotInstalled = 1077,
  ErrTransformationLogDriveTransforming = 1078,
  ErrTransformationCacheDisabled = 1079,
  ErrTransformationFailSafeEnabled = 1080,
  ErrBatteryLow = 259,
};

class DiscriminatorFunctor {
public:
  virtual bool decide() = 0;
  virtual ~DiscriminatorFunctor() = default;
};

class TwoArgSpecificDiscriminator : public DiscriminatorFunctor {
public:
  using Function = bool (*)(QScsiController *, QCache *);
  TwoArgSpecificDiscriminator(Function f, QScsiController *controller, QCache *cache)
      : f_(f), controller_(controller), cache_(cache) {}
  bool decide() override { return f_(controller_, cache_); }

private:
  Function f_;
  QScsiController *controller_;
  QCache *cache_;
};

struct ExpansionTrait {};
struct ExtensionTrait {};
struct RaidMigrationTrait {};
struct StripeSizeMigrationTrait {};

template <class Trait> class ThreeArgSpecificDiscriminator : public DiscriminatorFunctor {
public:
  using Function = bool (*)(QScsiController *, QCache *, int);
  ThreeArgSpecificDiscriminator(Function f, QScsiController *controller, QCache *cache)
      : f_(f), controller_(controller), cache_(cache) {}
  bool decide() override { return f_(controller_, cache_, 0); }

private:
  Function f_;
  QScsiController *controller_;
  QCache *cache_;
};

class Action {
public:
  virtual void execute() = 0;
  virtual ~Action() = default;
};

class RecordFaultAction : public Action {
public:
  RecordFaultAction(QError *target, int code) : target_(target), code_(code) {}
  void execute() override { *target_ = QError(code_); }

private:
  QError *target_;
  int code_;
};

class InvalidStateAction : public Action {
public:
  void execute() override {}
};

struct DiscriminationRow {
  bool expected[4];
  Action *action;
};

struct DiscriminationTable {
  DiscriminatorFunctor *discriminators[4];
  DiscriminationRow rows[16];
  // Asks each discriminator once, runs the action of the first matching row and answers whether
  // the caller's error now holds a fault.
  bool evaluate(const QError &result);
};

class ControllerTransformationCapabilityAspect {
public:
  // `context` must also be a `CacheContext`.
  explicit ControllerTransformationCapabilityAspect(const ScsiControllerContext &context);
  ControllerTransformationCapabilityAspect(const ControllerTransformationCapabilityAspect &other);
  ControllerTransformationCapabilityAspect &operator=(const ControllerTransformationCapabilityAspect &) = delete;
  ~ControllerTransformationCapabilityAspect();
  bool isValid() const { return context_ != nullptr; }

  bool canExpand(QError &error);
  bool canExtend(QError &error);
  bool canMigrateRaid(QError &error);
  bool canMigrateStripeSize(QError &error);
  // The controller has transformation memory or transforms through the cache (its caller makes
  // the controller current first).
  bool canTransform();

private:
  template <class Trait> bool check(QError &error);

  std::unique_ptr<ScsiControllerContext> context_;
};

#endif
