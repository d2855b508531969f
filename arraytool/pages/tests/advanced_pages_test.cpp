// The advanced mode's task panel and its all-at-once pages.
#include "pages/advanced_pages.h"
#include "pages/size_format.h"
#include "pages/tests/wizard_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace PagesTesting;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

Option::EnChoice choice(int id) { return static_cast<Option::EnChoice>(id); }

// One expected table line, keyed by the size in digits. The shown size comes from the page's own
// formatSize, so the tests fix keys and order rather than the wording of a size.
std::string stripeEntry(const std::string &table, unsigned long long size) {
  return table + "[\"" + std::to_string(size) + "\"] = \"" + formatSize(size) + "\";\n";
}

// The panel writes the focused drive's own fields first, then one option for each offered task.
// The drive's fields come from the items service, the task list from the tasks service.
TEST(AdvancedTaskPanel, APhysicalDriveOffersMoreInformationOnly) {
  const std::string drive = "CTR0001-PHY0003-";
  auto tasks = makeService();
  auto items = makeService();
  tasks->setText("", 80, drive);
  tasks->setChoiceList("", 6, {choice(83)});
  PxAV00 page(makeService(), tasks, makeService(), makeService(), items);
  EXPECT_EQ(written(page, 6), itemText("focusElement", drive, items) +
                                  "command = \"NO_COMMAND\";\n"
                                  "option[0] = new Object();\n"
                                  "option[0].link = \"javascript: return OpenMoreInfoWindow('infoForm', focusTag, userTag);\";\n"
                                  "option[0].name = LoadString(\"PX_TAG_MORE_INFO\");\n"
                                  "option[0].description = \"\";\n"
                                  "option[0].id = \"MORE_INFO\";\n"
                                  "option[0].checked = false;\n"
                                  "numChoices = 1;\n");
  EXPECT_EQ(written(page, 80), "focusTag = \"" + drive + "\";\n");

  // The list is replaced on the service the page already holds, so the page has to read it at each
  // write and keep no copy from the first one.
  tasks->setChoiceList("", 6, {choice(21), choice(38), choice(157), choice(26)});
  // The page's text writes to focusElement, so the script declares it in front. The links come in
  // the order of the list: 21, 38 and 157 lead to pages, 26 calls a function. None of the links
  // contains a comma, so join() keeps the four apart.
  EXPECT_EQ(evaluate("var focusElement;\n" + written(page, 6), "option.map(o => o.link).join()"),
            "AV-CD-00.htm,AV-EA-00.htm,AV-SM-00.htm,javascript: return AdvancedDeleteArray();");
}

// Each tag draws on a service of its own: messages on errors, saving on save, and the contents
// flags on items. A service passed in the wrong place would therefore change the flags.
TEST(AdvancedTaskPanel, MessagesSaveAndContents) {
  auto errors = makeService();
  auto save = makeService();
  auto items = makeService();
  errors->setInt("", 87, Option::YES);
  save->setInt("", 131, Option::YES);
  items->setInt("", 118, Option::NO);
  items->setInt("", 91, Option::YES);
  items->setInt("", 100, Option::YES);
  PxAV00 page(makeService(), makeService(), errors, save, items);
  // A YES at 87 sets hasStatusMessages alone. The three flags for the kinds of message stay false
  // while the service holds no error.
  EXPECT_EQ(written(page, 87), "hasStatusMessages = true;\nhasErrors = false;\nhasWarnings = false;\nhasInfo = false;\n");
  // The same page now finds an error in the list, and hasErrors turns true although no scripted
  // value has changed.
  errors->addError(Glue::JError(999999));
  EXPECT_THAT(written(page, 87), HasSubstr("hasErrors = true;\n"));
  EXPECT_EQ(written(page, 131), "canSave = true;\n");
  EXPECT_EQ(written(page, 155), "isConfigured = false;\nhasLogicalDrives = true;\nhasPartitions = false;\nhasZUZOSectors = true;\n");
}

// A new logical drive that has stripe sizes. Several lists are out of order, such as 16, 128, 32,
// so the expected text shows which tables the page sorts and which keep the order of their
// records.
std::shared_ptr<WizardFakeService> newDriveWithStripes() {
  auto create = makeService();
  create->setInt("", 198, 129);
  create->setInt64("", 227, 32);
  create->setNumberList("", 228, {16, 32});
  create->setChoiceList("", 199, {choice(129), choice(125)});
  create->setNumberList("", 142, {16, 128, 32});
  create->setTextList("", 143, {"RAID5-32", "RAID0-16"});
  create->setChoiceList("", 176, {choice(35), choice(28)});
  create->setInt("", 125, Option::YES);
  create->setChoiceList("", 150, {choice(87)});
  // A record reads level, stripe size, quendal, minimum and maximum, with both limits in blocks.
  // The last one stops after the stripe size.
  create->setTextList("", 146, {"RAID0-16-ENABLE-2048-8192", "RAID5-16-ENABLE-5000-9000", "RAID5-32-ENABLE-4096-9000",
                                "RAID5-32-DISABLE-1-2", "RAID5-32"});
  return create;
}

