/*
 * Keeps a holder count per number; getNextFree returns the lowest number with count 0 but reserves
 * nothing, so it repeats its answer until markUsed counts that number.
 */
#include "drives/number_source.h"

std::uint8_t QNumberSource::getNextFree() const {
  for (std::uint16_t n = 0; n < getCapacity() && n < counts_.size(); ++n)
    if (counts_[n] == 0)
      return static_cast<std::uint8_t>(n);
  return NoNumber;
}

void QNumberSource::markUsed(std::uint8_t number, std::uint16_t generation) {
  // Ignores holders from an earlier generation and numbers out of range, NoNumber included.
  if (generation == generation_ && number < getCapacity() && number < counts_.size())
    ++counts_[number];
}

void QNumberSource::release(std::uint8_t number, std::uint16_t generation) {
  // The zero test stops an unmatched release from wrapping the unsigned count.
  if (generation == generation_ && number < getCapacity() && number < counts_.size() && counts_[number] != 0)
    --counts_[number];
}

std::uint16_t QNumberSource::countUsed() const {
  std::uint16_t used = 0;
  for (std::uint16_t n = 0; n < getCapacity() && n < counts_.size(); ++n)
    used += counts_[n] != 0;
  return used;
}

namespace {
// Plain pointers, not owned: the setters only replace them.
QArrayNumberSource *gArraySource = nullptr;
QLogicalDriveNumberSource *gLogicalDriveSource = nullptr;
} // namespace

QArrayNumberSource *currentArrayNumberSource() { return gArraySource; }
void setCurrentArrayNumberSource(QArrayNumberSource *source) { gArraySource = source; }
QLogicalDriveNumberSource *currentLogicalDriveNumberSource() { return gLogicalDriveSource; }
void setCurrentLogicalDriveNumberSource(QLogicalDriveNumberSource *source) { gLogicalDriveSource = source; }
