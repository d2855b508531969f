/*
 * Translates between the ids and the names of the script's words, and tells which block a command
 * may stand in and where it sorts. Id lookups search the tables by halves, name lookups walk them
 * while ignoring case, and both fall back to an "unknown" result instead of failing. The keyword
 * questions first turn the word into a command id and then ask the id-based function, so the block
 * sets and the order table hold ids only. The text helpers at the end compare, split and join
 * values without using the tables.
 */
#include "base/qtr_string_dictionary.h"

#include <algorithm>
#include <cctype>

namespace QTR {

namespace {

constexpr DictionaryEntry kKeys[] = {
    {245, "UNKNOWN_COMMAND"},
};

// Rows must stay in ascending id order, since findId halves the table. A new command also needs a
// row in kOrder and an entry in each block set that accepts it.
constexpr DictionaryEntry kCommands[] = {
    {0, "Action"},
    {1, "Array"},
    {2, "Controller"},
    {3, "LogicalDrive"},
    {4, "Method"},
    {5, "Drive"},
    {7, "VLPAdaptersWithAccess"},
    {15, "RaidArrayId"},
    {18, "ClearConfigurationWithDataLoss"},
    {38, "ExpandPriority"},
    {52, "ArraySwiftbay"},
    {54, "Size"},
    {57, "Sectors"},
    {60, "RAID"},
    {61, "ReadCache"},
    {63, "RebuildPriority"},
    {69, "ResourceVolumeOwner"},
    {70, "OnlineSpare"},
    {72, "LogicalDriveVLPState"},
    {73, "VLPState"},
    {74, "StripeSize"},
    {75, "SurfaceScanDelay"},
    {80, "WriteCache"},
};

// Ids are unique here but names are not: 126 and 127 are both "1". Either id gives that name,
// while looking up "1" always gives 126, the first of the two.
constexpr DictionaryEntry kChoices[] = {
    {6, "ALL"},
    {7, "ALPA"},
    {9, "Auto"},
    {17, "Configure"},
    {23, "Custom"},
    {28, "Disable"},
    {35, "Enable"},
    {45, "DV6000/6100"},
    {47, "WRA2200"},
    {55, "High"},
    {73, "Low"},
    {74, "Max"},
    {75, "32"},
    {76, "63"},
    {77, "Medium"},
    {85, "No"},
    {87, "None"},
    {97, "Kelda Array 3800"},
    {98, "Kelda Array 4e"},
    {99, "KELDA-2/P"},
    {100, "KELDA-2DH"},
    {101, "Kelda Array 2700ES"},
    {102, "Kelda Array 118"},
    {105, "Kelda Array 3850ES"},
    {106, "Kelda Array 417"},
    {108, "Kelda Array 326"},
    {109, "Kelda Array 4700"},
    {110, "KELDA-2SL"},
    {111, "Kelda Array 4712"},
    {112, "Kelda Array 2800"},
    {114, "Integrated Kelda Array"},
    {115, "Kelda Array Cluster"},
    {116, "Kelda Array 535"},
    {117, "Kelda Array 536"},
    {118, "Kelda Array 5800"},
    {119, "Kelda Array 5800 EM"},
    {120, "Kelda Array Cluster-2"},
    {125, "0"},
    {126, "1"},
    {127, "1"},
    {128, "4"},
    {129, "5"},
    {130, "ZPR"},
    {132, "Reconfigure"},
    {146, "SerialNumber"},
    {152, "Slot"},
    {173, "Unknown"},
    {180, "WWN"},
    {182, "Yes"},
};

// The block sets, in ascending id order. The controller set holds id 60 (as "Raid"), so a RAID line
// is accepted in a controller block too.
constexpr int kControllerCommands[] = {2, 15, 18, 38, 60, 61, 63, 70, 73, 75, 80};
// Id 70 (OnlineSpare) is also in the controller set, so a command can belong to more than one
// block. These sets are searched by halves and must stay ascending.
constexpr int kArrayCommands[] = {1, 5, 70};
constexpr int kLogicalDriveCommands[] = {3, 7, 52, 54, 57, 60, 69, 72, 74};

struct OrderEntry {
  int id;
  int order;
};
// Pairs of command id and sort position. Positions below 100 go to controller-level commands, 101
// to 103 to array commands and 201 to 209 to logical drive commands, so sorting by them keeps the
// levels apart. A command accepted in two blocks has one position only: RAID (60) sorts at 203
// even in a controller block.
constexpr OrderEntry kOrder[] = {
    {0, 3},   {1, 101}, {2, 1},   {3, 201}, {4, 4},   {5, 102}, {7, 209},  {15, 11},
    {18, 5},  {38, 7},  {52, 206}, {54, 205}, {57, 202}, {60, 203}, {61, 8}, {63, 6},
    {69, 207}, {70, 103}, {72, 208}, {73, 12}, {74, 204}, {75, 10}, {80, 9},
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 may have.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

const DictionaryEntry *findId(std::span<const DictionaryEntry> table, int id) {
  const auto it = std::lower_bound(table.begin(), table.end(), id,
                                   [](const DictionaryEntry &e, int i) { return e.id < i; });
  // The search stops at the first id not below the wanted one, so the id must still be compared: a
  // wanted 6 in kCommands stops at 7 and gives null.
  return it != table.end() && it->id == id ? &*it : nullptr;
}

std::string nameOf(std::span<const DictionaryEntry> table, int id, std::string_view fallback) {
  const DictionaryEntry *entry = findId(table, id);
  return std::string(entry ? entry->name : fallback);
}

// The first entry, in ascending id order, whose upper-cased name equals the upper-cased argument.
int idOf(std::span<const DictionaryEntry> table, const std::string &name, int fallback) {
  const std::string wanted = upper(name);
  for (const DictionaryEntry &e : table)
    if (e.name.size() == wanted.size() && upper(e.name) == wanted)
      return e.id;
  return fallback;
}

bool inSet(std::span<const int> set, int id) { return std::binary_search(set.begin(), set.end(), id); }

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }
bool isListBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Drops blanks and tabs anywhere in the text, not just at the ends, but keeps carriage returns and
// line feeds.
std::string withoutBlanks(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!isBlankOrTab(c))
      out.push_back(c);
  return upper(out);
}

} // namespace

