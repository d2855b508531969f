/*
 * Checks the rows, titles and variables that PxMoreInfo writes for controllers, arrays, logical
 * drives, physical drives and tape drives, and the table that turns choice ids into label texts.
 * The Page fixture puts its services on one request focus and gives the controller plain answers;
 * a test then changes single answers and calls moreInfo(). The services have to be set before that
 * call, because the page reads them while it writes. labels() and the recorded writes show the
 * latest output, so they are read after it. Many checks name a row by its number, so an added or
 * dropped row shifts all rows behind it.
 */
#include "pages/testing/fake_get_service.h"
#include "pages/more_info_page.h"
#include "pages/testing/node_runner.h"
#include "pages/testing/recording_output.h"
#include "pages/size_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PagesTesting::FakeGetService;
using PagesTesting::RecordingOutputCallback;
// These are choice ids: the table test below gives 87 the none text and 182 the yes text.
constexpr int YES = 182, NO = 85, NONE = 87;
// The source expected wherever a parameter has no value, as code and not as a quoted text.
const std::string kNone = "LoadString(\"PX_TAG_NONE\")";

// The kind of object in the focus decides which rows PxMoreInfo writes. The array and both drives
// belong to this controller, so their pages begin with its header rows.
const std::string kController = "CTR0001-";
const std::string kArray = "CTR0001-ARY0000-";
const std::string kLogical = "CTR0001-ARY0000-LD0001-";
const std::string kPhysical = "CTR0001-ARY0000-PHY0003-";

// A page over a scripted property service (and an access service) on the given request focus.
struct Page {
  // The page receives the property and access handles, so both members have to be declared before
  // it: members are initialized in the order of their declaration, not in that of this list. The
  // first two services are not kept, so no test can change their answers.
  explicit Page(const std::string &focus)
      : property(std::make_shared<FakeGetService>(focus)), access(std::make_shared<FakeGetService>(focus)),
        page(std::make_shared<FakeGetService>(focus), std::make_shared<FakeGetService>(focus), property, access) {
    // A plain controller in slot 3.
    property->setInt(kController, 50, 118).setInt(kController, 35, 95).setInt(kController, 121, NO);
    property->setInt(kController, 95, YES).setText(kController, 215, "3").setInt(kController, 5, NONE);
    // Stored under the request focus and not under the controller. NONE leaves out the two
    // selective presentation rows, which a logical drive page would otherwise end with.
    access->setInt(focus, 225, NONE);
  }
  std::string moreInfo() {
    // Without the clearing, a second call would add to the rows of the first, and labels() would
    // return both.
    out.clear();
    page.write(PxMoreInfo::MoreInfoKey, out);
    return out.text();
  }
  // The ".first" label texts of the rows, in order.
  std::vector<std::string> labels() const {
    std::vector<std::string> result;
    // Picks out the writes that assign a row label and returns the right side as source, quotes
    // included. The 2 taken off the length is the closing semicolon and line feed:
    // "option[2].first.text = \"\";\n" gives just the two quotes of a blank row.
    const std::string marker = "].first.text = ";
    for (const auto &w : out.writes) {
      const auto at = w.find(marker);
      // The test for "option[" at position 0 keeps to row statements. Only the first label in a
      // write is found, so this relies on each label being written by itself.
      if (w.rfind("option[", 0) == 0 && at != std::string::npos)
        result.push_back(w.substr(at + marker.size(), w.size() - at - marker.size() - 2));
    }
    return result;
  }
  // The test shares these services with the page and can therefore still change answers after the
  // page is built.
  std::shared_ptr<FakeGetService> property;
  std::shared_ptr<FakeGetService> access;
  PxMoreInfo page;
  RecordingOutputCallback out;
};

