// The selection steps of the array wizards.
#include "pages/array_task_pages.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PagesTesting;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Each part of a focus text takes eight characters, including its dash. The scripts below rely on
// this when they cut out the drive.
const std::string D1 = "CTR0001-PHY0001-", D2 = "CTR0001-PHY0002-", D4 = "CTR0001-PHY0004-", D5 = "CTR0001-PHY0005-";
const std::string A = "CTR0001-ARY0000-", B = "CTR0001-ARY0001-", C = "CTR0001-ARY0002-";

// Two lists, the drives still free and those already chosen, become one list in the order of the
// drives, with just the chosen ones checked. The spare step works the same way on its own pair of
// lists.
TEST(ArrayTaskPages, NewArrayDrivesAndSparesMergeTheirListsWithTheMembersChecked) {
  auto create = makeService();
  auto items = makeService();
  // D1 and D4 are the chosen drives. In the merged list they take the first and third place,
  // between the free ones.
  create->setTextList("", 188, {D2, D5}).setTextList("", 191, {D1, D4});
  create->setTextList("", 218, {D2}).setTextList("", 222, {});
  PxAMCA01 drives(makeService(), create, items, create);
  const std::string text = written(drives, 188);
  EXPECT_EQ(text.rfind("offcommand = \"DROP_PDRIVE\";\ncommand = \"ADD_PDRIVE\";\n", 0), 0u);
  // substr(8, 7) skips the controller part and the final dash, so the drive's first id becomes
  // PHY0001.
  EXPECT_EQ(evaluate(text, "option.map(o => o.id.substr(8, 7) + ':' + o.checked).join() + ' ' + numChoices"),
            "PHY0001:true,PHY0002:false,PHY0004:true,PHY0005:false 4");

  PxAMCA03 spares(makeService(), create, items, create);
  EXPECT_EQ(written(spares, 218), "offcommand = \"DROP_SPARE\";\ncommand = \"ADD_SPARE\";\n" +
                                      itemText("option[0]", D2, items) + itemFields("option[0]", D2, false) +
                                      "numChoices = 1;\n");
}

// The first byte that differs decides, and 1 comes before 2, so drive 10 precedes drive 2. The
// numbers are not compared as numbers.
TEST(ArrayTaskPages, TextsThatDifferInANumberSortByTheirBytes) {
  auto create = makeService();
  create->setTextList("", 188, {"drive 2", "drive 10"});
  PxAMCA01 page(makeService(), create, makeService(), create);
  const std::string text = written(page, 188);
  EXPECT_LT(text.find("\"drive 10\""), text.find("\"drive 2\""));
}

// The 0 is what an id without a value reads as. It has to redirect just as NO does, so the step
// stays only on a clear YES.
TEST(ArrayTaskPages, SpareStepRedirectsUnlessASpareIsPossible) {
  for (const int answer : {int(Option::YES), int(Option::NO), 0}) {
    auto create = makeService();
    create->setInt("", 137, answer);
    PxAMCA02 page(makeService(), create, create);
    EXPECT_EQ(written(page, 137), answer == Option::YES ? "redirect = false;\n" : "redirect = true;\n");
  }
}

// Deleting asks for a deliberate choice and starts with nothing checked, while the other two steps
// start with the first array checked.
TEST(ArrayTaskPages, ArrayChoicesDeleteChecksNoneExpandAndRemoveSparesCheckTheFirst) {
  auto tasks = makeService();
  auto items = makeService();
  tasks->setTextList("", 58, {A, B, C}).setTextList("", 71, {A, B, C}).setTextList("", 223, {A, B, C});
  PxAMDA01 remove(makeService(), tasks, items, tasks);
  PxAMEA01 expand(makeService(), tasks, items, tasks);
  PxAMRS01 spares(makeService(), tasks, items, tasks);
  const auto checks = [](const std::string &text) { return evaluate(text, "option.map(o => o.checked).join()"); };
  EXPECT_EQ(checks(written(remove, 58)), "false,false,false");
  EXPECT_EQ(checks(written(expand, 71)), "true,false,false");
  EXPECT_EQ(checks(written(spares, 223)), "true,false,false");

  // With no arrays there is no first entry to check. The command and a count of 0 are still
  // written.
  auto none = makeService();
  PxAMEA01 empty(makeService(), none, items, none);
  EXPECT_EQ(written(empty, 71), "command = \"NEW_FOCUS\";\nnumChoices = 0;\n");
}

// The three lists differ in the prefix of their names, and each is written with its command and
// count even when empty. Array A from id 18 lands in the third list. Array B, stored at the id the
// page is asked to write, shows in none.
TEST(ArrayTaskPages, DeletionWarningsAreThreeListsOfArrays) {
  auto deletion = makeService();
  deletion->setTextList("", 12, {B}).setTextList("", 18, {A});
  auto items = makeService();
  PxAMDA02 page(makeService(), deletion, items, deletion);
  EXPECT_EQ(written(page, 12), "dataLossArray = new Array();\ndataLossCommand = \"NO_COMMAND\";\nnumDataLossArrays = 0;\n"
                               "partitionArray = new Array();\npartitionCommand = \"NO_COMMAND\";\nnumPartitionArrays = 0;\n"
                               "ZUZOArray = new Array();\nZUZOCommand = \"NO_COMMAND\";\n" +
                                   itemText("ZUZOArray[0]", A, items) + itemFields("ZUZOArray[0]", A, false) +
                                   "numZUZOArrays = 1;\n");
}

TEST(ArrayTaskPages, ExpansionWritesItsFlagsBeforeItsLists) {
  auto expand = makeService();
  auto items = makeService();
  expand->setInt("", 119, Option::YES).setTextList("", 188, {D2});
  PxAMEA02 page(makeService(), expand, items, expand);
  EXPECT_EQ(written(page, 188), "requiresEven = true;\noffcommand = \"DROP_PDRIVE\";\ncommand = \"ADD_PDRIVE\";\n" +
                                    itemText("option[0]", D2, items) + itemFields("option[0]", D2, false) +
                                    "numChoices = 1;\n");

  expand->setInt("", 126, Option::YES).setInt("", 16, 129);
  // The choices keep the order given here, 130 before 129. The checked one is 129, the value set
  // at id 16.
  expand->setChoiceList("", 15, {Option::EnChoice(130), Option::EnChoice(129)});
  const std::string migration = written(page, 15);
  EXPECT_EQ(migration.rfind("isMigrationNecessary = true;\nhasRaid10 = true;\nmigrationcommand = \"ARRAY_MIGRATION_OPTION\";\n"
                            "migrationOption[0] = new Object();\n",
                            0),
            0u);
  EXPECT_THAT(migration, HasSubstr("migrationNumChoices = 2;\n"));
  // The text fills migrationOption without creating it, so the array has to exist before this text
  // runs.
  EXPECT_THAT(migration, Not(HasSubstr("migrationOption = new Array()")));
  EXPECT_EQ(evaluate(migration, "migrationOption.map(o => o.id + ':' + o.checked + ':' + o.name).join()"),
            "RAIDZPR:false:PX_TAG_RAIDZPR,RAID5:true:PX_TAG_RAID5");

  // The list of levels stays as it was. With 0 as the current level none of its entries matches,
  // so none is checked.
  expand->setInt("", 16, 0).setInt("", 126, 0).setInt("", 119, Option::NO);
  const std::string unchosen = written(page, 15);
  EXPECT_THAT(unchosen, HasSubstr("isMigrationNecessary = false;\nhasRaid10 = false;\n"));
  EXPECT_THAT(unchosen, Not(HasSubstr("checked = true")));
}

} // namespace
