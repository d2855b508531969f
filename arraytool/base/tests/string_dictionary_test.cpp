/*
 * Checks the three tables of the web vocabulary and the lookups over them. The first test proves
 * what the lookups rely on: ascending ids for the search by id, and distinct names, so that a name
 * leads back to one id. The others look up chosen names and ids, then send a whole range of ids
 * through both directions from several threads.
 */
#include "base/string_dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(StringDictionary, TablesCountsAndEnds) {
  struct Case {
    std::span<const DictionaryEntry> table;
    std::size_t count;
    DictionaryEntry first, last;
  };
  // The counts and the first and last rows are fixed, so a change at either end of a table, or in
  // its size, must be repeated here.
  const std::vector<Case> cases = {
      {keyNames(), 181, {3, "ACTOR"}, {254, "WW_ID"}},
      {commandNames(), 71, {6, "ACTOR"}, {85, "DISMISS_SAVE_RECORD"}},
      {choiceNames(), 119, {0, "NO_CHOICE"}, {182, "YES"}},
  };
  for (const auto &c : cases) {
    // Must stop the test on failure: `front` and `back` below may not be called on an empty table.
    ASSERT_EQ(c.table.size(), c.count);
    EXPECT_EQ(c.table.front().id, c.first.id);
    EXPECT_EQ(c.table.front().name, c.first.name);
    EXPECT_EQ(c.table.back().id, c.last.id);
    EXPECT_EQ(c.table.back().name, c.last.name);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < c.table.size(); ++i) {
      if (i) {
        EXPECT_LT(c.table[i - 1].id, c.table[i].id);
      }
      // `insert` reports false for a name already seen, and the message gives the name that stands
      // twice.
      EXPECT_TRUE(names.insert(c.table[i].name).second) << c.table[i].name;
    }
  }
  // 26 key names are command names too, 7 are choice names.
  auto shared = [](std::span<const DictionaryEntry> a, std::span<const DictionaryEntry> b) {
    // Collects the names of the second table, then counts the entries of the first found among
    // them. As names are distinct within a table, the order of the arguments does not change the
    // count.
    std::set<std::string_view> names;
    for (const auto &e : b) names.insert(e.name);
    int n = 0;
    for (const auto &e : a) n += names.count(e.name) ? 1 : 0;
    return n;
  };
  EXPECT_EQ(shared(keyNames(), commandNames()), 26);
  EXPECT_EQ(shared(keyNames(), choiceNames()), 7);
}

