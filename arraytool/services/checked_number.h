// Decimal text to number with the reading rules of atoi/atol/atoll (leading white space, an
// optional sign, the digits up to the first other character, 0 without digits), but checked:
// a value beyond the type's range saturates at its end instead of overflowing.
#ifndef ZRV_ARRAYTOOL_SERVICES_CHECKED_NUMBER_H
#define ZRV_ARRAYTOOL_SERVICES_CHECKED_NUMBER_H

#include <cstdint>
#include <limits>
#include <string_view>

namespace Glue {

template <class T> T readDecimal(std::string_view text) {
  static_assert(std::numeric_limits<T>::is_signed);
  std::size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r')))
    ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-'))
    negative = text[p++] == '-';
  // Accumulate towards the sign's end so that the most negative value is reachable.
  T value = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    const int digit = text[p] - '0';
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10)
        return std::numeric_limits<T>::min();
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10)
        return std::numeric_limits<T>::max();
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

inline int checkedAtoi(std::string_view text) { return readDecimal<int>(text); }
inline long checkedAtol(std::string_view text) { return readDecimal<long>(text); }
inline long long checkedAtoll(std::string_view text) { return readDecimal<long long>(text); }

} // namespace Glue

#endif
