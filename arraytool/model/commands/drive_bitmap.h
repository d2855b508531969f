// Drive bitmaps: sets of physical-drive positions (bus, target) of one controller, position p
// being bit p of a 64-bit set: bus x drivesPerBus + target.
//
// The shape is at most 4 buses of 16 drives. A bitmap made with a larger shape is cut to it, and
// a shape of 0 drives per bus holds no position, so nothing divides by zero or shifts past the
// word; a bus or target outside the shape is not a position.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVE_BITMAP_H
#define ZRV_ARRAYTOOL_MODEL_DRIVE_BITMAP_H

#include "model/commands/data_atoms.h"

#include <cstdint>

class BitIterator {
public:
  // The bit at one position, read as a boolean and set or cleared through it.
  class reference {
  public:
    reference(std::uint64_t *bits, int position) : bits_(bits), position_(position) {}
    operator bool() const { return position_ >= 0 && position_ < 64 && ((*bits_ >> position_) & 1); }
    reference &operator=(bool on);

  private:
    std::uint64_t *bits_;
    int position_;
  };

  BitIterator(std::uint64_t *bits, int busCount, int drivesPerBus, int position)
      : bits_(bits), busCount_(busCount), drivesPerBus_(drivesPerBus), position_(position) {}
  BitIterator &operator++() {
    if (position_ < busCount_ * drivesPerBus_)
      ++position_;
    return *this;
  }
  reference operator*() const { return reference(bits_, position_); }
  int word() const { return drivesPerBus_ > 0 ? position_ / drivesPerBus_ : 0; }
  int bit() const { return drivesPerBus_ > 0 ? position_ % drivesPerBus_ : 0; }
  int position() const { return position_; }
  bool operator==(const BitIterator &o) const {
    return bits_ == o.bits_ && busCount_ == o.busCount_ && drivesPerBus_ == o.drivesPerBus_ && position_ == o.position_;
  }
  bool operator!=(const BitIterator &o) const { return !(*this == o); }

private:
  std::uint64_t *bits_;
  int busCount_;
  int drivesPerBus_;
  int position_;
};

class BitRange {
public:
  BitRange(BitIterator current, BitIterator end) : current_(current), end_(end) { skip(); }
  void next() {
    ++current_;
    skip();
  }
  int firstWord() const { return current_.word(); }
  int firstBit() const { return current_.bit(); }
  bool operator==(const BitRange &o) const { return current_ == o.current_ && end_ == o.end_; }
  bool operator!=(const BitRange &o) const { return !(*this == o); }

private:
  void skip() {
    while (current_ != end_ && !*current_)
      ++current_;
  }
  BitIterator current_;
  BitIterator end_;
};

class QDriveBitmap : public QSignature {
public:
  static constexpr int MaxBuses = 4;
  static constexpr int MaxDrivesPerBus = 16;

  QDriveBitmap(int drivesPerBus, int busCount);
  QDriveBitmap(const QDriveBitmap &) = default;
  QDriveBitmap &operator=(const QDriveBitmap &other);
  ~QDriveBitmap() override = default;

  bool isValid() const override;
  int busCount() const { return busCount_; }
  int drivesPerBus() const { return drivesPerBus_; }
  int positions() const { return busCount_ * drivesPerBus_; }
  static constexpr int size() { return 64; }

  bool contains(int bus, int target) const;
  void set(int bus, int target);
  void reset() { bits_ = 0; }
  bool isEmpty() const { return bits_ == 0; }
  int count() const;

  QDriveBitmap &unite(const QDriveBitmap &o);
  QDriveBitmap &intersect(const QDriveBitmap &o);
  QDriveBitmap &toggle(const QDriveBitmap &o);
  QDriveBitmap operator|(const QDriveBitmap &o) const { return QDriveBitmap(*this).unite(o); }
  QDriveBitmap operator&(const QDriveBitmap &o) const { return QDriveBitmap(*this).intersect(o); }
  QDriveBitmap operator^(const QDriveBitmap &o) const { return QDriveBitmap(*this).toggle(o); }
  // Shifts by a count towards higher (<<) or lower (>>) positions; 64 or more clears every bit.
  QDriveBitmap operator<<(int n) const;
  QDriveBitmap operator>>(int n) const;
  // All 64 bits inverted, those at and above positions() included.
  QDriveBitmap operator~() const;
  // The drives of this bitmap that are not in the other.
  QDriveBitmap operator-(const QDriveBitmap &o) const { return *this & ~o; }
  bool operator==(const QDriveBitmap &o) const {
    return busCount_ == o.busCount_ && drivesPerBus_ == o.drivesPerBus_ && bits_ == o.bits_;
  }
  bool operator!=(const QDriveBitmap &o) const { return !(*this == o); }

  std::uint64_t bits() const { return bits_; }
  void setBits(std::uint64_t bits) { bits_ = bits; }

