/*
 * Makes identifiers from the time and two bytes, with a replaceable clock kept in a function-local
 * static, which is built on first use.
 */
#include "rules/time_stamped_id.h"

#include <ctime>
#include <utility>

namespace {
std::function<std::int64_t()> &clockFunction() {
  static std::function<std::int64_t()> clock;
  return clock;
}
} // namespace

void setTimeStampClock(std::function<std::int64_t()> clock) { clockFunction() = std::move(clock); }

std::uint32_t makeTimeStampedId(std::uint8_t a, std::uint8_t b) {
  auto &clock = clockFunction();
  auto t = static_cast<std::uint32_t>(clock ? clock() : static_cast<std::int64_t>(std::time(nullptr)));
  // The bytes fill bits 20-27 and 12-19, clear of each other and of the forced prefix: t
  // 0x65000000, a 1 and b 2 give 0xA5102000.
  std::uint32_t value = t ^ (static_cast<std::uint32_t>(a) << 20) ^ (static_cast<std::uint32_t>(b) << 12);
  return 0xA0000000u | (value & 0x0FFFFFFFu);
}
