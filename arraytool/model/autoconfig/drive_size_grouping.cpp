#include "autoconfig/drive_size_grouping.h"

#include <algorithm>

std::uint32_t toleranceLimit(std::uint32_t size) {
  std::uint64_t limit = std::uint64_t(size) * 11 / 10;
  return limit > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(limit);
}

bool DriveSizeGroup::holds(std::uint16_t number) const {
  return std::any_of(entries_.begin(), entries_.end(), [number](const DriveSizeEntry &e) { return e.number == number; });
}

DriveSizeGroup DriveSizeGroup::first(std::size_t n) const {
  n = std::min(n, entries_.size());
  return DriveSizeGroup(std::vector<DriveSizeEntry>(entries_.begin(), entries_.begin() + std::ptrdiff_t(n)));
}

DriveSizeGroup DriveSizeGroup::last(std::size_t n) const {
  if (n >= entries_.size())
    return DriveSizeGroup(entries_);
  return DriveSizeGroup(std::vector<DriveSizeEntry>(entries_.end() - std::ptrdiff_t(n), entries_.end()));
}

DriveSizeGroup DriveSizeGroup::difference(const DriveSizeGroup &a, const DriveSizeGroup &b) {
  std::vector<DriveSizeEntry> rest;
  for (const DriveSizeEntry &e : a.entries_)
    if (!b.holds(e.number))
      rest.push_back(e);
  return DriveSizeGroup(std::move(rest));
}

void DriveSizeGroup::addEntry(const DriveSizeEntry &entry) {
  auto at = std::upper_bound(entries_.begin(), entries_.end(), entry.size,
                             [](std::uint32_t size, const DriveSizeEntry &e) { return size < e.size; });
  entries_.insert(at, entry);
}

void insertGroup(DriveSizeGroupList &list, DriveSizeGroup group) {
  auto at = std::find_if(list.begin(), list.end(), [&group](const DriveSizeGroup &g) { return group.comesBefore(g); });
  list.insert(at, std::move(group));
}

void DriveSizeGrouping::addDrive(std::uint16_t number, std::uint32_t size) {
  if (entries_.size() >= MaxEntries)
    return;
  auto at = std::upper_bound(entries_.begin(), entries_.end(), size,
                             [](std::uint32_t s, const DriveSizeEntry &e) { return s < e.size; });
  entries_.insert(at, DriveSizeEntry{number, size});
}

void DriveSizeGrouping::formGroups() {
  Position a = 0;
  while (a < entries_.size() && !full()) {
    Position b = runEnd(a);
    if (b - a > maxGroupSize_)
      b = a + maxGroupSize_;
    splitRun(a, b);
    a = b;
  }
}

// The first entry after `a` above the tolerance limit of entry a's size: sizes equal to the limit
// belong to the run.
DriveSizeGrouping::Position DriveSizeGrouping::runEnd(Position a) const {
  const std::uint32_t limit = toleranceLimit(entries_[a].size);
  Position b = a + 1;
  while (b < entries_.size() && entries_[b].size <= limit)
    ++b;
  return b;
}

// The longest window, then what lies before it, then what lies after it.
void DriveSizeGrouping::splitRun(Position a, Position b) {
  if (a >= b || full())
    return;
  auto [s, e] = findLongestWindow(a, b);
  addGroup(s, e);
  if (s == a && e == b)
    return;
  if (e == b) {
    splitRun(a, s);
    return;
  }
  if (s != a)
    splitRun(a, s);
  splitRun(e, b);
}

// Every size of the window lies strictly below the tolerance limit of its first entry. Only the
// entries beyond the best length so far are tested, and a later start must beat that length
// strictly, so of windows of equal length the first wins.
std::pair<DriveSizeGrouping::Position, DriveSizeGrouping::Position>
DriveSizeGrouping::findLongestWindow(Position a, Position b) const {
  Position length = 1, s = a;
  for (Position i = a; i + length < b; ++i) {
    const std::uint32_t limit = toleranceLimit(entries_[i].size);
    for (Position j = i + length; j < b && entries_[j].size < limit; ++j) {
      ++length;
      s = i;
    }
  }
  return {s, s + length};
}

void DriveSizeGrouping::addGroup(Position s, Position e) {
  if (full())
    return;
  DriveSizeGroup group(std::vector<DriveSizeEntry>(entries_.begin() + std::ptrdiff_t(s), entries_.begin() + std::ptrdiff_t(e)));
  largestGroupSize_ = std::max(largestGroupSize_, group.count());
  insertGroup(groups_, std::move(group));
}
