/*
 * Builds, assigns and refills a zero-padded text buffer and a counted byte record. Both keep their
 * bytes in a vector, and assignment normally keeps the target's size, cutting or zero-padding what
 * it takes over; only an empty record adopts the size of its source.
 */
#include "model/commands/values.h"

#include <algorithm>
#include <cstring>

// A negative width becomes 0, which still leaves one zero byte for c_str(). The buffer is sized
// from width_, so width_ must stay declared before chars_.
STRING::STRING(int width) : width_(width < 0 ? 0 : width), chars_(static_cast<std::size_t>(width_) + 1, 0) {}

STRING::STRING(const char *text) : STRING(static_cast<int>(std::strlen(text))) {
  std::memcpy(chars_.data(), text, static_cast<std::size_t>(width_));
}

bool STRING::operator==(const STRING &other) const { return std::strcmp(c_str(), other.c_str()) == 0; }

bool STRING::isValid() const {
  return QSignature::isValid() && width_ >= 0 && chars_.size() == static_cast<std::size_t>(width_) + 1 &&
         chars_[static_cast<std::size_t>(width_)] == 0;
}

STRING &STRING::operator=(const STRING &other) {
  if (this == &other)
    return *this;
  QSignature::operator=(other);
  std::fill(chars_.begin(), chars_.end(), 0);
  // Width 4 taking from width 6 copies 4 bytes; the reverse also copies 4 and leaves bytes 4 to 6
  // zero.
  std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(width_), static_cast<std::size_t>(other.width_));
  std::memcpy(chars_.data(), other.chars_.data(), n);
  return *this;
}

void STRING::fill(const void *src) {
  std::fill(chars_.begin(), chars_.end(), 0);
  if (width_ > 0)
    std::memcpy(chars_.data(), src, static_cast<std::size_t>(width_));
}

STRUCT::STRUCT(const void *src, std::uint16_t length) : bytes_(length, 0) {
  if (length)
    std::memcpy(bytes_.data(), src, length);
}

STRUCT &STRUCT::operator=(const STRUCT &other) {
  if (this == &other)
    return *this;
  if (bytes_.empty()) {
    bytes_ = other.bytes_;
    return *this;
  }
  if (other.bytes_.empty())
    return *this;
  std::fill(bytes_.begin(), bytes_.end(), 0);
  std::memcpy(bytes_.data(), other.bytes_.data(), std::min(bytes_.size(), other.bytes_.size()));
  return *this;
}
