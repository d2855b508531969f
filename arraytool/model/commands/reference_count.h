// Shared ownership of model objects that are made on demand (aspects, identity keys).
//
// A `ReferenceCount<T>` holds one object and counts its holders; the last `release` deletes the
// object and leaves the counter, so that its owner can see the object is gone and make a new one.
// A `ReferenceCountHandle<T>` is one holder: making or copying it adds a reference, destroying it
// releases one. Handles share ownership of the counter itself as well, so a handle never points at
// a counter that its owner has already destroyed.
#ifndef ZRV_ARRAYTOOL_MODEL_REFERENCE_COUNT_H
#define ZRV_ARRAYTOOL_MODEL_REFERENCE_COUNT_H

#include <cstdint>
#include <memory>

class IReferenceCount {
public:
  virtual ~IReferenceCount() = default;
  virtual void addRef() = 0;
  virtual void release() = 0;
  virtual std::uint32_t count() const = 0;
};

template <class T> class ReferenceCount : public IReferenceCount {
public:
  explicit ReferenceCount(T *object, std::uint32_t limit = 2147483647u) : object_(object), limit_(limit) {}
  ReferenceCount(const ReferenceCount &) = delete;
  ReferenceCount &operator=(const ReferenceCount &) = delete;
  ~ReferenceCount() override { delete object_; }

  void addRef() override {
    if (count_ < limit_)
      ++count_;
  }
  void release() override {
    if (count_ == 0)
      return;
    if (--count_ == 0) {
      delete object_;
      object_ = nullptr;
    }
  }
  std::uint32_t count() const override { return count_; }
  T *get() const { return object_; }

private:
  T *object_;
  std::uint32_t count_ = 0;
  std::uint32_t limit_;
};

template <class T> class ReferenceCountHandle {
public:
  ReferenceCountHandle() = default;
  explicit ReferenceCountHandle(std::shared_ptr<ReferenceCount<T>> counter) : counter_(std::move(counter)) {
    if (counter_)
      counter_->addRef();
  }
  ReferenceCountHandle(const ReferenceCountHandle &other) : ReferenceCountHandle(other.counter_) {}
  ReferenceCountHandle &operator=(const ReferenceCountHandle &other) {
    if (counter_ != other.counter_) {
      ReferenceCountHandle copy(other);
      std::swap(counter_, copy.counter_);
    }
    return *this;
  }
  ~ReferenceCountHandle() {
    if (counter_)
      counter_->release();
  }

  T *get() const { return counter_ ? counter_->get() : nullptr; }
  T *operator->() const { return get(); }
  T &operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  const std::shared_ptr<ReferenceCount<T>> &counter() const { return counter_; }

private:
  std::shared_ptr<ReferenceCount<T>> counter_;
};

// One aspect slot of a model object: a new aspect replaces the held one, which lives on while
// handles to it do (the slot itself holds no reference).
class AspectSlot {
public:
  template <class A> ReferenceCountHandle<A> hold(A *aspect) {
    auto counter = std::make_shared<ReferenceCount<A>>(aspect);
    held_ = counter;
    return ReferenceCountHandle<A>(counter);
  }
  bool inUse() const { return held_ && held_->count() != 0; }
  void reset() { held_.reset(); }

private:
  std::shared_ptr<IReferenceCount> held_;
};

#endif
