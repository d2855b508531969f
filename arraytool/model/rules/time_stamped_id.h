// Time-stamped identifiers: the signature word of a logical drive's configuration.
#ifndef ZRV_ARRAYTOOL_MODEL_RULES_TIME_STAMPED_ID_H
#define ZRV_ARRAYTOOL_MODEL_RULES_TIME_STAMPED_ID_H

#include <cstdint>
#include <functional>

// (t XOR a << 20 XOR b << 12) with the top four bits forced to 1010, t being the clock's seconds
// since the epoch: always a value from 0xA0000000 to 0xAFFFFFFF.
std::uint32_t makeTimeStampedId(std::uint8_t a, std::uint8_t b);
inline std::uint32_t makeLogicalDriveIdentifier(std::uint8_t generationLowByte, std::uint8_t number) {
  return makeTimeStampedId(generationLowByte, number);
}

// The clock the identifiers read (seconds since the epoch); an empty function restores the
// system clock. Tests set a fixed one.
void setTimeStampClock(std::function<std::int64_t()> clock);

#endif
