// Signature bytes of the storage model's objects.
//
// Most model objects start with one signature byte: 161 while the object lives, 221 once its
// destructor has run. `isValid` answers whether the byte still reads 161, which lets code that
// holds a pointer of uncertain lifetime ask before it uses the object.
#ifndef ZRV_ARRAYTOOL_MODEL_SIGNATURE_H
#define ZRV_ARRAYTOOL_MODEL_SIGNATURE_H

#include <cstdint>

// The bare signature byte, for objects that are not polymorphic.
class CSignature {
public:
  static constexpr std::uint8_t Alive = 161;
  static constexpr std::uint8_t Dead = 221;

  CSignature() = default;
  CSignature(const CSignature &other) = default;
  CSignature &operator=(const CSignature &other) = default;
  ~CSignature() { value_ = Dead; }

  bool isValid() const { return value_ == Alive; }
  std::uint8_t value() const { return value_; }

private:
  std::uint8_t value_ = Alive;
};

// The polymorphic base: destructor, then isValid.
class QSignature {
public:
  QSignature() = default;
  QSignature(const QSignature &other) : signature_(other.signature_) {}
  QSignature &operator=(const QSignature &other) {
    signature_ = other.signature_;
    return *this;
  }
  virtual ~QSignature() { signature_ = CSignature::Dead; }

  virtual bool isValid() const { return signature_ == CSignature::Alive; }
  std::uint8_t signature() const { return signature_; }

private:
  std::uint8_t signature_ = CSignature::Alive;
};

#endif
