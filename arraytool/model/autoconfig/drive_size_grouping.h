// Drive-size grouping: the candidate drives of an automatic configuration, sorted by size and cut
// into groups whose sizes lie within 10 % of each other, at most a given number of drives per
// group. Each group becomes (or extends) one array; a group also carries the plan fields that the
// planners fill in while they match groups of new drives to existing arrays.
//
// Plain value types: no virtual operations, no sharing, copyable.
#ifndef ZRV_ARRAYTOOL_MODEL_AUTOCONFIG_DRIVE_SIZE_GROUPING_H
#define ZRV_ARRAYTOOL_MODEL_AUTOCONFIG_DRIVE_SIZE_GROUPING_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

// ⌊11 × size / 10⌋, the largest size still within 10 % of `size`; 0xFFFFFFFF when that does not
// fit in 32 bits.
std::uint32_t toleranceLimit(std::uint32_t size);

struct DriveSizeEntry {
  std::uint16_t number = 0; // physical-drive number, port × 16 + target
  std::uint32_t size = 0;   // blocks
};

class DriveSizeGroup {
public:
  static constexpr std::uint16_t NoArray = 238;
  // The level noted for an array without logical drives.
  static constexpr std::int32_t NoLogicalDriveLevel = 99;
  // A RAID-level migration (from level, to level) decided for an array.
  using Migration = std::pair<std::int32_t, std::int32_t>;

  DriveSizeGroup() = default;
  // A group of `entries`, which are in ascending size order; default plan fields.
  explicit DriveSizeGroup(std::vector<DriveSizeEntry> entries) : entries_(std::move(entries)) {}

  const std::vector<DriveSizeEntry> &entries() const { return entries_; }
  std::uint16_t count() const { return static_cast<std::uint16_t>(entries_.size()); }
  bool empty() const { return entries_.empty(); }
  // Of the first entry; 0 for an empty group.
  std::uint32_t smallestSize() const { return entries_.empty() ? 0 : entries_.front().size; }
  // Of the last entry; 0 for an empty group.
  std::uint32_t largestSize() const { return entries_.empty() ? 0 : entries_.back().size; }
  // The number of the last entry; NoDrive for an empty group.
  static constexpr std::uint16_t NoDrive = 0xFFFF;
  std::uint16_t largestDriveNumber() const { return entries_.empty() ? NoDrive : entries_.back().number; }
  std::uint32_t toleranceLimit() const { return ::toleranceLimit(smallestSize()); }
  bool holds(std::uint16_t number) const;

  // New groups (default plan fields): the first n entries (n clamped to the count); the last n
  // entries (the whole group when n is not below the count); the entries of `a` that `b` does
  // not hold (by drive number).
  DriveSizeGroup first(std::size_t n) const;
  DriveSizeGroup last(std::size_t n) const;
  static DriveSizeGroup difference(const DriveSizeGroup &a, const DriveSizeGroup &b);

  // Inserts an entry after every entry whose size is less than or equal to its own.
  void addEntry(const DriveSizeEntry &entry);

  // Group order: fewer entries first, then the smaller smallest size.
  bool comesBefore(const DriveSizeGroup &other) const {
    return count() < other.count() || (count() == other.count() && smallestSize() < other.smallestSize());
  }

  // Plan fields.
  std::int32_t level() const { return level_; }
  void setLevel(std::int32_t level) { level_ = level; }
  bool hasRaid1() const { return hasRaid1_ != 0; }
  void setHasRaid1(bool on) { hasRaid1_ = on ? 1 : 0; }
  std::uint16_t arrayNumber() const { return arrayNumber_; }
  void setArrayNumber(std::uint16_t number) { arrayNumber_ = number; }
  const std::set<Migration> &migrations() const { return migrations_; }
  void addMigration(std::int32_t from, std::int32_t to) { migrations_.insert({from, to}); }

private:
  std::vector<DriveSizeEntry> entries_;
  std::int32_t level_ = 0;
  std::uint8_t hasRaid1_ = 0;
  std::uint16_t arrayNumber_ = NoArray;
  std::set<Migration> migrations_;
};

using DriveSizeGroupList = std::vector<DriveSizeGroup>;

// Inserts `group` after every group of `list` that does not come after it, so of two groups equal
// in both keys the one inserted first stays first.
void insertGroup(DriveSizeGroupList &list, DriveSizeGroup group);

class DriveSizeGrouping {
public:
  static constexpr std::size_t MaxEntries = 64;
  static constexpr std::size_t MaxGroups = 32;
  static constexpr std::uint16_t DefaultMaxGroupSize = 64;

  // Inserts a drive in size order, after the drives of equal size added before it. Drives beyond
  // the 64th are not taken.
  void addDrive(std::uint16_t number, std::uint32_t size);
  // The most drives one group may hold (0 counts as 1).
  void setMaxGroupSize(std::uint16_t n) { maxGroupSize_ = n == 0 ? 1 : n; }
  std::uint16_t maxGroupSize() const { return maxGroupSize_; }

  // Cuts the entries into groups: runs of sizes up to and equal to the tolerance limit of the
  // run's first entry, at most maxGroupSize long, each split into windows of sizes strictly below
  // the limit of the window's first entry. Forming stops at 32 groups; the drives not grouped by
  // then stay out of every group (unplanned). Called once, after all drives are added.
  void formGroups();

  const std::vector<DriveSizeEntry> &entries() const { return entries_; }
  // In group order; the planners walk them from the last (most drives) to the first.
  const DriveSizeGroupList &groups() const { return groups_; }
  DriveSizeGroupList &groups() { return groups_; }
  // The highest count of any group formed; 0 until groups are formed.
  std::uint16_t largestGroupSize() const { return largestGroupSize_; }

private:
  using Position = std::size_t;
  Position runEnd(Position a) const;
  void splitRun(Position a, Position b);
  std::pair<Position, Position> findLongestWindow(Position a, Position b) const;
  void addGroup(Position s, Position e);
  bool full() const { return groups_.size() >= MaxGroups; }

  std::vector<DriveSizeEntry> entries_;
  DriveSizeGroupList groups_;
  std::uint16_t largestGroupSize_ = 0;
  std::uint16_t maxGroupSize_ = DefaultMaxGroupSize;
};

#endif
