/*
 * Checks the script vocabulary, its block and order numbers, the list helpers and the reference
 * forms. Most tests run tables of cases against a plain dictionary, which needs no setup. The
 * reference forms read a service, so a fake one answers from maps keyed by focus text, and the
 * result depends on which object was focused last. The last test joins the reader to the
 * dictionary and follows script lines from text to ids.
 */
#include "base/qtr_string_dictionary.h"

#include "base/ini_reader.h"
#include "services/service_base.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using QTR::QTRStringDictionary;

namespace {

// The sizes are fixed, so a word added to or taken from a table must be matched here.
TEST(QtrStringDictionary, TablesHoldTheScriptVocabulary) {
  EXPECT_EQ(QTR::scriptCommandNames().size(), 23u);
  EXPECT_EQ(QTR::scriptChoiceNames().size(), 49u);
  // Ascending ids: lookups by id search them, lookups by name walk them in that order.
  for (auto table : {QTR::scriptCommandNames(), QTR::scriptChoiceNames()})
    for (std::size_t i = 1; i < table.size(); ++i)
      EXPECT_LT(table[i - 1].id, table[i].id);
}

// In the cases 84 and 170 are the fallbacks, so each row shows which vocabulary knows the word, if
// either does. "1" is listed under both 126 and 127; the walk in ascending id order meets 126
// first.
TEST(QtrStringDictionary, NameLookupsIgnoreCaseButTrimNothing) {
  const QTRStringDictionary d;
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
    SCOPED_TRACE(c.name);
    EXPECT_EQ(d.getCommandId(c.name), c.command);
    EXPECT_EQ(d.getChoiceId(c.name), c.choice);
    // Scripts have no keys of their own, so even a known keyword gives the fallback key.
    EXPECT_EQ(d.getKeyId(c.name), 245);
  }
}

TEST(QtrStringDictionary, IdLookupsGiveTheWrittenFormsOrFallbacks) {
  const QTRStringDictionary d;
  EXPECT_EQ(d.getCommandName(60), "RAID");
  EXPECT_EQ(d.getCommandName(18), "ClearConfigurationWithDataLoss");
  EXPECT_EQ(d.getCommandName(84), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getChoiceName(126), "1");
  // Two ids share this written form, so going from id to name and back turns 127 into 126.
  EXPECT_EQ(d.getChoiceName(127), "1");
  EXPECT_EQ(d.getChoiceName(116), "Kelda Array 535");
  EXPECT_EQ(d.getChoiceName(171), "UNKNOWN_CHOICE");
  EXPECT_EQ(d.getKeyName(245), "UNKNOWN_COMMAND");
  EXPECT_EQ(d.getKeyName(3), "UNKNOWN_COMMAND");
  // The fallback key counts as present, while the fallback command 84 and choice 170 below do not.
  // A caller can therefore tell a listed command or choice from a miss by the `has` functions.
  EXPECT_TRUE(QTRStringDictionary::hasKeyId(245));
  // 3 is a command id (`LogicalDriveKeyword`), which does not make it a key.
  EXPECT_FALSE(QTRStringDictionary::hasKeyId(3));
  EXPECT_TRUE(QTRStringDictionary::hasCommandId(80));
  EXPECT_FALSE(QTRStringDictionary::hasCommandId(84));
  EXPECT_TRUE(QTRStringDictionary::hasChoiceId(182));
  EXPECT_FALSE(QTRStringDictionary::hasChoiceId(170));
  EXPECT_TRUE(d.isValid());
}

// Order numbers fall into ranges: up to 12 for the controller block, from 101 for arrays and from
// 201 for logical drives. `Action` and `Method` have numbers but belong to no block. `OnlineSpare`
// and `Raid` count as controller commands as well, yet keep the single numbers 103 and 203, so the
// block cannot be worked out from the number alone.
TEST(QtrStringDictionary, BlockKindsAndOrderNumbers) {
  const QTRStringDictionary d;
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
    // Names the failing row, since the four checks below would otherwise look alike for every
    // keyword.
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
  // The comparison is of text, not of numbers, so a leading zero makes a different slot.
  EXPECT_FALSE(QTRStringDictionary::equalsIgnoringBlanks("Slot 01", "Slot 1"));
  // A carriage return is not among the characters removed, so a reference from a CRLF line does
  // not match.
  EXPECT_FALSE(QTRStringDictionary::equalsIgnoringBlanks("Slot 1\r", "Slot 1"));
  EXPECT_TRUE(QTRStringDictionary::beginsWithIgnoringCase("SLOT 3", "Slot"));
  // The prefix need not end at a word boundary.
  EXPECT_TRUE(QTRStringDictionary::beginsWithIgnoringCase("slotted", "Slot"));
  EXPECT_FALSE(QTRStringDictionary::beginsWithIgnoringCase("a Slot", "Slot"));
  EXPECT_FALSE(QTRStringDictionary::beginsWithIgnoringCase("Slo", "Slot"));
}

