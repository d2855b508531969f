// The logical drive as far as the controller's numbering and contexts use it: its number (238
// when it got none) and the selection generation under which that number is counted. The drive
// model completes it with its typed fields over the cached logical-drive commands.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_LOGICAL_DRIVE_H

#include "container.h"
#include "drives/number_source.h"
#include "signature.h"

class QLogicalDrive : public QSignature {
public:
  QLogicalDrive() = default;
  explicit QLogicalDrive(std::uint8_t number) : number_(number) {}

  std::uint8_t getNumber() const { return number_; }
  std::uint16_t getGeneration() const { return generation_; }
  void setGeneration(std::uint16_t generation) { generation_ = generation; }

  // The id of the controller made current last (0xFFFF while none is).
  static inline std::uint16_t currentControllerId = 0xFFFF;

private:
  std::uint8_t number_ = QNumberSource::NoNumber;
  std::uint16_t generation_ = 0;
};

template <> struct ContainerTraits<QLogicalDrive> {
  static constexpr std::uint16_t Capacity = 32;
  static std::uint16_t number(const QLogicalDrive &drive) { return drive.getNumber(); }
};

#endif