TEST(MoreInfoChoiceTexts, OwnTableOf139RowsSearchedWithinItsBounds) {
  const auto rows = moreInfoChoiceRows();
  ASSERT_EQ(rows.size(), 139u);
  // The ids rise strictly, so no id has two rows. A new row belongs at its place by id and not at
  // the end, and the count of 139 above changes with it.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i - 1].choiceId, rows[i].choiceId);
  struct Case {
    int id;
    const char *text;
  };
  // The id 0 has a row of its own whose text is the same as the fallback for unknown ids, so the
  // two cannot be told apart by the result.
  const Case cases[] = {{0, "PX_TAG_UNKNOWN_CHOICE"}, {28, "PX_TAG_DISABLED"}, {35, "PX_TAG_ENABLED"},
                        {87, "PX_TAG_NONE"},           {88, "PX_TAG_OK"},       {95, "PX_TAG_PCI_32"},
                        {126, "PX_TAG_RAID1"},         {182, "PX_TAG_YES"},     {177, "PX_TAG_ULTRA4_SCSI"},
                        // ids without a row, beyond either end and in a gap
                        {-1, "PX_TAG_UNKNOWN_CHOICE"}, {183, "PX_TAG_UNKNOWN_CHOICE"}, {1, "PX_TAG_UNKNOWN_CHOICE"}};
  for (const Case &c : cases)
    EXPECT_EQ(moreInfoChoiceText(c.id).text(), std::string("LoadString(\"") + c.text + "\")") << c.id;
}

TEST(MoreInfo, ControllerPageBeginsWithTitlesAndTheHeader) {
  Page p(kController);
  p.moreInfo();
  // Taken from the same table as the page uses, so this test does not depend on the label that 118
  // has.
  const std::string model = moreInfoChoiceText(118).text();
  const auto &w = p.out.writes;
  // The titles are the first two writes of the page. The window title joins a label, a blank and
  // the model, while the page title is the model alone.
  EXPECT_EQ(w.at(0), "windowTitle = LoadString(\"PX_TAG_MORE_INFO_FOR\")+\" \"+" + model + ";\n");
  EXPECT_EQ(w.at(1), "pageTitle = " + model + ";\n");
  const std::string text = p.out.text();
  // The row always carries five parameters: the model fills the first and the none text the other
  // four. The second part refers to a parameter by number and name, as in "<0controller>".
  EXPECT_NE(text.find("option[0] = new Object();\n"
                      "option[0].first = new Object();\n"
                      "option[0].first.text = LoadString(\"PX_TAG_CONTROLLER\");\n"
                      "option[0].first.parm = new Array();\n"
                      "option[0].first.parm[0] = " + model + ";\n"
                      "option[0].first.parm[1] = " + kNone + ";\n"
                      "option[0].first.parm[2] = " + kNone + ";\n"
                      "option[0].first.parm[3] = " + kNone + ";\n"
                      "option[0].first.parm[4] = " + kNone + ";\n"
                      "option[0].first.parmLength = 5;\n"
                      "option[0].second = new Object();\n"
                      "option[0].second.text = \"<0controller>\";\n"),
            std::string::npos)
      << text;
  // labels() returns one entry per row, blank rows included, so an index into it is also the row
  // number in the script. That is why option[2] below is the slot row.
  const auto labels = p.labels();
  ASSERT_GE(labels.size(), 4u);
  EXPECT_EQ(labels[1], "LoadString(\"PX_TAG_BUS_INTERFACE\")");
  EXPECT_EQ(labels[2], "LoadString(\"PX_TAG_SLOT_NUMBER\")");
  EXPECT_EQ(labels[3], "\"\""); // the blank row
  EXPECT_NE(text.find("option[2].first.parm[0] = \"3\";\n"), std::string::npos);
  // The row count counts every row of the page.
  EXPECT_EQ(w.back(), "numChoices = " + std::to_string(labels.size()) + ";\n");
  // The page may move the property service to other objects while it collects rows; afterwards the
  // focus has to be back where the request put it.
  EXPECT_EQ(p.property->currentFocus(), kController);
}

