/*
 * Holds a node name and a port name as two separately allocated 8-byte arrays that each object
 * owns and copies deeply. Equality compares both names, while the text form and the maker check
 * use the port name alone.
 */
#include "fc_wwn.h"

#include <cstdio>
#include <cstring>

const char gc_pszSkorrelWWNPrefix[] = "5009A4E1";
const char gc_pszSkorrelWWNPrefixOlderFCMNGR[] = "E1A40950";

namespace {

unsigned char *copyName(const unsigned char *name) {
  auto *copy = new unsigned char[8];
  std::memcpy(copy, name, 8);
  return copy;
}

} // namespace

FcWWN::FcWWN(const unsigned char &node, const unsigned char &port)
    : node_(copyName(&node)), port_(copyName(&port)) {}

FcWWN::FcWWN(const FcWWN &other) : node_(copyName(other.node_)), port_(copyName(other.port_)) {}

FcWWN &FcWWN::operator=(const FcWWN &other) {
  // Without this test, self-assignment would free node_ and then copy from the freed array.
  if (this == &other)
    return *this;
  delete[] node_;
  node_ = copyName(other.node_);
  delete[] port_;
  port_ = copyName(other.port_);
  return *this;
}

FcWWN::~FcWWN() {
  delete[] node_;
  delete[] port_;
  node_ = nullptr;
  port_ = nullptr;
}

std::string FcWWN::ByteString(const unsigned char *bytes, unsigned char count) {
  std::string text;
  for (unsigned i = 0; i < count; ++i) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02lX", static_cast<unsigned long>(bytes[i]));
    text += digits;
  }
  return text;
}

std::string FcWWN::oWorldWideName() const { return ByteString(port_, bPortLen()); }

bool FcWWN::operator==(const FcWWN &other) const {
  return std::memcmp(node_, other.node_, 8) == 0 && std::memcmp(port_, other.port_, 8) == 0;
}

// The prefixes are eight digits, so only the first four port-name bytes decide. The older prefix
// is the other with its bytes reversed: 50 09 A4 E1 against E1 A4 09 50.
bool FcWWN::isZorvanDevice() const {
  std::string text = oWorldWideName();
  return text.starts_with(gc_pszSkorrelWWNPrefixOlderFCMNGR) ||
         text.starts_with(gc_pszSkorrelWWNPrefix);
}
