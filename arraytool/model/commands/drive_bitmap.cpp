/*
 * Keeps a set of drive positions in one 64-bit word and converts it to and from the 32-bit and
 * byte-array forms used in controller commands. Membership calls turn bus and target into a bit
 * number first, while set operations and shifts work on the whole word. The helper reads the shape
 * from identify-controller data, and that shape limits how many bits the conversions copy.
 */
#include "model/commands/drive_bitmap.h"

#include <algorithm>
#include <bit>

BitIterator::reference &BitIterator::reference::operator=(bool on) {
  // Ignores positions outside the word, such as 64 from the end iterator of a full 4 x 16 shape,
  // since shifting by 64 is undefined.
  if (position_ >= 0 && position_ < 64) {
    std::uint64_t mask = std::uint64_t{1} << position_;
    *bits_ = on ? (*bits_ | mask) : (*bits_ & ~mask);
  }
  return *this;
}

QDriveBitmap::QDriveBitmap(int drivesPerBus, int busCount)
    : busCount_(std::clamp(busCount, 0, MaxBuses)), drivesPerBus_(std::clamp(drivesPerBus, 0, MaxDrivesPerBus)) {}

// Copies the set and its shape; the QSignature base is not assigned.
QDriveBitmap &QDriveBitmap::operator=(const QDriveBitmap &other) {
  if (this != &other) {
    bits_ = other.bits_;
    busCount_ = other.busCount_;
    drivesPerBus_ = other.drivesPerBus_;
  }
  return *this;
}

bool QDriveBitmap::isValid() const {
  return QSignature::isValid() && busCount_ <= MaxBuses && drivesPerBus_ <= MaxDrivesPerBus;
}

// With 7 drives per bus, bus 2 target 3 gives 17; -1 means outside the shape.
int QDriveBitmap::position(int bus, int target) const {
  if (bus < 0 || bus >= busCount_ || target < 0 || target >= drivesPerBus_)
    return -1;
  return bus * drivesPerBus_ + target;
}

bool QDriveBitmap::contains(int bus, int target) const {
  int p = position(bus, target);
  return p >= 0 && ((bits_ >> p) & 1);
}

void QDriveBitmap::set(int bus, int target) {
  int p = position(bus, target);
  if (p >= 0)
    bits_ |= std::uint64_t{1} << p;
}

int QDriveBitmap::count() const { return std::popcount(bits_); }

// Combines by bit number and keeps this shape, so both bitmaps need the same drivesPerBus: bit 8
// is bus 1 target 1 at 7 per bus, but bus 0 target 8 at 16.
QDriveBitmap &QDriveBitmap::unite(const QDriveBitmap &o) {
  bits_ |= o.bits_;
  return *this;
}
QDriveBitmap &QDriveBitmap::intersect(const QDriveBitmap &o) {
  bits_ &= o.bits_;
  return *this;
}
QDriveBitmap &QDriveBitmap::toggle(const QDriveBitmap &o) {
  bits_ ^= o.bits_;
  return *this;
}

QDriveBitmap QDriveBitmap::operator<<(int n) const {
  QDriveBitmap r(*this);
  r.bits_ = n < 0 || n >= 64 ? 0 : bits_ << n;
  return r;
}

QDriveBitmap QDriveBitmap::operator>>(int n) const {
  QDriveBitmap r(*this);
  r.bits_ = n < 0 || n >= 64 ? 0 : bits_ >> n;
  return r;
}

QDriveBitmap QDriveBitmap::operator~() const {
  QDriveBitmap r(*this);
  r.bits_ = ~bits_;
  return r;
}

bool DriveBitmapHelper::hasExtendedIdentity() const {
  // A null cache_ makes the atom use the current cache; without one the byte reads 0 and the
  // answer is false.
  QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 41> flags(cache_);
  return (flags.get() & 0x80) != 0;
}

int DriveBitmapHelper::drivesPerBus() const {
  if (!hasExtendedIdentity())
    return 7;
  QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 53> drives(cache_);
  int n = drives.get();
  return n == 0 ? 7 : std::min(n, QDriveBitmap::MaxDrivesPerBus);
}

void DriveBitmapHelper::unpackLong(std::uint32_t value, QDriveBitmap &bitmap) {
  // Four buses of 7 give 28 positions, so bits 28 to 31 of the value are dropped.
  int limit = std::min(bitmap.positions(), 32);
  std::uint64_t bits = 0;
  for (int i = 0; i < limit; ++i)
    if ((value >> i) & 1)
      bits |= std::uint64_t{1} << i;
  bitmap.setBits(bits);
}

void DriveBitmapHelper::packLong(const QDriveBitmap &bitmap, std::uint32_t &value) {
  value = 0;
  int limit = std::min(bitmap.positions(), 32);
  for (int i = 0; i < limit; ++i)
    if ((bitmap.bits() >> i) & 1)
      value |= std::uint32_t{1} << i;
}

void DriveBitmapHelper::unpackBytes(const STRUCT &buffer, QDriveBitmap &bitmap) {
  // Bounded by both sizes, so neither the buffer nor the 64-bit word is overrun; position 17 comes
  // from byte 2, bit 1.
  int limit = std::min(8 * static_cast<int>(buffer.length()), bitmap.positions());
  std::uint64_t bits = 0;
  for (int i = 0; i < limit; ++i)
    if ((buffer[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1)
      bits |= std::uint64_t{1} << i;
  bitmap.setBits(bits);
}

void DriveBitmapHelper::packBytes(const QDriveBitmap &bitmap, STRUCT &buffer) {
  int positions = bitmap.positions();
  // Rounds up to whole bytes: 28 positions take 4.
  STRUCT packed(static_cast<std::uint16_t>((positions + 7) / 8));
  for (int i = 0; i < positions; ++i)
    if ((bitmap.bits() >> i) & 1)
      packed[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(1u << (i % 8));
  buffer = packed;
}