TEST(QtrStringDictionary, SplitAndJoinLists) {
  using L = std::list<std::string>;
  // Each piece is trimmed at its ends, which here also drops the final carriage return; blanks
  // inside a piece stay, as "two words" shows below.
  EXPECT_EQ(QTRStringDictionary::split("1:0, 1:1 ,\t1:2\r"), (L{"1:0", "1:1", "1:2"}));
  EXPECT_EQ(QTRStringDictionary::split(""), (L{""}));
  EXPECT_EQ(QTRStringDictionary::split("a,,b"), (L{"a", "", "b"}));
  EXPECT_EQ(QTRStringDictionary::split(","), (L{"", ""}));
  EXPECT_EQ(QTRStringDictionary::split("  two words  "), (L{"two words"}));
  // The comma depends on the text built so far, not on the position. The leading empty item leaves
  // the text empty, so "a" gets no comma; in the next case the text is already "a", so the empty
  // item still adds one.
  EXPECT_EQ(QTRStringDictionary::join({"", "a", "b"}), "a,b");
  EXPECT_EQ(QTRStringDictionary::join({"a", "", "b"}), "a,,b");
  EXPECT_EQ(QTRStringDictionary::join({}), "");
  // Splitting and joining give the text back here because the first piece is not empty; a leading
  // comma would be lost.
  EXPECT_EQ(QTRStringDictionary::join(QTRStringDictionary::split("1:0,1:1")), "1:0,1:1");
}

// A property service that answers per focus text from tables, as the identifier and discovery
// services do: choices and texts of the object it was last focused on, empty values otherwise.
class FakeIdentifiers : public Service::GetService, public Service::Focussable {
public:
  // Outer key: focus text; inner key: property id.
  std::map<std::string, std::map<int, int>> choices;
  std::map<std::string, std::map<int, std::string>> texts;
  std::string focused;

  // Any text is accepted, even one without table entries; such an object then answers with empty
  // values.
  void setFocus(const std::string &text) override { focused = text; }
  std::string getFocus() const override { return focused; }
  bool isValid() const override { return true; }
  Service::ChoiceList getChoiceList(int) override { return {}; }
  // `operator[]` adds a missing entry with value 0, so an unset choice is neither Yes (182) nor No
  // (85).
  Option::EnChoice getChoice(int id) override { return Option::EnChoice(choices[focused][id]); }
  Service::NumberList getNumberList(int) override { return {}; }
  unsigned long long getNumber(int) override { return 0; }
  Service::PercentList getPercentList(int) override { return {}; }
  Unit::Percent getPercent(int) override { return {}; }
  Service::TextList getTextList(int) override { return {}; }
  std::string getText(int id) override { return texts[focused][id]; }
};

