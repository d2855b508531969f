/*
 * Turns a focus into text and back, hands its ids to a receiver level by level, and keeps the list
 * of objects to release at shutdown. Cutting a focus at a level goes through the text form, so
 * format and parse must agree on names and digits.
 */
#include "model/commands/glue.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace {
// A local static exists from its first use, so objects built during static initialisation can
// already register.
std::vector<Glue::LIFOReleaseable *> &releaseList() {
  static std::vector<Glue::LIFOReleaseable *> list;
  return list;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
} // namespace

namespace Glue {

std::int32_t digitsToInt(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) {
    if (!isDigit(c))
      break;
    value = value * 10 + (c - '0');
    // Checked after each digit, so the 64-bit value never grows far past the limit: "2147483648"
    // returns 2147483647 whatever follows.
    if (value > INT32_MAX)
      return INT32_MAX;
  }
  return static_cast<std::int32_t>(value);
}

std::string Focus::format(Level stop) const {
  std::string text;
  bool done = false;
  for (int level = 0; level < Levels; ++level) {
    if (has(static_cast<Level>(level)) && !done) {
      char number[16];
      // Four digits is a minimum: 12 gives "0012", 12345 stays whole. The buffer holds the ten
      // digits of the largest 32-bit value.
      std::snprintf(number, sizeof number, "%04u", static_cast<unsigned>(ids_[level]));
      text += LevelNames[level];
      text += number;
      text += '-';
    }
    // Tested even when the level is absent, so the text still ends there. Levels is never reached
    // by the loop and so cuts nothing.
    if (level == stop)
      done = true;
  }
  return text;
}

bool Focus::parse(std::string_view text) {
  std::size_t p = 0;
  while (p < text.size()) {
    if (!std::isalpha(static_cast<unsigned char>(text[p]))) {
      ++p;
      continue;
    }
    std::size_t nameEnd = p;
    while (nameEnd < text.size() && !isDigit(text[nameEnd]))
      ++nameEnd;
    // The name runs to the next digit, whatever lies between: "CTR-0002" yields the name "CTR-"
    // and fails.
    const std::string_view name = text.substr(p, nameEnd - p);
    const auto found = std::find(LevelNames.begin(), LevelNames.end(), name);
    if (found == LevelNames.end())
      return false;
    std::size_t numberEnd = nameEnd;
    while (numberEnd < text.size() && isDigit(text[numberEnd]))
      ++numberEnd;
    if (numberEnd == nameEnd)
      return false;
    const auto level = static_cast<Level>(found - LevelNames.begin());
    // Saturation keeps the id from turning negative, so a parsed level cannot read as Absent.
    const std::int32_t id = digitsToInt(text.substr(nameEnd, numberEnd - nameEnd));
    switch (level) {
    case Discovery: setDiscoveryId(id); break;
    case Controller: setControllerId(id); break;
    case Array: setArrayId(id); break;
    case LogicalDrive: setLogicalDriveId(id); break;
    case PhysicalDrive: setPhysicalDriveId(id); break;
    case Tape: setTapeId(id); break;
    case SwitchLevel: setSwitchId(id); break;
    case Levels: break;
    }
    p = numberEnd;
  }
  return true;
}

bool Focus::isWellFormed(std::string_view text) {
  Focus scratch;
  return scratch.parse(text);
}

namespace {
void deliver(PathReceiver &receiver, Focus::Level level, std::int32_t id) {
  switch (level) {
  case Focus::Discovery: receiver.setDiscoveryId(id); break;
  case Focus::Controller: receiver.setControllerId(id); break;
  case Focus::Array: receiver.setArrayId(id); break;
  case Focus::LogicalDrive: receiver.setLogicalDriveId(id); break;
  case Focus::PhysicalDrive: receiver.setPhysicalDriveId(id); break;
  case Focus::Tape: receiver.setTapeId(id); break;
  case Focus::SwitchLevel: receiver.setSwitchId(id); break;
  case Focus::Levels: break;
  }
}
} // namespace

void Focus::visit(PathReceiver &receiver) const {
  for (int level = 0; level < Levels; ++level)
    if (has(static_cast<Level>(level)))
      deliver(receiver, static_cast<Level>(level), ids_[level]);
}

void Focus::visitDeepest(PathReceiver &receiver) const {
  for (int level = Levels - 1; level >= 0; --level)
    if (has(static_cast<Level>(level))) {
      deliver(receiver, static_cast<Level>(level), ids_[level]);
      return;
    }
}

Focus Focus::upTo(Level level) const {
  if (level >= Levels || !has(level))
    return Focus();
  // With controller 2, array 0 and logical drive 3, cutting at Array formats "CTR0002-ARY0000-"
  // and parses that into the result.
  return Focus(format(level));
}

bool Focus::empty() const {
  return std::all_of(ids_.begin(), ids_.end(), [](std::int32_t id) { return id == Absent; });
}

LIFOReleaseable::LIFOReleaseable() { releaseList().push_back(this); }

LIFOReleaseable::~LIFOReleaseable() {
  auto &list = releaseList();
  // Searched by address because an object may also be destroyed on its own, out of order.
  const auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end())
    list.erase(it);
}

void LIFOReleaseable::releaseAll() {
  auto &list = releaseList();
  while (!list.empty())
    delete list.back(); // the destructor takes it out of the list
}
} // namespace Glue