TEST(MoreInfo, ControllerWithoutSlotHasThreeHeaderRowsAndSkippedRowsUseNoNumber) {
  Page p(kController);
  // Without a slot the header shrinks from four rows to three: controller, bus interface and the
  // blank row, which moves from index 3 to 2.
  p.property->setInt(kController, 95, NO).setInt(kController, 105, NONE);
  p.moreInfo();
  const auto labels = p.labels();
  ASSERT_GE(labels.size(), 4u);
  EXPECT_EQ(labels[2], "\"\"");
  // No adapter name or slot: neither adapter row, and the next row takes the next number.
  EXPECT_EQ(labels[3], "LoadString(\"PX_TAG_HARDWARE_REVISION\")");
  // The number in the statement has to agree with the position in labels(). A skipped row that
  // still used up a number would leave a hole in the option array.
  EXPECT_NE(p.out.text().find("option[3].first.text = LoadString(\"PX_TAG_HARDWARE_REVISION\");\n"), std::string::npos);
}

TEST(MoreInfo, ParameterRowsShowNoneZeroSizesAndTextsAsTexts) {
  Page p(kArray);
  // The YES under 140 says that the unused space is known, and 250 gives its amount. Both are
  // needed: an amount of 0 is shown as "0", while a missing YES gives the unknown text on the
  // second page below.
  p.property->setText(kArray, 13, "A").setInt(kArray, 140, YES).setInt64(kArray, 250, 0);
  p.moreInfo();
  const std::string text = p.out.text();
  // writeParameterRow 13, 175 x4: the array id and four none texts.
  EXPECT_NE(text.find("option[4].first.text = LoadString(\"PX_TAG_ARRAY\");\n"
                      "option[4].first.parm = new Array();\n"
                      "option[4].first.parm[0] = \"A\";\n"
                      "option[4].first.parm[1] = " + kNone + ";\n"
                      "option[4].first.parm[2] = " + kNone + ";\n"
                      "option[4].first.parm[3] = " + kNone + ";\n"
                      "option[4].first.parm[4] = " + kNone + ";\n"
                      "option[4].first.parmLength = 5;\n"),
            std::string::npos)
      << text;
  // No spares: the none text; unused space known and 0: "0" without unit.
  EXPECT_NE(text.find(".first.text = LoadString(\"PX_TAG_ONLINE_SPARE_DRIVE\");\n"), std::string::npos);
  EXPECT_NE(text.find("second.text = \"<0pdrive_summaries>\";\n"), std::string::npos);
  // The blank behind the placeholder belongs to the fixed text and stays, even though a size of 0
  // is shown without a unit.
  EXPECT_NE(text.find(".second.text = \"<0unused_space> \";\n"), std::string::npos);
  EXPECT_NE(text.find("first.parm[0] = \"0\";\n"), std::string::npos);
  EXPECT_EQ(p.labels().back(), "LoadString(\"PX_TAG_UNUSED_SPACE_ON_ARRAY\")");
  // Unknown unused space.
  Page q(kArray);
  q.moreInfo();
  EXPECT_NE(q.out.text().find("parm[0] = LoadString(\"PX_TAG_UNUSED_SPACE_UNKNOWN\");\n"), std::string::npos);
}

TEST(MoreInfo, DriveRowsComeInByteOrderOfTheirBusTexts) {
  Page p(kController);
  // The list names D2 first and 2 is the smaller number, but the rows are sorted as texts: "10"
  // comes before "2" because the character 1 sorts before 2.
  p.property->setTextList(kController, 189, {"D2", "D10"});
  p.property->setText("D2", 34, "2").setText("D2", 212, "0").setInt64("D2", 66, 71132960);
  p.property->setText("D10", 34, "10").setText("D10", 212, "1").setInt64("D10", 66, 71132960);
  p.moreInfo();
  const std::string text = p.out.text();
  const auto port10 = text.find(".first.parm[0] = \"10\";\n");
  const auto port2 = text.find(".first.parm[0] = \"2\";\n");
  ASSERT_NE(port10, std::string::npos);
  ASSERT_NE(port2, std::string::npos);
  EXPECT_LT(port10, port2);
  EXPECT_NE(text.find(".first.text = LoadString(\"PX_TAG_PDRIVES_OF_PORT\")+\"<0port>\";\n"), std::string::npos);
  EXPECT_NE(text.find("LoadString(\"PX_TAG_ALL_PDRIVE_ASSIGNED\")"), std::string::npos);
  // The answers for D2 and D10 are stored under their own names, so the service has to visit both
  // drives. The check shows that it returns to the controller afterwards.
  EXPECT_EQ(p.property->currentFocus(), kController);
}