// Compares the whole text, so the order of the tables counts as well as their content. A nested
// table has to be created before anything is stored in it.
TEST(AdvancedNewLogicalDrive, EverySettingAsTables) {
  auto create = newDriveWithStripes();
  PxAVCD01 page(makeService(), makeService(), create);
  const std::string text = written(page, 145);
  // The four lines that one record gives for the table entry e. There are 2048 blocks to the MB
  // and the division rounds down: 2048 gives 1, 5000 gives 2, 9000 gives 4, and 1 gives 0. The MB
  // values are passed in rather than computed, so the test checks the page's division.
  const auto size = [](const std::string &e, long long min, long long minMB, long long max, long long maxMB) {
    return e + ".minSizeBlocks = " + std::to_string(min) + ";\n" + e + ".minSizeMB = " + std::to_string(minMB) + ";\n" +
           e + ".maxSizeBlocks = " + std::to_string(max) + ";\n" + e + ".maxSizeMB = " + std::to_string(maxMB) + ";\n";
  };
  // Stripe sizes are ordered as texts, so 128 comes before 16 and 32. The default stripes keep
  // their record order, RAID5 before RAID0. A level or stripe size that returns in a later record,
  // like RAID5 with 32, does not get a second new Array(), which would wipe the entries already
  // stored.
  EXPECT_EQ(text, "isLastPossibleLogicalDrive = false;\n"
                  "hasStripeSize = true;\n"
                  "selectedRaid = \"RAID5\";\n"
                  "hasQuendal = true;\n"
                  "selectedQuendal = \"ENABLE\";\n"
                  "hasAccelerator = false;\n"
                  "raidStringTable = new Array();\n"
                  "raidStringTable[\"RAID0\"] = LoadString(\"PX_TAG_RAID0\");\n"
                  "raidStringTable[\"RAID5\"] = LoadString(\"PX_TAG_RAID5\");\n"
                  "selectedStripe = 32;\n"
                  "stripeSizeStringTable = new Array();\n" +
                      stripeEntry("stripeSizeStringTable", 128) + stripeEntry("stripeSizeStringTable", 16) +
                      stripeEntry("stripeSizeStringTable", 32) +
                      "defaultStripeTable = new Array();\n"
                      "defaultStripeTable[\"RAID5\"] = \"32\";\n"
                      "defaultStripeTable[\"RAID0\"] = \"16\";\n"
                      "quendalStringTable = new Array();\n"
                      "quendalStringTable[\"DISABLE\"] = LoadString(\"PX_TAG_DISABLE\");\n"
                      "quendalStringTable[\"ENABLE\"] = LoadString(\"PX_TAG_ENABLE\");\n"
                      "sizeTable = new Array();\n"
                      "sizeTable[\"RAID0\"] = new Array();\n"
                      "sizeTable[\"RAID0\"][\"16\"] = new Array();\n"
                      "sizeTable[\"RAID0\"][\"16\"][\"ENABLE\"] = new Array();\n" +
                      size("sizeTable[\"RAID0\"][\"16\"][\"ENABLE\"]", 2048, 1, 8192, 4) +
                      "sizeTable[\"RAID5\"] = new Array();\n"
                      "sizeTable[\"RAID5\"][\"16\"] = new Array();\n"
                      "sizeTable[\"RAID5\"][\"16\"][\"ENABLE\"] = new Array();\n" +
                      size("sizeTable[\"RAID5\"][\"16\"][\"ENABLE\"]", 5000, 2, 9000, 4) +
                      "sizeTable[\"RAID5\"][\"32\"] = new Array();\n"
                      "sizeTable[\"RAID5\"][\"32\"][\"ENABLE\"] = new Array();\n" +
                      size("sizeTable[\"RAID5\"][\"32\"][\"ENABLE\"]", 4096, 2, 9000, 4) +
                      "sizeTable[\"RAID5\"][\"32\"][\"DISABLE\"] = new Array();\n" +
                      size("sizeTable[\"RAID5\"][\"32\"][\"DISABLE\"]", 1, 0, 2, 0) + // "RAID5-32" lacks fields: left out
                      "isResourceVolumePossible = false;\n");
  // The keys 16 and 32 are indices of a JavaScript array with gaps. Object.keys lists just the
  // indices that are set, in ascending order, and adding the list to a text joins it with a comma.
  EXPECT_EQ(evaluate(text, "sizeTable['RAID5']['32']['ENABLE'].minSizeMB + ',' + Object.keys(sizeTable['RAID5'])"),
            "2,16,32");
}

