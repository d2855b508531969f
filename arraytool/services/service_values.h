// The value types that travel between services and their callers: choice ids of the string
// dictionary, 64-bit numbers, percent pairs, texts and lists of them.
#ifndef ZRV_ARRAYTOOL_SERVICES_SERVICE_VALUES_H
#define ZRV_ARRAYTOOL_SERVICES_SERVICE_VALUES_H

#include "base/vocabulary.h"

#include <cstdint>
#include <list>
#include <string>

namespace Option {
// A choice id of the dictionary's choice vocabulary. Ids without a name travel as numbers.
enum EnChoice : std::int32_t {
  NO_CHOICE = 0,
  DISABLE = ChoiceId::DISABLE,
  ENABLE = ChoiceId::ENABLE,
  HIGH = ChoiceId::HIGH,
  LOW = ChoiceId::LOW,
  MEDIUM = ChoiceId::MEDIUM,
  NO = ChoiceId::NO,
  UNKNOWN_CHOICE = ChoiceId::UNKNOWN_CHOICE,
  YES = ChoiceId::YES,
};
} // namespace Option

namespace Unit {
// A pair of percentages (two unsigned bytes), such as a read/write cache ratio.
struct Percent {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  bool operator==(const Percent &) const = default;
};
} // namespace Unit

namespace Service {

// The value of the reserved sixth write kind: declared and dispatched, bound by no service.
struct ReservedValue {
  bool operator==(const ReservedValue &) const = default;
};

using ChoiceList = std::list<Option::EnChoice>;
using NumberList = std::list<unsigned long long>;
using PercentList = std::list<Unit::Percent>;
using TextList = std::list<std::string>;

// Read kinds (1-8) and write kinds (0-7): they index the parameter tables of the service bases.
enum ReadKind : int {
  ReadChoiceList = 1,
  ReadChoice = 2,
  ReadNumberList = 3,
  ReadNumber = 4,
  ReadPercentList = 5,
  ReadPercent = 6,
  ReadTextList = 7,
  ReadText = 8,
};
enum WriteKind : int {
  WriteNoValue = 0,
  WriteChoice = 1,
  WriteNumber = 2,
  WriteNumberList = 3,
  WritePercent = 4,
  WriteReserved = 5,
  WriteTextList = 6,
  WriteText = 7,
};

// The placeholder ids of empty binding ranges: UNKNOWN_COMMAND among keys and among commands.
constexpr std::int32_t UnknownKeyId = 245;
constexpr std::int32_t UnknownCommandId = 84;

} // namespace Service

#endif
