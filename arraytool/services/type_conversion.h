// Translation between the model's codes (RAID levels, controller types, adapter kinds, priority
// bytes, status error codes, flag bits) and the choice ids of the string dictionary. Every table
// is data: ordered {model value, choice} pairs where the first match wins. A model value without a
// pair gives NO_CHOICE; a choice without one gives model value 0. Nothing here fails or throws.
#ifndef ZRV_ARRAYTOOL_SERVICES_TYPE_CONVERSION_H
#define ZRV_ARRAYTOOL_SERVICES_TYPE_CONVERSION_H

#include "model/commands/glue.h"
#include "services/service_values.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class QScsiController;

namespace Service::TypeConversion {

struct Pair {
  std::int32_t model;
  std::int32_t choice;
};

// The tables, in their search order.
std::span<const Pair> raidLevelTable();
std::span<const Pair> hostAdapterTable();
std::span<const Pair> controllerTypeTable();
std::span<const Pair> yesNoTable();
std::span<const Pair> autoConfigPolicyTable();
std::span<const Pair> transferModeTable();
std::span<const Pair> cacheStateTable(); // searched by bit test
std::span<const Pair> priorityTable();
std::span<const Pair> statusTable();
std::span<const Pair> deviceStatusTable();
std::span<const Pair> migrationTable();
std::span<const Pair> locationTable();
std::span<const Pair> activeTable();
std::span<const Pair> sideTable();
std::span<const Pair> volumeRoleTable();
std::span<const Pair> replicaStateTable();

Option::EnChoice toChoice(std::span<const Pair> table, std::int32_t model);
std::int32_t fromChoice(std::span<const Pair> table, std::int32_t choice);

inline Option::EnChoice toRaidChoice(int level) { return toChoice(raidLevelTable(), level); }
inline int fromRaidChoice(std::int32_t choice) { return fromChoice(raidLevelTable(), choice); }
inline Option::EnChoice toHostAdapterChoice(int kind) { return toChoice(hostAdapterTable(), kind); }
inline Option::EnChoice toControllerTypeChoice(std::uint16_t type) { return toChoice(controllerTypeTable(), type); }
inline Option::EnChoice toYesNoChoice(int flag) { return toChoice(yesNoTable(), flag); }
inline int fromYesNoChoice(std::int32_t choice) { return fromChoice(yesNoTable(), choice); }
inline Option::EnChoice boolToYesNo(int flag) {
  return static_cast<std::uint8_t>(flag) ? Option::YES : Option::NO;
}
inline Option::EnChoice toAutoConfigPolicyChoice(int policy) { return toChoice(autoConfigPolicyTable(), policy); }
inline int fromAutoConfigPolicyChoice(std::int32_t choice) { return fromChoice(autoConfigPolicyTable(), choice); }
inline Option::EnChoice toConnectorChoice(std::uint8_t external) {
  return static_cast<Option::EnChoice>(external ? 36 /* EXTERNAL */ : 60 /* INTERNAL */);
}
inline Option::EnChoice toBusWidthChoice(int code) {
  return static_cast<Option::EnChoice>(code == 1 ? 179 /* WIDE */ : 84 /* NARROW */);
}
inline Option::EnChoice toTransferModeChoice(int mode) { return toChoice(transferModeTable(), mode); }
inline Option::EnChoice toStatusChoice(int code) { return toChoice(statusTable(), code); }
inline Option::EnChoice toDriveStatusChoice(int status) { return toChoice(deviceStatusTable(), status); }
inline Option::EnChoice toMigrationChoice(int option) { return toChoice(migrationTable(), option); }
inline int fromMigrationChoice(std::int32_t choice) { return fromChoice(migrationTable(), choice); }
inline Option::EnChoice toLocationChoice(int location) { return toChoice(locationTable(), location); }
inline Option::EnChoice toActiveChoice(int active) { return toChoice(activeTable(), active); }
inline Option::EnChoice toSideChoice(int side) { return toChoice(sideTable(), side); }
inline Option::EnChoice toVolumeTypeChoice(std::uint8_t role) { return toChoice(volumeRoleTable(), role); }
inline Option::EnChoice toReplicaStateChoice(std::uint8_t state) { return toChoice(replicaStateTable(), state); }

// The value forms of the atom-reading conversions.
// DISABLE when the controller's cache-disabled flag is set, else ENABLE.
inline Option::EnChoice toEnableChoice(bool disabled) { return disabled ? Option::DISABLE : Option::ENABLE; }
// The first cache-state mask sharing a bit with the word (1 ENABLE, 2 TEMP_DISABLE, 4 DISABLE);
// NOT_CONFIGURED (89) when none does.
Option::EnChoice toCacheStateChoice(std::uint32_t word);
// By equality of the whole byte: 0 LOW, 64 MEDIUM, 118 and 128 HIGH, anything else NO_CHOICE.
inline Option::EnChoice toPriorityChoice(std::uint8_t byte) { return toChoice(priorityTable(), byte); }

// The atom forms read the field once from the current controller's cached command (the caller
// makes the controller current).
template <class Atom> auto toEnableChoice(const Atom &atom) -> decltype(atom.get(), Option::EnChoice()) {
  return toEnableChoice(atom.get() != 0);
}
template <class Atom> auto toCacheStateChoice(const Atom &atom) -> decltype(atom.get(), Option::EnChoice()) {
  return toCacheStateChoice(static_cast<std::uint32_t>(atom.get()));
}
template <class Atom> auto toPriorityChoice(const Atom &atom) -> decltype(atom.get(), Option::EnChoice()) {
  return toPriorityChoice(static_cast<std::uint8_t>(atom.get()));
}

// The controller's slot number in decimal and, for a sub-slot above 1, its letter (2 gives "b");
// empty without a slot number. The current controller is restored afterwards.
std::string slotText(QScsiController &controller);
// The slot text of a slot number and the family's sub-slot answer.
std::string slotText(bool hasSlot, std::uint16_t slot, bool hasSubSlot, std::int32_t subSlot);

// The focus of a controller: its controller level, the controller's key.
Glue::Focus focusOf(const QScsiController &controller);

// The low 16 bits; decimal text ("%lld"); decimal reading as atoll reads, saturated beyond range.
inline std::uint16_t fromNumber(unsigned long long number) { return static_cast<std::uint16_t>(number); }
std::string toText(long long number);
long long fromText(std::string_view text);

} // namespace Service::TypeConversion

#endif