// The counterpart of the test above: no stripe sizes are scripted, quendal is not offered, and a
// resource volume is possible. Records then have one field less, and the size table one level
// less.
TEST(AdvancedNewLogicalDrive, WithoutStripeSizesOrBootGeometryAndWithSourceVolumes) {
  auto create = makeService();
  create->setInt("", 122, Option::YES);
  create->setInt("", 198, 126);
  create->setInt("", 125, Option::NO);
  create->setChoiceList("", 176, {choice(87)});
  create->setChoiceList("", 150, {choice(35), choice(28)});
  create->setInt("", 149, Option::NO);
  // Without stripe sizes the fields are level, quendal, minimum and maximum. The second record
  // splits into RAID01, DISABLE, an empty text, 5 and 4096, so its minimum is the empty field.
  create->setTextList("", 146, {"RAID01-ENABLE-4096-8192", "RAID01-DISABLE--5-4096"});
  create->setTextList("", 217, {"2", "1"});
  create->setChoiceList("", 163, {choice(142), choice(24)});
  PxAVCD01 page(makeService(), makeService(), create);
  const std::string text = written(page, 145);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means that the
  // text begins with this piece.
  EXPECT_EQ(text.rfind("isLastPossibleLogicalDrive = true;\nhasStripeSize = false;\nselectedRaid = \"RAID01\";\n"
                       "hasQuendal = false;\nselectedQuendal = \"DISABLE\";\nhasAccelerator = true;\n"
                       "selectedCache = \"DISABLE\";\n",
                       0),
            0u);
  // A table that does not apply is left out altogether, not written as an empty array.
  for (const char *absent : {"selectedStripe", "stripeSizeStringTable", "defaultStripeTable", "quendalStringTable"})
    EXPECT_THAT(text, Not(HasSubstr(absent))) << absent;
  EXPECT_THAT(text, HasSubstr("cacheStringTable[\"DISABLE\"] = LoadString(\"PX_TAG_DISABLE\");\n"));
  // Two levels without stripe sizes; the empty minimum field reads as 0.
  EXPECT_THAT(text, HasSubstr("sizeTable[\"RAID01\"][\"ENABLE\"] = new Array();\n"
                              "sizeTable[\"RAID01\"][\"ENABLE\"].minSizeBlocks = 4096;\n"));
  EXPECT_THAT(text, HasSubstr("sizeTable[\"RAID01\"][\"DISABLE\"].minSizeBlocks = 0;\n"));
  // The volumes were given as 2, 1. The table sorts them, while the selected one is the first of
  // the list as given, which is 2.
  EXPECT_THAT(text, HasSubstr("isResourceVolumePossible = true;\n"
                              "logicalDriveTypeStringTable = new Array();\n"
                              "logicalDriveTypeStringTable[\"DATA_VOLUME\"] = LoadString(\"PX_TAG_DATA_VOLUME\");\n"
                              "logicalDriveTypeStringTable[\"RESOURCE_VOLUME\"] = LoadString(\"PX_TAG_SNAPSHOT_RESOURCE_VOLUME\");\n"
                              "sourceVolumeStringTable = new Array();\n"
                              "sourceVolumeStringTable[\"1\"] = LoadString(\"PX_TAG_LDRIVE\")+\"1\";\n"
                              "sourceVolumeStringTable[\"2\"] = LoadString(\"PX_TAG_LDRIVE\")+\"2\";\n"
                              "selectedSourceVolume = \"2\";\n"));
  // LoadString gives back its tag in these scripts, so the label reads as the tag followed by the
  // volume number. The maximum of 8192 blocks is 4 MB.
  EXPECT_EQ(evaluate(text, "sourceVolumeStringTable['2'] + ' ' + sizeTable['RAID01']['ENABLE'].maxSizeMB"),
            "PX_TAG_LDRIVE2 4");
}

