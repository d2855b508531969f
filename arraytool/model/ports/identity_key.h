// Identity keys of controllers and switches.
//
// `KeyGenerator` hands out 16-bit keys (`DKey`) from one process-wide list of counted holders: the
// lowest key that no object holds any more, or, when every key is held, the next new one (keys
// start at 1). An object receives its key through `IKeyReceiver::setKey` and keeps a handle; copies
// of the object share the handle, so a key stays taken while any copy lives.
#ifndef ZRV_ARRAYTOOL_MODEL_PORTS_IDENTITY_KEY_H
#define ZRV_ARRAYTOOL_MODEL_PORTS_IDENTITY_KEY_H

#include "model/commands/reference_count.h"

#include <cstdint>

class DKey {
public:
  static constexpr std::uint16_t None = 0xFFFF;

  constexpr DKey() = default;
  constexpr DKey(std::uint16_t value) : value_(value) {}
  constexpr operator std::uint16_t() const { return value_; }
  constexpr std::uint16_t value() const { return value_; }

private:
  std::uint16_t value_ = None;
};

// The identity an object holds: one value of type T.
template <class T> class QIdentity {
public:
  explicit QIdentity(T value) : value_(value) {}
  const T &get() const { return value_; }

private:
  T value_;
};

using KeyHandle = ReferenceCountHandle<QIdentity<DKey>>;

class IKeyReceiver {
public:
  virtual ~IKeyReceiver() = default;
  virtual void setKey(KeyHandle key) = 0;
};

class KeyGenerator {
public:
  virtual void generate(IKeyReceiver &receiver);
  virtual ~KeyGenerator() = default;

  // How many holders the process-wide list has (for tests and diagnostics).
  static std::size_t listSize();
};

// Controller ids: a key names a controller when it lies in 1..0xFFFE (0 is never handed out,
// 0xFFFF means none).
struct ControllerId {
  static constexpr std::uint16_t Minimum = 1;
  static constexpr std::uint16_t Maximum = 0xFFFE;
  static constexpr bool isValid(std::uint16_t id) { return id >= Minimum && id <= Maximum; }
};

#endif
