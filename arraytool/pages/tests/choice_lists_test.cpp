/*
 * Checks the JavaScript written for a page's option lists, and the collectors that gather texts
 * about drives and connections. In the writer tests a recording callback behind a ChoiceDisplay
 * takes the output, which is compared as one text or, where the position matters, write by write.
 * The collector tests script a fake service per focus text and also check which focus the
 * collector leaves behind, because the service is shared with whoever reads next.
 */
#include "pages/choice_lists.h"
#include "pages/testing/fake_get_service.h"
#include "pages/testing/recording_output.h"
#include "pages/size_format.h"
#include "base/string_dictionary.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using PagesTesting::FakeGetService;
using PagesTesting::RecordingOutputCallback;
// Given to setInt as a plain number, which the fake service casts back to the choice type when it
// is read.
constexpr int YES = 182;

// Looks the id up by name, so the tests do not depend on how the dictionary numbers its commands.
int command(const char *name) { return HTTPStringDictionary().getCommandId(name); }

// The options follow the list of ids, and the selected id, here 130, is the one that gets checked.
// The count comes last.
TEST(ChoiceLists, RaidTableWritesCommandOptionsAndCount) {
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  writeChoiceTable(display, command("CREATE_ARRAY"), {125, 130}, 130);
  EXPECT_EQ(out.text(), "command = \"CREATE_ARRAY\";\n"
                        "option[0] = new Object();\n"
                        "option[0].link = \"\";\n"
                        "option[0].name = LoadString(\"PX_TAG_RAID0\");\n"
                        "option[0].description = LoadString(\"PX_TAG_RAID0_DESC\");\n"
                        "option[0].id = \"RAID0\";\n"
                        "option[0].checked = false;\n"
                        "option[1] = new Object();\n"
                        "option[1].link = \"\";\n"
                        "option[1].name = LoadString(\"PX_TAG_RAIDZPR\");\n"
                        "option[1].description = LoadString(\"PX_TAG_RAIDZPR_DESC\");\n"
                        "option[1].id = \"RAIDZPR\";\n"
                        "option[1].checked = true;\n"
                        "numChoices = 2;\n");
}

TEST(ChoiceLists, RaidTableRowsAndEmptyChoice) {
  const ChoiceTable &table = RaidChoiceTable();
  ASSERT_EQ(table.size(), 7u);
  EXPECT_EQ(table.at(126).name.text(), table.at(127).name.text()); // RAID01 shows RAID1's texts
  EXPECT_EQ(table.at(126).description.text(), "LoadString(\"PX_TAG_RAID1_DESC\")");

  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  // Neither the command 9999 nor the choice 170 is known. The command and the id get fixed
  // replacement names and the texts stay empty, but the option is still written, so the number of
  // entries matches the list.
  writeChoiceTable(display, 9999, {170}, 0);
  // Write 0 is the command and write 1 creates the option, so its fields start at write 2.
  EXPECT_EQ(out.writes.at(0), "command = \"UNKNOWN_COMMAND\";\n");
  EXPECT_EQ(out.writes.at(2), "option[0].link = \"\";\n");
  EXPECT_EQ(out.writes.at(3), "option[0].name = \"\";\n");
  EXPECT_EQ(out.writes.at(4), "option[0].description = \"\";\n");
  EXPECT_EQ(out.writes.at(5), "option[0].id = \"UNKNOWN_CHOICE\";\n");

  out.clear();
  // An empty list still writes its command and a count of 0, so a script can loop over it without
  // a special case.
  writeChoiceTable(display, command("CREATE_ARRAY"), {}, 0);
  EXPECT_EQ(out.text(), "command = \"CREATE_ARRAY\";\nnumChoices = 0;\n");
}