// A level name with a quote, a bracket and a closing script tag has to stay one key. The tag must
// not stand literally in the page's text, yet running the text must give the name back unchanged.
TEST(AdvancedNewLogicalDrive, HostileRecordTextsStayInsideTheirKeys) {
  auto create = makeService();
  create->setNumberList("", 228, {16});
  // The second record has no dash and so no stripe size. Its entry is still written, with an empty
  // text as the default, which is the length 0 checked below.
  create->setTextList("", 143, {"R\"]</script>-16", "nodash"});
  create->setTextList("", 146, {"R\"]x-16-ENABLE-1-2"});
  PxAVCD01 page(makeService(), makeService(), create);
  const std::string text = written(page, 145);
  EXPECT_THAT(text, Not(HasSubstr("</script>")));
  EXPECT_EQ(evaluate(text, "Object.keys(defaultStripeTable).join('|') + ' ' + defaultStripeTable['nodash'].length + "
                           "' ' + Object.keys(sizeTable)"),
            "R\"]</script>|nodash 0 R\"]x");
}

// One tag writes the priorities, the cache ratios, the box name, the cached drives and the scan
// delay. The settings service is passed twice and serves both roles, while the items service tells
// whether the controller has a box name.
TEST(AdvancedControllerSettings, EverySettingInOneTag) {
  const std::string LD1 = "CTR0001-ARY0000-LD0001-", LD2 = "CTR0001-ARY0000-LD0002-";
  auto settings = makeService();
  auto items = makeService();
  settings->setText("", 80, "CTR0001-");
  // The choices 55, 77 and 73 are written as HIGH, MEDIUM and LOW, in the order of this list.
  settings->setChoiceList("", 205, {choice(55), choice(77), choice(73)});
  settings->setInt("", 204, 77);
  settings->setPercentList("", 37, {{50, 50}, {25, 75}});
  settings->setPercent("", 36, {25, 75});
  settings->setText("", 177, "24");
  settings->setText("", 33, "box \"1\"");
  settings->setTextList("", 150, {LD1, LD2});
  // The second list names the drives whose cache option is checked. LD0009 is missing from the
  // first list, so it must not appear at all. LD1 comes out unchecked and LD2 checked.
  settings->setTextList("", 151, {LD2, "CTR0001-ARY0000-LD0009-"});
  settings->setText("", 229, "15");
  settings->setText("", 230, "1");
  // The number is read from the leading digits after the blank and the rest is dropped, so this
  // text gives 30.
  settings->setText("", 231, " 30x");
  // Stored under the controller's focus text, so the page has to move the items service to that
  // focus before it asks.
  items->setInt("CTR0001-", 84, Option::YES);
  PxAVCS01 page(makeService(), settings, settings, items);
  const std::string text = written(page, 51);
  EXPECT_EQ(text.rfind("hasExpandPriority = false;\nrebuildOption = new Array();\nrebuildOption[\"HIGH\"] = new Array();\n"
                       "rebuildOption[\"MEDIUM\"] = new Array();\nrebuildOption[\"LOW\"] = new Array();\n"
                       "rebuildStringTable = new Array();\n",
                       0),
            0u);
  EXPECT_THAT(text, HasSubstr("selectedRebuildPriority = \"MEDIUM\";\nratioOption = new Array();\ncommand = \"CACHE_RATIO\";\n"));
  EXPECT_THAT(text, HasSubstr("numRatioOptions = 2;\nhasBoxname = true;\nmaxBoxnameLength = 24;\n"));
  EXPECT_THAT(text, HasSubstr("cacheOption = new Array();\noffcommand = \"DISABLE_LDRIVE_CACHE\";\n"
                              "command = \"ENABLE_LDRIVE_CACHE\";\n"));
  EXPECT_THAT(text, HasSubstr("numCacheOptions = 2;\nsurfaceScanDelay = 15;\nminSurfaceScanDelay = 1;\nmaxSurfaceScanDelay = 30;\n"));
  EXPECT_THAT(text, Not(HasSubstr("LD0009")));
  EXPECT_EQ(items->focusLog().front(), "CTR0001-");
  // Runs the text to check values whose escaping matters: the quotes in the box name must come
  // back as they were set. The ratio 25 to 75 has the id 25P75 and is the checked one.
  EXPECT_EQ(evaluate(text, "[ratioOption[1].id, ratioOption[1].checked, boxname, cacheOption.map(o => o.checked).join('/'), "
                           "rebuildStringTable['LOW']].join()"),
            "25P75,true,box \"1\",false/true,PX_TAG_LOW");

  // With a list of expand priorities the page writes that section first and the rebuild section
  // after it. Without one, as above, a single false flag stands in its place.
  settings->setChoiceList("", 74, {choice(55), choice(73)});
  // The number 73 has two uses here: as a choice it means LOW, and as a parameter id it holds the
  // selected expand priority, which is 55 or HIGH.
  settings->setInt("", 73, 55);
  items->setInt("CTR0001-", 84, Option::NO);
  const std::string expand = written(page, 51);
  EXPECT_EQ(expand.rfind("hasExpandPriority = true;\nexpandOption = new Array();\nexpandOption[\"HIGH\"] = new Array();\n"
                         "expandOption[\"LOW\"] = new Array();\nexpandStringTable = new Array();\n",
                         0),
            0u);
  EXPECT_THAT(expand, HasSubstr("selectedExpandPriority = \"HIGH\";\nrebuildOption = new Array();\n"));
  // With the box name switched off, its text and length lines are dropped too, so the cache
  // options follow the flag directly.
  EXPECT_THAT(expand, HasSubstr("hasBoxname = false;\ncacheOption = new Array();\n"));
}

