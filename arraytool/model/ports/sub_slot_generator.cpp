/*
 * Keeps a process-wide vector of holder counts for each slot, indexed by the number handed out.
 * Generators for the same slot therefore share their numbers. Destroying a generator frees
 * nothing; each holder must call `release`.
 */
#include "ports/sub_slot_generator.h"

#include <map>
#include <vector>

namespace {
constexpr std::uint32_t Reserved = 0xFFFFFFFFu;

std::map<std::uint16_t, std::vector<std::uint32_t>> &subSlotMap() {
  static std::map<std::uint16_t, std::vector<std::uint32_t>> map;
  return map;
}
} // namespace

SubSlotGenerator::SubSlotGenerator(std::uint16_t slot) : slot_(slot) {
  auto &map = subSlotMap();
  // A later generator for the slot must keep the existing counts.
  if (map.find(slot) == map.end())
    map[slot] = std::vector<std::uint32_t>{Reserved, Reserved};
}

std::int32_t SubSlotGenerator::allocate() {
  auto &holders = subSlotMap()[slot_];
  // With counts 1, 0, 2 from index 2 on, this returns 3; with none at zero, the old size becomes
  // the new number.
  for (std::size_t i = 2; i < holders.size(); ++i)
    if (holders[i] == 0) {
      holders[i] = 1;
      return static_cast<std::int32_t>(i);
    }
  holders.push_back(1);
  return static_cast<std::int32_t>(holders.size() - 1);
}

void SubSlotGenerator::retain(std::int32_t number) {
  auto &holders = subSlotMap()[slot_];
  if (number >= 2 && static_cast<std::size_t>(number) < holders.size() && holders[number] != 0)
    ++holders[number];
}

void SubSlotGenerator::release(std::int32_t number) {
  auto &holders = subSlotMap()[slot_];
  // The zero check keeps an extra release from wrapping the unsigned count.
  if (number >= 2 && static_cast<std::size_t>(number) < holders.size() && holders[number] != 0)
    --holders[number];
}

bool SubSlotGenerator::isUsed(std::int32_t number) const {
  auto &holders = subSlotMap()[slot_];
  return number >= 0 && static_cast<std::size_t>(number) < holders.size() && holders[number] != 0;
}
