/*
 * Answers the id and name lookups of `HTTPStringDictionary` from three tables. Each getter passes
 * its table and fallback to one of two helpers: a binary search for ids, a walk from the front for
 * names.
 */
#include "base/string_dictionary.h"

#include <algorithm>

// A pure virtual destructor still needs a body, because the destructors of derived classes call
// it.
StringDictionary::~StringDictionary() = default;

namespace {

std::string nameOf(std::span<const DictionaryEntry> table, int id, std::string_view fallback) {
  const auto it = std::lower_bound(table.begin(), table.end(), id,
                                   [](const DictionaryEntry &e, int i) { return e.id < i; });
  // The search stops at the first id not below the wanted one, so both the end and a larger id
  // mean a miss. Choice 183 lies past the last id, 182, and reaches the end.
  return std::string(it != table.end() && it->id == id ? it->name : fallback);
}

// The first entry, in ascending id order, whose name equals the given one exactly.
int idOf(std::span<const DictionaryEntry> table, std::string_view name, int fallback) {
  // The order is by id, not by name, so a binary search is not possible here.
  for (const DictionaryEntry &e : table)
    if (e.name == name) return e.id;
  return fallback;
}

} // namespace

std::string HTTPStringDictionary::getKeyName(int id) const {
  return nameOf(keyNames(), id, "UNKNOWN_COMMAND");
}
std::string HTTPStringDictionary::getCommandName(int id) const {
  return nameOf(commandNames(), id, "UNKNOWN_COMMAND");
}
std::string HTTPStringDictionary::getChoiceName(int id) const {
  return nameOf(choiceNames(), id, "UNKNOWN_CHOICE");
}
int HTTPStringDictionary::getKeyId(std::string name) const {
  return idOf(keyNames(), name, UnknownKey);
}
int HTTPStringDictionary::getCommandId(std::string name) const {
  return idOf(commandNames(), name, UnknownCommand);
}
int HTTPStringDictionary::getChoiceId(std::string name) const {
  return idOf(choiceNames(), name, UnknownChoice);
}
