// Per-model RAID tables: which levels a controller model offers, the stripe sizes (512-byte
// sectors) each accepts and the one it proposes. A family that departs from the standard table has
// a table class of its own whose constructor edits the standard content; nothing edits a table
// afterwards. Iteration runs in ascending level code.
#ifndef ZRV_ARRAYTOOL_MODEL_FAMILIES_RAID_TABLE_H
#define ZRV_ARRAYTOOL_MODEL_FAMILIES_RAID_TABLE_H

#include "raid/raid.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>

// One level with its accepted stripe sizes and its proposed size. The entry owns the level object,
// so copying has to clone it.
struct RaidTableEntry {
  std::unique_ptr<Raid> level;
  std::set<std::uint16_t> stripeSizes;
  std::uint16_t defaultStripeSize = 0;

  RaidTableEntry() = default;
  // Lets the map, and with it the table's defaulted copy operations, be copied although unique_ptr
  // cannot be. Declaring it also suppresses the implicit move constructor, so the std::move in
  // addRaid ends up here and clones the level once more.
  RaidTableEntry(const RaidTableEntry &other)
      : level(other.level ? other.level->clone() : nullptr), stripeSizes(other.stripeSizes),
        defaultStripeSize(other.defaultStripeSize) {}
  RaidTableEntry &operator=(const RaidTableEntry &other) {
    if (this != &other) {
      level.reset(other.level ? other.level->clone() : nullptr);
      stripeSizes = other.stripeSizes;
      defaultStripeSize = other.defaultStripeSize;
    }
    return *this;
  }
};

// Wraps the map's const iterator so that a loop over a table yields levels rather than key and
// value pairs; entry() reaches the stripe sizes. It must not be dereferenced at end(), nor used
// after its entry is erased.
class RaidTableIterator {
public:
  using Position = std::map<std::int32_t, RaidTableEntry>::const_iterator;
  explicit RaidTableIterator(Position position) : position_(position) {}
  const Raid &operator*() const { return *position_->second.level; }
  const Raid *operator->() const { return position_->second.level.get(); }
  RaidTableIterator &operator++() {
    ++position_;
    return *this;
  }
  RaidTableIterator operator++(int) {
    RaidTableIterator before = *this;
    ++position_;
    return before;
  }
  bool operator==(const RaidTableIterator &other) const { return position_ == other.position_; }
  bool operator!=(const RaidTableIterator &other) const { return position_ != other.position_; }
  const RaidTableEntry &entry() const { return position_->second; }

private:
  Position position_;
};

// One row of a standard or added level: code, stripe sizes, default.
struct RaidTableRow {
  std::int32_t code;
  std::uint16_t sizes[6];
  // How many leading elements of sizes are in use. The row for code 1 fills four of six, and the
  // zeros behind them must not reach the table as stripe sizes.
  unsigned count;
  std::uint16_t defaultSize;
};

// The standard table, in the order it is built: RAID 0, RAID 1, RAID 4, RAID 5.
extern const RaidTableRow kStandardRaidTable[4];
// The ZPR entry every family adds.
extern const RaidTableRow kZprRaidTableRow;

// Holds one entry per level code. The constructor lays down the standard rows, then a derived
// constructor edits them through the protected helpers. Copies are independent, since each entry
// clones its level.
class ControllerRaidTable {
public:
  ControllerRaidTable();
  ControllerRaidTable(const ControllerRaidTable &) = default;
  ControllerRaidTable &operator=(const ControllerRaidTable &) = default;
  virtual ~ControllerRaidTable() = default;
  virtual bool isValid() const { return true; }
  // A plain `ControllerRaidTable` with the same entries, whatever the class of this table.
  virtual ControllerRaidTable *clone() const { return new ControllerRaidTable(*this); }

  void addRaid(const Raid &level, const std::uint16_t *sizes, unsigned count, std::uint16_t defaultSize);
  void removeRaid(const Raid &level) { entries_.erase(level.getCode()); }
  // at() throws std::out_of_range when the level is not in the table. The size is not compared
  // with the level's accepted stripe sizes.
  void setDefaultStripeSize(const Raid &level, std::uint16_t size) { entries_.at(level.getCode()).defaultStripeSize = size; }

