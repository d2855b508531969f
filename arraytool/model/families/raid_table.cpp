/*
 * Fills a RAID table from fixed rows: the constructor passes each standard row to addRow, which
 * turns the row's code into a temporary level object, and addRaid stores a clone of it under its
 * code.
 */
#include "families/raid_table.h"

const RaidTableRow kStandardRaidTable[4] = {
    {0, {16, 32, 64, 128, 256, 512}, 6, 256},
    {2, {16, 32, 64, 128, 256, 512}, 6, 256},
    {1, {16, 32, 64, 128}, 4, 32},
    {3, {16, 32, 64, 128}, 4, 32},
};

const RaidTableRow kZprRaidTableRow = {5, {16, 32, 64, 128}, 4, 32};

ControllerRaidTable::ControllerRaidTable() {
  for (const RaidTableRow &row : kStandardRaidTable)
    addRow(row);
}

void ControllerRaidTable::addRaid(const Raid &level, const std::uint16_t *sizes, unsigned count,
                                  std::uint16_t defaultSize) {
  RaidTableEntry entry;
  entry.level.reset(level.clone());
  entry.stripeSizes.insert(sizes, sizes + count);
  entry.defaultStripeSize = defaultSize;
  // emplace leaves an existing key untouched, so the old entry goes first and a repeated add
  // replaces it.
  entries_.erase(level.getCode());
  entries_.emplace(level.getCode(), std::move(entry));
}

void ControllerRaidTable::addRow(const RaidTableRow &row) {
  std::unique_ptr<Raid> level(createRaid(row.code));
  addRaid(*level, row.sizes, row.count, row.defaultSize);
}

void ControllerRaidTable::removeCode(std::int32_t code) { entries_.erase(code); }