TEST(StringDictionary, LookupsByNameAndId) {
  const HTTPStringDictionary d;
  struct IdCase {
    // A pointer to the member function lets one table of cases cover all three lookups.
    int (HTTPStringDictionary::*lookup)(std::string) const;
    std::string name;
    int id;
  };
  // The cases pair names that are easily confused. `LDRIVE_CHOICES` (152) and `LDRIVE__CHOICES`
  // (160) differ by one underscore, and `DELETE_ARRAY` is key 57 but 26 both as command and as
  // choice. Wrong case, a trailing blank and an empty name all give the fallback.
  const std::vector<IdCase> ids = {
      {&HTTPStringDictionary::getKeyId, "FOCUS", 80},
      {&HTTPStringDictionary::getCommandId, "FOCUS", 40},
      {&HTTPStringDictionary::getChoiceId, "FOCUS", 170},
      {&HTTPStringDictionary::getKeyId, "focus", 245},
      {&HTTPStringDictionary::getKeyId, "FOCUS ", 245},
      {&HTTPStringDictionary::getKeyId, "", 245},
      {&HTTPStringDictionary::getCommandId, "", 84},
      {&HTTPStringDictionary::getChoiceId, "", 170},
      {&HTTPStringDictionary::getKeyId, "TAG", 234},
      {&HTTPStringDictionary::getCommandId, "TAG", 76},
      {&HTTPStringDictionary::getKeyId, "LDRIVE_CHOICES", 152},
      {&HTTPStringDictionary::getKeyId, "LDRIVE__CHOICES", 160},
      {&HTTPStringDictionary::getKeyId, "SURFACE_SCAN_DELAY_MAX", 231},
      {&HTTPStringDictionary::getKeyId, "AUTO_CONFIG_MIGRATION_OPTION", 21},
      {&HTTPStringDictionary::getCommandId, "AUTO_CONFIG_MIGRATION_OPTION", 21},
      {&HTTPStringDictionary::getKeyId, "DELETE_ARRAY", 57},
      {&HTTPStringDictionary::getCommandId, "DELETE_ARRAY", 26},
      {&HTTPStringDictionary::getChoiceId, "DELETE_ARRAY", 26},
      {&HTTPStringDictionary::getCommandId, "BEGIN_TRANSACTION", 13},
      {&HTTPStringDictionary::getCommandId, "END_TRANSACTION", 36},
      {&HTTPStringDictionary::getCommandId, "UNDO_TRANSACTION", 79},
      {&HTTPStringDictionary::getCommandId, "UNDO", 78},
      {&HTTPStringDictionary::getCommandId, "NEW_FOCUS", 58},
      {&HTTPStringDictionary::getCommandId, "USER", 84},
      {&HTTPStringDictionary::getChoiceId, "YES", 182},
      {&HTTPStringDictionary::getChoiceId, "yes", 170},
      {&HTTPStringDictionary::getChoiceId, "RAID1", 127},
      {&HTTPStringDictionary::getChoiceId, "RAID01", 126},
      {&HTTPStringDictionary::getChoiceId, "RAIDZPR", 130},
      {&HTTPStringDictionary::getChoiceId, "UNKNOWN", 173},
      {&HTTPStringDictionary::getChoiceId, "UNKNOWN_CONTROLLER", 171},
      {&HTTPStringDictionary::getChoiceId, "REFRESH", 133},
      {&HTTPStringDictionary::getCommandId, "REFRESH", 64},
  };
  for (const auto &c : ids) EXPECT_EQ((d.*c.lookup)(c.name), c.id) << c.name;

  EXPECT_EQ(d.getChoiceName(0), "NO_CHOICE");
  // An id in a gap between listed ids: the search lands on a larger id and must reject it. The
  // next line tries an id past the last one.
  EXPECT_EQ(d.getChoiceName(5), "UNKNOWN_CHOICE");
  EXPECT_EQ(d.getChoiceName(183), "UNKNOWN_CHOICE");
  EXPECT_EQ(d.getKeyName(0), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getKeyName(244), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getKeyName(160), "LDRIVE__CHOICES");
  EXPECT_EQ(d.getCommandName(0), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getCommandName(56), "UNKNOWN_COMMAND");
  EXPECT_TRUE(d.isValid());
}

// Name by id then id by name gives a listed id back and any other id the fallback, in every
// vocabulary, from several threads at once.
TEST(StringDictionary, RoundTripsFromConcurrentThreads) {
  auto roundTrips = [] {
    const HTTPStringDictionary d;
    // The range starts below the smallest id and runs past the largest, 254, so it covers both
    // ends and the gaps between.
    for (int id = -1; id < 300; ++id) {
      const bool key = std::any_of(keyNames().begin(), keyNames().end(),
                                   [id](const DictionaryEntry &e) { return e.id == id; });
      // An unlisted id takes two steps: key 244 gives "UNKNOWN_COMMAND", and looking that name up
      // gives 245.
      EXPECT_EQ(d.getKeyId(d.getKeyName(id)), key ? id : 245) << id;
      const bool command = std::any_of(commandNames().begin(), commandNames().end(),
                                       [id](const DictionaryEntry &e) { return e.id == id; });
      EXPECT_EQ(d.getCommandId(d.getCommandName(id)), command ? id : 84) << id;
      const bool choice = std::any_of(choiceNames().begin(), choiceNames().end(),
                                      [id](const DictionaryEntry &e) { return e.id == id; });
      // Choice 171 returns as itself, since "UNKNOWN_CONTROLLER" is a listed name, whereas 5 comes
      // back as 170.
      EXPECT_EQ(d.getChoiceId(d.getChoiceName(id)), choice ? id : 170) << id;
    }
  };
  std::vector<std::thread> threads;
  // Each thread makes its own dictionary, but all of them read the same tables.
  for (int i = 0; i < 3; ++i) threads.emplace_back(roundTrips);
  // A thread that is still joinable when the vector is destroyed would end the program.
  for (auto &t : threads) t.join();
}

} // namespace
