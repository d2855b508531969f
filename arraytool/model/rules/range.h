// Ranges of blocks: a pair of inclusive unsigned 32-bit bounds, optionally tagged with a data
// word. A logical drive that starts at block s and holds n blocks is the range (s, s + n - 1).
// Ranges order by their low bound only, so an ordered list of them keeps duplicates.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_RANGE_H
#define ZRV_ARRAYTOOL_MODEL_RULES_RANGE_H

#include <cstdint>

class QRange {
public:
  QRange() = default;
  QRange(std::uint32_t low, std::uint32_t high) : low_(low), high_(high) {}
  virtual ~QRange() = default;
  std::uint32_t getLow() const { return low_; }
  std::uint32_t getHigh() const { return high_; }
  bool operator<(const QRange &other) const { return low_ < other.low_; }
  bool operator==(const QRange &other) const { return low_ == other.low_ && high_ == other.high_; }

private:
  std::uint32_t low_ = 0xFFFFFFFFu;
  std::uint32_t high_ = 0xFFFFFFFFu;
};

class QRangeWithData : public QRange {
public:
  QRangeWithData() = default;
  QRangeWithData(std::uint32_t low, std::uint32_t high, std::uint32_t data) : QRange(low, high), data_(data) {}
  std::uint32_t getData() const { return data_; }
  bool operator==(const QRangeWithData &other) const { return QRange::operator==(other) && data_ == other.data_; }

private:
  std::uint32_t data_ = 0;
};

// A range whose data word is read as its granularity.
class QGranularRange : public QRangeWithData {
public:
  using QRangeWithData::QRangeWithData;
};

#endif