  BitIterator firstPosition() { return BitIterator(&bits_, busCount_, drivesPerBus_, 0); }
  BitIterator lastPosition() { return BitIterator(&bits_, busCount_, drivesPerBus_, positions()); }
  BitRange begin() { return BitRange(firstPosition(), lastPosition()); }
  BitRange end() { return BitRange(lastPosition(), lastPosition()); }

private:
  int position(int bus, int target) const;

  std::uint64_t bits_ = 0;
  int busCount_;
  int drivesPerBus_;
};

// The controller facts that decide a bitmap's shape and field form, read from its command cache.
class DriveBitmapHelper {
public:
  explicit DriveBitmapHelper(QCache *cache) : cache_(cache) {}

  // Bit 7 of identify-controller byte 41.
  bool hasExtendedIdentity() const;
  // Identify-controller byte 53 with extended identity (0 reads as 7, more than 16 as 16), else 7.
  int drivesPerBus() const;
  // The port count the command cache was made with.
  std::uint16_t cacheValue() const { return cache_ ? cache_->portCount() : 0; }

  static void unpackLong(std::uint32_t value, QDriveBitmap &bitmap);
  static void packLong(const QDriveBitmap &bitmap, std::uint32_t &value);
  static void unpackBytes(const STRUCT &buffer, QDriveBitmap &bitmap);
  static void packBytes(const QDriveBitmap &bitmap, STRUCT &buffer);

private:
  QCache *cache_;
};

// A logical drive's map, loaded from its 32-bit field or, with extended identity, its 16-byte
// field of the same command.
template <class WordAtom, class FieldAtom> class QLogicalDriveBitmap : public QDriveBitmap {
public:
  QLogicalDriveBitmap(int logicalDrive, QCache *cache)
      : QDriveBitmap(DriveBitmapHelper(cache).drivesPerBus(), MaxBuses), logicalDrive_(logicalDrive), cache_(cache) {
    if (DriveBitmapHelper(cache).hasExtendedIdentity()) {
      FieldAtom field(logicalDrive, cache);
      DriveBitmapHelper::unpackBytes(field.get(), *this);
    } else {
      WordAtom word(logicalDrive, cache);
      DriveBitmapHelper::unpackLong(word.get(), *this);
    }
  }
  bool isValid() const override {
    return QDriveBitmap::isValid() && logicalDrive_ >= 0 && logicalDrive_ <= 31 && cache_ && cache_->isValid();
  }
  int logicalDrive() const { return logicalDrive_; }

private:
  int logicalDrive_;
  QCache *cache_;
};

// A controller-wide map of the identify-controller command.
template <class WordAtom, class FieldAtom> class QControllerBitmap : public QDriveBitmap {
public:
  explicit QControllerBitmap(QCache *cache)
      : QDriveBitmap(DriveBitmapHelper(cache).drivesPerBus(), MaxBuses), cache_(cache) {
    if (DriveBitmapHelper(cache).hasExtendedIdentity()) {
      FieldAtom field(cache);
      DriveBitmapHelper::unpackBytes(field.get(), *this);
    } else {
      WordAtom word(cache);
      DriveBitmapHelper::unpackLong(word.get(), *this);
    }
  }
  bool isValid() const override { return QDriveBitmap::isValid() && cache_ && cache_->isValid(); }

private:
  QCache *cache_;
};

// The instances of the model.
using AssignedDriveBitmap = QLogicalDriveBitmap<QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 46>,
                                                QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSetLogDrvConfig, 98>>;
using AssignedSpareBitmap = QLogicalDriveBitmap<QLogicalDriveDataAtom<std::uint32_t, QCmdSetLogDrvConfig, 52>,
                                                QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSetLogDrvConfig, 114>>;
using ActiveSpareBitmap = QLogicalDriveBitmap<QLogicalDriveDataAtom<std::uint32_t, QCmdSenseLogDrvStatus, 494>,
                                              QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSenseLogDrvStatus, 827>>;
using LogicalDriveStatusBitmap = QLogicalDriveBitmap<QLogicalDriveDataAtom<std::uint32_t, QCmdSenseLogDrvStatus, 1>,
                                                     QLogicalDriveStructureDataAtom<STRUCT, 16, QCmdSenseLogDrvStatus, 539>>;
using PresentDriveBitmap = QControllerBitmap<QCachedNumericDataAtom<std::uint32_t, QCmdIdController, 18>,
                                             QCachedStructureDataAtom<STRUCT, 16, QCmdIdController, 54>>;
using ControllerDriveBitmap22 = QControllerBitmap<QCachedNumericDataAtom<std::uint32_t, QCmdIdController, 22>,
                                                  QCachedStructureDataAtom<STRUCT, 16, QCmdIdController, 70>>;
using ControllerDriveBitmap31 = QControllerBitmap<QCachedNumericDataAtom<std::uint32_t, QCmdIdController, 31>,
                                                  QCachedStructureDataAtom<STRUCT, 16, QCmdIdController, 86>>;

#endif
