// The checks a logical drive passes before it is saved, and before an existing drive is
// transformed in place (new RAID level, stripe size, members or start). Each answers yes or no
// and, on no, one error naming the first condition that failed; neither changes the model.
// Both run with the context's controller current and restore the previous one.
//
// The array-space step of the save check (the array's failed drives and free space) is answered
// by the array model and is not part of these checks yet.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_RULES_H
#define ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_RULES_H

#include "context_capsule.h"
#include "error.h"

class QArray;
class QCache;
class QLogicalDrive;
class QScsiController;

// The objects a context names (null where it names none).
struct ContextSubjects {
  QScsiController *controller = nullptr;
  QArray *array = nullptr;
  QLogicalDrive *drive = nullptr;
  QCache *cache = nullptr;
};
ContextSubjects contextSubjects(const ContextCapsule &context);

class Rule {
public:
  virtual ~Rule() = default;
  virtual Rule *clone() const = 0;
  virtual bool isApplicable() const { return true; }
  virtual bool check(const ContextCapsule &context, QError &error) const = 0;
};

class LogicalDriveSaveRule : public Rule {
public:
  Rule *clone() const override { return new LogicalDriveSaveRule(*this); }
  bool check(const ContextCapsule &context, QError &error) const override;
};

class LogicalDriveTransformationRule : public Rule {
public:
  Rule *clone() const override { return new LogicalDriveTransformationRule(*this); }
  bool check(const ContextCapsule &context, QError &error) const override;
};

namespace ruleerror {
constexpr std::int32_t UnknownRaidLevel = 1061, InvalidStripeSize = 1063, GeometryDataLoss = 1064;
constexpr std::int32_t InvalidOffsetIncrease = 1065, InvalidOffsetDecrease = 1066;
constexpr std::int32_t TransformationMemoryTooSmall = 1075;
constexpr std::int32_t CannotTransformUnconfigured = 1081, CannotTransformMoved = 1082;
constexpr std::int32_t CannotTransformFailed = 1083, CannotTransformRebuilding = 1084;
} // namespace ruleerror

#endif
