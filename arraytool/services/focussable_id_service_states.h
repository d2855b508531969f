// The five focus states of the property service (its default state is `ServiceState` itself).
// Each answers the properties of its kind of focus and leaves the others to the base's empty
// values; the getters read the focused objects of the implementation with its controller current.
#ifndef ZRV_ARRAYTOOL_SERVICES_FOCUSSABLE_ID_SERVICE_STATES_H
#define ZRV_ARRAYTOOL_SERVICES_FOCUSSABLE_ID_SERVICE_STATES_H

#include "services/focussable_id_service.h"

#include "model/commands/values.h"

#include <cstdint>
#include <list>
#include <string>

namespace Service {

#define ZRV_PROPERTY_OVERRIDE(type, name) property::type name(const FocussableIDGetServiceImpl &impl) const override;

#define ZRV_PROPERTY_CONTROLLER_GETTERS(X)                                                                             \
  X(Choice, zprEnabler) X(Text, alpaPort) X(Text, area) X(Text, domain) X(Text, arrayCount) X(Text, batteryPackCount) \
  X(Choice, batteryStatus) X(Text, boxname) X(Choice, busInterface) X(Percent, cacheRatio) X(Choice, cacheStatus)     \
  X(Choice, cacheSupported) X(Text, chassisName) X(Choice, controllerName) X(Choice, expandPriority) X(Text, fwVer)    \
  X(Choice, hasBoxname) X(Choice, hasLdrives) X(Choice, hasNoticeableChange) X(Choice, hasValidPartition)             \
  X(Choice, hasSerialNumber) X(Choice, hasSlot) X(Choice, hasZuzoSectors) X(Text, hwRev) X(Text, hbaAlpaPort)         \
  X(Text, hbaArea) X(Text, hbaDomain) X(Choice, hbaName) X(Text, hbaSlot) X(Text, hbaWwId)                            \
  X(Choice, ifAllDrivesAssigned) X(Choice, ifArrayAccPresent) X(Choice, isConfigured) X(Choice, isFcal)               \
  X(Choice, isRedundant) X(Choice, isSlotEmbedded) X(Choice, isSlotUnknown) X(Text, ldriveCount)                      \
  X(Texts, ldriveOsMap) X(Text, pciSlot) X(Text, pdriveCount) X(Texts, pdriveChoices) X(Text, slotLabel)              \
  X(Number, readCacheSize) X(Number, writeCacheSize) X(Number, totalMemorySize) X(Choice, rebuildPriority)            \
  X(Choice, redundantStatus) X(Choice, redundantPath) X(Text, redundantSlot) X(Choice, redundantRole)                 \
  X(Text, serialNumber) X(Text, slot) X(Choice, status) X(Text, surfaceScanDelay) X(Texts, unassignedPdrives)        \
  X(Text, wwId)

#define ZRV_PROPERTY_ARRAY_GETTERS(X)                                                                                  \
  X(Text, arrayId) X(Choice, hasLdrives) X(Choice, hasNoticeableChange) X(Choice, hasValidPartition)                  \
  X(Choice, hasSpare) X(Choice, hasZuzoSectors) X(Choice, isConfigured) X(Choice, isWithoutFailedPdrives)             \
  X(Text, ldriveCount) X(Texts, pdriveChoices) X(Texts, sparePdrives) X(Choice, status) X(Number, unusedSpaceSize)

#define ZRV_PROPERTY_LDRIVE_GETTERS(X)                                                                                 \
  X(Choice, cacheStatus) X(Text, cylinder) X(Text, head) X(Text, sectorPerTrack) X(Number, driveSize)                 \
  X(Percent, expandPercentage) X(Percent, rebuildPercentage) X(Texts, failedPdrives) X(Choice, hasLdrives)            \
  X(Choice, hasNoticeableChange) X(Choice, hasValidPartition) X(Choice, hasZuzoSectors) X(Choice, isConfigured)       \
  X(Choice, isExpanding) X(Choice, isRebuilding) X(Choice, isResourceVolume) X(Choice, isSourceVolume)                \
  X(Text, ldriveNumberText) X(Text, ldriveId) X(Choice, ldriveVolumeRole) X(Choice, osStatus) X(Choice, raid)         \
  X(Text, sourceVolumeNumber) X(Choice, replicaState) X(Choice, status) X(Number, stripe)

#define ZRV_PROPERTY_PDRIVE_GETTERS(X)                                                                                 \
  X(Choice, actualWidth) X(Choice, negotiatedWidth) X(Choice, transferSpeed) X(Text, bay) X(Text, box) X(Text, bus)   \
  X(Text, scsiId) X(Number, driveSize) X(Text, fwVer) X(Text, pdriveModel) X(Choice, hasBay) X(Choice, hasLdrives)    \
  X(Choice, hasNoticeableChange) X(Choice, hasValidPartition) X(Choice, hasZuzoSectors) X(Choice, isSpare)            \
  X(Choice, isInUse) X(Choice, location) X(Text, serialNumber) X(Choice, status)

#define ZRV_PROPERTY_TAPE_GETTERS(X)                                                                                   \
  X(Text, bus) X(Text, scsiId) X(Text, zrvProductId) X(Text, zrvVendorId) X(Text, serialNumber) X(Choice, status)     \
  X(Choice, hasLdrives) X(Choice, hasNoticeableChange) X(Choice, hasValidPartition) X(Choice, hasZuzoSectors)

class FocusOnController : public ServiceState {
public:
  ZRV_PROPERTY_CONTROLLER_GETTERS(ZRV_PROPERTY_OVERRIDE)
};
class FocusOnArray : public ServiceState {
public:
  ZRV_PROPERTY_ARRAY_GETTERS(ZRV_PROPERTY_OVERRIDE)
};
class FocusOnLdrive : public ServiceState {
public:
  ZRV_PROPERTY_LDRIVE_GETTERS(ZRV_PROPERTY_OVERRIDE)
};
class FocusOnPdrive : public ServiceState {
public:
  ZRV_PROPERTY_PDRIVE_GETTERS(ZRV_PROPERTY_OVERRIDE)
};
class FocusOnTape : public ServiceState {
public:
  ZRV_PROPERTY_TAPE_GETTERS(ZRV_PROPERTY_OVERRIDE)
};

#undef ZRV_PROPERTY_OVERRIDE

// The rules the states apply, open to tests and shared with the discovery service.
namespace property {
// CONTROLLER_NAME: the type code's choice; PCI_PLIMSOR_DH for a Plimsor with revision letter 'C'.
Option::EnChoice controllerName(QScsiController &controller);
// IS_REDUNDANT: NO unless the controller supports redundant pairs, then bit 1 of the pair byte.
Option::EnChoice isRedundant(QScsiController &controller);
// HAS_SLOT: NO for an unknown, embedded or fibre location, else whether a slot number is known.
Option::EnChoice hasSlot(QScsiController &controller);
// WW_ID: the world wide name's text, at most 16 characters (its 17th byte is always zero).
std::string worldWideId(const QScsiController &controller);
// A fixed-width text up to its first zero byte.
std::string upToZero(const STRING &text);
// (done, rest) of a progress counter: (100, 0) for nothing left or a total of 0; `left` is taken
// as at most `total`, and both bytes stay within 0-100.
Unit::Percent progressPair(std::uint32_t total, std::uint32_t left);
// A cache size field in 512-byte sectors: ((v << s) kilobytes) in 64-bit arithmetic, s the low five
// bits of the granule shift.
unsigned long long cacheSectors(std::uint16_t value, std::uint8_t granuleShift);
// The array letter: 'A' + n, six further on past 'Z' (26 gives "a").
std::string arrayLetter(std::uint16_t number);
// BUS_INTERFACE of a controller type code; `fibre` answers for codes outside the table.
Option::EnChoice busInterface(std::uint16_t typeCode, bool fibre);
// The first status code of a logical drive's error codes, in list order, as a status choice;
// NORMAL when none of 271, 272, 778, 273, 300, 777, 779, 785, 775, 776 is there.
Option::EnChoice logicalDriveStatus(const std::list<std::int32_t> &codes);
} // namespace property

} // namespace Service

#endif
