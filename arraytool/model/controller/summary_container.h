// The summary containers of the controller state record: 32 places addressed by the item's own
// number (a logical-drive or array number, 0-31), and a sorted form that also keeps an index of
// the occupied numbers in the items' sort order.
//
// Numbers outside 0-31 are refused. Inserting a number that is already present replaces its item
// and re-files it in the sort order, so the index never names a number twice.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTROLLER_SUMMARY_CONTAINER_H
#define ZRV_ARRAYTOOL_MODEL_CONTROLLER_SUMMARY_CONTAINER_H

#include "model/commands/container.h"

#include <array>
#include <cstdint>

template <class T> class QSortedContainer : public QContainer<T, 32> {
  using Base = QContainer<T, 32>;

public:
  static constexpr std::uint16_t Free = 0x7FFF;

  class iterator {
  public:
    explicit iterator(QSortedContainer *container) : container_(container) { advance(); }
    bool isValid() const { return position_ <= 32; }
    T &operator*() const { return *container_->get(static_cast<std::uint16_t>(position_ - 1)); }
    T *operator->() const { return container_->get(static_cast<std::uint16_t>(position_ - 1)); }
    iterator &operator++() {
      advance();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      advance();
      return before;
    }

  private:
    void advance() {
      ++position_;
      while (position_ <= 32 && container_->index_[position_ - 1] > 31)
        ++position_;
    }
    QSortedContainer *container_;
    std::uint16_t position_ = 0;
  };

  QSortedContainer() { index_.fill(Free); }
  QSortedContainer(const QSortedContainer &other) : Base(other), index_(other.index_) {}
  QSortedContainer &operator=(const QSortedContainer &other) {
    if (this != &other) {
      Base::operator=(other);
      index_ = other.index_;
    }
    return *this;
  }
  ~QSortedContainer() override { index_.fill(Free); }

  void insert(const T &item) override {
    std::uint16_t number = ContainerTraits<T>::number(item);
    if (number > 31)
      return;
    if (Base::hasLabel(number))
      removeAt(number);
    std::uint16_t i = Base::count();
    while (i > 0 && ContainerTraits<T>::less(item, *Base::get(index_[i - 1]))) {
      index_[i] = index_[i - 1];
      --i;
    }
    index_[i] = number;
    Base::insert(item);
  }
  void remove(const T &item) override { removeAt(ContainerTraits<T>::number(item)); }
  void removeAt(std::uint16_t number) override {
    if (!Base::hasLabel(number))
      return;
    std::uint16_t count = Base::count();
    std::uint16_t p = 0;
    while (p < count && index_[p] != number)
      ++p;
    for (; p + 1 < count; ++p)
      index_[p] = index_[p + 1];
    index_[count - 1] = Free;
    Base::removeAt(number);
  }
  // The item at a position of the sort order (null past the used entries).
  T *get(std::uint16_t position) override {
    if (position >= 32 || index_[position] > 31)
      return nullptr;
    return Base::get(index_[position]);
  }
  // The item filed under a number.
  T *getByNumber(std::uint16_t number) { return Base::get(number); }
  std::uint16_t indexEntry(std::uint16_t position) const { return position < 32 ? index_[position] : Free; }

  iterator begin() { return iterator(this); }

private:
  std::array<std::uint16_t, 32> index_{};
};

#endif
