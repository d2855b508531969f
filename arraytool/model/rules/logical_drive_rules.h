// The checks a logical drive passes before it is saved, and before an existing drive is
// transformed in place (new RAID level, stripe size, members or start). Each answers yes or no
// and, on no, one error naming the first condition that failed; neither changes the model.
// Both run with the context's controller current and restore the previous one.
//
// A level code that names no RAID level skips the level questions and fails as a stripe size the
// level does not take (1063); a stripe-width change whose old or new width is 0 (a level without
// data drives for that member count) fails as too little transformation memory (1075).
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_RULES_H
#define ZRV_ARRAYTOOL_MODEL_RULES_LOGICAL_DRIVE_RULES_H

#include "model/commands/context_capsule.h"
#include "model/commands/error.h"

#include <cstdint>

class QArray;
class QCache;
class QLogicalDrive;
class QScsiController;

// Two figures of an array, per member drive in sectors: the space its logical drives take (the
// sum of their spaces per drive) and the space it offers (the smallest usable size among its
// members, 0 without members). The save rule and the array's space check compare them.
std::uint64_t arrayLogicalDriveSpace(const QArray &array);
std::uint64_t arrayAvailableSpace(const QArray &array);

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

  // The transformation memory (sectors) a stripe-width change needs: the least common multiple
  // of the old and new widths, 0 when either is 0.
  static std::uint64_t memoryNeed(std::uint32_t oldWidth, std::uint32_t newWidth);
  // Whether `memory` covers that need; without the wide buffer (identify byte 41 bit 2) the need
  // may not pass 65,535. A zero width never passes.
  static bool hasEnoughMemory(std::uint32_t oldWidth, std::uint32_t newWidth, std::uint32_t memory, bool wideBuffer);
};

namespace ruleerror {
constexpr std::int32_t UnknownRaidLevel = 1061, InvalidStripeSize = 1063, GeometryDataLoss = 1064;
constexpr std::int32_t ArrayHasFailedDrive = 299, NotEnoughSpace = 1047;
constexpr std::int32_t InvalidOffsetIncrease = 1065, InvalidOffsetDecrease = 1066;
constexpr std::int32_t TransformationMemoryTooSmall = 1075;
constexpr std::int32_t CannotTransformUnconfigured = 1081, CannotTransformMoved = 1082;
constexpr std::int32_t CannotTransformFailed = 1083, CannotTransformRebuilding = 1084;
} // namespace ruleerror

#endif
