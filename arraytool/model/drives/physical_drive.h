// The storage model's physical drive: one disk at a (port, target) position of an array
// controller. The object keeps the position, its errors, flags set by the controller and the
// arrays, the geometry derived from the drive's size, and a clone of its context whose physical-
// drive part points back at it; the drive's descriptive fields (model, firmware, sizes, transfer
// bits, enclosure location) are read on demand through atoms on the current cache.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_PHYSICAL_DRIVE_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_PHYSICAL_DRIVE_H

#include "model/commands/container.h"
#include "model/commands/context_capsule.h"
#include "model/commands/data_atoms.h"
#include "drives/physical_drive_property_receiver.h"
#include "model/commands/error.h"
#include "ports/port_device.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>

class QArray;
class QScsiController;

namespace pdfield {
using BlockSize = QPhysicalDriveDataAtom<std::uint16_t, QCmdIdPhysicalDrive, 2>;
using TotalBlocks = QPhysicalDriveDataAtom<std::uint32_t, QCmdIdPhysicalDrive, 4>;
using ReservedBlocks = QPhysicalDriveDataAtom<std::uint32_t, QCmdIdPhysicalDrive, 8>;
using ModelText = QPhysicalDriveStringDataAtom<STRING, 40, QCmdIdPhysicalDrive, 12>;
using FirmwareText = QPhysicalDriveStringDataAtom<STRING, 8, QCmdIdPhysicalDrive, 92>;
using WidthBits = QPhysicalDriveDataAtom<std::uint8_t, QCmdIdPhysicalDrive, 100>;
using StampByte = QPhysicalDriveDataAtom<std::uint8_t, QCmdIdPhysicalDrive, 101>;
using TransferBits = QPhysicalDriveDataAtom<std::uint8_t, QCmdIdPhysicalDrive, 103>;
using ThirdTransferBit = QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 103, 2, 1>;
using TransferClass4 = QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 106, 0, 1>;
using TransferClass5 = QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 106, 3, 1>;
using RedundantPathBit = QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 106, 5, 1>;
using WriteCacheBit = QPhysicalDriveBitfieldDataAtom<unsigned char, QCmdIdPhysicalDrive, 106, 7, 1>;
using Box = QPhysicalDriveDataAtom<std::uint8_t, QCmdIdPhysicalDrive, 114>;
using Bay = QPhysicalDriveDataAtom<std::uint8_t, QCmdIdPhysicalDrive, 115>;
using MonitoringParameters = QPhysicalDriveStructureDataAtom<STRUCT, 128, QCmdMnPParameters, 0>;
using PartitionTable = QPhysicalDriveStructureDataAtom<STRUCT, 64, QCmdPhysDrvMBR, 446>;
using BoxLocated = QBusBitfieldDataAtom<unsigned char, QCmdSenseBusParameters, 265, 2, 1>;
} // namespace pdfield

namespace pderror {
constexpr std::int32_t Failed = 274, StampFailed = 275;
} // namespace pderror

