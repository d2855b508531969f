// The array as far as the controller's numbering, its RAID-level checks and its contexts use it:
// its number, its physical drives and its logical drives (in label order), and the selection
// generation under which its number is counted. The array model completes it.
#ifndef ZRV_ARRAYTOOL_MODEL_ARRAY_H
#define ZRV_ARRAYTOOL_MODEL_ARRAY_H

#include "container.h"
#include "drives/logical_drive.h"
#include "drives/physical_drive.h"

class QArray : public QSignature {
public:
  QArray() = default;
  explicit QArray(std::uint8_t number) : number_(number) {}

  std::uint8_t number() const { return number_; }
  std::uint16_t physicalDriveCount() const { return physicalDrives_.count(); }
  QContainer<QPhysicalDrive> &physicalDrives() { return physicalDrives_; }
  QLabelledContainer<QLogicalDrive> &logicalDrives() { return logicalDrives_; }
  std::uint16_t getGeneration() const { return generation_; }
  void setGeneration(std::uint16_t generation) { generation_ = generation; }

  // The id of the controller made current last (0xFFFF while none is).
  static inline std::uint16_t currentControllerId = 0xFFFF;

private:
  std::uint8_t number_ = QNumberSource::NoNumber;
  std::uint16_t generation_ = 0;
  QContainer<QPhysicalDrive> physicalDrives_;
  QLabelledContainer<QLogicalDrive> logicalDrives_;
};

template <> struct ContainerTraits<QArray> {
  static constexpr std::uint16_t Capacity = 64;
  static std::uint16_t number(const QArray &array) { return array.number(); }
};

#endif