TEST(ChoiceLists, NameListIsInIdOrderAndRenamedListsUseTheirNames) {
  // Entered as 9 and then 3, but written as three and then nine, because the table goes by id and
  // not by insertion.
  ChoiceTable table;
  table[9] = ChoiceText{"nine", "", ""};
  table[3] = ChoiceText{"three", "", ""};
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  // The names are kept in the display and apply to what is written afterwards, so they have to be
  // set before the list.
  display.setOptionName("dataLossDrive");
  display.setCountName("numDataLossDrives");
  display.setCommandName("dataLossCommand");
  writeChoiceNameList(display, command("CREATE_ARRAY"), table, 9);
  const std::string text = out.text();
  EXPECT_EQ(out.writes.at(0), "dataLossCommand = \"CREATE_ARRAY\";\n");
  EXPECT_NE(text.find("dataLossDrive[0].name = \"three\";\n"), std::string::npos);
  EXPECT_NE(text.find("dataLossDrive[1].name = \"nine\";\n"), std::string::npos);
  EXPECT_NE(text.find("dataLossDrive[1].checked = true;\n"), std::string::npos);
  EXPECT_EQ(out.writes.back(), "numDataLossDrives = 2;\n");

  out.clear();
  // The prefixes off, edit and delete go in front of the changed command name, not in front of the
  // default one.
  display.writeOffCommand(command("CREATE_ARRAY"));
  display.writeEditCommand(command("CREATE_ARRAY"));
  display.writeDeleteCommand(command("CREATE_ARRAY"));
  EXPECT_EQ(out.text(), "offdataLossCommand = \"CREATE_ARRAY\";\neditdataLossCommand = \"CREATE_ARRAY\";\n"
                        "deletedataLossCommand = \"CREATE_ARRAY\";\n");
}

// The ids in the second list are the levels that have reached their highest drive count. Only 129
// is there, so option 1 is marked. The selected level is 125, so the final flag stays false.
TEST(ChoiceLists, RaidChoicesMarkTheLevelsAtTheirHighestDriveCount) {
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  writeRaidChoicesWithMaxDrives(display, 1, {125, 129}, {129}, 125);
  const auto &w = out.writes;
  // Stops the test here if there are too few writes, since w.size() - 3 is unsigned and would wrap
  // to a huge index.
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w[w.size() - 3], "option[0].isMaxDrives = false;\n");
  EXPECT_EQ(w[w.size() - 2], "option[1].isMaxDrives = true;\n");
  EXPECT_EQ(w.back(), "selectedRaidHasMax = false;\n");
}

