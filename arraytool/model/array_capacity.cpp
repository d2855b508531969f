// How much space an array has and how large a logical drive on it may be.
#include "array.h"

#include "drives/geometry.h"
#include "raid/raid.h"

#include <memory>

// Both values are unsigned, so the comparison keeps a larger reserved count from wrapping round to
// a huge size.
std::uint32_t QArray::usableBlocks(const QPhysicalDrive &drive) {
  pdfield::TotalBlocks total;
  pdfield::ReservedBlocks reserved;
  drive.fillPortKey(total);
  drive.fillPortKey(reserved);
  std::uint32_t t = total.get(), r = reserved.get();
  return r > t ? 0 : t - r;
}

// The bitmap's width comes from the array's own cache, or from the current one when the array has
// none.
void QArray::rebuildMemberBitmap() {
  QDriveBitmap bitmap(DriveBitmapHelper(cache_ ? cache_ : CacheUser::cache()).drivesPerBus(), QDriveBitmap::MaxBuses);
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it)
    bitmap.set(it->getPort(), it->getTarget());
  memberBitmap_ = bitmap;
}

// The smallest member limits all others: usable sizes of 1000, 800 and 900 give a minimum of 800
// and a capacity of 2400. A single member with errors brings both figures to 0.
void QArray::computeCapacity() {
  capacity_ = 0;
  if (physicalDrives_.count() == 0)
    return;
  std::uint32_t minimum = 0xFFFFFFFFu;
  for (auto it = physicalDrives_.begin(); it.isValid(); ++it) {
    if (!it->hasNoErrors()) {
      minimum = 0;
      break;
    }
    std::uint32_t usable = usableBlocks(*it);
    if (usable < minimum)
      minimum = usable;
  }
  capacity_ = std::uint64_t(physicalDrives_.count()) * minimum;
  memberMinimum_ = minimum;
}

// Clearing the modified flag last marks the figures as current; until the container changes again,
// further calls return at once.
void QArray::refreshMembers() {
  if (!physicalDrives_.isModified())
    return;
  rebuildMemberBitmap();
  computeCapacity();
  physicalDrives_.setModified(false);
}

void QArray::refreshUsedSpace() {
  if (!logicalDrives_.isModified())
    return;
  usedCapacity_ = 0;
  for (auto it = logicalDrives_.begin(); it.isValid(); ++it)
    usedCapacity_ += it->getTotalSpace();
  logicalDrives_.setModified(false);
}

std::uint64_t QArray::unusedSpace() {
  refreshUsedSpace();
  refreshMembers();
  return capacity_ > usedCapacity_ ? capacity_ - usedCapacity_ : 0;
}

// Works on one drive's share, not on array totals: logical drives taking 300 and 200 per drive on
// members of 800 leave 300. Use at or above the minimum gives 0.
std::uint32_t QArray::computeFreeSpacePerMember() {
  std::uint32_t used = 0;
  for (auto it = logicalDrives_.begin(); it.isValid(); ++it)
    used += it->getSpacePerDrive();
  refreshMembers();
  return used < memberMinimum_ ? memberMinimum_ - used : 0;
}

// The value -1 means not yet computed. Once set, the figure is kept even if the logical drives
// change, until resetFreeSpace is called.
std::uint32_t QArray::freeSpacePerMember() {
  if (freePerDrive_ == -1)
    freePerDrive_ = static_cast<std::int32_t>(computeFreeSpacePerMember());
  return static_cast<std::uint32_t>(freePerDrive_);
}

// Only whole stripes are multiplied by the data drives, and the remainder is added once: 1000 free
// blocks, stripe 128 and 3 data drives give 896 * 3 + 104 = 2792. An unknown level or a zero
// stripe starts from size 0.
std::uint64_t QArray::maximumLogicalDriveSize(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code) {
  refreshMembers();
  std::unique_ptr<Raid> level(createRaid(raid));
  std::uint32_t data = level ? level->getDataDriveCount(physicalDrives_.count()) : 0;
  std::uint64_t size = 0;
  if (data != 0 && stripe != 0) {
    std::uint32_t free = freeSpacePerMember();
    std::uint32_t remainder = free % stripe;
    size = std::uint64_t(free - remainder) * data + remainder;
  }
  std::uint32_t largest = getMaximumSizeForModel(code);
  std::uint64_t result;
  // Comparing in 64 bits first makes the narrowing cast below lossless, as `largest` itself has 32
  // bits.
  if (size > largest) {
    result = largest;
  } else {
    DriveParameterRecord scratch;
    result = fitGeometry(scratch, static_cast<std::uint32_t>(size), code);
  }
  if (!bigDriveFlag_ && result > QLogicalDrive::LargestClassicSize)
    result = QLogicalDrive::LargestClassicSize;
  return result;
}

// Turns a maximum below either lower limit into 0, so callers can read 0 as "no logical drive
// fits".
std::uint64_t QArray::usableLogicalDriveSize(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code) {
  std::uint64_t size = maximumLogicalDriveSize(raid, stripe, code);
  if (size < getMinimumSizeForModel(code) || size < SmallestOfferedSize)
    return 0;
  return size;
}

// Goes from the offered size back to the space it takes on the members, redundancy included, by
// multiplying the share per drive by the member count.
std::uint64_t QArray::rawSpaceOfUsableMaximum(std::uint8_t raid, std::uint16_t stripe, std::uint16_t code) {
  std::uint64_t size = usableLogicalDriveSize(raid, stripe, code);
  if (size == 0)
    return 0;
  refreshMembers();
  std::uint32_t fitted = QLogicalDrive::fitSizeForModel(code, static_cast<std::uint32_t>(size));
  return std::uint64_t(QLogicalDrive::computeSpacePerDrive(raid, stripe, fitted, memberBitmap_)) *
         physicalDrives_.count();
}

// Asks whether a RAID 0 drive with the table's default stripe would still fit. Without RAID 0
// support the stripe is 0, so the calculation starts from size 0.
bool QArray::hasUnusedSpace() {
  std::shared_ptr<const ControllerRaidTable> table = raidTable_;
  if (!table)
    table = std::make_shared<ControllerRaidTable>();
  std::uint16_t stripe = table->supportsRaid(0) ? table->getDefaultStripeSize(0) : 0;
  return usableLogicalDriveSize(0, stripe, SystemModelDefault) != 0;
}
