// The storage model's controller object, as far as the command layer needs it: it owns the
// controller's command cache and number sources and carries the process-wide current-controller
// rule. Making a controller current installs its cache as the current cache every time and, when
// the controller changes, starts a new selection generation (never 0) and recounts its numbers.
//
// The family-dependent answers that the transformation checks ask (`ControllerFamilyAnswers`)
// stand for the controller's behaviour object until the controller families exist.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_SCSI_CONTROLLER_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_SCSI_CONTROLLER_H

#include "command_cache.h"
#include "drives/number_source.h"
#include "error.h"

#include <cstdint>
#include <memory>

// Answers of the controller's family (all false or 0 in the base family).
struct ControllerFamilyAnswers {
  bool supportsExpansion = false, supportsExtension = false;
  bool supportsRaidMigration = false, supportsStripeSizeMigration = false;
  bool supportsExpansion2 = false, supportsExtension2 = false;
  bool supportsRaidMigration2 = false, supportsStripeSizeMigration2 = false;
  bool hasTransformationBuffer = false;
  bool transformsThroughCache = false;
  std::uint32_t transformationMemory = 0;
  bool hasExpandingLogicalDrive = false; // some logical drive's status holds 775 or 777
};

class QScsiController : public QSignature {
public:
  // Makes the controller's cache (P = 4, T = 64, L = 32, B = 32) with the given capabilities.
  QScsiController(QSysInterface &sys, std::uint16_t handle, const ICommandCapabilitySet &capabilities);
  QScsiController(const QScsiController &other);
  QScsiController &operator=(const QScsiController &) = delete;
  ~QScsiController() override;

  bool isValid() const override;

  QScsiController &makeCurrent();
  QCache &cache() const { return *cache_; }
  std::uint16_t handle() const { return handle_; }
  std::uint16_t getDKey() const { return key_; }
  void setDKey(std::uint16_t key) { key_ = key; }

  QErrorList &getStatusErrors() { return statusErrors_; }
  const QErrorList &getStatusErrors() const { return statusErrors_; }
  QArrayNumberSource &arrayNumberSource() { return arraySource_; }
  QLogicalDriveNumberSource &logicalDriveNumberSource() { return logicalDriveSource_; }

  ControllerFamilyAnswers &family() { return family_; }
  bool supportsExpansion() const { return family_.supportsExpansion; }
  bool supportsExtension() const { return family_.supportsExtension; }
  bool supportsRaidMigration() const { return family_.supportsRaidMigration; }
  bool supportsStripeSizeMigration() const { return family_.supportsStripeSizeMigration; }
  bool supportsExpansion2() const { return family_.supportsExpansion2; }
  bool supportsExtension2() const { return family_.supportsExtension2; }
  bool supportsRaidMigration2() const { return family_.supportsRaidMigration2; }
  bool supportsStripeSizeMigration2() const { return family_.supportsStripeSizeMigration2; }
  bool hasTransformationBuffer() const { return family_.hasTransformationBuffer; }
  bool transformsThroughCache() const { return family_.transformsThroughCache; }
  std::uint32_t getTransformationMemory() const { return family_.transformationMemory; }
  bool hasExpandingLogicalDrive() const { return family_.hasExpandingLogicalDrive; }
  // Bit (slot number) of the host's first fail-safe word; a controller without a slot number, or
  // with a slot above 31, has none.
  bool hasFailSafeSetting() const;

  static QScsiController *current();
  static std::uint16_t selectionGeneration();
  // Whether `controller` is a controller that still lives.
  static bool isLive(const QScsiController *controller);

private:
  std::unique_ptr<QCache> cache_;
  std::uint16_t handle_;
  std::uint16_t key_ = 0;
  QErrorList statusErrors_;
  QLogicalDriveNumberSource logicalDriveSource_;
  QArrayNumberSource arraySource_;
  ControllerFamilyAnswers family_;
};

// Remembers the current controller; `restore` makes it current again when it still lives.
class CurrentControllerGuard {
public:
  CurrentControllerGuard();
  void restore();

private:
  QScsiController *controller_;
  std::uint16_t generation_;
};

// The manipulator form: controller << selectController makes it current and yields it.
QScsiController &selectController(QScsiController &controller);
template <class T, class F> auto applyManipulator(T &object, F manipulator) -> decltype(manipulator(object)) {
  return manipulator(object);
}
inline QScsiController &operator<<(QScsiController &controller, QScsiController &(*manipulator)(QScsiController &)) {
  return applyManipulator(controller, manipulator);
}

#endif
