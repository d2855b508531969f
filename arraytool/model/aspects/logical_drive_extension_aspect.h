// Extension of an existing logical drive: a larger size on the same array, planned on a private
// working copy of the controller, each trial on a throw-away copy of that, and carried into the
// real configuration only by `applyExtension`. Every operation makes the controller it works on
// current and makes the previous one current again, on failures too.
//
// A logical drive's size is a 32-bit sector count: a request of 2^32 sectors or more is refused
// (1068) and never reaches a drive.
#ifndef ZRV_ARRAYTOOL_MODEL_ASPECTS_LOGICAL_DRIVE_EXTENSION_ASPECT_H
#define ZRV_ARRAYTOOL_MODEL_ASPECTS_LOGICAL_DRIVE_EXTENSION_ASPECT_H

#include "aspects/trial_copy.h"
#include "model/commands/context_capsule.h"
#include "model/commands/error.h"

#include <cstdint>
#include <memory>

namespace extensionerror {
constexpr std::int32_t MaximumExtensionReached = 1068, BigLogicalDrive = 789;
constexpr std::int32_t UpgradeFirmware = 791, NoExtensionLimit = 792, UpgradeFirmwareToVersion = 793;
} // namespace extensionerror

// The largest sector count a logical drive's size holds, and the largest size a drive of 16-bit
// cylinders can present (65,535 cylinders of 255 heads and 63 sectors).
constexpr std::uint32_t maxBlockCount = 0xFFFFFFFFu;
constexpr std::uint32_t LargestGeometrySize = 1052819775u;

class LogicalDriveExtensionAspect {
public:
  // `context` names the real controller, array and logical drive.
  explicit LogicalDriveExtensionAspect(const ContextCapsule &context);
  LogicalDriveExtensionAspect(const LogicalDriveExtensionAspect &other);
  LogicalDriveExtensionAspect &operator=(const LogicalDriveExtensionAspect &other);
  ~LogicalDriveExtensionAspect();

  bool isValid() const;

  // Whether the drive may take the size (high:low): 1068 above the drive's maximum size; then the
  // rules over the trial array. A size above 1,052,819,775 on a controller that supports large
  // logical drives leaves the warning 789 and still passes. A 789 left by an earlier check is
  // cleared first.
  bool checkExtension(std::uint32_t low, std::uint32_t high, QError &error);
  // Stores the size and applies it to the working copy.
  void setExtension(std::uint32_t low, std::uint32_t high);
  bool checkStoredExtension(QError &error) { return checkExtension(low_, high_, error); }
  // Writes the stored size into the real logical drive.
  void applyExtension();

  std::uint64_t getRequestedSize() const { return (std::uint64_t(high_) << 32) | low_; }
  std::uint64_t getCurrentSize();
  std::uint64_t getTotalSpace();
  // The smaller of what the drive's geometry still allows and the array's free capacity.
  std::uint64_t getMaximumExtension();
  // The space the maximum extension takes on all members together.
  std::uint64_t getMaximumExtensionSpace();

  QScsiController *workingController() const { return working_.controller.get(); }
  QLogicalDrive *workingDrive() const { return working_.drive; }

private:
  void copyWorking(const QScsiController &source, std::uint8_t array, std::uint8_t drive);

  std::unique_ptr<ContextCapsule> context_;
  std::uint32_t low_ = 0, high_ = 0;
  ControllerCopy working_;
};

// Whether the context's logical drive may be extended at all: the controller's extension
// capability, the drive's transformation rule, a trial growth by one cylinder, and 1068 when
// nothing can be added.
bool checkExtensionAllowed(const ContextCapsule &context, QError &error);

// The firmware advice that comes with an extension: true without a code for a resource volume;
// otherwise false with 792 (the controller gives no limit), 791 (a limit without a version) or
// 793 with the firmware version to upgrade to in `version`.
bool checkLogicalDriveExtension(LogicalDriveExtensionAspect &aspect, QError &error, float &version);

#endif