TEST(MoreInfo, CacheRowsAndAnOddOperatingSystemMap) {
  Page p(kController);
  // The pair holds the read share first and the write share second. The text " 2x" still counts as
  // a number above zero in spite of the blank and the letter, so the battery row appears; "0" on
  // the second page below leaves it out.
  p.property->setPercent(kController, 36, {25, 75}).setText(kController, 28, " 2x");
  // The list is read in pairs of a drive number and a name, so three texts make one full pair and
  // a number without a name. The page must not read past the end for the missing one.
  p.property->setTextList(kController, 156, {"1", "C:", "2"});
  p.moreInfo();
  const std::string text = p.out.text();
  EXPECT_NE(text.find("parm[0] = \"25\"+\"&#37 \"+LoadString(\"PX_TAG_READ\")+\"/\"+\"75\"+\"&#37 \"+"
                      "LoadString(\"PX_TAG_WRITE\");\n"),
            std::string::npos);
  // Three blanks in front of the label indent this row below the one it belongs to, and they are
  // joined on as a separate text.
  EXPECT_NE(text.find(".first.text = \"   \"+LoadString(\"PX_TAG_BATTERY_STATUS\");\n"), std::string::npos);
  EXPECT_NE(text.find(".first.text = LoadString(\"PX_LDRIVE_OS_MAP\");\n"), std::string::npos);
  // The pair with its name missing at the end shows the unknown text.
  EXPECT_NE(text.find("first.parm[0] = \"2\";\n"), std::string::npos);
  EXPECT_NE(text.find("first.parm[1] = LoadString(\"PX_TAG_UNKNOWN_CHOICE\");\n"), std::string::npos);
  EXPECT_EQ(p.labels().back(), "LoadString(\"PX_TAG_LDRIVE\")+\"<0ldrive_number>\"");

  Page q(kController);
  q.property->setText(kController, 28, "0");
  q.moreInfo();
  EXPECT_EQ(q.out.text().find("PX_TAG_BATTERY_STATUS"), std::string::npos);
}

