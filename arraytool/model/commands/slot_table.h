// Slot tables: a fixed number of slots indexed from 0, each empty or owning one element. A slot is
// filled with a default element the first time it is asked for and stays filled until the whole
// table is cleared, assigned or destroyed.
//
// Indexes at or above the capacity are refused: `at` then answers a spare default element that
// lives outside the slots (so it still never returns null) and `find` answers the end position.
#ifndef ZRV_ARRAYTOOL_MODEL_SLOT_TABLE_H
#define ZRV_ARRAYTOOL_MODEL_SLOT_TABLE_H

#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <vector>

// How a slot table makes the element of an empty slot: every constructor argument 0 (commands
// addressed to 0, inner tables of capacity 0), which is what each element's default constructor
// gives.
template <class T> struct SlotTableDefault {
  static T *make() { return new T(); }
};

template <class T> class SlotTable {
public:
  class iterator {
  public:
    iterator(const SlotTable *table, std::uint16_t index) : table_(table), index_(index) {}
    std::uint16_t index() const { return index_; }
    T &operator*() const { return const_cast<SlotTable *>(table_)->at(index_); }
    T *operator->() const { return &**this; }
    iterator &operator++() {
      *this = table_->advance(index_);
      return *this;
    }
    bool operator==(const iterator &other) const { return table_ == other.table_ && index_ == other.index_; }
    bool operator!=(const iterator &other) const { return !(*this == other); }

  private:
    const SlotTable *table_;
    std::uint16_t index_;
  };

  explicit SlotTable(std::uint16_t capacity = 0) : slots_(capacity) {}
  SlotTable(const SlotTable &other) : slots_(other.slots_.size()) { copySlots(other); }
  SlotTable &operator=(const SlotTable &other) {
    if (this == &other)
      return *this;
    std::vector<std::unique_ptr<T>> fresh(other.slots_.size());
    slots_.swap(fresh);
    copySlots(other);
    return *this;
  }
  ~SlotTable() = default;

  bool isValid() const { return signature_.isValid(); }
  std::uint16_t capacity() const { return static_cast<std::uint16_t>(slots_.size()); }
  bool occupied(std::uint16_t index) const { return index < slots_.size() && slots_[index] != nullptr; }

  T &at(std::uint16_t index) {
    if (index >= slots_.size()) {
      if (!spare_)
        spare_.reset(SlotTableDefault<T>::make());
      return *spare_;
    }
    if (!slots_[index])
      slots_[index].reset(SlotTableDefault<T>::make());
    return *slots_[index];
  }
  // Stores `element` (ownership taken) in an empty slot; answers false when the slot is taken or
  // the index is out of range (the element is then deleted).
  bool place(std::uint16_t index, T *element) {
    std::unique_ptr<T> owned(element);
    if (index >= slots_.size() || slots_[index])
      return false;
    slots_[index] = std::move(owned);
    return true;
  }

  iterator find(std::uint16_t index) const { return occupied(index) ? iterator(this, index) : end(); }
  iterator begin() const {
    if (slots_.empty())
      return end();
    if (slots_[0])
      return iterator(this, 0);
    return advance(0);
  }
  iterator end() const { return iterator(this, capacity()); }

private:
  void copySlots(const SlotTable &other) {
    for (std::size_t i = 0; i < other.slots_.size(); ++i)
      if (other.slots_[i])
        slots_[i] = std::make_unique<T>(*other.slots_[i]);
  }
  iterator advance(std::uint16_t from) const {
    std::uint32_t i = from;
    while (++i < slots_.size())
      if (slots_[i])
        return iterator(this, static_cast<std::uint16_t>(i));
    return end();
  }

  CSignature signature_;
  std::vector<std::unique_ptr<T>> slots_;
  std::unique_ptr<T> spare_;
};

#endif
