// The configuration checks of one array, run by the array's fault evaluation. Each check compares
// the array's drives, spares, the drive maps of its logical drives, the extents they occupy on
// the member drives and the logical-drive rules, and appends one `QError` per finding with the
// array's number (and the drives or logical drives concerned). Unlike the rules, every finding is
// collected; none stops the others. The array's controller is current while they run.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_ARRAY_CONFIGURATION_VALIDATOR_H
#define ZRV_ARRAYTOOL_MODEL_RULES_ARRAY_CONFIGURATION_VALIDATOR_H

#include "model/commands/drive_bitmap.h"
#include "model/commands/error.h"
#include "rules/range.h"

#include <cstdint>
#include <set>

class QArray;
class QLogicalDrive;
class QPhysicalDrive;

namespace arrayfault {
constexpr std::int32_t NoMembers = 1031, FewerMembers = 1032, MoreMembers = 1033, DrivesTooBig = 1034;
constexpr std::int32_t AddedDrivesTooSmall = 1035, SpareIsData = 1036, SpareIsMember = 1037;
constexpr std::int32_t SpareTooSmall = 1038, SparesDiffer = 1039, MissingSpare = 1040, SpareNotAssigned = 1041;
constexpr std::int32_t SpareOnSingleDrive = 1042, DataMapsDiffer = 1043, LogicalDrivesOverlap = 1044;
constexpr std::int32_t SpaceBetweenDrives = 1045, SpaceAtEnd = 1046, NotEnoughSpace = 1047;
constexpr std::int32_t NoLogicalDrives = 1048, RemovedDrives = 1053, Raid0Spare = 1059;
} // namespace arrayfault

using ExtentList = std::multiset<QRangeWithData>;

class ArrayConfigurationValidator {
public:
  ArrayConfigurationValidator(QErrorList &errors, std::uint16_t array) : errors_(&errors), array_(array) {}

  // The array's drive map with each member drive added, and the smallest size (identify offset
  // 4) of the members without errors (4,294,967,295 when there is none).
  static QDriveBitmap memberSet(const QArray &array);
  static std::uint32_t smallestSize(const QArray &array);
  // The size of a drive as its identify data give it (offset 4).
  static std::uint32_t driveSize(const QPhysicalDrive &drive);

  void checkHasDrives(const QDriveBitmap &members);
  void checkDrivesTooBig(const QArray &array, std::uint32_t smallest);
  void checkRemovedDrives(const QArray &array, const QDriveBitmap &members);
  void checkAddedDrivesTooSmall(const QArray &array, const QDriveBitmap &members);
  void checkLogicalDriveRules(const QArray &array);
  void checkLevelDriveLimits(const QArray &array);
  void checkSpareNotMember(const QPhysicalDrive &spare, const QDriveBitmap &members);
  void checkSpareSize(const QPhysicalDrive &spare, std::uint32_t smallest);
  void checkSpareOnSingleDrive(const QArray &array);
  void checkDataMapMatchesMembers(const QDriveBitmap &members, const QDriveBitmap &firstDataMap);
  void checkSpareMap(const QLogicalDrive &drive, std::uint8_t number, const QDriveBitmap &reference);
  void checkDataMap(const QLogicalDrive &drive, std::uint8_t number, const QDriveBitmap &firstDataMap);
  void checkSpareInMap(const QPhysicalDrive &spare, const QDriveBitmap &reference);
  void checkSpareNotData(const QPhysicalDrive &spare, const QDriveBitmap &firstDataMap);
  void checkMissingSpare(const QDriveBitmap &reference);
  void checkExtents(const ExtentList &extents);
  void reportNoLogicalDrives();
  void checkSpace(QArray &array);

  // Every check in the evaluation's order.
  void evaluate(QArray &array);

private:
  void add(QError error);
  QError namingDrive(std::int32_t code, const QPhysicalDrive &drive) const;

  QErrorList *errors_;
  std::uint16_t array_;
};

#endif
