// A keyed set of controller values: each stored controller under its own identity key, in
// ascending unsigned key order. Insertion copies; reads by value copy again.
#ifndef ZRV_ARRAYTOOL_MODEL_DISCOVERY_CONTROLLER_SET_H
#define ZRV_ARRAYTOOL_MODEL_DISCOVERY_CONTROLLER_SET_H

#include "controller/scsi_controller.h"

#include <map>

// Keeps controllers by value in a std::map, each under the key its own getDKey gives, and offers
// several ways to reach them. The overloads taking a plain number wrap it in a DKey and call the
// DKey overload, so a lookup rule lives in one place. The iterator hides the map's pairs and
// yields the controllers themselves.
template <class T> class QBigContainerOf;

template <> class QBigContainerOf<QScsiController> : public QSignature {
  using Map = std::map<std::uint16_t, QScsiController>;

public:
  class iterator {
  public:
    explicit iterator(Map::iterator position) : position_(position) {}
    QScsiController &operator*() const { return position_->second; }
    QScsiController *operator->() const { return &position_->second; }
    iterator &operator++() {
      ++position_;
      return *this;
    }
    bool operator==(const iterator &other) const { return position_ == other.position_; }
    bool operator!=(const iterator &other) const { return position_ != other.position_; }

  private:
    Map::iterator position_;
  };

  QBigContainerOf() = default;
  QBigContainerOf(const QBigContainerOf &) = default;
  QBigContainerOf &operator=(const QBigContainerOf &) = default;
  ~QBigContainerOf() override = default;

  bool isValid() const override { return QSignature::isValid(); }
  virtual void insert(const QScsiController &controller) {
    // The old entry is erased first because emplace leaves an existing key untouched. Pointers and
    // iterators to the replaced controller end here, while those to other keys stay valid.
    std::uint16_t key = controller.getDKey();
    map_.erase(key);
    map_.emplace(key, controller);
  }
  virtual QScsiController get(std::uint16_t key) const { return get(DKey(key)); }
  // An absent key throws std::out_of_range.
  virtual QScsiController get(const DKey &key) const { return map_.at(key); }
  virtual void remove(const QScsiController &controller) { remove(controller.getDKey()); }
  virtual void remove(std::uint16_t key) { remove(DKey(key)); }
  // Removing an absent key does nothing.
  virtual void remove(const DKey &key) { map_.erase(key); }
  virtual bool contains(std::uint16_t key) const { return contains(DKey(key)); }
  virtual bool contains(const DKey &key) const { return map_.count(key) != 0; }
  virtual QScsiController &at(std::uint16_t key) { return at(DKey(key)); }
  // An absent key is added with a default-constructed controller, so this call can grow the set;
  // `find` and `contains` never do.
  virtual QScsiController &at(const DKey &key) { return map_[key]; }
  virtual QScsiController *find(std::uint16_t key) { return find(DKey(key)); }
  virtual QScsiController *find(const DKey &key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
  }

  std::size_t size() const { return map_.size(); }
  iterator begin() { return iterator(map_.begin()); }
  iterator end() { return iterator(map_.end()); }

private:
  Map map_;
};

#endif
