// Small value types of the storage model: fixed-width strings, counted byte records and ordered
// number sets.
#ifndef ZRV_ARRAYTOOL_MODEL_VALUES_H
#define ZRV_ARRAYTOOL_MODEL_VALUES_H

#include "model/commands/signature.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <vector>

// A fixed-width, zero-filled character string: `width` characters and a terminating zero. The
// width never changes after construction; equality compares the texts up to their first zero
// byte, whatever the widths.
class STRING : public QSignature {
public:
  explicit STRING(int width = 0);
  // The width is the text's length.
  explicit STRING(const char *text);
  STRING(const STRING &other) = default;
  // Copies at most this string's own width of characters from the other.
  STRING &operator=(const STRING &other);
  bool operator==(const STRING &other) const;
  bool operator!=(const STRING &other) const { return !(*this == other); }
  // Alive, a width of 0 or more and the terminating zero in place.
  bool isValid() const override;

  int width() const { return width_; }
  const char *c_str() const { return chars_.data(); }
  char *data() { return chars_.data(); }
  // Zero-fills all width + 1 bytes, then copies exactly `width` bytes from `src`.
  void fill(const void *src);

private:
  int width_;
  std::vector<char> chars_;
};

// A counted byte record: a 16-bit length and that many bytes.
class STRUCT {
public:
  explicit STRUCT(std::uint16_t length = 0) : bytes_(length, 0) {}
  STRUCT(const void *src, std::uint16_t length);
  STRUCT(const STRUCT &other) = default;
  // An empty record takes the other's length and bytes; when either is empty nothing more
  // happens; otherwise this record is zero-filled and the smaller of the two lengths copied.
  STRUCT &operator=(const STRUCT &other);

  std::uint16_t length() const { return static_cast<std::uint16_t>(bytes_.size()); }
  const std::uint8_t *data() const { return bytes_.data(); }
  std::uint8_t *data() { return bytes_.data(); }
  std::uint8_t &operator[](std::size_t i) { return bytes_[i]; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  const std::uint8_t *begin() const { return bytes_.data(); }
  const std::uint8_t *end() const { return bytes_.data() + bytes_.size(); }
  bool operator==(const STRUCT &other) const { return bytes_ == other.bytes_; }

private:
  std::vector<std::uint8_t> bytes_;
};

// An ordered set of distinct 16-bit numbers, walked in ascending order.
class QCodeSet : public CSignature {
public:
  using const_iterator = std::set<std::uint16_t>::const_iterator;
  // A walk over a set's numbers: valid while the set lives unchanged.
  struct Range {
    const_iterator first, second;
    const_iterator begin() const { return first; }
    const_iterator end() const { return second; }
    bool hasMore() const { return first != second; }
    // Only while `hasMore`.
    std::uint16_t current() const { return *first; }
    // To the next larger number; an exhausted range stays exhausted.
    Range &advance() {
      if (hasMore())
        ++first;
      return *this;
    }
    // The range as it was, this one advanced.
    Range advanceAfterUse() {
      Range before = *this;
      advance();
      return before;
    }
  };

  bool isEmpty() const { return codes_.empty(); }
  void insert(std::uint16_t n) { codes_.insert(n); }
  void insertAll(const QCodeSet &other) { codes_.insert(other.codes_.begin(), other.codes_.end()); }
  std::size_t size() const { return codes_.size(); }
  bool empty() const { return codes_.empty(); }
  bool contains(std::uint16_t n) const { return codes_.count(n) != 0; }
  Range range() const { return {codes_.begin(), codes_.end()}; }

private:
  std::set<std::uint16_t> codes_;
};

// A 32-bit word of two groups of seven targets: target t (0-6) of group g (0 or 1) is bit
// 7 x g + t. Command buffers read and write it as its four bytes; bits 14-31 are carried and take
// no part. A group or target outside those ranges is never set.
class QTargetGroupWord {
public:
  static constexpr int Groups = 2;
  static constexpr int TargetsPerGroup = 7;

  struct Target {
    int group;
    int target;
    bool operator==(const Target &) const = default;
  };

  // The set targets in ascending bit order.
  class iterator {
  public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Target;
    using difference_type = std::ptrdiff_t;
    using pointer = const Target *;
    using reference = Target;

    iterator(const QTargetGroupWord *word, int position) : word_(word), position_(position) { skip(); }
    Target operator*() const { return {position_ / TargetsPerGroup, position_ % TargetsPerGroup}; }
    iterator &operator++() {
      ++position_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const iterator &other) const { return word_ == other.word_ && position_ == other.position_; }

  private:
    void skip() {
      while (position_ < Groups * TargetsPerGroup && !((word_->bits_ >> position_) & 1))
        ++position_;
    }
    const QTargetGroupWord *word_;
    int position_;
  };

  explicit QTargetGroupWord(std::uint32_t bits = 0) : bits_(bits) {}
  std::uint32_t bits() const { return bits_; }
  bool test(int group, int target) const { return fits(group, target) && ((bits_ >> bit(group, target)) & 1); }
  void set(int group, int target) {
    if (fits(group, target))
      bits_ |= std::uint32_t{1} << bit(group, target);
  }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, Groups * TargetsPerGroup); }

private:
  static bool fits(int group, int target) {
    return group >= 0 && group < Groups && target >= 0 && target < TargetsPerGroup;
  }
  static int bit(int group, int target) { return TargetsPerGroup * group + target; }

  std::uint32_t bits_;
};
static_assert(sizeof(QTargetGroupWord) == 4);

#endif
