/*
 * Pins down what the script dictionary answers: ids for names, names for ids, the block and order
 * number of a keyword, and the small helpers for comparing, splitting and joining text. Expected
 * ids are written out as literals, so renumbering an entry that is listed here fails the test. The
 * tests share no state: each one builds its own const dictionary or calls static functions, so
 * they can run in any order.
 */
#include "qtr_string_dictionary.h"

#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>

using QTR::QTRStringDictionary;

namespace {

// Adding or removing a word means changing these two counts. The strict comparison also rules out
// two entries with the same id.
TEST(QtrStringDictionary, TablesHoldTheScriptVocabulary) {
  EXPECT_EQ(QTR::scriptCommandNames().size(), 23u);
  EXPECT_EQ(QTR::scriptChoiceNames().size(), 49u);
  // Ascending ids: lookups by id search them, lookups by name walk them in that order.
  for (auto table : {QTR::scriptCommandNames(), QTR::scriptChoiceNames()})
    for (std::size_t i = 1; i < table.size(); ++i)
      EXPECT_LT(table[i - 1].id, table[i].id);
}

TEST(QtrStringDictionary, NameLookupsIgnoreCaseButTrimNothing) {
  const QTRStringDictionary d;
  // A miss gives 84 for a command and 170 for a choice. "RAID" is command 60 but no choice, and
  // "Configure" is choice 17 but no command. One trailing carriage return or leading space turns
  // "Configure" into a miss, so callers must trim first. "1" gives 126 although 127 has the same
  // name, because the ascending walk meets 126 first.
  struct Case {
    const char *name;
    int command;
    int choice;
  } cases[] = {
      {"RAID", 60, 170},          {"raid", 60, 170},        {"Raid", 60, 170},
      {"CONTROLLER", 2, 170},     {"controller", 2, 170},   {"logicaldrive", 3, 170},
      {"Configure", 84, 17},      {"CONFIGURE", 84, 17},    {"Configure\r", 84, 170},
      {" Configure", 84, 170},    {"1", 84, 126},           {"zpr", 84, 130},
      {"all", 84, 6},             {"Nonsense", 84, 170},    {"", 84, 170},
      {"VLPAdaptersWithAccess", 7, 170}, {"max", 84, 74},   {"kelda array 535", 84, 116},
  };
  for (const Case &c : cases) {
    // Puts the name into a failure message; EXPECT carries on after a failure, so one run shows
    // each bad row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.getCommandId(c.name), c.command);
    EXPECT_EQ(d.getChoiceId(c.name), c.choice);
    // Key lookup gives 245 for all the rows, known words and the empty name alike.
    EXPECT_EQ(d.getKeyId(c.name), 245);
  }
}

TEST(QtrStringDictionary, IdLookupsGiveTheWrittenFormsOrFallbacks) {
  const QTRStringDictionary d;
  EXPECT_EQ(d.getCommandName(60), "RAID");
  EXPECT_EQ(d.getCommandName(18), "ClearConfigurationWithDataLoss");
  EXPECT_EQ(d.getCommandName(84), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getChoiceName(126), "1");
  EXPECT_EQ(d.getChoiceName(127), "1");
  EXPECT_EQ(d.getChoiceName(116), "Kelda Array 535");
  EXPECT_EQ(d.getChoiceName(171), "UNKNOWN_CHOICE");
  EXPECT_EQ(d.getKeyName(245), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getKeyName(3), "UNKNOWN_COMMAND");
  // Ids 245 and 3 both give the name UNKNOWN_COMMAND, so the name cannot show whether a key id
  // exists; hasKeyId can. In the same way 84 and 170, the results of a miss, are not entries
  // themselves.
  EXPECT_TRUE(QTRStringDictionary::hasKeyId(245));
  EXPECT_FALSE(QTRStringDictionary::hasKeyId(3));
  EXPECT_TRUE(QTRStringDictionary::hasCommandId(80));
  EXPECT_FALSE(QTRStringDictionary::hasCommandId(84));
  EXPECT_TRUE(QTRStringDictionary::hasChoiceId(182));
  EXPECT_FALSE(QTRStringDictionary::hasChoiceId(170));
  EXPECT_TRUE(d.isValid());
}

TEST(QtrStringDictionary, BlockKindsAndOrderNumbers) {
  const QTRStringDictionary d;
  // The three flags do not exclude each other: OnlineSpare belongs to controller and array, Raid
  // to controller and logical drive. Each still has one order number, 103 and 203, in the range of
  // the later block. Action and Method have an order but no block, so a non-zero order does not
  // imply a block. An unknown keyword gets 0.
  struct Case {
    const char *keyword;
    bool controller, array, logicalDrive;
    int order;
  } cases[] = {
      {"Action", false, false, false, 3},
      {"Method", false, false, false, 4},
      {"Controller", true, false, false, 1},
      {"ClearConfigurationWithDataLoss", true, false, false, 5},
      {"RebuildPriority", true, false, false, 6},
      {"ExpandPriority", true, false, false, 7},
      {"ReadCache", true, false, false, 8},
      {"WriteCache", true, false, false, 9},
      {"SurfaceScanDelay", true, false, false, 10},
      {"RaidArrayId", true, false, false, 11},
      {"VLPState", true, false, false, 12},
      {"Array", false, true, false, 101},
      {"Drive", false, true, false, 102},
      {"OnlineSpare", true, true, false, 103},
      {"LogicalDrive", false, false, true, 201},
      {"Sectors", false, false, true, 202},
      {"Raid", true, false, true, 203},
      {"StripeSize", false, false, true, 204},
      {"Size", false, false, true, 205},
      {"ArraySwiftbay", false, false, true, 206},
      {"ResourceVolumeOwner", false, false, true, 207},
      {"LogicalDriveVLPState", false, false, true, 208},
      {"VLPAdaptersWithAccess", false, false, true, 209},
      {"Frobnicate", false, false, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.keyword);
    EXPECT_EQ(d.isControllerCommand(c.keyword), c.controller);
    EXPECT_EQ(d.isArrayCommand(c.keyword), c.array);
    EXPECT_EQ(d.isLogicalDriveCommand(c.keyword), c.logicalDrive);
    EXPECT_EQ(d.commandOrder(c.keyword), c.order);
  }
}

TEST(QtrStringDictionary, ControllerReferenceComparisons) {
  EXPECT_TRUE(QTRStringDictionary::equalsIgnoringBlanks("Slot 1", "slot1"));
  EXPECT_TRUE(QTRStringDictionary::equalsIgnoringBlanks("SLOT\t 1 ", "Slot 1"));
  // The comparison is textual, not numeric, so "01" differs from "1". Spaces and tabs are skipped,
  // but a carriage return counts as a character.
  EXPECT_FALSE(QTRStringDictionary::equalsIgnoringBlanks("Slot 01", "Slot 1"));
  EXPECT_FALSE(QTRStringDictionary::equalsIgnoringBlanks("Slot 1\r", "Slot 1"));
  EXPECT_TRUE(QTRStringDictionary::beginsWithIgnoringCase("SLOT 3", "Slot"));
  // A prefix match does not stop at a word boundary, so "slotted" passes as well.
  EXPECT_TRUE(QTRStringDictionary::beginsWithIgnoringCase("slotted", "Slot"));
  EXPECT_FALSE(QTRStringDictionary::beginsWithIgnoringCase("a Slot", "Slot"));
  EXPECT_FALSE(QTRStringDictionary::beginsWithIgnoringCase("Slo", "Slot"));
}

TEST(QtrStringDictionary, SplitAndJoinLists) {
  using L = std::list<std::string>;
  // Here a carriage return is trimmed, unlike in the comparisons above. Blanks inside an item
  // stay, and empty items are kept, so n commas give n + 1 items.
  EXPECT_EQ(QTRStringDictionary::split("1:0, 1:1 ,\t1:2\r"), (L{"1:0", "1:1", "1:2"}));
  EXPECT_EQ(QTRStringDictionary::split(""), (L{""}));
  EXPECT_EQ(QTRStringDictionary::split("a,,b"), (L{"a", "", "b"}));
  EXPECT_EQ(QTRStringDictionary::split(","), (L{"", ""}));
  EXPECT_EQ(QTRStringDictionary::split("  two words  "), (L{"two words"}));
  // An empty first item leaves no comma, while an inner one does. A list that starts with an empty
  // item therefore does not survive join followed by split.
  EXPECT_EQ(QTRStringDictionary::join({"", "a", "b"}), "a,b");
  EXPECT_EQ(QTRStringDictionary::join({"a", "", "b"}), "a,,b");
  EXPECT_EQ(QTRStringDictionary::join({}), "");
  EXPECT_EQ(QTRStringDictionary::join(QTRStringDictionary::split("1:0,1:1")), "1:0,1:1");
}

} // namespace
