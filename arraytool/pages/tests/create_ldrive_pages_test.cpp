/*
 * Checks the steps of creating a logical drive, each of which turns the lists and current values
 * of a service into JavaScript assignments for its template. The fakes are filled by object key
 * and field number, a page writes one data key into a recorder, and the text is compared whole, by
 * prefix or by selected lines. Some texts are also run in Node, to show that they work as script.
 * Most tests go through writeStep, which builds a new page over the same create service, so values
 * changed between two calls take effect.
 */
#include "pages/create_ldrive_pages.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "pages/testing/text_lines.h"
#include "pages/testing/wizard_fake_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PagesTesting::linesWith;
using PagesTesting::RecordingOutputCallback;
using PagesTesting::WizardFakeService;

const std::string NewDrive = "CTR0001-ARY0000-LD0003-";

Option::EnChoice choice(int id) { return static_cast<Option::EnChoice>(id); }

// A create step over a scripted LogicalDriveCreate service.
template <class Page> std::string writeStep(const std::shared_ptr<WizardFakeService> &create) {
  // Only the create service is filled by the tests; the other two are blank fakes, so the output
  // can depend on nothing but create. DataKeyId is the key under which each page answers with its
  // own data.
  Page page(std::make_shared<WizardFakeService>(NewDrive), std::make_shared<WizardFakeService>(NewDrive), create);
  RecordingOutputCallback out;
  page.write(Page::DataKeyId, out);
  return out.text();
}

std::string runWithTemplate(const std::string &statements, const std::string &print) {
  // The statements assign into option and call LoadString, so both must exist before they run. The
  // print argument goes into console.log as it is: several expressions separated by commas come
  // out separated by spaces.
  return PagesTesting::runNode("function LoadString(t) { return t; }\nvar option = new Array();\n" + statements +
                               "console.log(" + print + ");\n");
}

TEST(PxUBCD02, RaidLevelsInIdOrderWithMaxDriveMarks) {
  auto create = std::make_shared<WizardFakeService>(NewDrive);
  // Field 199 lists the levels offered, 200 those with the maximum number of drives, and 198 holds
  // the selected one. The list is given as 129, 125 but written as 125, 129, which are RAID0 and
  // RAID5. The selected 129 is also in list 200, so selectedRaidHasMax is true.
  create->setChoiceList(NewDrive, 199, {choice(129), choice(125)})
      .setChoiceList(NewDrive, 200, {choice(129)})
      .setInt(NewDrive, 198, 129);
  const std::string text = writeStep<PxUBCD02>(create);
  EXPECT_EQ(text, "command = \"RAID\";\n"
                  "option[0] = new Object();\n"
                  "option[0].link = \"\";\n"
                  "option[0].name = LoadString(\"PX_TAG_RAID0\");\n"
                  "option[0].description = LoadString(\"PX_TAG_RAID0_DESC\");\n"
                  "option[0].id = \"RAID0\";\n"
                  "option[0].checked = false;\n"
                  "option[1] = new Object();\n"
                  "option[1].link = \"\";\n"
                  "option[1].name = LoadString(\"PX_TAG_RAID5\");\n"
                  "option[1].description = LoadString(\"PX_TAG_RAID5_DESC\");\n"
                  "option[1].id = \"RAID5\";\n"
                  "option[1].checked = true;\n"
                  "numChoices = 2;\n"
                  "option[0].isMaxDrives = false;\n"
                  "option[1].isMaxDrives = true;\n"
                  "selectedRaidHasMax = true;\n");
  // Evaluating the text proves that each option object is created before its fields are set.
  EXPECT_EQ(runWithTemplate(text, "numChoices, option[1].id, option[1].isMaxDrives, selectedRaidHasMax"),
            "2 RAID5 true true\n");

  // RAID01 shows RAID1's texts under its own id.
  create->setChoiceList(NewDrive, 199, {choice(127), choice(126)});
  EXPECT_EQ(linesWith(writeStep<PxUBCD02>(create), ".name"),
            (std::vector<std::string>{"option[0].name = LoadString(\"PX_TAG_RAID1\");",
                                      "option[1].name = LoadString(\"PX_TAG_RAID1\");"}));
  // The ids must differ even though the names are the same, because the id is all that tells the
  // two levels apart.
  EXPECT_EQ(linesWith(writeStep<PxUBCD02>(create), ".id"),
            (std::vector<std::string>{"option[0].id = \"RAID01\";", "option[1].id = \"RAID1\";"}));
}