// The name of a stripe size is an object with a text and its parameters, because the number has to
// be placed inside a translated text.
TEST(ChoiceLists, StripeSizesCarryTheLow32BitsAndCompareAll64) {
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  writeStripeSizeChoices(display, 1, {32, 128}, 128);
  const std::string text = out.text();
  EXPECT_NE(text.find("option[0].name.text = LoadString(\"PX_TAG_STRIPE_SIZE_VALUE\");\n"
                      "option[0].name.parm = new Array();\n"
                      "option[0].name.parm[0] = \"" + formatSize(32) + "\";\n"
                      "option[0].name.parmLength = 1;\n"
                      "option[0].link = \"\";\n"
                      "option[0].description = \"\";\n"
                      "option[0].id = 32;\n"
                      "option[0].checked = false;\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("option[1].id = 128;\noption[1].checked = true;\n"), std::string::npos);

  // A size above 32 bits: the id shows its low half, the check tells the two sizes apart.
  out.clear();
  // This is 4294967424, whose low 32 bits are 128. Both options therefore show the id 128, and
  // comparing the full values keeps the first one unchecked.
  const std::uint64_t big = (std::uint64_t{1} << 32) + 128;
  writeStripeSizeChoices(display, 1, {big, 128}, 128);
  EXPECT_NE(out.text().find("option[0].id = 128;\noption[0].checked = false;\n"), std::string::npos);
  EXPECT_NE(out.text().find("option[1].id = 128;\noption[1].checked = true;\n"), std::string::npos);
}

// The two shares are separate parameters of the name and are joined by a P in the id. A share of 0
// is written out as a digit, as in 0P100.
TEST(ChoiceLists, CacheRatiosAreNamedReadPWrite) {
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  writeCacheRatioChoices(display, 1, {{50, 50}, {0, 100}}, {0, 100});
  const std::string text = out.text();
  EXPECT_NE(text.find("option[0].name.text = LoadString(\"PX_TAG_ACC_RATIO_VALUE\");\n"
                      "option[0].name.parm = new Array();\n"
                      "option[0].name.parm[0] = \"50\";\n"
                      "option[0].name.parm[1] = \"50\";\n"),
            std::string::npos);
  EXPECT_NE(text.find("option[0].id = \"50P50\";\noption[0].checked = false;\n"), std::string::npos);
  EXPECT_NE(text.find("option[1].id = \"0P100\";\noption[1].checked = true;\n"), std::string::npos);
  EXPECT_EQ(out.writes.back(), "numChoices = 2;\n");
}

// The name, the id and the edit text are assigned from other fields of the same option when the
// script runs. The fields wwn and connectionName therefore have to be written before these lines.
TEST(ChoiceLists, ConnectionNamesCopyTheItemsOwnFields) {
  auto fake = std::make_shared<FakeGetService>("CTR0001-ARY0000-LD0001-");
  fake->setText("50:01", 47, "host a");
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  // The numbers 1 to 4 are command ids, and the first is written as the main command. The last
  // list holds the connections to check, here the second one.
  writeConnectionNames(display, 1, 2, 3, 4, fake, {"50:01", "50:02"}, {"50:02"});
  const auto &w = out.writes;
  ASSERT_GE(w.size(), 4u);
  const std::string name = HTTPStringDictionary().getCommandName(1);
  EXPECT_EQ(w[0], "command = \"" + name + "\";\n");
  EXPECT_EQ(w[1].rfind("offcommand = ", 0), 0u);
  EXPECT_EQ(w[2].rfind("editcommand = ", 0), 0u);
  EXPECT_EQ(w[3].rfind("deletecommand = ", 0), 0u);
  const std::string text = out.text();
  EXPECT_NE(text.find("option[0].name = option[0].wwn;\noption[0].link = \"\";\noption[0].description = \"\";\n"
                      "option[0].id = option[0].wwn;\noption[0].checked = false;\n"
                      "option[0].editText = option[0].connectionName;\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("option[1].checked = true;\n"), std::string::npos);
  EXPECT_EQ(w.back(), "numChoices = 2;\n");
}

TEST(ChoiceLists, ItemListsMarkTheSelectedFocusTexts) {
  auto fake = std::make_shared<FakeGetService>("CTR0001-");
  RecordingOutputCallback out;
  ChoiceDisplay display(out);
  // The first list gives the entries and the second the selected ones, matched by their focus
  // text. The off command is written before the main one.
  writeItemListWithOffCommand(display, 1, 2, fake, {"CTR0001-ARY0000-", "CTR0001-ARY0001-"}, {"CTR0001-ARY0001-"});
  const std::string text = out.text();
  EXPECT_EQ(out.writes.at(0).rfind("offcommand = ", 0), 0u);
  EXPECT_EQ(out.writes.at(1).rfind("command = ", 0), 0u);
  EXPECT_NE(text.find("option[0].id = \"CTR0001-ARY0000-\";\noption[0].checked = false;\n"), std::string::npos);
  EXPECT_NE(text.find("option[1].id = \"CTR0001-ARY0001-\";\noption[1].checked = true;\n"), std::string::npos);
  EXPECT_EQ(out.writes.back(), "numChoices = 2;\n");
}

// ---- Collectors ----

struct Drives {
  // The service starts on the array, while the drives' values are stored under their own focus
  // texts, so a collector has to move the focus to read them.
  std::shared_ptr<FakeGetService> fake = std::make_shared<FakeGetService>("CTR0001-ARY0000-");
  ServiceHandle handle() const { return fake; }
  // A drive located by bus and SCSI id. Id 83 stays unset, and that is what tells it apart from a
  // drive in a bay.
  Drives &scsi(const std::string &drive, const std::string &bus, const std::string &id, std::uint64_t size) {
    fake->setText(drive, 34, bus).setText(drive, 212, id).setInt64(drive, 66, size);
    return *this;
  }
  // A drive located by box and bay. The YES at 83 makes the collectors use these two in place of
  // the SCSI id.
  Drives &bay(const std::string &drive, const std::string &bus, const std::string &box, const std::string &bayText,
              std::uint64_t size) {
    fake->setInt(drive, 83, YES).setText(drive, 34, bus).setText(drive, 32, box).setText(drive, 30, bayText);
    fake->setInt64(drive, 66, size);
    return *this;
  }
};

TEST(Collectors, DrivesByBusJoinOneEntryPerBusAndGoBackToTheRequest) {
  Drives d;
  // D1 has the size 0, which is written as failed instead of as a size. D3 has an empty box text,
  // so its bay number 4 does not appear either.
  d.scsi("D0", "1", "0", 71132960).scsi("D1", "1", "1", 0).bay("D2", "2", "1", "3", 71132960).bay("D3", "2", "", "4", 71132960);
  DriveNamesByBus byBus;
  collectDriveNamesByBus(byBus, {"D0", "D1", "D2", "D3"}, d.handle());
  ASSERT_EQ(byBus.size(), 2u);
  const std::string size = "\"" + formatDriveSize(71132960) + "\"";
  // Both drives on bus 1 share one expression, in the order of the list, and each ends with its
  // own line break, the last one included.
  EXPECT_EQ(byBus["1"].text(), "LoadString(\"PX_TAG_SCSI_ID\")+\"0\"+\", \"+" + size + "+\"<br>\"+"
                               "LoadString(\"PX_TAG_SCSI_ID\")+\"1\"+\", \"+\"(\"+LoadString(\"PX_TAG_FAILED\")+\")\"+\"<br>\"");
  // An empty box text ends the location after the box label.
  EXPECT_EQ(byBus["2"].text(), "LoadString(\"PX_TAG_BOX\")+\"1\"+LoadString(\"PX_TAG_COLON\")+LoadString(\"PX_TAG_BAY\")+"
                               "\"3\"+\", \"+" + size + "+\"<br>\"+LoadString(\"PX_TAG_BOX\")+\", \"+" + size + "+\"<br>\"");
  // The collector visited four drives but puts the focus back on the array, so the caller can go
  // on reading the array's own values.
  EXPECT_EQ(d.fake->currentFocus(), "CTR0001-ARY0000-");
}

TEST(Collectors, DescriptionsMarkActiveSparesAndConnectionNamesFillBlanks) {
  Drives d;
  d.scsi("S0", "1", "3", 71132960);
  // This answer alone adds the note about an active spare after the size.
  d.fake->setInt("S0", 136, YES);
  std::list<JsExpression> descriptions;
  collectDriveDescriptions(descriptions, {"S0"}, d.handle());
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_NE(descriptions.front().text().find("+\", \"+\"(\"+LoadString(\"PX_TAG_ONLINE_ACTIVE_SPARE_DRIVE\")+\")\""),
            std::string::npos);
  EXPECT_EQ(d.fake->currentFocus(), "CTR0001-ARY0000-");

  // W1 has a name and W2 has none. The blank in the name becomes a non-breaking one in the output,
  // and a missing name is replaced by the text for an unknown choice.
  d.fake->setText("W1", 47, "my host");
  std::list<JsExpression> names;
  collectConnectionNames(names, {"W1", "W2"}, d.handle());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.front().text(), "\"W1\"+\"(\"+\"my&nbsp;host\"+\")\"");
  EXPECT_EQ(names.back().text(), "\"W2\"+\"(\"+LoadString(\"PX_TAG_UNKNOWN_CHOICE\")+\")\"");
  EXPECT_EQ(d.fake->currentFocus(), "W2"); // left on the last adapter
}

} // namespace