class QPhysicalDrive : public QSignature,
                       public QPortDevice,
                       public ContextReceiver<QScsiController>,
                       public ContextReceiver<QArray> {
public:
  static constexpr std::uint16_t NoController = 0xFFFE;
  static constexpr int MonitoringEntries = 42;

  QPhysicalDrive() = default;
  // A bare position without context or cache.
  QPhysicalDrive(std::uint8_t port, std::uint8_t target) : port_(port), target_(target) {}
  // The drive at a position of a controller: context (cloned), errors, secondary-map flag and,
  // unless it failed, geometry and own-drive flag from its identify data.
  QPhysicalDrive(const ContextCapsule &context, std::uint8_t port, std::uint8_t target, std::uint16_t controllerKey,
                 bool switchedDrives, bool failed);
  QPhysicalDrive(const QPhysicalDrive &other);
  QPhysicalDrive &operator=(const QPhysicalDrive &other);
  ~QPhysicalDrive() override;

  bool isValid() const override { return QSignature::isValid(); }
  void setContext(const ContextCapsule &context) override;

  // Position and number.
  std::uint8_t getPort() const override { return port_; }
  std::uint8_t getTarget() const override { return target_; }
  void getPort(std::uint8_t &out) const { out = port_; }
  void getTarget(std::uint8_t &out) const { out = target_; }
  std::uint16_t getNumber() const { return getKey(); }
  void getNumberInto(std::uint16_t &out) const { out = getNumber(); }
  static std::uint16_t makeNumber(std::uint8_t port, std::uint8_t target) { return makeKey(port, target); }
  std::uint16_t getControllerKey() const { return controllerKey_; }
  QCache *getCache() const { return cache_; }

  bool operator==(const QPhysicalDrive &other) const {
    return port_ == other.port_ && target_ == other.target_ && controllerKey_ == other.controllerKey_;
  }
  bool operator!=(const QPhysicalDrive &other) const { return !(*this == other); }
  bool operator<(const QPhysicalDrive &other) const { return getNumber() < other.getNumber(); }
  bool operator>(const QPhysicalDrive &other) const { return !(*this < other) && !(*this == other); }

  // Errors.
  QErrorIterator getErrors() const { return errors_.errors(); }
  const QErrorList &errorList() const { return errors_; }
  bool hasNoErrors() const { return !errors_.hasErrors(); }
  bool hasFailed() const { return errors_.containsCode(pderror::Failed); }
  void reportErrors(QError focus);

  // Flags.
  bool isInSecondaryMap() const { return secondaryMap_; }
  bool isArrayMember() const { return arrayMember_; }
  void setArrayMember(const bool &on) { arrayMember_ = on; }
  bool isSpare() const { return spare_; }
  void setSpare(const bool &on) { spare_ = on; }
  bool isInUse() const { return spareInUse_; }
  void setInUse(const bool &on) { spareInUse_ = on; }
  bool isOwnDrive() const { return ownDrive_; }

  // Geometry.
  std::uint8_t getHeads() const { return heads_; }
  std::uint16_t getSectorsPerTrack() const { return sectors_; }
  std::uint16_t getCylinders() const { return cylinders_; }

  bool isSelectable() const;
  std::unique_ptr<ContextCapsule> getPath() const;
  void getTransferProperties(QPhysDrivePropertyReceiver &receiver) const;

  // Location.
  std::uint8_t readBox() const;
  void hasLocation(bool &out) const;
  void getBox(std::uint8_t &out) const { out = readBox(); }
  void getBay(std::uint8_t &out) const;

  // Points a physical-drive atom at this drive's position; reads nothing.
  template <class Atom> void fillPortKey(Atom &atom) const {
    atom.setBus(port_);
    atom.setTarget(target_);
  }
  void fillDeviceKey(pdfield::WriteCacheBit &atom) const { fillPortKey(atom); }

  void blink(std::uint32_t duration) const;

  // The save step: factory initialisation of a maker's drive not stamped yet, then the stamp
  // partition in the drive's first sector and the boot record at its first block S, unless S is
  // not below the reserved blocks (the record would land on array data: skipped and logged).
  // Failures stay in the cache's list for the save to report.
  void stamp();
  void resetMonitoringParameters();
  static bool isMonitoredByDefault(int index);

  // The geometry a drive of `blocks` blocks of `blockSize` bytes presents: 255 x 63 above 1 GiB,
  // else 64 x 32; cylinders above 65,535 read as 65,535.
  struct Geometry {
    std::uint8_t heads;
    std::uint16_t sectors, cylinders;
  };
  static Geometry geometryFor(std::uint16_t blockSize, std::uint32_t blocks);

private:
  template <class Atom> Atom field() const { return Atom(port_, target_, cache_); }
  void adoptContext(const ContextCapsule &context);
  void copyFrom(const QPhysicalDrive &other);

  QErrorList errors_;
  QErrorList *errorHolder_ = &errors_;
  std::uint8_t port_ = UnsetPort;
  std::uint8_t target_ = UnsetTarget;
  std::uint8_t heads_ = 0;
  std::uint16_t sectors_ = 0;
  std::uint16_t cylinders_ = 0;
  bool ownDrive_ = false;
  bool secondaryMap_ = false;
  bool arrayMember_ = false;
  bool spare_ = false;
  bool spareInUse_ = false;
  std::uint16_t controllerKey_ = NoController;
  QCache *cache_ = nullptr;
  bool switchedDrives_ = false;
  std::unique_ptr<ContextCapsule> context_;
};

template <> struct ContainerTraits<QPhysicalDrive> {
  static constexpr std::uint16_t Capacity = 64;
  static std::uint16_t number(const QPhysicalDrive &drive) { return drive.getNumber(); }
};

#endif