TEST(MoreInfo, LogicalDrivePageVariablesAndExpansionTag) {
  Page p(kLogical);
  // 120 says that the drive is expanding and 72 how far it has come, with the percentage as the
  // first number of the pair. The rebuild percentage comes from 203 in the same form.
  p.property->setText(kLogical, 148, "1").setInt(kLogical, 120, YES).setPercent(kLogical, 72, {40, 0});
  p.property->setPercent(kLogical, 203, {70, 0}).setInt64(kLogical, 66, 8192000);
  p.moreInfo();
  const auto &w = p.out.writes;
  // The titles take the writes 0 and 1, so the variables of a logical drive start at 2, before the
  // first row.
  EXPECT_EQ(w.at(2), "islogicalDrive = true;\n");
  EXPECT_EQ(w.at(3), "isExpanding = true;\n");
  EXPECT_EQ(w.at(4), "isRebuilding = false;\n");
  EXPECT_EQ(w.at(5), "expansionPercentage = 40;\n");
  EXPECT_EQ(w.at(6), "rebuildPercentage = 0;\n");
  // The service holds 70 for the rebuild throughout. This key writes 0 for a drive that is not
  // rebuilding, while the expansion key below writes the 70.
  const std::string text = p.out.text();
  EXPECT_NE(text.find(".first.parm[0] = \"" + formatSize(8192000) + "\";\n"), std::string::npos);
  EXPECT_NE(text.find(".second.text = \"<0drive_size> \";\n"), std::string::npos);
  // No selective presentation: the cache row ends the page.
  EXPECT_EQ(p.labels().back(), "LoadString(\"PX_TAG_ARRAY_SWIFTBAY\")");

  // page.write is called directly here, so the clearing that moreInfo() does has to be done by
  // hand. The order differs from the full page as well: the expansion percentage is write 3 here
  // and write 5 there.
  p.out.clear();
  p.page.write(PxMoreInfo::ExpansionInfoKey, p.out);
  EXPECT_EQ(p.out.writes.at(0), "isFocusValid = true;\n");
  EXPECT_EQ(p.out.writes.at(3), "expansionPercentage = 40;\n");
  EXPECT_EQ(p.out.writes.at(4), "rebuildPercentage = 70;\n");
  EXPECT_EQ(p.out.writes.size(), 7u);

  // An array has no expansion of its own to report: the page writes the one flag as false and
  // leaves out the other six statements.
  Page q(kArray);
  q.page.write(PxMoreInfo::ExpansionInfoKey, q.out);
  EXPECT_EQ(q.out.text(), "isFocusValid = false;\n");
}

TEST(MoreInfo, SelectivePresentationRows) {
  struct Case {
    int state;
    std::list<std::string> hosts;
    std::string stateText;
    std::string hostsValue;
  };
  // An empty host list means opposite things depending on the state: with presentation disabled
  // (28) all hosts have access, with it enabled (35) none has. The host W1 has no known name, so
  // the unknown text stands in brackets behind it, and a line break ends the entry.
  const Case cases[] = {
      {28, {}, "LoadString(\"PX_TAG_DISABLED\")", "LoadString(\"PX_TAG_ALL\")"},
      {35, {}, "LoadString(\"PX_TAG_ENABLED\")", kNone},
      {35, {"W1"}, "LoadString(\"PX_TAG_ENABLED\")",
       "\"W1\"+\"(\"+LoadString(\"PX_TAG_UNKNOWN_CHOICE\")+\")\"+\"<br>\""},
  };
  for (const Case &c : cases) {
    Page p(kLogical);
    p.access->setInt(kLogical, 225, c.state).setTextList(kLogical, 109, c.hosts);
    p.moreInfo();
    const auto labels = p.labels();
    // Guards the subtraction in the next line: size() is unsigned, so with fewer than two labels
    // the index would wrap around to a huge number.
    ASSERT_GE(labels.size(), 2u);
    EXPECT_EQ(labels[labels.size() - 2], "LoadString(\"PX_TAG_VLP_STATUS\")");
    const std::string text = p.out.text();
    EXPECT_NE(text.find("first.parm[0] = " + c.stateText + ";\n"), std::string::npos) << c.state;
    EXPECT_NE(text.find("first.parm[0] = " + c.hostsValue + ";\n"), std::string::npos) << text;
  }
}

