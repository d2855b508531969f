// The physical drives of an array: its members (the container itself) and, apart from them, the
// drives assigned to it as spares. A drive number may stand in both; nothing here prevents it.
// Two containers are equal when they hold as many members and as many spares and, pair by pair
// in ascending drive order, the drives agree on being free of errors; numbers are not compared.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_SPARE_PHYSICAL_DRIVE_CONTAINER_H
#define ZRV_ARRAYTOOL_MODEL_RULES_SPARE_PHYSICAL_DRIVE_CONTAINER_H

#include "model/commands/container.h"
#include "drives/physical_drive.h"

#include <cstdint>

class QSparePhysicalDriveContainer : public QContainer<QPhysicalDrive> {
public:
  using Base = QContainer<QPhysicalDrive>;

  QSparePhysicalDriveContainer() = default;
  QSparePhysicalDriveContainer(const QSparePhysicalDriveContainer &other) = default;
  QSparePhysicalDriveContainer &operator=(const QSparePhysicalDriveContainer &other);
  // The spares go first, then the members.
  ~QSparePhysicalDriveContainer() override { spares_.clear(); }

  // Member operations: plain forwards to the base container.
  void insert(const QPhysicalDrive &drive) override { Base::insert(drive); }
  QPhysicalDrive getCopy(std::uint16_t place) const override { return Base::getCopy(place); }
  void remove(const QPhysicalDrive &drive) override { Base::remove(drive); }
  void removeAt(std::uint16_t place) override { Base::removeAt(place); }
  bool hasLabel(std::uint16_t place) const override { return Base::hasLabel(place); }
  QPhysicalDrive *get(std::uint16_t place) override { return Base::get(place); }
  using Base::get;

  // Spares: a copy stored at the drive's number (replacing one stored there).
  void addSpare(const QPhysicalDrive &drive) { spares_.insert(drive); }
  void removeSpare(const QPhysicalDrive &drive) { spares_.remove(drive); }
  void clearSpares() { spares_ = QContainer<QPhysicalDrive>(); }
  bool hasSpares() const { return spares_.count() != 0; }
  std::uint16_t spareCount() const { return spares_.count(); }
  bool isSpare(std::uint16_t number) const { return spares_.hasLabel(number); }
  QPhysicalDrive getSpare(std::uint16_t number) const { return spares_.getCopy(number); }
  QContainer<QPhysicalDrive>::iterator sparesBegin() { return spares_.begin(); }
  QContainer<QPhysicalDrive>::iterator sparesEnd() { return spares_.end(); }
  const QContainer<QPhysicalDrive> &spares() const { return spares_; }
  // True as soon as a spare of `other` (in ascending order) is not a spare here.
  bool lacksSpareOf(const QSparePhysicalDriveContainer &other) const;

  bool operator==(const QSparePhysicalDriveContainer &other) const;
  bool operator!=(const QSparePhysicalDriveContainer &other) const { return !(*this == other); }

  // The agreement of two drive containers: the same count and, pair by pair in ascending drive
  // order, the same error-free state.
  static bool sameErrorStates(const QContainer<QPhysicalDrive> &a, const QContainer<QPhysicalDrive> &b);

private:
  QContainer<QPhysicalDrive> spares_;
};

#endif
