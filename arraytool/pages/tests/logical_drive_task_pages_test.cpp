// The delete, extend and migrate pages of logical drives: their lists, size ranges and warnings.
#include "pages/logical_drive_task_pages.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

using namespace PagesTesting;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string LD1 = "CTR0001-ARY0000-LD0001-";
const std::string LD2 = "CTR0001-ARY0000-LD0002-";

// Hides the different constructors behind one signature, so that a single loop can run every page.
// The dataKey is the key under which that page writes its own data.
struct PageCase {
  const char *name;
  std::function<std::unique_ptr<Presentation>(ServiceHandle, ServiceHandle)> make; // (common, focus service)
  int dataKey;
};

// Every page of the task family, made with the Common service first and the focus service second.
std::vector<PageCase> pageCases() {
  // Makes a new service at each call, so nothing a test sets on the focus service can reach a page
  // through its remaining arguments.
  auto other = [] { return ServiceHandle(makeService()); };
  return {
      {"PxUBDD01", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBDD01>(c, f, other(), other()); }, 61},
      {"PxUBDD02", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBDD02>(c, f, other(), other()); }, 154},
      {"PxUBXD01", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBXD01>(c, f, other(), other()); }, 76},
      {"PxUBXD02", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBXD02>(c, f, other()); }, 159},
      {"PxUBMD01", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBMD01>(c, f, other(), other()); }, 180},
      {"PxUBMD02", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBMD02>(c, f, other()); }, 199},
      {"PxUBMD03", [=](ServiceHandle c, ServiceHandle f) { return std::make_unique<PxUBMD03>(c, f, other()); }, 228},
  };
}

TEST(LogicalDriveTaskPages, UserTagFromCommonFocusFromSecondServiceOtherKeysNothing) {
  for (const PageCase &c : pageCases()) {
    SCOPED_TRACE(c.name);
    auto common = makeService();
    auto focus = makeService();
    // The line feed shows that the focus passes through the string writer, which turns it into
    // "<br>"; a focus copied as it is would break the statement over two lines.
    focus->setText("", 80, "CTR0001-\nARY0000-");
    auto page = c.make(common, focus);
    EXPECT_TRUE(page->isValid());
    EXPECT_EQ(written(*page, 234), "userTag = \"t1\";\n");
    EXPECT_EQ(written(*page, 80), "focusTag = \"CTR0001-<br>ARY0000-\";\n");
    // A key the page does not serve gives no output at all, not an empty statement.
    EXPECT_EQ(written(*page, 245), "");
    EXPECT_EQ(written(*page, 198), ""); // RAID: only the migrate page's RAID_CHOICES is a data tag
    // The test sets nothing under this key, so the page has to write its fixed statements even
    // when it has no data.
    EXPECT_NE(written(*page, c.dataKey), "");
  }
}

TEST(LogicalDriveTaskPages, DeleteChoicesCheckNothingAndExtendChoicesCheckTheFirst) {
  auto common = makeService();
  auto tasks = makeService();
  auto items = makeService();
  // One service carries the lists of all three pages, told apart by key. The number is the same on
  // both sides: the page asked for 61 reads the list stored under 61.
  tasks->setTextList("", 61, {LD1, LD2}).setTextList("", 76, {LD1, LD2}).setTextList("", 180, {LD2});
  const std::string expectDelete = "command = \"NEW_FOCUS\";\n" + itemText("option[0]", LD1, items) +
                                   itemFields("option[0]", LD1, false) + itemText("option[1]", LD2, items) +
                                   itemFields("option[1]", LD2, false) + "numChoices = 2;\n";
  // The items service, from which itemText builds the expected texts, is the third argument here.
  // The last argument of itemFields is the expected checked state, false for both drives because
  // nothing may be preselected for deletion.
  PxUBDD01 remove(common, tasks, items, tasks);
  EXPECT_EQ(written(remove, 61), expectDelete);

  PxUBXD01 extend(common, tasks, items, tasks);
  const std::string extendText = written(extend, 76);
  EXPECT_THAT(extendText, HasSubstr("option[0].checked = true;\n"));
  EXPECT_THAT(extendText, HasSubstr("option[1].checked = false;\n"));
  EXPECT_THAT(extendText, HasSubstr("numChoices = 2;\n"));

  // The items service is the fourth argument for this page but the third for the delete and extend
  // pages. Both places take a ServiceHandle, so the compiler accepts a swapped order and only the
  // expected texts show it.
  PxUBMD01 migrate(common, tasks, tasks, items);
  EXPECT_EQ(written(migrate, 180), "command = \"NEW_FOCUS\";\n" + itemText("option[0]", LD2, items) +
                                       itemFields("option[0]", LD2, true) + "numChoices = 1;\n");
}

