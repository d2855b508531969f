// Errors of the storage model.
//
// A `QError` is a code with the numbers of the model objects it concerns (physical drives,
// logical drives, arrays, controller keys) and a `QTag` serial number that orders errors by
// creation. `QErrorList` keeps copies in insertion order; `QErrorIterator` walks a list showing
// only the codes selected in its filter (groups 0-11 of the high byte, indexes 0-199).
#ifndef ZRV_ARRAYTOOL_MODEL_ERROR_H
#define ZRV_ARRAYTOOL_MODEL_ERROR_H

#include "model/commands/values.h"

#include <array>
#include <cstdint>
#include <list>
#include <memory>

class QTag {
public:
  QTag();
  QTag(const QTag &other);
  QTag &operator=(const QTag &other) {
    value_ = other.value_;
    return *this;
  }
  virtual ~QTag();

  std::uint16_t value() const { return value_; }
  bool operator<(const QTag &other) const { return value_ < other.value_; }

  // The process-wide counters (next value, live objects).
  static std::uint16_t nextValue();
  static std::uint16_t liveCount();

private:
  std::uint16_t value_;
};

class QError {
public:
  QError() = default;
  explicit QError(std::int32_t code) : code_(code) {}
  QError(const QError &other) = default;
  QError &operator=(const QError &other) {
    if (this != &other) {
      physicalDrives_ = other.physicalDrives_;
      logicalDrives_ = other.logicalDrives_;
      arrays_ = other.arrays_;
      controllers_ = other.controllers_;
      code_ = other.code_;
      tag_ = other.tag_;
    }
    return *this;
  }
  virtual ~QError() = default;

  std::int32_t code() const { return code_; }
  bool hasCode(std::int32_t code) const { return code_ == code; }
  const QTag &tag() const { return tag_; }

  void addPhysicalDrive(std::uint16_t n) { physicalDrives_.insert(n); }
  void addLogicalDrive(std::uint16_t n) { logicalDrives_.insert(n); }
  void addArray(std::uint16_t n) { arrays_.insert(n); }
  void addController(std::uint16_t key) { controllers_.insert(key); }

  QCodeSet::Range physicalDrives() const { return physicalDrives_.range(); }
  QCodeSet::Range logicalDrives() const { return logicalDrives_.range(); }
  QCodeSet::Range arrays() const { return arrays_.range(); }
  QCodeSet::Range controllers() const { return controllers_.range(); }
  bool hasPhysicalDrives() const { return !physicalDrives_.empty(); }
  bool hasLogicalDrives() const { return !logicalDrives_.empty(); }
  bool hasArrays() const { return !arrays_.empty(); }
  bool hasControllers() const { return !controllers_.empty(); }

  // Adds every number of the other error's four sets; code and tag stay.
  void mergeFocus(const QError &focus);

  // Errors are equal when their codes are; they order by tag (creation order).
  bool operator==(const QError &other) const { return code_ == other.code_; }
  bool operator<(const QError &other) const { return tag_ < other.tag_; }

private:
  QCodeSet physicalDrives_;
  QCodeSet logicalDrives_;
  QCodeSet arrays_;
  QCodeSet controllers_;
  std::int32_t code_ = 0;
  QTag tag_;
};

class QErrorIterator;

class QErrorList {
public:
  using const_iterator = std::list<QError>::const_iterator;

  QErrorList() = default;
  QErrorList(const QErrorList &) = default;
  QErrorList &operator=(const QErrorList &other) {
    if (this != &other)
      errors_ = other.errors_;
    return *this;
  }

  void add(const QError &error) { errors_.push_back(error); }
  void add(QError &&error) {
    errors_.push_back(error);
    QError consumed(std::move(error));
  }
  void addCode(std::int32_t code) { errors_.emplace_back(code); }
  void removeCode(std::int32_t code) { errors_.remove_if([code](const QError &e) { return e.code() == code; }); }
  bool containsCode(std::int32_t code) const;
  bool hasErrors() const { return !errors_.empty(); }
  std::size_t size() const { return errors_.size(); }
  void clear() { errors_.clear(); }
  QErrorIterator errors() const;
  void addFocus(const QError &focus);

  const_iterator begin() const { return errors_.begin(); }
  const_iterator end() const { return errors_.end(); }

private:
  std::list<QError> errors_;
};

class QErrorIterator {
public:
  static constexpr int Groups = 12;
  static constexpr int GroupBytes = 26;
  static constexpr int UsedBits = 200;

  QErrorIterator(QErrorList::const_iterator current, QErrorList::const_iterator end);
  QErrorIterator(const QErrorIterator &) = delete;
  QErrorIterator &operator=(const QErrorIterator &) = delete;
  QErrorIterator(QErrorIterator &&) = default;

  void selectCodes(const std::uint16_t *codes, int count);
  void selectAllCodesExcept(const std::uint16_t *codes, int count);
  void selectCodeRange(std::uint16_t first, std::uint16_t last);
  void selectAllCodesExceptRange(std::uint16_t first, std::uint16_t last);
  bool isSelected(std::uint16_t code) const;

  // Moves onto the next selected error when the current one is not selected; then answers
  // whether it stands on an error.
  bool isValid();
  const QError &operator*() const { return *current_; }
  const QError *operator->() const { return &*current_; }
  QErrorIterator &operator++();

private:
  void fill(std::uint8_t byte);
  void set(std::uint16_t code, bool on);
  void skipUnselected();

  QErrorList::const_iterator current_;
  QErrorList::const_iterator end_;
  std::unique_ptr<std::array<std::array<std::uint8_t, GroupBytes>, Groups>> filter_;
};

#endif
