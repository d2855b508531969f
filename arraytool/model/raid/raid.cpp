/*
 * Answers level questions from one row of a constant table, so the level objects carry no data of
 * their own. The template argument is the row index, not the level code: ZPR sits in row 4 but has
 * code 5. Code that starts from a number goes through `createRaid`, which maps the code to the
 * class.
 */
#include "raid/raid.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "families/raid_table.h"

#include <memory>

// RAID 4 refuses more than 14 drives with its own code, as RAID 5 does.
const RaidLevelTraits kRaidLevels[5] = {
    {0, 1, 32767, 1, 0, false, false, false, 1067, 1072, "RAID 0"},
    {1, 3, 14, 1, 1, false, true, true, 1051, 1070, "RAID 4"},
    {2, 2, 32767, 2, 0, true, false, true, 1052, 1071, "RAID 1"},
    {3, 3, 14, 1, 1, false, true, true, 1050, 1069, "RAID 5"},
    {5, 4, 32767, 1, 2, false, true, true, 1100, 1099, "ZPR"},
};

bool Raid::checkArray(const QArray &array, QError &error) const {
  return checkDriveCount(array.physicalDriveCount(), error);
}

namespace private_ConcreteRAID {

// Tests the minimum and evenness but not the maximum, which `hasTooManyDrives` covers, so a full
// check needs both. Three drives fail for RAID 1 because the count is odd.
template <int INDEX> bool Level<INDEX>::checkDriveCount(std::uint32_t count, QError &error) const {
  const RaidLevelTraits &level = kRaidLevels[INDEX];
  if (count >= level.minimum && (!level.evenCount || count % 2 == 0))
    return true;
  error = QError(level.notPossibleError);
  return false;
}

template <int INDEX> bool Level<INDEX>::hasTooManyDrives(std::uint32_t count, QError &error) const {
  const RaidLevelTraits &level = kRaidLevels[INDEX];
  if (count <= level.maximum)
    return false;
  error = QError(level.tooManyError);
  return true;
}

// An impossible count gives 0, which also keeps the unsigned subtraction from wrapping. Six drives
// give 6 / 2 - 0 = 3 for RAID 1, 5 for RAID 5 and 4 for ZPR.
template <int INDEX> std::uint32_t Level<INDEX>::getDataDriveCount(std::uint32_t count) const {
  QError scratch;
  if (!checkDriveCount(count, scratch))
    return 0;
  const RaidLevelTraits &level = kRaidLevels[INDEX];
  return count / level.dataDriveDivisor - level.redundantDrives;
}

template <int INDEX> bool Level<INDEX>::isSupportedBy(QScsiController &controller, QError &error) const {
  const RaidLevelTraits &level = kRaidLevels[INDEX];
  bool supported;
  if (level.code == 5) {
    // ZPR asks the model table of the controller.
    std::unique_ptr<ControllerRaidTable> table(controller.createRaidTable());
    supported = table->supportsRaid(level.code);
  } else {
    supported = controller.getRaidTable()->supportsRaid(level.code);
  }
  if (!supported)
    error = QError(level.notPossibleError);
  return supported;
}

// The member templates are defined in this source file, so these instantiations provide the code
// that other files link to.
template class Level<0>;
template class Level<1>;
template class Level<2>;
template class Level<3>;
template class Level<4>;
} // namespace private_ConcreteRAID

// The caller owns the new object and must handle null, which code 4 gives too.
Raid *createRaid(std::int32_t code) {
  using namespace private_ConcreteRAID;
  switch (code) {
  case 0:
    return new Raid0;
  case 1:
    return new Raid4;
  case 2:
    return new Raid1;
  case 3:
    return new Raid5;
  case 5:
    return new Quorvex;
  default:
    return nullptr;
  }
}

std::int32_t normalizeRaidCode(std::int32_t code) {
  // Higher bits are dropped, so 0x103 reads as 3, while -1 becomes 255 and then 99. Code 4 passes
  // through unchanged.
  std::int32_t low = code & 0xFF;
  return low > 5 ? UnknownRaidCode : low;
}

std::uint8_t getRaidCode(const Raid &level) { return static_cast<std::uint8_t>(level.getCode()); }
std::uint32_t getDataDriveCount(const Raid &level, std::uint32_t count) { return level.getDataDriveCount(count); }
bool hasMoreThanThreeDrives(std::uint32_t count) { return count > 3; }
