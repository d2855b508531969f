// The configuration fault recorder of a whole controller and the set of logical-drive numbers it
// works with.
//
// The controller's fault evaluation (`FaultList`) hands each finding about the controller's
// arrays, spares, logical drives and location to a `FaultRecorder`, which decides whether it is a
// fault and, when it is, appends one `QError` with the code and the numbers of the drives, logical
// drives and array concerned. Physical drives are named by their number (bus x 16 + target), in
// ascending position; logical drives by their number. Nothing here fails: a bitmap or set that
// holds nothing yields no error.
#ifndef ZRV_ARRAYTOOL_MODEL_FAULTS_FAULT_RECORDER_H
#define ZRV_ARRAYTOOL_MODEL_FAULTS_FAULT_RECORDER_H

#include "model/commands/drive_bitmap.h"
#include "drives/physical_drive.h"
#include "model/commands/error.h"

#include <cstdint>

class IControllerDriveMap;
class QLogicalDrive;
class QScsiController;

// A set of logical-drive numbers 0-31: bit n stands for logical drive n. Numbers are taken
// modulo 32.
class LogicalDriveSet {
public:
  static constexpr int Capacity = 32;

  class iterator {
  public:
    explicit iterator(const LogicalDriveSet &set) : set_(&set.bits_) { step(); }
    iterator(const iterator &) = default;
    iterator &operator=(const iterator &) = default;
    ~iterator() { set_ = nullptr; }
    // Stands on a number (positions 1-32).
    bool isValid() const { return position_ >= 1 && position_ <= Capacity; }
    std::uint8_t operator*() const { return static_cast<std::uint8_t>(position_ - 1); }
    iterator &operator++() {
      step();
      return *this;
    }

  private:
    void step();
    const std::uint32_t *set_;
    std::uint16_t position_ = 0; // one more than the bit it stands on; 33 at the end
  };

  explicit LogicalDriveSet(std::uint32_t bits = 0) : bits_(bits) {}

  void add(std::uint8_t n) { bits_ |= std::uint32_t{1} << (n % Capacity); }
  LogicalDriveSet &unite(const LogicalDriveSet &other) {
    bits_ |= other.bits_;
    return *this;
  }
  LogicalDriveSet intersection(const LogicalDriveSet &other) const { return LogicalDriveSet(bits_ & other.bits_); }
  bool isEmpty() const { return bits_ == 0; }
  bool test(unsigned n) const { return (bits_ >> (n % Capacity)) & 1; }
  std::uint32_t bits() const { return bits_; }
  static constexpr int capacity() { return Capacity; }
  iterator begin() const { return iterator(*this); }

private:
  std::uint32_t bits_;
};

// Adds the number (bus x 16 + target) of every drive of the bitmap to the error, bus-major.
void addDrivesOf(QError &error, const QDriveBitmap &drives);

namespace faultcode {
constexpr std::int32_t NoArrays = 1025, UnassignedDrives = 1026, OverlappingArrays = 1027;
constexpr std::int32_t SpareIsMember = 1028, SystemModelMismatch = 1029, OverlappingLogicalDrives = 1030;
constexpr std::int32_t LocationUnknown = 1102, NoDriveWriteCache = 288, SomeDrivesLackWriteCache = 289;
} // namespace faultcode

class FaultRecorder {
public:
  explicit FaultRecorder(QErrorList &list) : list_(&list) {}

  // 1025.
  void recordNoArrays();
  // 1026 naming every present drive that is not accounted for (a member of some array or a spare).
  void recordUnassignedDrives(const IControllerDriveMap &controller, const QDriveBitmap &accounted);
  // 1027 naming every drive of `members` already seen in an earlier array, then the array.
  void recordOverlappingDrives(const QDriveBitmap &seen, const QDriveBitmap &members, std::uint8_t array);
  // 1028 naming every spare that is also one of the array's members, then the array.
  void recordSpareInArray(const QDriveBitmap &spares, const QDriveBitmap &members, std::uint8_t array);
  // 1030 naming every logical drive already seen in an earlier array, then the array.
  void recordOverlappingLogicalDrives(LogicalDriveSet seen, LogicalDriveSet current, std::uint8_t array);
  // 1102 when the controller's slot is not known and it has no bus address.
  // The controller's family answers, from its own controller's fields.
  void checkLocation(QScsiController &controller);
  // The system-model version handler's error (1055) when it finds a drive above the versions
  // this tool writes.
  void checkSystemModel(QScsiController &controller);
  // 1029 naming the array when the high byte of the drive's system-model code differs from the
  // expected code's.
  void recordSystemModelMismatch(const QLogicalDrive &drive, std::uint16_t expected, std::uint8_t array);
  // Bit 7 of identify byte 106 of each drive: 288 when none has it, 289 naming every drive that
  // lacks it when only some have it.
  template <class Iterator> void recordWriteCacheState(Iterator drives);

private:
  void recordCommonDrives(std::int32_t code, const QDriveBitmap &a, const QDriveBitmap &b, std::uint8_t array);
  void recordWriteCacheBits(const QDriveBitmap &with, const QDriveBitmap &without, int count);
  static bool hasWriteCache(const QPhysicalDrive &drive);

  QErrorList *list_;
};

template <class Iterator> void FaultRecorder::recordWriteCacheState(Iterator drives) {
  QDriveBitmap with(QDriveBitmap::MaxDrivesPerBus, QDriveBitmap::MaxBuses);
  QDriveBitmap without(QDriveBitmap::MaxDrivesPerBus, QDriveBitmap::MaxBuses);
  int count = 0;
  for (; drives.isValid(); ++drives) {
    const QPhysicalDrive &drive = *drives;
    ++count;
    (hasWriteCache(drive) ? with : without).set(drive.getPort(), drive.getTarget());
  }
  recordWriteCacheBits(with, without, count);
}

#endif