std::span<const DictionaryEntry> scriptCommandNames() { return kCommands; }
std::span<const DictionaryEntry> scriptChoiceNames() { return kChoices; }

// The fallback equals the name of the one key in the table, so every id gives the same text here;
// hasKeyId tells a real key from an unknown one.
std::string QTRStringDictionary::getKeyName(int id) const { return nameOf(kKeys, id, "UNKNOWN_COMMAND"); }
std::string QTRStringDictionary::getCommandName(int id) const { return nameOf(kCommands, id, "UNKNOWN_COMMAND"); }
std::string QTRStringDictionary::getChoiceName(int id) const { return nameOf(kChoices, id, "UNKNOWN_CHOICE"); }
int QTRStringDictionary::getKeyId(std::string name) const { return idOf(kKeys, name, UnknownKey); }
int QTRStringDictionary::getCommandId(std::string name) const { return idOf(kCommands, name, UnknownCommand); }
int QTRStringDictionary::getChoiceId(std::string name) const { return idOf(kChoices, name, UnknownChoice); }

bool QTRStringDictionary::hasKeyId(int id) { return findId(kKeys, id) != nullptr; }
bool QTRStringDictionary::hasCommandId(int id) { return findId(kCommands, id) != nullptr; }
bool QTRStringDictionary::hasChoiceId(int id) { return findId(kChoices, id) != nullptr; }

bool QTRStringDictionary::isControllerCommandId(int id) { return inSet(kControllerCommands, id); }
bool QTRStringDictionary::isArrayCommandId(int id) { return inSet(kArrayCommands, id); }
bool QTRStringDictionary::isLogicalDriveCommandId(int id) { return inSet(kLogicalDriveCommands, id); }
// Gives 0 for an id without a row. No command has position 0, so the result can't be mistaken for
// a real one.
int QTRStringDictionary::commandOrderOfId(int id) {
  for (const OrderEntry &e : kOrder)
    if (e.id == id)
      return e.order;
  return 0;
}

bool QTRStringDictionary::isControllerCommand(const std::string &keyword) const {
  return isControllerCommandId(getCommandId(keyword));
}
bool QTRStringDictionary::isArrayCommand(const std::string &keyword) const {
  return isArrayCommandId(getCommandId(keyword));
}
bool QTRStringDictionary::isLogicalDriveCommand(const std::string &keyword) const {
  return isLogicalDriveCommandId(getCommandId(keyword));
}
int QTRStringDictionary::commandOrder(const std::string &keyword) const {
  return commandOrderOfId(getCommandId(keyword));
}

// "Kelda Array 4e" and "keldaarray4E" are equal here, but a trailing carriage return on one side
// makes them differ.
bool QTRStringDictionary::equalsIgnoringBlanks(const std::string &a, const std::string &b) {
  return withoutBlanks(a) == withoutBlanks(b);
}

// Blanks count in this comparison, unlike in equalsIgnoringBlanks, and an empty prefix matches any
// text.
bool QTRStringDictionary::beginsWithIgnoringCase(const std::string &text, const std::string &prefix) {
  return upper(text).starts_with(upper(prefix));
}

// Cuts at each separator and trims every piece, line ends included. Empty pieces are kept, so an
// empty text gives a list with one empty piece, never an empty list.
std::list<std::string> QTRStringDictionary::split(const std::string &text) {
  std::list<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(ListSeparator, start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    std::size_t first = start, last = end;
    while (first < last && isListBlank(text[first]))
      ++first;
    while (last > first && isListBlank(text[last - 1]))
      --last;
    pieces.emplace_back(text, first, last - first);
    // Leaving only after the piece is stored keeps the last one, which has no separator behind it.
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  return pieces;
}

std::string QTRStringDictionary::join(const std::list<std::string> &items) {
  std::string out;
  for (const std::string &item : items) {
    // Tests the collected text rather than the item's position, so empty items at the front add no
    // separator.
    if (!out.empty())
      out += ListSeparator;
    out += item;
  }
  return out;
}

} // namespace QTR