TEST(LogicalDriveTaskPages, EmptyListsWriteTheCommandAndACountOfZero) {
  auto none = makeService();
  PxUBXD01 extend(none, none, none, none);
  EXPECT_EQ(written(extend, 76), "command = \"NEW_FOCUS\";\nnumChoices = 0;\n");
  PxUBMD01 migrate(none, none, none, none);
  EXPECT_EQ(written(migrate, 180), "command = \"NEW_FOCUS\";\nnumChoices = 0;\n");
  PxUBDD02 warnings(none, none, none, none);
  // Each of the three groups keeps its array, its command and its count when its list is empty,
  // and the groups come in a fixed order.
  EXPECT_EQ(written(warnings, 154), "dataLossDrive = new Array();\n"
                                    "dataLossCommand = \"NO_COMMAND\";\n"
                                    "numDataLossDrives = 0;\n"
                                    "partitionDrive = new Array();\n"
                                    "partitionCommand = \"NO_COMMAND\";\n"
                                    "numPartitionDrives = 0;\n"
                                    "ZUZODrive = new Array();\n"
                                    "ZUZOCommand = \"NO_COMMAND\";\n"
                                    "numZUZODrives = 0;\n");
}

TEST(LogicalDriveTaskPages, DeleteWarningsListTheThreeListsNotTheDataLossParameter) {
  auto common = makeService();
  auto deletion = makeService();
  auto items = makeService();
  items->setText(LD1, 148, "1");
  // The keys 147, 157 and 160 feed the data loss, partition and ZUZO groups in that order. LD1 and
  // LD2 each stand in two of the lists, so a drive has to be written again in every group that
  // names it.
  deletion->setTextList("", 147, {LD1}).setTextList("", 157, {LD2}).setTextList("", 160, {LD1, LD2});
  // The page is asked for 154, and the service also has a list under 154. Its drive belongs to a
  // controller that occurs nowhere else in the test, so a page that read this list would fail the
  // exact comparison below.
  deletion->setTextList("", 154, {"CTR0009-ARY0009-LD0009-"});
  PxUBDD02 page(common, deletion, items, deletion);
  const std::string text = written(page, 154);
  EXPECT_EQ(text, "dataLossDrive = new Array();\ndataLossCommand = \"NO_COMMAND\";\n" +
                      itemText("dataLossDrive[0]", LD1, items) + itemFields("dataLossDrive[0]", LD1, false) +
                      "numDataLossDrives = 1;\n"
                      "partitionDrive = new Array();\npartitionCommand = \"NO_COMMAND\";\n" +
                      itemText("partitionDrive[0]", LD2, items) + itemFields("partitionDrive[0]", LD2, false) +
                      "numPartitionDrives = 1;\n"
                      "ZUZODrive = new Array();\nZUZOCommand = \"NO_COMMAND\";\n" +
                      itemText("ZUZODrive[0]", LD1, items) + itemFields("ZUZODrive[0]", LD1, false) +
                      itemText("ZUZODrive[1]", LD2, items) + itemFields("ZUZODrive[1]", LD2, false) +
                      "numZUZODrives = 2;\n");
  // Indexes start again at 0 in each group, so LD2 is the second ZUZO drive although it is also
  // the first partition drive. The expected text is its id, then the count 2, then the item type
  // 2.
  EXPECT_EQ(evaluate(text, "ZUZODrive[1].id + ',' + numZUZODrives + ',' + dataLossDrive[0].itemType"),
            LD2 + ",2,2");
}

// One service list and the four numbers expected from it. 2048 sectors make a megabyte and the
// remainder is dropped: 4095 sectors give 1 MB, and 1000000 / 2048 = 488.28 gives 488.
struct SizeCase {
  Service::NumberList sizes;
  long long minBlocks, minMB, maxBlocks, maxMB;
};

TEST(LogicalDriveTaskPages, ExtendRangeInSectorsAndWholeMegabytes) {
  // The first number is the minimum and the last the maximum, so a list with a single number
  // serves as both ends: 2047 twice, each just short of a whole megabyte and shown as 0.
  const SizeCase cases[] = {
      {{4194304, 8388608}, 4194304, 2048, 8388608, 4096},
      {{4095, 1000000}, 4095, 1, 1000000, 488},
      {{2047}, 2047, 0, 2047, 0},
      {{}, 0, 0, 0, 0}, // no range: every size 0, nothing read past the list
  };
  for (const SizeCase &c : cases) {
    auto extend = makeService();
    extend->setNumberList("", 159, c.sizes);
    PxUBXD02 page(makeService(), extend, extend);
    // The old size in sectors and the current size in megabytes repeat the minimum, since the
    // range starts at the size the drive already has. None of the warning values is set, so all
    // three flags are false and no firmware version follows them.
    const std::string expected =
        "minSizeBlocks = " + std::to_string(c.minBlocks) + ";\nminSizeMB = " + std::to_string(c.minMB) +
        ";\nmaxSizeBlocks = " + std::to_string(c.maxBlocks) + ";\nmaxSizeMB = " + std::to_string(c.maxMB) +
        ";\noldSizeBlocks = " + std::to_string(c.minBlocks) + ";\ncurrentSizeMB = " + std::to_string(c.minMB) +
        ";\nhasExtensionWarning = false;\nisExtensionWarningWeak = false;\n"
        "isExtensionWarningUpgradeFirmware = false;\n";
    EXPECT_EQ(written(page, 159), expected);
  }
}

