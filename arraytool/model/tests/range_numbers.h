// The numbers a range of drive, array or logical-drive numbers holds, as a vector to compare.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_RANGE_NUMBERS_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_RANGE_NUMBERS_H

#include <cstdint>
#include <vector>

template <class Range> std::vector<std::uint16_t> numbers(const Range &range) {
  return std::vector<std::uint16_t>(range.begin(), range.end());
}

#endif
