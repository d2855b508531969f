// RAID levels: small stateless objects that answer every level-dependent question (drive-count
// limits, data drives, parity, fault tolerance, whether a controller offers the level). A failed
// check assigns a new `QError` of the level's code to the caller's error; success leaves it alone.
//
// Codes: 0 RAID 0, 1 RAID 4, 2 RAID 1, 3 RAID 5, 5 ZPR (dual parity); 4 is no level and a stored
// byte above 5 reads as 99.
#ifndef ZRV_ARRAYTOOL_MODEL_RAID_RAID_H
#define ZRV_ARRAYTOOL_MODEL_RAID_RAID_H

#include "model/commands/error.h"

#include <cstdint>

class QArray;
class QScsiController;

class Raid {
public:
  virtual ~Raid() = default;
  virtual Raid *clone() const = 0;
  virtual std::int32_t getCode() const = 0;
  virtual bool checkDriveCount(std::uint32_t count, QError &error) const = 0;
  virtual bool checkArray(const QArray &array, QError &error) const;
  virtual bool isSupportedBy(QScsiController &controller, QError &error) const = 0;
  virtual bool hasTooManyDrives(std::uint32_t count, QError &error) const = 0;
  virtual std::uint32_t getDataDriveCount(std::uint32_t count) const = 0;
  virtual bool hasParity() const = 0;
  virtual bool isFaultTolerant() const = 0;
  virtual std::uint32_t getMinimumDriveCount() const = 0;
  virtual std::uint32_t getMaximumDriveCount() const = 0;
};

// The row of one level in the level table.
struct RaidLevelTraits {
  std::int32_t code;
  std::uint32_t minimum, maximum;
  std::uint32_t dataDriveDivisor; // RAID 1 halves the count
  std::uint32_t redundantDrives;  // drives' worth of parity
  bool evenCount, parity, faultTolerant;
  std::int32_t notPossibleError, tooManyError;
  const char *name;
};

// The five levels in code order: RAID 0, RAID 4, RAID 1, RAID 5, ZPR.
extern const RaidLevelTraits kRaidLevels[5];

namespace private_ConcreteRAID {
template <int INDEX> class Level : public Raid {
public:
  Raid *clone() const override { return new Level(*this); }
  std::int32_t getCode() const override { return kRaidLevels[INDEX].code; }
  bool checkDriveCount(std::uint32_t count, QError &error) const override;
  bool isSupportedBy(QScsiController &controller, QError &error) const override;
  bool hasTooManyDrives(std::uint32_t count, QError &error) const override;
  std::uint32_t getDataDriveCount(std::uint32_t count) const override;
  bool hasParity() const override { return kRaidLevels[INDEX].parity; }
  bool isFaultTolerant() const override { return kRaidLevels[INDEX].faultTolerant; }
  std::uint32_t getMinimumDriveCount() const override { return kRaidLevels[INDEX].minimum; }
  std::uint32_t getMaximumDriveCount() const override { return kRaidLevels[INDEX].maximum; }
};
using Raid0 = Level<0>;
using Raid4 = Level<1>;
using Raid1 = Level<2>;
using Raid5 = Level<3>;
using Quorvex = Level<4>;
} // namespace private_ConcreteRAID

constexpr std::int32_t UnknownRaidCode = 99;

// A new level object for codes 0, 1, 2, 3 and 5; null for every other code.
Raid *createRaid(std::int32_t code);
// The low byte of the code; a byte above 5 becomes 99.
std::int32_t normalizeRaidCode(std::int32_t code);
std::uint8_t getRaidCode(const Raid &level);
std::uint32_t getDataDriveCount(const Raid &level, std::uint32_t count);
bool hasMoreThanThreeDrives(std::uint32_t count);

#endif
