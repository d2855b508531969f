// What one controller can do to its logical drives: expansion, extension, RAID-level and
// stripe-size migration (each as its family states it, and in a second form as its firmware
// allows it), whether it has a transformation buffer or transforms through its cache, the memory
// a transformation may use and whether a transformation is under way.
//
// A view a controller hands out (`QScsiController::capabilities`): the transformation memory comes
// from that controller's own cache, whichever controller is current, and so do the family's answers
// (the family reads its firmware's version from its controller's fields). A controller built without a
// family answers from the `ControllerFamilyAnswers` its users set.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_CONTROLLER_CAPABILITIES_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_CONTROLLER_CAPABILITIES_H

#include "array.h"
#include "model/commands/command_cache.h"
#include "model/commands/container.h"
#include "families/abstract_controller.h"

#include <cstdint>

// Answers of the controller's family for a controller built without one.
struct ControllerFamilyAnswers {
  bool supportsExpansion = false, supportsExtension = false;
  bool supportsRaidMigration = false, supportsStripeSizeMigration = false;
  bool supportsExpansion2 = false, supportsExtension2 = false;
  bool supportsRaidMigration2 = false, supportsStripeSizeMigration2 = false;
  bool hasTransformationBuffer = false;
  bool transformsThroughCache = false;
  std::uint32_t transformationMemory = 0;
  bool hasExpandingLogicalDrive = false; // some logical drive's status holds 775 or 777
  bool supportsLogicalDriveReorder = false;
  bool supportsLargeLogicalDrives = false;
};

class ControllerCapabilities {
public:
  // `withoutFamily`: the controller has no family of its own and `answers` stand in for it.
  ControllerCapabilities(QCache *cache, QAbstractController &behaviour, const ControllerFamilyAnswers &answers,
                         bool withoutFamily, const QLabelledContainer<QArray> &arrays)
      : cache_(cache), behaviour_(&behaviour), answers_(&answers), withoutFamily_(withoutFamily), arrays_(&arrays) {}

  bool supportsExpansion() const;
  bool supportsExtension() const;
  bool supportsRaidMigration() const;
  bool supportsStripeSizeMigration() const;
  bool supportsExpansion2() const;
  bool supportsExtension2() const;
  bool supportsRaidMigration2() const;
  bool supportsStripeSizeMigration2() const;
  bool hasTransformationBuffer() const;
  bool transformsThroughCache() const { return answers_->transformsThroughCache; }
  // Memory for logical-drive transformations, sectors: the free cache of a charged write cache,
  // else twice the dedicated buffer's kilobytes (a controller without a family: its answer).
  std::uint32_t getTransformationMemory() const;
  // The family's answer, or some array holds an expanding logical drive (777 or 775).
  bool hasExpandingLogicalDrive() const;

private:
  QCache *cache_;
  QAbstractController *behaviour_;
  const ControllerFamilyAnswers *answers_;
  bool withoutFamily_;
  const QLabelledContainer<QArray> *arrays_;
};

#endif