// The controller rows fix the order of preference: fibre loop gives the world-wide name, then a
// slot gives its number, then an embedded controller gives "Slot 0", and the rest go by serial
// number. `CTR0002-` has both a slot and the embedded mark, and the slot wins.
TEST(QtrStringDictionary, ReferenceFormsOfControllersAndDrives) {
  const QTRStringDictionary d;
  auto ids = std::make_shared<FakeIdentifiers>();
  constexpr int Yes = 182, No = 85;
  struct Controller {
    const char *focus;
    std::map<int, int> choices; // 121 fibre loop, 95 slot, 132 embedded, 94 remote bus
    const char *name;
  } controllers[] = {
      {"CTR0001-", {{121, Yes}, {95, Yes}}, "WWN 50:00:1f:e1"},
      {"CTR0002-", {{121, No}, {95, Yes}, {132, Yes}}, "Slot 3"},
      {"CTR0003-", {{132, Yes}, {94, Yes}}, "Slot 0"},
      {"CTR0004-", {{94, Yes}}, "SerialNumber P56350A9"},
      {"CTR0005-", {}, "SerialNumber P56350A9"},
      {"DISC0006-", {{95, Yes}}, "Slot 3"},
  };
  for (const Controller &c : controllers) {
    ids->choices[c.focus] = c.choices;
    // All controllers get the same three texts, so the choices alone decide the form. `CTR0003-`
    // is "Slot 0" although its slot text, 215, says "3".
    ids->texts[c.focus] = {{254, "50:00:1f:e1"}, {215, "3"}, {214, "P56350A9"}};
  }
  for (const Controller &c : controllers)
    EXPECT_EQ(d.objectName(c.focus, ids), c.name) << c.focus;
  // A controller without a world-wide name or slot (a fibre box without a name of its own) is named
  // by its serial number; only one without a serial number either is "Slot Unknown".
  ids->choices["CTR0007-"] = {{121, Yes}};
  // The fibre mark is set but text 254 is absent, so the name falls through to the serial number,
  // text 214.
  ids->texts["CTR0007-"] = {{214, "FBX-C1"}};
  EXPECT_EQ(d.objectName("CTR0007-", ids), "SerialNumber FBX-C1");
  ids->texts["CTR0005-"] = {};
  EXPECT_EQ(d.objectName("CTR0005-", ids), "Slot Unknown");

  // Drives by port and SCSI id, or by box and bay when the drive has a bay.
  ids->texts["CTR0001-PHY0003-"] = {{34, "1"}, {212, "3"}, {32, "0"}, {30, "4"}};
  ids->choices["CTR0001-PHY0003-"] = {};
  ids->texts["CTR0001-PHY0016-"] = {{34, "2"}, {212, "0"}, {32, "1"}, {30, "1"}};
  // Choice 83 switches to box and bay: "1:1" from texts 32 and 30, where port and SCSI id would
  // give "2:0".
  ids->choices["CTR0001-PHY0016-"] = {{83, Yes}};
  EXPECT_EQ(d.objectName("CTR0001-PHY0003-", ids), "1:3");
  EXPECT_EQ(d.objectName("CTR0001-PHY0016-", ids), "1:1");
  EXPECT_EQ(d.objectNames({"CTR0001-PHY0003-", "CTR0001-PHY0016-"}, ids), "1:3,1:1");
  // A pulled member answers an empty identify record (box 0, bay 0): named by port and SCSI id.
  ids->texts["CTR0001-PHY0001-"] = {{34, "1"}, {212, "1"}, {32, "0"}, {30, "0"}};
  // Choice 83 is set here too, so it is the zero box and bay that send the name back to port and
  // SCSI id.
  ids->choices["CTR0001-PHY0001-"] = {{83, Yes}};
  EXPECT_EQ(d.objectName("CTR0001-PHY0001-", ids), "1:1");

  // Arrays and logical drives: read from the object the service is focused on already.
  ids->setFocus("CTR0001-ARY0001-");
  ids->texts["CTR0001-ARY0001-"] = {{13, "B"}, {1, "7"}};
  EXPECT_EQ(d.objectName("CTR0001-ARY0001-", ids), "B");
  // The logical drive has no texts of its own in the fake. The "7" comes from the array still in
  // focus, which shows that the call does not move the focus; if it did, the result would be
  // empty.
  EXPECT_EQ(d.objectName("CTR0001-ARY0001-LD0006-", ids), "7");
  EXPECT_EQ(d.objectName("", ids), "");
  // A null service gives an empty name instead of being read.
  EXPECT_EQ(d.objectName("CTR0001-", nullptr), "");
}

// Script lines as the reader hands them over: keys and values trimmed of blanks and tabs around
// "=", comments and blank lines skipped, a carriage return kept at the end of the value; keywords
// and words then match in any case, and a kept carriage return makes a word unknown.
TEST(QtrStringDictionary, ScriptLinesAsTheyAreRead) {
  std::istringstream script("; Controller Specifications\n"
                            "action = configure\n"
                            "\tMETHOD=\tCustom \n"
                            "\n"
                            "Controller= Slot 1\n"
                            "raid= 1\r\n"
                            "Size=\n"
                            "Drive\n");
  const IniReader lines(script);
  const QTRStringDictionary d;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  const Pairs expected = {
      {"action", "configure"}, {"METHOD", "Custom"}, {"Controller", "Slot 1"},
      {"raid", "1\r"},         {"Size", ""},         {"Drive", ""}};
  // Stops the test on a mismatch, because the steps below dereference the iterator and need these
  // pairs to be there.
  ASSERT_EQ(Pairs(lines.begin(), lines.end()), expected);
  auto line = lines.begin();
  EXPECT_EQ(d.getCommandId(line->first), 0);
  EXPECT_EQ(d.getChoiceId(line->second), 17);
  ++line;
  EXPECT_EQ(d.getCommandId(line->first), 4);
  EXPECT_EQ(d.getChoiceId(line->second), 23);
  // Skips from `METHOD` over `Controller` to `raid`, whose value kept its carriage return.
  std::advance(line, 2);
  EXPECT_EQ(d.getCommandId(line->first), 60);
  EXPECT_EQ(d.getChoiceId(line->second), 170) << "a CRLF script does not match its words";
}

} // namespace
