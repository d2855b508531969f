// What an array looked like at one moment (its number, member count, whether it had spares and a
// summary of each of its logical drives), and what kind of change a later look at the array
// finds. Flags are only ever set by `update`; only the found mark is recomputed each time.
//
//   flag 1  no members then and none now         flag 6  a logical drive was deleted
//   flag 2  more members now                      flag 8  a logical drive was modified
//   flag 3  fewer members now                     flag 9  the array gained or lost its spares
//   flag 4  the array no longer exists (`markRemoved`)
#ifndef ZRV_ARRAYTOOL_MODEL_ARRAY_SUMMARY_H
#define ZRV_ARRAYTOOL_MODEL_ARRAY_SUMMARY_H

#include "model/commands/container.h"
#include "controller/summary_container.h"
#include "drives/logical_drive.h"
#include "drives/logical_drive_summary.h"

#include <cstdint>

class QArray;

class QArraySummary {
public:
  static constexpr std::uint16_t NoArray = 32;

  QArraySummary() = default;
  explicit QArraySummary(const QArray &array);
  QArraySummary(const QArraySummary &) = default;
  QArraySummary &operator=(const QArraySummary &) = default;
  virtual ~QArraySummary() = default;
  virtual bool isValid() const { return true; }

  void update(QArray &array);
  void markRemoved() { found_ = flag4_ = 1; }

  bool isFound() const { return found_ != 0; }
  bool getFlag1() const { return flag1_ != 0; }
  bool getFlag2() const { return flag2_ != 0; }
  bool getFlag3() const { return flag3_ != 0; }
  bool getFlag4() const { return flag4_ != 0; }
  bool getFlag6() const { return flag6_ != 0; }
  bool getFlag8() const { return flag8_ != 0; }
  bool getFlag9() const { return flag9_ != 0; }
  std::uint16_t getNumber() const { return number_; }
  std::uint16_t getDriveCount() const { return driveCount_; }
  bool hadSpares() const { return hadSpares_ != 0; }
  QSortedContainer<QLogicalDriveSummary> &changedDrives() { return changed_; }

private:
  std::uint8_t found_ = 0, flag1_ = 0, flag2_ = 0, flag3_ = 0, flag4_ = 0, flag6_ = 0, flag8_ = 0, flag9_ = 0;
  std::uint16_t number_ = NoArray;
  std::uint16_t driveCount_ = 0;
  std::uint8_t hadSpares_ = 0;
  QSortedContainer<QLogicalDriveSummary> saved_;
  QSortedContainer<QLogicalDriveSummary> changed_;
};

// Each logical drive of `drives` in label order against its summary in `work` (taken out of it;
// an empty summary for a drive `work` lacks), updated from the drive and handed to `keep`.
template <class Keep>
void compareDriveSummaries(const QLabelledContainer<QLogicalDrive> &drives, QSortedContainer<QLogicalDriveSummary> &work,
                           Keep keep) {
  for (std::uint16_t i = 0; i < drives.labelCount(); ++i) {
    const QLogicalDrive *drive = drives.get(drives.labelAt(i));
    if (!drive)
      continue;
    QLogicalDriveSummary summary;
    if (const QLogicalDriveSummary *held = work.getByNumber(drive->getNumber())) {
      summary = *held;
      work.removeAt(drive->getNumber());
    }
    summary.updateFromDrive(*drive);
    summary.setLabel(drive->getNumber());
    keep(summary);
  }
}

// The summaries left in `work` (drives that are gone), each marked so and handed to `keep`.
template <class Keep> void compareDisappearedDrives(QSortedContainer<QLogicalDriveSummary> &work, Keep keep) {
  for (auto it = work.begin(); it.isValid(); ++it) {
    QLogicalDriveSummary summary(*it);
    summary.markDisappeared();
    keep(summary);
  }
}

template <> struct ContainerTraits<QArraySummary> {
  static constexpr std::uint16_t Capacity = 32;
  static std::uint16_t number(const QArraySummary &summary) { return summary.getNumber(); }
  static bool less(const QArraySummary &a, const QArraySummary &b) { return a.getNumber() < b.getNumber(); }
};

#endif
