// The physical drives of a remote array controller as its identify-controller answer lists them,
// shared by the fibre plug-ins: the bus count, the controller flags, and the 32-bit drive map
// (7 drives per bus) or, with the large map (flag 0x08), one 16-bit word per bus.
#ifndef ZRV_PLUGINS_REMOTE_DRIVE_MAP_H
#define ZRV_PLUGINS_REMOTE_DRIVE_MAP_H

#include <cstdint>
#include <cstring>

namespace zrv::plugin {

struct RemoteDriveMap {
  static constexpr size_t kDriveMap = 18, kFlags = 41, kChipCount = 44, kLargeMaps = 54;
  static constexpr uint8_t kLargeMapFlag = 0x08;

  uint8_t chipCount = 0, flags = 0;
  uint32_t driveBits = 0;
  uint16_t bigMap[8] = {};
  uint16_t total = 0;

  bool large() const { return flags & kLargeMapFlag; }

  // Loads the map from a 512-byte identify-controller answer and counts the present drives.
  void load(const uint8_t *identify) {
    chipCount = identify[kChipCount];
    flags = identify[kFlags];
    total = 0;
    if (large()) {
      std::memcpy(bigMap, identify + kLargeMaps, sizeof bigMap);
      for (int b = 0; b < chipCount && b < 8; ++b) total = uint16_t(total + __builtin_popcount(bigMap[b]));
    } else {
      std::memcpy(&driveBits, identify + kDriveMap, 4);
      for (int bit = 0; bit < 7 * chipCount && bit < 32; ++bit)
        if (driveBits & (1u << bit)) ++total;
    }
  }

  // The drive number of (bus, target): (bus * 16 + target) | 0x80 with the large map, else
  // bus * 7 + target.
  static uint32_t number(bool large, unsigned bus, unsigned target) {
    return large ? ((bus * 16 + target) | 0x80u) : bus * 7 + target;
  }

  // The index-th present drive (0-based, buses in order and targets upward); false past the end.
  bool nth(uint32_t index, uint32_t &drive) const {
    uint32_t seen = 0;
    for (unsigned b = 0; b < chipCount; ++b) {
      for (unsigned t = 0; t < (large() ? 16u : 7u); ++t) {
        bool present = large() ? (b < 8 && (bigMap[b] >> t) & 1)
                               : (b * 7 + t < 32 && (driveBits >> (b * 7 + t)) & 1);
        if (present && seen++ == index) {
          drive = number(large(), b, t);
          return true;
        }
      }
    }
    return false;
  }
};

} // namespace zrv::plugin

#endif
