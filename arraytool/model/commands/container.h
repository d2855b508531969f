// Fixed-size containers of owned element copies, each element in the place given by its own
// number (`ContainerTraits<T>::number`), with a modified flag that tells the owner to recompute
// what it derives from the container. `QLabelledContainer` also lists the numbers in insertion
// order.
//
// A place at or above the capacity is refused: insert and removeAt change nothing, get answers
// null and hasLabel false (numbers such as 238, "no free number", are not places).
#ifndef ZRV_ARRAYTOOL_MODEL_CONTAINER_H
#define ZRV_ARRAYTOOL_MODEL_CONTAINER_H

#include "model/commands/signature.h"

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>

// What a container needs of its element type: the capacity and the element's number. The
// element classes specialise it.
template <class T> struct ContainerTraits;

// Observer of a container's places (none is installed by the model itself).
class QContainerObserver : public QSignature {
public:
  virtual void added(std::uint16_t place) = 0;
  virtual void changed(std::uint16_t place) = 0;
  virtual void removed(std::uint16_t place) = 0;
  virtual void accessed(std::uint16_t place) = 0;
};

template <class T, std::uint16_t N = ContainerTraits<T>::Capacity> class QContainer : public QSignature {
public:
  class iterator {
  public:
    iterator(QContainer *container, std::uint16_t label) : container_(container), label_(label) { advance(); }
    iterator(const iterator &) = default;
    iterator &operator=(const iterator &) = default;
    ~iterator() { container_ = nullptr; }

    bool isValid() const { return label_ <= N; }
    T &operator*() const { return *container_->get(static_cast<std::uint16_t>(label_ - 1)); }
    T *operator->() const { return container_->get(static_cast<std::uint16_t>(label_ - 1)); }
    iterator &operator++() {
      advance();
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      advance();
      return before;
    }
    bool operator==(const iterator &other) const { return container_ == other.container_ && label_ == other.label_; }
    bool operator!=(const iterator &other) const { return !(*this == other); }
    std::uint16_t label() const { return label_; }

  private:
    void advance() {
      ++label_;
      while (label_ < N + 1 && !container_->hasLabel(static_cast<std::uint16_t>(label_ - 1)))
        ++label_;
    }
    QContainer *container_;
    std::uint16_t label_;
  };

  QContainer() = default;
  QContainer(const QContainer &other) : QSignature(other), count_(other.count_), modified_(other.modified_) {
    copyElements(other);
  }
  QContainer &operator=(const QContainer &other) {
    if (this == &other)
      return *this;
    QSignature::operator=(other);
    for (std::size_t i = 0; i < N; ++i)
      slots_[i].reset(other.slots_[i] ? new T(*other.slots_[i]) : nullptr);
    count_ = other.count_;
    modified_ = other.modified_;
    return *this;
  }
  ~QContainer() override {
    for (std::size_t i = 0; i < N && count_ > 0; ++i)
      if (slots_[i]) {
        slots_[i].reset();
        --count_;
      }
  }

  bool isValid() const override {
    std::uint16_t occupied = 0;
    for (const auto &slot : slots_)
      occupied += slot != nullptr;
    return QSignature::isValid() && occupied == count_;
  }
  virtual void insert(const T &element) {
    std::uint16_t place = ContainerTraits<T>::number(element);
    if (place >= N)
      return;
    if (!slots_[place]) {
      ++count_;
      notify(&QContainerObserver::added, place);
    }
    notify(&QContainerObserver::changed, place);
    slots_[place].reset(new T(element));
    modified_ = true;
  }
  // Callers ask only for an occupied place; another place throws std::out_of_range.
  virtual T getCopy(std::uint16_t place) const {
    if (!hasLabel(place))
      throw std::out_of_range("empty container place");
    return *slots_[place];
  }
  virtual void remove(const T &element) { removeAt(ContainerTraits<T>::number(element)); }
  virtual void removeAt(std::uint16_t place) {
    if (place >= N)
      return;
    if (slots_[place]) {
      --count_;
      notify(&QContainerObserver::removed, place);
    }
    slots_[place].reset();
    modified_ = true;
  }
  // Removes every element (each through `removeAt`, so observers and labels follow).
  void clear() {
    for (std::uint16_t i = 0; i < N; ++i)
      if (slots_[i])
        removeAt(i);
  }
  virtual bool hasLabel(std::uint16_t place) const { return place < N && slots_[place] != nullptr; }
  virtual T *get(std::uint16_t place) {
    if (place >= N)
      return nullptr;
    if (slots_[place])
      notify(&QContainerObserver::accessed, place);
    modified_ = true;
    return slots_[place].get();
  }
  const T *get(std::uint16_t place) const {
    if (place >= N)
      return nullptr;
    if (slots_[place])
      notify(&QContainerObserver::accessed, place);
    return slots_[place].get();
  }

  static constexpr std::uint16_t capacity() { return N; }
  std::uint16_t count() const { return count_; }
  bool isModified() const { return modified_; }
  void setModified(bool modified) { modified_ = modified; }
  void setObserver(QContainerObserver *observer) { observer_ = observer; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, N); }

private:
  void copyElements(const QContainer &other) {
    for (std::size_t i = 0; i < N; ++i)
      if (other.slots_[i])
        slots_[i].reset(new T(*other.slots_[i]));
  }
  void notify(void (QContainerObserver::*what)(std::uint16_t), std::uint16_t place) const {
    if (observer_ && observer_->isValid())
      (observer_->*what)(place);
  }

  std::array<std::unique_ptr<T>, N> slots_{};
  std::uint16_t count_ = 0;
  bool modified_ = true;
  QContainerObserver *observer_ = nullptr;
};

template <class T, std::uint16_t N = ContainerTraits<T>::Capacity> class QLabelledContainer : public QContainer<T, N> {
  using Base = QContainer<T, N>;

public:
  QLabelledContainer() = default;
  QLabelledContainer(const QLabelledContainer &) = default;
  QLabelledContainer &operator=(const QLabelledContainer &other) {
    if (this != &other) {
      Base::operator=(other);
      labels_ = other.labels_;
      labelCount_ = other.labelCount_;
    }
    return *this;
  }
  ~QLabelledContainer() override = default;

  // The number is appended to the labels (callers remove an element before inserting another with
  // the same number); a full label list takes no more.
  void insert(const T &element) override {
    std::uint16_t place = ContainerTraits<T>::number(element);
    if (place >= N)
      return;
    if (labelCount_ < N)
      labels_[labelCount_++] = place;
    Base::insert(element);
  }
  void remove(const T &element) override { removeAt(ContainerTraits<T>::number(element)); }
  void removeAt(std::uint16_t place) override {
    for (std::uint16_t i = 0; i < labelCount_; ++i)
      if (labels_[i] == place) {
        for (std::uint16_t j = i; j + 1 < labelCount_; ++j)
          labels_[j] = labels_[j + 1];
        --labelCount_;
        break;
      }
    Base::removeAt(place);
  }

  std::uint16_t labelCount() const { return labelCount_; }
  std::uint16_t labelAt(std::uint16_t i) const { return labels_[i]; }

private:
  std::array<std::uint16_t, N> labels_{};
  std::uint16_t labelCount_ = 0;
};

#endif
