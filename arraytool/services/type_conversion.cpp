/*
 * Translates between the numbers the controller model uses and the option ids the services show,
 * and formats or parses the small texts that go with them. Constant tables pair a model value with
 * a choice; callers pick one through its accessor and hand it to toChoice or fromChoice, which
 * scan it from the top, so the first matching row wins. Cache state is the exception, matched by
 * bits rather than by equality. Nothing here keeps mutable state, so calls may come in any order.
 */
#include "services/type_conversion.h"

#include "services/checked_number.h"
#include "model/controller/scsi_controller.h"

namespace Service::TypeConversion {

namespace {
constexpr Pair RaidLevels[] = {{0, 125}, {2, 126}, {1, 128}, {3, 129}, {5, 130}};
constexpr Pair HostAdapters[] = {{0, 165}, {1, 33}, {3, 46}, {2, 107}, {4, 113}, {5, 104},
                                 {6, 103}, {7, 98}, {8, 106}, {9, 111}, {10, 52}};
constexpr Pair ControllerTypes[] = {{0, 171},  {1, 178},  {2, 32},   {3, 99},   {4, 101},  {7, 112},
                                    {5, 45},   {6, 110},  {8, 102},  {9, 114},  {10, 97},  {11, 105},
                                    {12, 108}, {13, 109}, {14, 98},  {15, 106}, {16, 47},  {18, 115},
                                    {17, 111}, {19, 116}, {20, 117}, {21, 118}, {22, 119}, {23, 120}};
constexpr Pair YesNo[] = {{0, 85}, {1, 182}};
constexpr Pair AutoConfigPolicies[] = {{0, 132}, {1, 37}, {2, 2}, {3, 3}};
constexpr Pair TransferModes[] = {{0, 88}, {1, 43}, {2, 174}, {3, 175}, {4, 176}, {5, 177}};
// The model values are single-bit masks tested by toCacheStateChoice, so row order sets the
// precedence when several bits are on.
constexpr Pair CacheStates[] = {{1, 35}, {2, 166}, {4, 28}};
// 118 and 128 both show as choice 55; going back, fromChoice yields 118 because that row comes
// first.
constexpr Pair Priorities[] = {{0, 73}, {64, 77}, {118, 55}, {128, 55}};
// Choices 14 and 39 each occur twice, so the reverse lookup gives 295 and 777, the earlier rows.
constexpr Pair Statuses[] = {{271, 42}, {272, 25}, {778, 131}, {273, 181}, {300, 121}, {777, 39}, {779, 72},
                             {775, 123}, {776, 124}, {785, 94}, {294, 48}, {292, 80}, {296, 13}, {295, 14},
                             {784, 14},  {297, 29},  {293, 58},  {302, 61},  {303, 39}};
constexpr Pair DeviceStatuses[] = {{0, 88}, {1, 90}, {2, 42}};
constexpr Pair Migrations[] = {{0, 86}, {3, 79}};
constexpr Pair Locations[] = {{0, 71}, {1, 134}, {2, 170}};
constexpr Pair ActiveStates[] = {{0, 59}, {1, 1}};
constexpr Pair Sides[] = {{0, 67}, {1, 143}};
constexpr Pair VolumeRoles[] = {{0, 24}, {1, 142}, {128, 156}};
// Values from 128 up are matched whole, not as flags: 130 finds only its own row.
constexpr Pair ReplicaStates[] = {{0, 91},   {1, 135},   {128, 172}, {129, 137}, {130, 136}, {132, 153},
                                  {160, 154}, {192, 138}, {136, 155}, {138, 139}, {140, 140}, {142, 141}};
constexpr std::int32_t NotConfigured = 89;
} // namespace

// The spans view static arrays, so they stay valid for the whole run and copy no rows.
std::span<const Pair> raidLevelTable() { return RaidLevels; }
std::span<const Pair> hostAdapterTable() { return HostAdapters; }
std::span<const Pair> controllerTypeTable() { return ControllerTypes; }
std::span<const Pair> yesNoTable() { return YesNo; }
std::span<const Pair> autoConfigPolicyTable() { return AutoConfigPolicies; }
std::span<const Pair> transferModeTable() { return TransferModes; }
std::span<const Pair> cacheStateTable() { return CacheStates; }
std::span<const Pair> priorityTable() { return Priorities; }
std::span<const Pair> statusTable() { return Statuses; }
std::span<const Pair> deviceStatusTable() { return DeviceStatuses; }
std::span<const Pair> migrationTable() { return Migrations; }
std::span<const Pair> locationTable() { return Locations; }
std::span<const Pair> activeTable() { return ActiveStates; }
std::span<const Pair> sideTable() { return Sides; }
std::span<const Pair> volumeRoleTable() { return VolumeRoles; }
std::span<const Pair> replicaStateTable() { return ReplicaStates; }

Option::EnChoice toChoice(std::span<const Pair> table, std::int32_t model) {
  for (const Pair &p : table)
    if (p.model == model)
      return static_cast<Option::EnChoice>(p.choice);
  // A model value without a row is not an error; it becomes NO_CHOICE.
  return Option::NO_CHOICE;
}

std::int32_t fromChoice(std::span<const Pair> table, std::int32_t choice) {
  for (const Pair &p : table)
    if (p.choice == choice)
      return p.model;
  // 0 is also a real model value in many tables, so the result alone does not tell a miss from a
  // match.
  return 0;
}

// Word 6 has bits 2 and 4 set and gives 166, the row for 2; a word with none of the three bits
// gives NotConfigured.
Option::EnChoice toCacheStateChoice(std::uint32_t word) {
  for (const Pair &p : CacheStates)
    if (word & static_cast<std::uint32_t>(p.model))
      return static_cast<Option::EnChoice>(p.choice);
  return static_cast<Option::EnChoice>(NotConfigured);
}

std::string slotText(bool hasSlot, std::uint16_t slot, bool hasSubSlot, std::int32_t subSlot) {
  if (!hasSlot)
    return {};
  std::string text = std::to_string(slot);
  // Sub-slots 0 and 1 add no letter. From 2 on, adding 96 gives an ASCII lowercase letter: slot 3
  // with sub-slot 2 becomes "3b".
  if (hasSubSlot && subSlot > 1)
    text += static_cast<char>(subSlot + 96);
  return text;
}

std::string slotText(QScsiController &controller) {
  const QAbstractController &family = controller.behaviour();
  std::int32_t subSlot = 0;
  const bool hasSlot = family.hasSlotNumber();
  // The short-circuit asks for a sub-slot only when the family has slot numbers; otherwise subSlot
  // keeps its initial 0.
  const bool hasSubSlot = hasSlot && family.getSubSlot(subSlot);
  return slotText(hasSlot, hasSlot ? controller.getSlotNumber() : 0, hasSubSlot, subSlot);
}

std::string toText(long long number) { return std::to_string(number); }

long long fromText(std::string_view text) { return Glue::checkedAtoll(text); }

// Sets the controller id alone, leaving the rest of the focus as default-constructed.
Glue::Focus focusOf(const QScsiController &controller) {
  Glue::Focus focus;
  focus.setControllerId(controller.getKey());
  return focus;
}

} // namespace Service::TypeConversion
