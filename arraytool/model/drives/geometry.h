// Logical-drive geometry: the system-model classes, the table of geometries each class allows,
// the 16-byte drive parameter record in which a chosen geometry is stored, and the two fits that
// turn a requested size into whole cylinders of an allowed geometry.
//
// All sizes count 512-byte sectors and are unsigned 32-bit. A cylinder count above 65,535 is
// stored as 65,535 in the record's 16-bit fields, never wrapped.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_GEOMETRY_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_GEOMETRY_H

#include <array>
#include <cstdint>

// The geometry record at offset 30 of a logical drive's configuration, little-endian: u16
// cylinders at 0 and again at 12, heads at 2, 0xFFFF at 5, a control byte at 8 (8 when heads
// exceed 8), sectors per track at 14 and a checksum at 15 that makes the 16 bytes sum to 0.
class DriveParameterRecord {
public:
  static constexpr std::size_t Size = 16;

  DriveParameterRecord() = default;
  explicit DriveParameterRecord(const std::uint8_t *bytes);

  void clear() { bytes_.fill(0); }
  void set(std::uint8_t heads, std::uint8_t sectors, std::uint16_t cylinders);

  std::uint16_t cylinders() const { return static_cast<std::uint16_t>(bytes_[0] | bytes_[1] << 8); }
  std::uint8_t heads() const { return bytes_[2]; }
  std::uint8_t sectors() const { return bytes_[14]; }
  const std::uint8_t *data() const { return bytes_.data(); }
  bool operator==(const DriveParameterRecord &other) const { return bytes_ == other.bytes_; }

private:
  std::array<std::uint8_t, Size> bytes_{};
};
static_assert(sizeof(DriveParameterRecord) == 16);

// The operations' names in the drive model's own callers.
inline void setGeometry(DriveParameterRecord &record, std::uint8_t heads, std::uint8_t sectors,
                        std::uint16_t cylinders) {
  record.set(heads, sectors, cylinders);
}

// One row of the geometry-limits table.
struct GeometryTableRow {
  std::uint16_t modelClass;
  std::uint32_t minimumSize; // 0: minimum cylinders x minimum heads x minimum sectors
  std::uint8_t minimumHeads, maximumHeads;
  std::uint8_t minimumSectors, maximumSectors;
  std::uint32_t minimumCylinders, maximumCylinders;

  constexpr std::uint32_t minSize() const {
    return minimumSize ? minimumSize : minimumCylinders * minimumHeads * minimumSectors;
  }
  constexpr std::uint32_t maxSize() const { return maximumCylinders * maximumHeads * maximumSectors; }
};

constexpr std::size_t GeometryTableRows = 38;
extern const GeometryTableRow GeometryTable[GeometryTableRows];

// Walks a table of rows: valid while the position is below the count.
template <class Row> class DeviceTableIterator {
public:
  DeviceTableIterator(const Row *first, std::uint32_t count) : first_(first), count_(count) {}
  bool isValid() const { return position_ < count_; }
  DeviceTableIterator &operator++() {
    if (position_ < count_)
      ++position_;
    return *this;
  }
  const Row &operator*() const { return first_[position_]; }
  const Row *operator->() const { return first_ + position_; }
  std::uint32_t position() const { return position_; }

private:
  const Row *first_;
  std::uint32_t count_;
  std::uint32_t position_ = 0;
};

inline DeviceTableIterator<GeometryTableRow> geometryRows() { return {GeometryTable, GeometryTableRows}; }

// Classes of system-model codes.
constexpr std::uint16_t SystemModelUnknown = 0xFF00;
constexpr std::uint16_t SystemModelDefault = 0xFD00; // a new drive
constexpr std::uint16_t SystemModelQuendal = 0xFE00; // the Quendal boot-geometry option
constexpr std::uint16_t SystemModelReplaced = 0x7F00;  // replaced by code 2 when a drive is prepared

std::uint16_t lookupSystemModel(std::uint16_t code);
bool isKnownSystemModel(std::uint16_t code);
std::uint32_t getMaximumSizeForModel(std::uint16_t code);
std::uint32_t getMinimumSizeForModel(std::uint16_t code);
std::uint16_t getMaximumCylindersForModel(std::uint16_t code);

// Chooses, among the rows of the code's class, the geometry that wastes the fewest sectors and
// writes it into the record; answers the size cut to whole cylinders, or the fallback (0 with the
// record untouched below the class's last row, else the size with that row's largest geometry).
std::uint32_t fitGeometry(DriveParameterRecord &record, std::uint32_t size, std::uint16_t code);
// Keeps heads and sectors and chooses the cylinders within the class's limits.
std::uint32_t fitCylinders(DriveParameterRecord &record, std::uint32_t size, std::uint8_t heads,
                           std::uint8_t sectors, std::uint16_t code);
inline std::uint32_t keepGeometry(DriveParameterRecord &record, std::uint32_t size, std::uint8_t heads,
                                  std::uint8_t sectors, std::uint16_t code) {
  return fitCylinders(record, size, heads, sectors, code);
}

// The 16-bit cylinder field's value of a count: 65,535 for anything larger.
constexpr std::uint16_t clampCylinders(std::uint64_t cylinders) {
  return cylinders > 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(cylinders);
}

#endif