TEST(PxUBCD05, SizeRangeInBlocksAndWholeMegabytes) {
  auto create = std::make_shared<WizardFakeService>(NewDrive);
  // The ends of the list give the range, and the current size comes from field 158, not from the
  // middle entry that happens to equal it. In megabytes of 2048 blocks, 1000000 blocks are 488.28
  // and show as 488.
  create->setNumberList(NewDrive, 159, {2048, 1000000, 4194304}).setInt64(NewDrive, 158, 1000000);
  const std::string text = writeStep<PxUBCD05>(create);
  EXPECT_EQ(text, "isLastPossibleLogicalDrive = false;\n"
                  "minSizeBlocks = 2048;\n"
                  "minSizeMB = 1;\n"
                  "maxSizeBlocks = 4194304;\n"
                  "maxSizeMB = 2048;\n"
                  "oldSizeBlocks = 1000000;\n"
                  "currentSizeMB = 488;\n");
  // The sum 1 + 2048 + 488 = 2537 comes out only if the values are numbers; as strings they would
  // be joined.
  EXPECT_EQ(runWithTemplate(text, "minSizeMB + maxSizeMB + currentSizeMB"), "2537\n");
  // Rounds down: one block short of a megabyte counts as 0.
  EXPECT_EQ(wholeMegabytes(2047), 0);

  // No sizes: the range reads as 0, never past the list.
  create->setNumberList(NewDrive, 159, {}).setInt(NewDrive, 122, 182);
  // The current size does not depend on the list, so it keeps its 488 MB. Field 122 set to 182
  // turns on the flag for the last possible drive.
  EXPECT_EQ(writeStep<PxUBCD05>(create), "isLastPossibleLogicalDrive = true;\n"
                                          "minSizeBlocks = 0;\nminSizeMB = 0;\nmaxSizeBlocks = 0;\nmaxSizeMB = 0;\n"
                                          "oldSizeBlocks = 1000000;\ncurrentSizeMB = 488;\n");
}

TEST(PxUBCD06A, SourceVolumesOrderedByTheirTexts) {
  auto create = std::make_shared<WizardFakeService>(NewDrive);
  // Without any source volume the page writes just these two lines and leaves out the table.
  EXPECT_EQ(writeStep<PxUBCD06A>(create), "isResourceVolumePossible = false;\nredirect = true;\n");

  create->setTextList(NewDrive, 217, {"2", "10", "2"}).setInt(NewDrive, 162, 24);
  // The numbers are sorted as texts, so "10" comes before "2", and the repeated "2" is written
  // once.
  const std::string text = writeStep<PxUBCD06A>(create);
  EXPECT_EQ(text, "isResourceVolumePossible = true;\n"
                  "redirect = false;\n"
                  "isResourceVolume = false;\n"
                  "sourceVolumeStringTable = new Array();\n"
                  "sourceVolumeStringTable[\"10\"] = LoadString(\"PX_TAG_LDRIVE\")+\"10\";\n"
                  "sourceVolumeStringTable[\"2\"] = LoadString(\"PX_TAG_LDRIVE\")+\"2\";\n");
  // Counts the keys because the table is a JavaScript array: an entry at "10" makes its length 11,
  // although it holds only two entries.
  EXPECT_EQ(runWithTemplate(text, "sourceVolumeStringTable['10'], Object.keys(sourceVolumeStringTable).length"),
            "PX_TAG_LDRIVE10 2\n");

  create->setInt(NewDrive, 162, 142).setText(NewDrive, 216, "10");
  // Field 162 now marks the drive as a resource volume, so the chosen source from field 216 is
  // written as well, ahead of the table.
  EXPECT_NE(writeStep<PxUBCD06A>(create).find("isResourceVolume = true;\nsourceVolume = \"10\";\n"
                                              "sourceVolumeStringTable = new Array();\n"),
            std::string::npos);
}

TEST(PxUBCD01, TheFirstUnusedSpaceIsChecked) {
  auto common = std::make_shared<WizardFakeService>("CTR0001-");
  auto tasks = std::make_shared<WizardFakeService>("CTR0001-");
  auto spaces = std::make_shared<WizardFakeService>("CTR0001-");
  auto ids = std::make_shared<WizardFakeService>("CTR0001-");
  tasks->setText("CTR0001-", 80, "CTR0001-");
  // The arrays are listed out of order to show that the page keeps the service's order, unlike the
  // RAID levels, and checks whichever space comes first.
  spaces->setTextList("CTR0001-", 247, {"CTR0001-ARY0001-", "CTR0001-ARY0000-"});
  PxUBCD01 page(common, tasks, spaces, ids);
  RecordingOutputCallback out;
  page.write(247, out);
  EXPECT_EQ(out.text().rfind("command = \"NEW_FOCUS\";\n", 0), 0u);
  EXPECT_EQ(linesWith(out.text(), ".id = "), (std::vector<std::string>{"option[0].id = \"CTR0001-ARY0001-\";",
                                                                        "option[1].id = \"CTR0001-ARY0000-\";"}));
  EXPECT_EQ(linesWith(out.text(), ".checked"),
            (std::vector<std::string>{"option[0].checked = true;", "option[1].checked = false;"}));
  EXPECT_EQ(linesWith(out.text(), "itemType"), (std::vector<std::string>{"option[0].itemType = 4;",
                                                                          "option[1].itemType = 4;"}));
  // The resource-volume list is the service's other list; an empty one checks nothing.
  out.clear();
  // The recorder keeps adding to its text, so it is cleared before each further write. Nothing was
  // set for list 211, so only the command and a count of 0 remain.
  page.write(211, out);
  EXPECT_EQ(out.text(), "command = \"NEW_FOCUS\";\nnumChoices = 0;\n");
  out.clear();
  page.write(80, out);
  EXPECT_EQ(out.text(), "focusTag = \"CTR0001-\";\n");
}