TEST(LogicalDriveTaskPages, FirmwareVersionOnlyWithTheUpgradeWarningAndAlwaysAsAText) {
  // The values under 90 and 123 switch on the first two warning flags. The upgrade flag hangs on
  // 124, which stays unset until the second half of the test.
  auto extend = makeService();
  extend->setNumberList("", 159, {100, 200}).setInt("", 90, Option::YES).setInt("", 123, Option::YES);
  extend->setText("", 77, "2.\"</script>");
  PxUBXD02 page(makeService(), extend, extend);
  std::string text = written(page, 159);
  EXPECT_THAT(text, HasSubstr("hasExtensionWarning = true;\nisExtensionWarningWeak = true;\n"
                              "isExtensionWarningUpgradeFirmware = false;\n"));
  // The service has held the version text since the start, so its absence here shows that the
  // upgrade flag decides and not whether a text exists.
  EXPECT_THAT(text, Not(HasSubstr("extensionFirmwareVersion")));

  // The same page object is written once more and has to show the new value, so it must ask the
  // service at each write and not keep an earlier answer.
  extend->setInt("", 124, Option::YES);
  text = written(page, 159);
  EXPECT_THAT(text, HasSubstr("isExtensionWarningUpgradeFirmware = true;\nextensionFirmwareVersion = "));
  EXPECT_THAT(text, Not(HasSubstr("</script>")));
  // The closing tag may not stand in the source, yet the evaluated text has to contain it
  // unchanged. Reading maxSizeBlocks as well shows that the statements before the version still
  // parse.
  EXPECT_EQ(evaluate(text, "extensionFirmwareVersion + '|' + maxSizeBlocks"), "2.\"</script>|200");
}

TEST(LogicalDriveTaskPages, MigrationLevelsInAscendingIdOrderWithTheCurrentChecked) {
  auto migrate = makeService();
  // Given as 129, 125, 126 and written as 125, 126, 129. The current level 129 therefore moves
  // from the first place to the last, and the check mark has to follow the level and not its
  // position.
  migrate->setChoiceList("", 199, {Option::EnChoice(129), Option::EnChoice(125), Option::EnChoice(126)});
  migrate->setInt("", 198, 129);
  PxUBMD02 page(makeService(), migrate, migrate);
  const std::string text = written(page, 199);
  // The id and the label of a level are separate texts and need not agree: 126 has the id RAID01
  // but the label PX_TAG_RAID1.
  EXPECT_EQ(evaluate(text, "option.map(o => o.id + ':' + o.checked + ':' + o.name).join(' ')"),
            "RAID0:false:PX_TAG_RAID0 RAID01:false:PX_TAG_RAID1 RAID5:true:PX_TAG_RAID5");
  EXPECT_THAT(text, HasSubstr("command = \"RAID\";\noption[0] = new Object();\n"));
  EXPECT_THAT(text, HasSubstr("numChoices = 3;\n"));

  migrate->setInt("", 198, 130); // a current level outside the choices checks nothing
  EXPECT_THAT(written(page, 199), Not(HasSubstr("checked = true")));
}

TEST(LogicalDriveTaskPages, StripeSizesInServiceOrderWithTheCurrentChecked) {
  auto migrate = makeService();
  // Unlike the migration levels, the sizes keep the order of the service: 128, 32, 256 is not
  // sorted. The current size 32, read from 227, is second in the list, so option[1] is the one
  // checked.
  migrate->setNumberList("", 228, {128, 32, 256}).setInt64("", 227, 32);
  PxUBMD03 page(makeService(), migrate, migrate);
  const std::string text = written(page, 228);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix: the command has to come before the first option.
  EXPECT_EQ(text.rfind("command = \"STRIPE\";\n", 0), 0u);
  EXPECT_EQ(evaluate(text, "[option[0].id, option[1].id, option[2].id, option[1].checked, option[0].checked, "
                           "numChoices].join()"),
            "128,32,256,true,false,3");
}

TEST(LogicalDriveTaskPages, ACopySharesTheHandlesAndADeadServiceMakesThePageInvalid) {
  auto common = makeService();
  auto migrate = makeService();
  migrate->setNumberList("", 228, {16});
  PxUBMD03 page(common, migrate, migrate);
  PxUBMD03 copy(page);
  EXPECT_EQ(written(copy, 228), written(page, 228));
  // The local variable holds one reference, and the page and its copy hold two each because the
  // same handle fills two of their arguments: 1 + 2 + 2 = 5.
  EXPECT_EQ(migrate.use_count(), 5);
  // One empty handle is enough to make the page invalid, although its other two services are
  // present.
  PxUBMD03 broken(common, nullptr, migrate);
  EXPECT_FALSE(broken.isValid());
}

} // namespace
