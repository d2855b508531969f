// The bit arithmetic of the bitfield atoms: WIDTH bits starting at bit SHIFT (bit 0 the least
// significant) of one byte.
#ifndef ZRV_ARRAYTOOL_MODEL_BITFIELD_HELPER_H
#define ZRV_ARRAYTOOL_MODEL_BITFIELD_HELPER_H

#include <cstdint>

template <class B> class BitfieldHelper;

template <> class BitfieldHelper<unsigned char> {
public:
  virtual ~BitfieldHelper() = default;
  virtual bool isValid() const { return true; }

  // 2^width - 1, kept in 8 bits.
  static std::uint8_t mask(std::uint16_t width) {
    unsigned m = 0;
    for (std::uint16_t i = 0; i < width; ++i)
      m = (m * 2 + 1) & 0xFF;
    return static_cast<std::uint8_t>(m);
  }
  // A shift of 8 or more selects no bit of the byte.
  static std::uint8_t extract(std::uint8_t byte, std::uint16_t shift, std::uint16_t width) {
    return shift >= 8 ? 0 : static_cast<std::uint8_t>((byte >> shift) & mask(width));
  }
  static void insert(std::uint8_t &byte, std::uint8_t value, std::uint16_t shift, std::uint16_t width) {
    if (shift >= 8)
      return;
    std::uint8_t m = mask(width);
    byte = static_cast<std::uint8_t>((byte & ~(m << shift)) | ((value & m) << shift));
  }
};

#endif