  bool supportsRaid(const Raid &level) const { return supportsRaid(level.getCode()); }
  bool supportsRaid(std::int32_t code) const { return entries_.count(code) != 0; }
  std::set<std::uint16_t> getStripeSizes(const Raid &level) const { return getStripeSizes(level.getCode()); }
  // Returns a copy of the set and throws for an absent code, so ask supportsRaid first when the
  // level is uncertain.
  std::set<std::uint16_t> getStripeSizes(std::int32_t code) const { return entries_.at(code).stripeSizes; }
  std::uint16_t getDefaultStripeSize(const Raid &level) const { return getDefaultStripeSize(level.getCode()); }
  std::uint16_t getDefaultStripeSize(std::int32_t code) const { return entries_.at(code).defaultStripeSize; }
  bool supportsStripeSize(const Raid &level, std::uint16_t size) const { return supportsStripeSize(level.getCode(), size); }
  // Unlike the getters, an absent level simply gives false here.
  bool supportsStripeSize(std::int32_t code, std::uint16_t size) const {
    auto it = entries_.find(code);
    return it != entries_.end() && it->second.stripeSizes.count(size) != 0;
  }
  std::size_t size() const { return entries_.size(); }

  RaidTableIterator begin() const { return RaidTableIterator(entries_.begin()); }
  RaidTableIterator end() const { return RaidTableIterator(entries_.end()); }

protected:
  void addRow(const RaidTableRow &row);
  void removeCode(std::int32_t code);
  void setDefault(std::int32_t code, std::uint16_t size) { entries_.at(code).defaultStripeSize = size; }

private:
  std::map<std::int32_t, RaidTableEntry> entries_;
};

// The family tables. Each edit list is applied to the standard table in order.
enum class RaidTableEdit { AddZpr, RemoveRaid4, Raid5Default128 };

// The tag keeps tables with equal edit lists distinct types: VuntRaidTable and TalvaneRaidTable
// both only remove RAID 4. The class adds no data members, so a copy made as the plain base loses
// no entries.
template <class Tag, RaidTableEdit... EDITS> class FamilyRaidTable : public ControllerRaidTable {
public:
  // The base constructor has already built the standard table. The comma fold then applies the
  // edits from left to right; an empty list leaves the standard content.
  FamilyRaidTable() { (apply(EDITS), ...); }

private:
  void apply(RaidTableEdit edit) {
    switch (edit) {
    case RaidTableEdit::AddZpr:
      addRow(kZprRaidTableRow);
      break;
    case RaidTableEdit::RemoveRaid4:
      // Codes are not RAID numbers: code 1 is RAID 4, while RAID 1 has code 2.
      removeCode(1);
      break;
    case RaidTableEdit::Raid5Default128:
      // Raises the proposed size for RAID 5 from 32 to 128 sectors, that is from 16 KiB to 64 KiB;
      // 128 is already among its accepted sizes. Entry 3 must exist or at() throws.
      setDefault(3, 128);
      break;
    }
  }
};

#define ZRV_RAID_TABLE(Name, ...)                                                                                \
  struct Name##Tag;                                                                                              \
  using Name = FamilyRaidTable<Name##Tag, ##__VA_ARGS__>;

// AddZpr and RemoveRaid4 touch different codes, so their relative order does not change the
// result. FullySupportedUlvendRaidTable, for example, ends with codes 0, 2, 3 and 5, and code 3
// proposes 128.
ZRV_RAID_TABLE(VuntRaidTable, RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(TalvaneRaidTable, RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(MerrowinRaidTable, RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(QuorralindRaidTable, RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(GrimDolenRaidTable, RaidTableEdit::AddZpr)
ZRV_RAID_TABLE(FullySupportedGrimDolenRaidTable, RaidTableEdit::AddZpr, RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(UlvendRaidTable, RaidTableEdit::AddZpr, RaidTableEdit::Raid5Default128)
ZRV_RAID_TABLE(FullySupportedUlvendRaidTable, RaidTableEdit::AddZpr, RaidTableEdit::Raid5Default128,
               RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(DovraneRaidTable, RaidTableEdit::AddZpr)
ZRV_RAID_TABLE(FullySupportedDovraneRaidTable, RaidTableEdit::AddZpr, RaidTableEdit::RemoveRaid4)
ZRV_RAID_TABLE(TramontelCLRaidTable, RaidTableEdit::AddZpr)
ZRV_RAID_TABLE(FullySupportedTramontelCLRaidTable, RaidTableEdit::RemoveRaid4, RaidTableEdit::AddZpr)
ZRV_RAID_TABLE(TramontelELRaidTable, RaidTableEdit::AddZpr)
ZRV_RAID_TABLE(FullySupportedTramontelELRaidTable, RaidTableEdit::RemoveRaid4, RaidTableEdit::AddZpr)

#undef ZRV_RAID_TABLE

#endif
