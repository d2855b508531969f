/*
 * Plans a new numbering of a controller's logical drives in a table of 32 positions that starts as
 * the identity. `refresh` walks the arrays for the drive numbers, `swap` and `compact` rearrange
 * the table, and `apply` turns it into bytes and writes them to the controller's cache; until then
 * no edit leaves the object. `compact` plans its moves from the recorded numbers, not from the
 * table, so it works on top of any earlier swaps.
 */
#include "rules/reorder_log_drive.h"

#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "model/commands/values.h"

#include <algorithm>

namespace {
using OrderRecord = QCachedStructureDataAtom<STRUCT, ReorderLogDrive::Positions, QCmdReorderLogicalDrives, 0>;

bool inRange(int position) { return position >= 0 && position < ReorderLogDrive::Positions; }
} // namespace

ReorderLogDrive::ReorderLogDrive(QScsiController &controller) : controller_(&controller) { refresh(); }

// The numbers come out array by array, not sorted: an array with drives 0 and 2 followed by one
// with drive 1 gives 0, 2, 1. `isValid` compares this order too, so a drive that changes arrays
// can end the validity although the same numbers exist.
std::vector<std::uint16_t> ReorderLogDrive::walkNumbers() const {
  std::vector<std::uint16_t> numbers;
  const auto &arrays = controller_->arrays();
  for (std::uint16_t a = 0; a < QContainer<QArray>::capacity(); ++a) {
    const QArray *array = arrays.get(a);
    if (!array)
      continue;
    for (std::uint16_t n = 0; n < QContainer<QLogicalDrive>::capacity(); ++n)
      if (const QLogicalDrive *drive = array->logicalDrives().get(n))
        numbers.push_back(drive->getNumber());
  }
  return numbers;
}

bool ReorderLogDrive::isValid() const { return controller_->isValid() && walkNumbers() == numbers_; }

void ReorderLogDrive::refresh() {
  for (int i = 0; i < Positions; ++i)
    table_[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(i), 0};
  numbers_ = walkNumbers();
  for (std::uint16_t n : numbers_)
    if (inRange(n))
      table_[n].present = 1;
}

void ReorderLogDrive::swap(int from, int to) {
  // The positions come from a request: anything outside the table is ignored.
  if (!inRange(from) || !inRange(to))
    return;
  // When `from` equals `to`, the last assignment puts the remembered entry back, so nothing
  // changes.
  Entry remembered = table_[static_cast<std::size_t>(to)];
  table_[static_cast<std::size_t>(to)] = {table_[static_cast<std::size_t>(from)].number, 1};
  table_[static_cast<std::size_t>(from)] = remembered;
}

void ReorderLogDrive::compact() {
  std::array<int, Positions> used;
  // Positions (32) marks a free number, as it can never be an index of the table.
  used.fill(Positions);
  for (std::uint16_t n : numbers_)
    if (inRange(n))
      used[n] = n;
  int gap = 0;
  while (gap < Positions && used[static_cast<std::size_t>(gap)] == gap)
    ++gap;
  int moved = gap + 1;
  while (moved < Positions && used[static_cast<std::size_t>(moved)] == Positions)
    ++moved;
  if (gap >= Positions || moved >= Positions)
    return;
  std::vector<std::uint16_t> sorted(numbers_);
  std::sort(sorted.begin(), sorted.end());
  auto at = std::find(sorted.begin(), sorted.end(), static_cast<std::uint16_t>(moved));
  // Each target lies below its source, so no earlier move has touched the source entry. From an
  // identity table, drives 0, 1, 3, 5 give gap 2 and moved 3; swap(3, 2) and swap(5, 3) then leave
  // 0, 1, 3, 5, 4, 2.
  for (; at != sorted.end(); ++at)
    swap(*at, gap++);
}

std::array<std::uint8_t, ReorderLogDrive::Positions> ReorderLogDrive::record() const {
  std::array<std::uint8_t, Positions> bytes{};
  for (int i = 0; i < Positions; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(table_[static_cast<std::size_t>(i)].number);
  return bytes;
}

void ReorderLogDrive::apply() {
  const auto bytes = record();
  OrderRecord(&controller_->cache()).write(STRUCT(bytes.data(), Positions));
}

ReferenceCountHandle<ReorderLogDrive> QScsiController::createReorderLogDrive() {
  // The new object keeps a plain pointer to this controller, so the controller must outlive every
  // use of the handle.
  return ReferenceCountHandle<ReorderLogDrive>(std::make_shared<ReferenceCount<ReorderLogDrive>>(new ReorderLogDrive(*this)));
}