TEST(PxUBCD03, StripeSizesThenRedirect) {
  auto create = std::make_shared<WizardFakeService>(NewDrive);
  // With no stripe sizes there is nothing to choose, and the page writes the redirect alone,
  // without even a command.
  EXPECT_EQ(writeStep<PxUBCD03>(create), "redirect = true;\n");
  create->setNumberList(NewDrive, 228, {32, 128}).setInt64(NewDrive, 227, 128);
  const std::string text = writeStep<PxUBCD03>(create);
  EXPECT_EQ(text.rfind("command = \"STRIPE\";\n", 0), 0u);
  // Stripe sizes are written as bare numbers, while the RAID ids are quoted strings.
  EXPECT_EQ(linesWith(text, ".id = "), (std::vector<std::string>{"option[0].id = 32;", "option[1].id = 128;"}));
  EXPECT_EQ(linesWith(text, ".checked"),
            (std::vector<std::string>{"option[0].checked = false;", "option[1].checked = true;"}));
  // The two closing lines have 16 and 18 characters with their line ends, 34 together, so this
  // checks that they end the text.
  EXPECT_EQ(text.substr(text.size() - 34), "numChoices = 2;\nredirect = false;\n");
}

TEST(PxUBCD04AndPxUBCD06, OnlyTheExactListNoneTurnsAnOptionOff) {
  auto create = std::make_shared<WizardFakeService>(NewDrive);
  // A list holding only 87, which is NONE, switches the option off. An empty list does not: the
  // option then counts as present with no choices.
  create->setChoiceList(NewDrive, 176, {choice(87)}).setChoiceList(NewDrive, 150, {choice(87)});
  EXPECT_EQ(writeStep<PxUBCD04>(create), "hasQuendal = false;\n");
  EXPECT_EQ(writeStep<PxUBCD06>(create), "hasAccelerator = false;\n");

  create->setChoiceList(NewDrive, 176, {}).setChoiceList(NewDrive, 150, {});
  EXPECT_EQ(writeStep<PxUBCD04>(create), "hasQuendal = true;\ncommand = \"QUENDAL\";\nnumChoices = 0;\n");
  EXPECT_EQ(writeStep<PxUBCD06>(create), "hasAccelerator = true;\ncommand = \"LDRIVE_CACHE\";\nnumChoices = 0;\n");

  // NONE beside other ids counts as offered; IS_QUENDAL NO selects DISABLE, LDRIVE_CACHE YES ENABLE.
  create->setChoiceList(NewDrive, 176, {choice(35), choice(28), choice(87)}).setInt(NewDrive, 125, 85);
  // Three ids including NONE give three options, and the value 85 in field 125 checks the second,
  // DISABLE.
  std::string text = writeStep<PxUBCD04>(create);
  EXPECT_NE(text.find("option[0].description = LoadString(\"PX_TAG_QUENDAL_ENABLE_DESC\");\n"), std::string::npos);
  EXPECT_EQ(linesWith(text, ".checked"), (std::vector<std::string>{"option[0].checked = false;",
                                                                   "option[1].checked = true;",
                                                                   "option[2].checked = false;"}));
  create->setInt(NewDrive, 125, 0); // neither YES nor NO: ENABLE
  // The two pages treat an unknown value in opposite ways: this one falls back to ENABLE, the
  // cache page below to DISABLE.
  EXPECT_NE(writeStep<PxUBCD04>(create).find("option[0].checked = true;\n"), std::string::npos);

  create->setChoiceList(NewDrive, 150, {choice(35), choice(28)}).setInt(NewDrive, 149, 182);
  text = writeStep<PxUBCD06>(create);
  // The cache options have an empty description, where the page above loads a text for each of its
  // own.
  EXPECT_NE(text.find("option[0].description = \"\";\noption[0].id = \"ENABLE\";\noption[0].checked = true;\n"),
            std::string::npos)
      << text;
  create->setInt(NewDrive, 149, 0); // not YES: DISABLE
  EXPECT_NE(writeStep<PxUBCD06>(create).find("option[1].id = \"DISABLE\";\noption[1].checked = true;\n"),
            std::string::npos);
}

TEST(CreateLogicalDrivePages, FocusIsTheNewDriveOfTheSecondService) {
  auto common = std::make_shared<WizardFakeService>(NewDrive);
  auto child = std::make_shared<WizardFakeService>(NewDrive);
  // Only the second service is given a focus and only the first a user tag, so each line of the
  // output shows which service it was read from.
  child->setText(NewDrive, 80, NewDrive);
  common->setText(NewDrive, 234, "9");
  PxUBCD05 page(common, child, std::make_shared<WizardFakeService>(NewDrive));
  RecordingOutputCallback out;
  page.write(80, out);
  page.write(234, out);
  // This page has no answer for key 199, so the write adds nothing to the expected text.
  page.write(199, out);
  EXPECT_EQ(out.text(), "focusTag = \"" + NewDrive + "\";\nuserTag = \"9\";\n");
}

} // namespace