TEST(MoreInfo, PhysicalAndTapePages) {
  Page p(kPhysical);
  p.property->setText(kPhysical, 34, "1").setText(kPhysical, 212, "3").setInt64(kPhysical, 66, 0);
  p.moreInfo();
  auto labels = p.labels();
  // Four header rows and nine of the drive. The drive rows run from index 4 to 12, so the status
  // at 12 is the last one.
  ASSERT_EQ(labels.size(), 4u + 9u);
  EXPECT_EQ(labels[4], "LoadString(\"PX_TAG_PDRIVE_ROLE\")");
  EXPECT_NE(p.out.text().find("option[4].second.text = LoadString(\"PX_TAG_PDRIVE_ROLE_DATA\");\n"),
            std::string::npos) << "a drive of an array that is no spare";
  EXPECT_EQ(labels[5], "LoadString(\"PX_TAG_LOCATION\")");
  EXPECT_EQ(labels[12], "LoadString(\"PX_TAG_STATUS\")");
  // Port and SCSI id are joined from labels and values into one expression. It is used twice, in
  // the page title and in the location row, where a comma and a placeholder follow.
  const std::string place = "LoadString(\"PX_TAG_PORT\")+\"1\"+LoadString(\"PX_TAG_COLON\")+LoadString(\"PX_TAG_SCSI_ID\")+\"3\"";
  EXPECT_NE(p.out.writes.at(1).find(place), std::string::npos);
  EXPECT_NE(p.out.text().find(".second.text = " + place + "+\", \"+\"<0location>\";\n"), std::string::npos);

  // A drive whose identify answer gives a serial number shows it before its status.
  Page serial(kPhysical);
  serial.property->setText(kPhysical, 214, "3KT0A1B2");
  serial.moreInfo();
  labels = serial.labels();
  // The serial number is an extra row just before the status: it takes index 12 and moves the
  // status to 13, which makes ten drive rows.
  ASSERT_EQ(labels.size(), 4u + 10u);
  EXPECT_EQ(labels[12], "LoadString(\"PX_TAG_SERIAL_NUMBER\")");
  EXPECT_NE(serial.out.text().find("option[12].first.parm[0] = \"3KT0A1B2\";\n"), std::string::npos);
  EXPECT_EQ(labels[13], "LoadString(\"PX_TAG_STATUS\")");

  const std::string tape = "CTR0001-TAPE0002-";
  Page t(tape);
  t.property->setText(tape, 34, "2").setText(tape, 212, "5");
  t.moreInfo();
  labels = t.labels();
  ASSERT_EQ(labels.size(), 4u + 5u);
  const std::string text = t.out.text();
  // A tape drive has the same four header rows, so its own five start at 4. Port and id fill the
  // first two parameters, and the none text fills those behind them.
  EXPECT_NE(text.find("option[4].first.parm[0] = \"2\";\noption[4].first.parm[1] = \"5\";\n"
                      "option[4].first.parm[2] = " + kNone + ";\n"),
            std::string::npos);
  EXPECT_NE(text.find("option[5].first.parm[0] = " + kNone + ";\n"), std::string::npos); // empty serial
}

TEST(MoreInfo, FociWithoutAnObjectWriteNothing) {
  // A discovery, a switch and an empty focus give no output at all, not even the titles or a row
  // count of 0.
  for (const std::string focus : {"DISC0001-", "CTR0001-SWTH0001-", ""}) {
    Page p(focus);
    EXPECT_EQ(p.moreInfo(), "") << focus;
  }
}

// A drive's model from the device reaches the script as the text it is.
TEST(MoreInfo, DeviceTextsStayInertInAJavaScriptEngine) {
  const std::string model = "x\"</script><script>alert(1)//";
  Page p(kPhysical);
  // The same text serves as the model and as the port. It therefore reaches both a plain parameter
  // and the joined location text, which are written in different ways.
  p.property->setText(kPhysical, 193, model).setText(kPhysical, 34, model);
  p.moreInfo();
  for (const auto &w : p.out.writes) EXPECT_EQ(w.find("</"), std::string::npos) << w;
  // The page's statements expect LoadString and the option array to exist already, so the script
  // declares both first.
  const std::string script = "function LoadString(n) { return '[' + n + ']'; }\nvar option = new Array();\n" +
                             p.out.text() +
                             "process.stdout.write(JSON.stringify([option[11].first.parm[0], typeof alert]));\n";
  // Row 11 is the model row, the eighth of the drive after the four header rows. Node itself
  // defines no alert, so a text that ran as code would end the script with an error before
  // anything was printed.
  EXPECT_EQ(PagesTesting::runNode(script), "[" + PagesTesting::jsonString(model) + ",\"undefined\"]");
}

} // namespace