// Migration offers levels and stripe sizes separately and then a table of the pairs that are
// allowed together, which lets the page's script look a pair up.
TEST(AdvancedMigration, LevelsStripeSizesAndAllowedPairs) {
  auto migrate = makeService();
  migrate->setInt("", 198, 129);
  migrate->setInt64("", 227, 32);
  migrate->setChoiceList("", 199, {choice(129), choice(126)});
  // The last size is 4294967328, which is 32 in its low 32 bits. Its key is therefore 32, while
  // the shown text is formatted from the full value.
  migrate->setNumberList("", 142, {16, 128, (1ull << 32) + 32});
  migrate->setTextList("", 143, {"RAID5-32", "RAID01-16"});
  // The last record names a level without a stripe size. It forms no pair and adds nothing to the
  // table, so RAID01 keeps just the entry for 16.
  migrate->setTextList("", 144, {"RAID5-16", "RAID5-32", "RAID01-16", "RAID01"});
  PxAVMD01 page(makeService(), migrate, migrate);
  const std::string text = written(page, 145);
  // The table of level names puts RAID01 before RAID5 although the list gave them the other way
  // round. The default stripes and the pairs follow their records. RAID01 is shown with the text
  // of RAID1.
  EXPECT_EQ(text, "selectedRaid = \"RAID5\";\n"
                  "selectedStripe = 32;\n"
                  "raidStringTable = new Array();\n"
                  "raidStringTable[\"RAID01\"] = LoadString(\"PX_TAG_RAID1\");\n"
                  "raidStringTable[\"RAID5\"] = LoadString(\"PX_TAG_RAID5\");\n"
                  "stripeSizeStringTable = new Array();\n" +
                      stripeEntry("stripeSizeStringTable", 128) + stripeEntry("stripeSizeStringTable", 16) +
                      "stripeSizeStringTable[\"32\"] = \"" + formatSize((1ull << 32) + 32) + "\";\n" +
                      "defaultStripeTable = new Array();\n"
                      "defaultStripeTable[\"RAID5\"] = \"32\";\n"
                      "defaultStripeTable[\"RAID01\"] = \"16\";\n"
                      "raidStripeTable = new Array();\n"
                      "raidStripeTable[\"RAID5\"] = new Array();\n"
                      "raidStripeTable[\"RAID5\"][\"16\"] = new Array();\n"
                      "raidStripeTable[\"RAID5\"][\"32\"] = new Array();\n"
                      "raidStripeTable[\"RAID01\"] = new Array();\n"
                      "raidStripeTable[\"RAID01\"][\"16\"] = new Array();\n");
  // A pair is marked by an empty array, so a script tests whether the entry exists, not what it
  // contains.
  EXPECT_EQ(evaluate(text, "Object.keys(raidStripeTable['RAID5']).join() + ' ' + typeof raidStripeTable['RAID01']['16']"),
            "16,32 object");
}

// A text with n dashes gives n + 1 fields, and empty fields are kept. The pages find a field by
// its position, so dropping an empty one would move a maximum into the place of a minimum. An
// empty text gives one empty field, not an empty list.
TEST(AdvancedPages, RecordTextsSplitAtEveryDash) {
  EXPECT_EQ(splitRecord("RAID5-32-ENABLE-1-2"), (std::vector<std::string>{"RAID5", "32", "ENABLE", "1", "2"}));
  EXPECT_EQ(splitRecord("x"), (std::vector<std::string>{"x"}));
  EXPECT_EQ(splitRecord("a--"), (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(splitRecord(""), (std::vector<std::string>{""}));
}

} // namespace
