// The program's version: shown by -v, in the usage text and by the page tag "ApplicationVersion".
#ifndef ZRV_ARRAYTOOL_BASE_VERSION_NUMBER_H
#define ZRV_ARRAYTOOL_BASE_VERSION_NUMBER_H

#include <string>

class VersionNumber {
public:
  static constexpr int getMajor() { return 6; }
  static constexpr int getMinor() { return 40; }
  static constexpr int getBuild() { return 11; }
  static constexpr int getRevision() { return 0; }

  // The four numbers in decimal joined by ".": "6.40.11.0".
  static std::string toString() {
    return std::to_string(getMajor()) + "." + std::to_string(getMinor()) + "." +
           std::to_string(getBuild()) + "." + std::to_string(getRevision());
  }
};

#endif
