/*
 * Takes a snapshot of an array when constructed and later compares the live array with it to raise
 * change flags. Updating leaves the snapshot alone, so repeated updates measure from the same
 * starting point. An array with a different number ends the update before any comparison.
 */
#include "array_summary.h"

#include "array.h"

QArraySummary::QArraySummary(const QArray &array)
    : number_(array.number()), driveCount_(array.physicalDriveCount()), hadSpares_(array.hasSpares()) {
  const auto &drives = array.logicalDrives();
  for (std::uint16_t i = 0; i < drives.labelCount(); ++i)
    if (const QLogicalDrive *drive = drives.get(drives.labelAt(i))) {
      QLogicalDriveSummary summary(*drive);
      summary.setLabel(drive->getNumber());
      saved_.insert(summary);
    }
}

namespace {
// A changed drive summary (bit 0) that records a modification (bit 5) marks the array's flag 8.
void keepChanged(const QLogicalDriveSummary &summary, QSortedContainer<QLogicalDriveSummary> &changed,
                 std::uint8_t &flag8) {
  if (!summary.isComparable())
    return;
  if (summary.isModified())
    flag8 = 1;
  changed.insert(summary);
}
} // namespace

void QArraySummary::update(QArray &array) {
  found_ = array.number() == number_;
  if (!found_)
    return;
  std::uint16_t now = array.physicalDriveCount();
  if (driveCount_ < now)
    flag2_ = 1;
  else if (now < driveCount_)
    flag3_ = 1;
  else if (now == 0)
    flag1_ = 1;

  // The comparison uses up this copy: each drive found takes its summary out, so what remains
  // belongs to drives that are gone. saved_ stays whole for the next update.
  QSortedContainer<QLogicalDriveSummary> work(saved_), changed;
  auto keep = [&](const QLogicalDriveSummary &summary) { keepChanged(summary, changed, flag8_); };
  compareDriveSummaries(array.logicalDrives(), work, keep);
  compareDisappearedDrives(work, keep);
  changed_ = changed;
  for (auto it = changed_.begin(); it.isValid(); ++it)
    if (it->isComparable() && it->isDeleted())
      flag6_ = 1;
  if (array.hasSpares() != (hadSpares_ != 0))
    flag9_ = 1;
}
