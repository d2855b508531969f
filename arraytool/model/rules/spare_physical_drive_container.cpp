/*
 * Copies and compares an array's member drives and its spares as two separate sets. The
 * comparisons first list each set in ascending place order, so that gaps between drive numbers
 * play no part.
 */
#include "rules/spare_physical_drive_container.h"

#include <vector>

namespace {
std::vector<const QPhysicalDrive *> inOrder(const QContainer<QPhysicalDrive> &drives) {
  std::vector<const QPhysicalDrive *> out;
  for (std::uint16_t n = 0; n < QContainer<QPhysicalDrive>::capacity(); ++n)
    if (const QPhysicalDrive *drive = drives.get(n))
      out.push_back(drive);
  return out;
}
} // namespace

// The base assignment copies the members only; the spares need their own step.
QSparePhysicalDriveContainer &QSparePhysicalDriveContainer::operator=(const QSparePhysicalDriveContainer &other) {
  if (this != &other) {
    Base::operator=(other);
    spares_ = other.spares_;
  }
  return *this;
}

// The test runs one way: extra spares here do not matter, and an `other` without spares gives
// false.
bool QSparePhysicalDriveContainer::lacksSpareOf(const QSparePhysicalDriveContainer &other) const {
  for (const QPhysicalDrive *spare : inOrder(other.spares_))
    if (!isSpare(spare->getNumber()))
      return true;
  return false;
}

bool QSparePhysicalDriveContainer::sameErrorStates(const QContainer<QPhysicalDrive> &a,
                                                   const QContainer<QPhysicalDrive> &b) {
  const auto left = inOrder(a), right = inOrder(b);
  if (left.size() != right.size())
    return false;
  // Drives are paired by rank: 1 (good) and 4 (failed) agree with 2 (good) and 7 (failed), but not
  // with 1 (failed) and 4 (good).
  for (std::size_t i = 0; i < left.size(); ++i)
    if (left[i]->hasNoErrors() != right[i]->hasNoErrors())
      return false;
  return true;
}

bool QSparePhysicalDriveContainer::operator==(const QSparePhysicalDriveContainer &other) const {
  return sameErrorStates(*this, other) && sameErrorStates(spares_, other.spares_);
}
