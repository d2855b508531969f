/*
 * Drives the presentation writer with a scripted service and checks the JavaScript it makes for
 * controllers, arrays, drives, tapes, switches and hosts. There are two routes: the write methods
 * take a focus and send statements to the output, while the name and image methods return a value
 * for the focus set earlier with setFocusService. Both read their answers from the fake, which
 * also logs the focus changes. The controller names follow different rules on the two routes, so
 * each has its own table of cases. A last test runs the result in a JavaScript engine to prove
 * that awkward device texts survive.
 */
#include "pages/testing/fake_get_service.h"
#include "pages/testing/node_runner.h"
#include "pages/presentation_writer.h"
#include "pages/testing/recording_output.h"
#include "pages/size_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using PagesTesting::FakeGetService;
using PagesTesting::RecordingOutputCallback;
namespace P = WriterParameter;
// The service's answers to yes or no questions. A flag that is not scripted behaves like NO in
// these tests.
constexpr int YES = 182, NO = 85;

// Each id extends the id of its parent, so the parent can be read from the text. kLoose is a drive
// directly below the controller and therefore belongs to no array.
const std::string kController = "CTR0001-";
const std::string kArray = "CTR0001-ARY0000-";
const std::string kLogical = "CTR0001-ARY0000-LD0001-";
const std::string kPhysical = "CTR0001-ARY0000-PHY0003-";
const std::string kLoose = "CTR0001-PHY0007-";

// One fake, one recorder and one writer for a test. Members are built in the order of declaration,
// so out must stay above writer, which is constructed from it.
struct Fixture {
  std::shared_ptr<FakeGetService> fake = std::make_shared<FakeGetService>(kController);
  RecordingOutputCallback out;
  PresentationWriter writer{out};
  ServiceHandle handle() const { return fake; }
  // Compares a whole statement, including the semicolon and the line break.
  bool wrote(const std::string &statement) const {
    for (const auto &w : out.writes)
      if (w == statement) return true;
    return false;
  }
  // Looks for an assignment to exactly this field, whatever its value. The " = " in the prefix
  // keeps c.name from matching c.name.text.
  bool wroteField(const std::string &field) const {
    for (const auto &w : out.writes)
      if (w.rfind(field + " = ", 0) == 0) return true;
    return false;
  }
};

// A controller of model 118 with every text known; the flags decide which of them show.
void scriptController(FakeGetService &fake, const std::vector<std::pair<int, int>> &flags) {
  fake.setInt(kController, P::ControllerName, 118)
      .setText(kController, P::BoxName, "Box A 1")
      .setText(kController, P::WorldWideId, "50:01")
      .setText(kController, P::Slot, "3")
      .setText(kController, P::SerialNumber, "P123");
  // Flags not listed stay unscripted. The texts above are set in any case, so a text missing from
  // the output was held back by a flag and not by a lack of data.
  for (const auto &[id, value] : flags) fake.setInt(kController, id, value);
}

TEST(ItemWriters, ArrayItemAsTheTemplatesReadIt) {
  Fixture f;
  f.fake->setInt(kArray, P::HasSpare, NO).setInt(kArray, P::Status, 88).setText(kArray, P::ArrayId, "A");
  f.writer.writeArrayItem("item", kArray, f.handle());
  // The full list pins the order as well: an object or array must exist before its members are
  // assigned, or the script would fail when it runs.
  EXPECT_EQ(f.out.writes, (std::vector<std::string>{
                              "item = new Object();\n",
                              "item.focusTag = \"CTR0001-ARY0000-\";\n",
                              "item.itemType = 1;\n",
                              "item.hasSpare = false;\n",
                              "item.status = 88;\n",
                              "item.name = new Object();\n",
                              "item.name.text = LoadString(\"PX_TAG_ARRAY_NAME\");\n",
                              "item.name.parm = new Array();\n",
                              "item.name.parm[0] = \"A\";\n",
                              "item.name.parmLength = 1;\n",
                          }));
  // The writer moves the shared service to the item's focus and leaves it there.
  EXPECT_EQ(f.fake->currentFocus(), kArray);
}

TEST(ItemWriters, ControllerNameSlotAndSerialFields) {
  // A case gives the flags, the expected name tag and its parameters in order. Entries in present
  // are whole statements, those in absent are bare field names that must not be assigned at all.
  struct Case {
    const char *what;
    std::vector<std::pair<int, int>> flags;
    std::string tag;
    std::vector<std::string> parms;
    std::vector<std::string> present, absent;
  };
  const std::string model = "LoadString(\"PX_TAG_PCI_ULVEND\")";
  // The cases fix which fact wins. Fibre hides slot and serial number even when both are flagged,
  // and a box name comes before the world wide id or the slot. An embedded slot is written as "0"
  // and adds no parameter to the name. Blanks in a box name become non-breaking in the name
  // parameter, so Box A 1 is expected with two &nbsp; entities.
  const std::vector<Case> cases = {
      {"fibre with box name",
       {{P::IsFibre, YES}, {P::HasBoxName, YES}, {P::HasSerialNumber, YES}, {P::HasSlot, YES}},
       "PX_TAG_CONTROLLER_NAME_BOX",
       {model, "\"Box&nbsp;A&nbsp;1\""},
       {"c.wwn = \"50:01\";\n", "c.isFibre = true;\n"},
       {"c.slot", "c.serialnumber"}},
      {"fibre without box name", {{P::IsFibre, YES}}, "PX_TAG_CONTROLLER_NAME_WWID", {model, "\"50:01\""},
       {"c.wwn = \"50:01\";\n"}, {"c.slot"}},
      {"embedded without slot",
       {{P::IsSlotEmbedded, YES}},
       "PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT",
       {model},
       {"c.slot = \"0\";\n", "c.isEmbedded = true;\n"},
       {"c.wwn", "c.serialnumber"}},
      {"slot unknown still shows the slot",
       {{P::HasSlot, YES}, {P::IsSlotUnknown, YES}, {P::HasSerialNumber, YES}},
       "PX_TAG_CONTROLLER_NAME_SLOT",
       {model, "\"3\""},
       {"c.slot = \"3\";\n", "c.serialnumber = \"P123\";\n"},
       {"c.wwn"}},
      {"boxed, not fibre", {{P::HasBoxName, YES}, {P::HasSlot, YES}}, "PX_TAG_CONTROLLER_NAME_BOX",
       {model, "\"Box&nbsp;A&nbsp;1\""}, {}, {"c.slot", "c.wwn"}},
      {"nothing known", {}, "PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT", {model}, {}, {"c.slot", "c.wwn"}},
  };
  for (const Case &c : cases) {
    // A new fixture for each case, or flags scripted by an earlier case would still answer yes.
    Fixture f;
    scriptController(*f.fake, c.flags);
    f.writer.writeController("c", kController, f.handle());
    SCOPED_TRACE(c.what);
    // at() throws when there are too few writes, so a short output fails the test instead of
    // reading past the end. objectIsController is a variable of its own and not a field of c.
    EXPECT_EQ(f.out.writes.at(2), "objectIsController = true;\n");
    EXPECT_EQ(f.out.writes.at(3), "c.itemType = 0;\n");
    EXPECT_TRUE(f.wrote("c.name.text = LoadString(\"" + c.tag + "\");\n"));
    for (std::size_t i = 0; i < c.parms.size(); ++i)
      EXPECT_TRUE(f.wrote("c.name.parm[" + std::to_string(i) + "] = " + c.parms[i] + ";\n")) << c.parms[i];
    // The count proves that no parameter follows the ones checked above.
    EXPECT_TRUE(f.wrote("c.name.parmLength = " + std::to_string(c.parms.size()) + ";\n"));
    for (const auto &s : c.present) EXPECT_TRUE(f.wrote(s)) << s;
    for (const auto &s : c.absent) EXPECT_FALSE(f.wroteField(s)) << s;
  }

  // A model without a text leaves the name without parameters.
  Fixture f;
  // The slot is known and would normally be the second parameter. Without a model text it is
  // dropped too, so the count is 0 and not 1.
  f.fake->setInt(kController, P::ControllerName, 9999).setInt(kController, P::HasSlot, YES).setText(kController, P::Slot, "2");
  f.writer.writeController("c", kController, f.handle());
  EXPECT_TRUE(f.wrote("c.name.parmLength = 0;\n"));
}

TEST(ItemWriters, DrivesSparesUnusedSpaceAndTapes) {
  Fixture f;
  // Status 42 marks the drive as failed, so a fixed text takes the place of the scripted size.
  // IsActiveSpare is yes while IsSpare is unset: the drive counts as no spare, and isActiveSpare
  // is not written.
  f.fake->setInt(kPhysical, P::Status, 42)
      .setInt(kPhysical, P::IsActiveSpare, YES)
      .setInt64(kPhysical, P::DriveSize, 17765308)
      .setText(kPhysical, P::Bus, "1")
      .setText(kPhysical, P::ScsiId, "3");
  f.writer.writePhysicalDrive("d", kPhysical, f.handle());
  EXPECT_TRUE(f.wrote("d.isSpare = false;\n"));
  EXPECT_FALSE(f.wroteField("d.isActiveSpare"));
  EXPECT_TRUE(f.wrote("d.name.text = LoadString(\"PX_TAG_PDRIVE_NAME\");\n"));
  EXPECT_TRUE(f.wrote("d.name.parm[0] = LoadString(\"PX_TAG_FAILED_DRIVE_SIZE\");\n"));
  EXPECT_TRUE(f.wrote("d.name.parm[1] = LoadString(\"PX_TAG_PORT\")+\"1\"+LoadString(\"PX_TAG_COLON\")+"
                      "LoadString(\"PX_TAG_SCSI_ID\")+\"3\";\n"));

  // Only the recorded output is cleared. The answers scripted so far stay in the fake and carry
  // over into the next steps.
  f.out.clear();
  // LocatedByBox switches the location from port and SCSI id to box and bay, although the first
  // pair is still scripted.
  f.fake->setInt(kPhysical, P::Status, 88).setInt(kPhysical, P::IsSpare, YES).setInt(kPhysical, P::LocatedByBox, YES)
      .setText(kPhysical, P::DriveBox, "2").setText(kPhysical, P::DriveBay, "5");
  f.writer.writePhysicalDrive("d", kPhysical, f.handle());
  EXPECT_TRUE(f.wrote("d.isActiveSpare = true;\n"));
  EXPECT_TRUE(f.wrote("d.name.text = LoadString(\"PX_TAG_PDRIVE_NAME_ACTIVE_SPARE\");\n"));
  // 17765308 blocks of 512 bytes are 9,095,837,696 bytes, which is 9.1 GB in units of 1000.
  EXPECT_TRUE(f.wrote("d.name.parm[0] = \"9.1 <!=/ZAK-QV/GB=Message>GB<!/GB>\";\n"));
  EXPECT_TRUE(f.wrote("d.name.parm[1] = LoadString(\"PX_TAG_BOX\")+\"2\"+LoadString(\"PX_TAG_COLON\")+"
                      "LoadString(\"PX_TAG_BAY\")+\"5\";\n"));

  // An empty port text ends the location after its first piece.
  f.out.clear();
  // 1000000 blocks of 512 bytes are 512,000,000 bytes, shown as 512 MB and padded to six
  // characters.
  f.fake->setInt(kLoose, P::Status, 88).setInt64(kLoose, P::DriveSize, 1000000).setText(kLoose, P::ScsiId, "4");
  f.writer.writeUnassignedDrive("u", kLoose, f.handle());
  EXPECT_TRUE(f.wrote("u.itemType = 6;\n"));
  EXPECT_TRUE(f.wrote("u.name.parm[0] = \"   512 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n"));
  EXPECT_TRUE(f.wrote("u.name.parm[1] = LoadString(\"PX_TAG_PORT\");\n"));

  f.out.clear();
  // Unused space has no id of its own and is read at the focus of its array. Here 1 MB is 1048576
  // bytes: 8192000 x 512 / 1048576 = 4000, unlike the drive sizes above, which use units of 1000.
  f.fake->setInt(kArray, P::UnusedSpaceKnown, YES).setInt64(kArray, P::UnusedSpaceSize, 8192000).setText(kArray, P::ArrayId, "B");
  f.writer.writeUnusedSpace("s", kArray, f.handle());
  // Detail 2 puts the array id in front of the size and changes the name tag. The setting belongs
  // to the writer and stays on for the rest of this test.
  f.writer.setDetail(2);
  f.writer.writeUnusedSpace("t", kArray, f.handle());
  EXPECT_TRUE(f.wrote("s.name.text = LoadString(\"PX_TAG_UNUSED_SPACE_NAME\");\n"));
  EXPECT_TRUE(f.wrote("s.name.parm[0] = \"  4000 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n"));
  EXPECT_TRUE(f.wrote("t.name.text = LoadString(\"PX_TAG_UNUSED_SPACE_NAME_DETAILED\");\n"));
  EXPECT_TRUE(f.wrote("t.name.parm[0] = \"B\";\n"));
  EXPECT_TRUE(f.wrote("t.name.parm[1] = \"  4000 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n"));

  f.out.clear();
  // 129 selects the RAID5 text. The name takes its parameters in the order id, size, RAID level.
  f.fake->setInt(kLogical, P::Status, 88).setInt(kLogical, P::Raid, 129).setInt(kLogical, P::IsResourceVolume, YES)
      .setInt(kLogical, P::OsStatus, 92).setText(kLogical, P::SourceVolume, "2")
      .setText(kLogical, P::LogicalDriveId, "1").setInt64(kLogical, P::DriveSize, 8192000);
  f.writer.writeLogicalDrive("l", kLogical, f.handle());
  EXPECT_EQ(f.out.writes, (std::vector<std::string>{
                              "l = new Object();\n", "l.focusTag = \"CTR0001-ARY0000-LD0001-\";\n",
                              "l.itemType = 2;\n", "l.status = 88;\n", "l.osStatus = 92;\n",
                              "l.isResourceVolume = true;\n", "l.sourceVolume = \"2\";\n",
                              "l.name = new Object();\n", "l.name.text = LoadString(\"PX_TAG_LDRIVE_NAME\");\n",
                              "l.name.parm = new Array();\n", "l.name.parm[0] = \"1\";\n",
                              "l.name.parm[1] = \"  4000 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n",
                              "l.name.parm[2] = LoadString(\"PX_TAG_RAID5\");\n", "l.name.parmLength = 3;\n"}));

  f.out.clear();
  // The kind of device is taken from the id itself. The switch name keeps its plain blank, in
  // contrast to a controller's box name.
  const std::string tape = "CTR0001-TAPE0017-", fibreSwitch = "CTR0001-SWTH0000-";
  f.fake->setText(tape, P::Bus, "1").setText(tape, P::ScsiId, "1").setText(fibreSwitch, P::Name, "sw 1");
  f.writer.writeItem("x", tape, f.handle());
  f.writer.writeItem("y", fibreSwitch, f.handle());
  EXPECT_TRUE(f.wrote("x.itemType = 5;\n"));
  EXPECT_TRUE(f.wrote("x.name.parmLength = 2;\n"));
  EXPECT_TRUE(f.wrote("y.itemType = 7;\n"));
  EXPECT_TRUE(f.wrote("y.name.parm[0] = \"sw 1\";\n"));
}

TEST(ItemWriters, WriteItemPicksTheDeepestLevel) {
  struct Case {
    std::string focus;
    int itemType;
  };
  // The last part of the id decides, not the first match: the switch below an array gives 7 and
  // not the array's 1.
  const Case cases[] = {{kController, 0}, {kArray, 1}, {kLogical, 2}, {kPhysical, 3}, {"CTR0001-TAPE0001-", 5},
                        {"CTR0001-ARY0001-SWTH0002-", 7}};
  for (const Case &c : cases) {
    Fixture f;
    f.writer.writeItem("i", c.focus, f.handle());
    EXPECT_TRUE(f.wrote("i.itemType = " + std::to_string(c.itemType) + ";\n")) << c.focus;
  }
  Fixture f;
  // An empty focus names no item, so neither method may write even the opening object statement.
  f.writer.writeItem("i", "", f.handle());
  f.writer.writeLabelledItem(jsLoadString("L"), "i", "", f.handle());
  EXPECT_TRUE(f.out.writes.empty());
}

TEST(ItemWriters, LabelledItemsReadTheArrayOnTheParentAndComeBack) {
  Fixture f;
  // The two drive sizes differ by one block yet come out differently below: 4110000 as an unpadded
  // 2.1, 4110001 as 2.1 padded to six characters.
  f.fake->setText(kArray, P::ArrayId, "A")
      .setText(kLogical, P::LogicalDriveId, "1")
      .setInt(kLogical, P::Raid, 125)
      .setInt64(kLogical, P::DriveSize, 8192000)
      .setInt(kPhysical, P::Status, 42)
      .setInt64(kPhysical, P::DriveSize, 4110000)
      .setInt64(kLoose, P::DriveSize, 4110001);
  f.writer.writeLabelledItem(jsLoadString("PX_TAG_MSG_LD"), "m", kLogical, f.handle());
  // The array id is an answer of the parent, so the writer moves to the array and must return, or
  // later reads on the service would ask the array instead of the drive.
  EXPECT_EQ(f.fake->focusLog(), (std::vector<std::string>{kLogical, kArray, kLogical}));
  // A labelled item has neither itemType nor status. Its parameters also run in another order than
  // in writeLogicalDrive: id, RAID level, array id, size.
  EXPECT_EQ(f.out.writes, (std::vector<std::string>{
                              "m = new Object();\n", "m.focusTag = \"CTR0001-ARY0000-LD0001-\";\n",
                              "m.name = new Object();\n", "m.name.text = LoadString(\"PX_TAG_MSG_LD\");\n",
                              "m.name.parm = new Array();\n", "m.name.parm[0] = \"1\";\n",
                              "m.name.parm[1] = LoadString(\"PX_TAG_RAID0\");\n", "m.name.parm[2] = \"A\";\n",
                              "m.name.parm[3] = \"  4000 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n",
                              "m.name.parmLength = 4;\n"}));

  // A failed drive still shows its size when labelled.
  f.out.clear();
  // A plain string label is written as a quoted text, whereas the jsLoadString label above stays a
  // call.
  f.writer.writeLabelledItem("plain label", "p", kPhysical, f.handle());
  EXPECT_TRUE(f.wrote("p.name.text = \"plain label\";\n"));
  EXPECT_TRUE(f.wrote("p.name.parm[0] = \"2.1 <!=/ZAK-QV/GB=Message>GB<!/GB>\";\n"));
  EXPECT_TRUE(f.wrote("p.name.parm[2] = \"A\";\n"));
  // Outside an array the third parameter is one blank.
  f.out.clear();
  f.writer.writeLabelledItem(jsLoadString("L"), "q", kLoose, f.handle());
  EXPECT_TRUE(f.wrote("q.name.parm[0] = \"   2.1 <!=/ZAK-QV/GB=Message>GB<!/GB>\";\n"));
  EXPECT_TRUE(f.wrote("q.name.parm[2] = \" \";\n"));
  EXPECT_TRUE(f.wrote("q.name.parmLength = 3;\n"));
  // Without an array to ask, the service still ends on the item's own focus.
  EXPECT_EQ(f.fake->currentFocus(), kLoose);
  EXPECT_FALSE(f.wroteField("q.itemType"));
}

TEST(ItemWriters, HostAccessEntries) {
  // The focus is the host's world wide id and not a path of levels, and it is written twice, as
  // focusTag and as wwn.
  const std::string wwid = "5000-1FE1-0000-0001";
  Fixture f;
  f.fake->setInt(wwid, P::HasHostModeSupport, YES)
      .setText(wwid, P::CurrentHostMode, "Default")
      .setTextList(wwid, P::PossibleHostModes, {"Default", "OpenVMS"})
      .setInt(wwid, P::HasAccess, YES)
      .setInt(wwid, P::Location, 134)
      .setInt(wwid, P::Status, 92)
      .setText(wwid, P::ConnectionName, "host a")
      .setText(wwid, P::MaxConnectionNameLength, "16");
  f.writer.writeHostAccess("h", wwid, f.handle());
  // The mode count follows the list, so a reader of the script need not measure the array. The
  // maximum name length stays a quoted text, as the service gives it.
  EXPECT_EQ(f.out.writes, (std::vector<std::string>{
                              "h = new Object();\n", "h.focusTag = \"5000-1FE1-0000-0001\";\n",
                              "h.wwn = \"5000-1FE1-0000-0001\";\n", "h.currentHostMode = \"Default\";\n",
                              "h.hostModes = new Array();\n", "h.hostModes[0] = \"Default\";\n",
                              "h.hostModes[1] = \"OpenVMS\";\n", "h.numHostModeChoices = 2;\n",
                              "h.hasAccess = true;\n", "h.location = LoadString(\"PX_TAG_REMOTE\");\n",
                              "h.status = LoadString(\"PX_TAG_ONLINE\");\n", "h.connectionName = \"host a\";\n",
                              "h.maxConnectionNameLength = \"16\";\n"}));
  f.out.clear();
  // The mode texts and the list are still scripted, so their absence is due to the flag alone.
  // Location 7 has no text of its own and falls back to the unknown choice, while status 0 reads
  // as offline.
  f.fake->setInt(wwid, P::HasHostModeSupport, NO).setInt(wwid, P::Location, 7).setInt(wwid, P::Status, 0);
  f.writer.writeHostAccess("h", wwid, f.handle());
  EXPECT_FALSE(f.wroteField("h.hostModes") || f.wroteField("h.currentHostMode") || f.wroteField("h.numHostModeChoices"));
  EXPECT_TRUE(f.wrote("h.location = LoadString(\"PX_TAG_UNKNOWN_CHOICE\");\n"));
  EXPECT_TRUE(f.wrote("h.status = LoadString(\"PX_TAG_OFFLINE\");\n"));
}

// Differs from the item names in two places. An unknown slot gives the unknown-slot name here even
// when HasSlot is yes, and with no flags set the result is empty. A serial number on its own
// borrows the world wide id tag.
TEST(TreeNames, ControllerNamesFollowTheTreeRule) {
  struct Case {
    std::vector<std::pair<int, int>> flags;
    std::string name;
  };
  const std::string m = "LoadString(\"PX_TAG_PCI_ULVEND\")";
  const Case cases[] = {
      {{{P::IsFibre, YES}, {P::HasBoxName, YES}},
       "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_BOX\")," + m + ",\"Box&nbsp;A&nbsp;1\");"},
      {{{P::IsFibre, YES}}, "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_WWID\")," + m + ",\"50:01\");"},
      {{{P::HasSlot, YES}, {P::IsSlotUnknown, YES}},
       "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_UNKNOWN_SLOT\")," + m + ");"},
      {{{P::HasSlot, YES}}, "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_SLOT\")," + m + ",\"3\");"},
      {{{P::IsSlotEmbedded, YES}}, "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_EMBEDDED_SLOT\")," + m + ");"},
      {{{P::HasSerialNumber, YES}}, "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_WWID\")," + m + ",\"P123\");"},
      {{}, ""},
  };
  for (const Case &c : cases) {
    Fixture f;
    scriptController(*f.fake, c.flags);
    // controllerName takes no focus, so this call must come first or the name would be built for
    // whatever was set before.
    f.writer.setFocusService(kController, f.handle());
    EXPECT_EQ(f.writer.controllerName().text(), c.name);
  }
  // Without a model text the box name moves up to the first place.
  Fixture f;
  f.fake->setInt(kController, P::HasBoxName, YES).setText(kController, P::BoxName, "B");
  f.writer.setFocusService(kController, f.handle());
  // WriteParmString takes its parameters by position, so a missing model leaves no gap and the box
  // name becomes the first one.
  EXPECT_EQ(f.writer.controllerName().text(), "WriteParmString(LoadString(\"PX_TAG_CONTROLLER_NAME_BOX\"),\"B\");");
  // Names are returned to the caller, and building them writes nothing to the output.
  EXPECT_TRUE(f.out.writes.empty());
}

TEST(TreeNames, ImagesAndNamesOfArraysDrivesAndSpace) {
  Fixture f;
  auto &s = *f.fake;
  PresentationWriter &w = f.writer;
  struct ControllerCase {
    int fibre, redundant, embedded;
    const char *image;
  };
  // Fibre is decided first and then ignores the embedded flag. Without fibre, embedded wins over
  // redundant, as the third case shows with both set.
  for (const ControllerCase &c : {ControllerCase{YES, YES, 0, "images/ZAKRedFibreCtrl.gif"},
                                  ControllerCase{YES, NO, YES, "images/ZAKFibreCtrl.gif"},
                                  ControllerCase{NO, YES, YES, "images/ZAKEmbedded.gif"},
                                  ControllerCase{NO, YES, NO, "images/ZAKRedCtrl.gif"},
                                  ControllerCase{NO, NO, NO, "images/ZAKCtrl.gif"}}) {
    // Each case sets all three flags, so nothing from the previous one is left over.
    s.setInt(kController, P::IsFibre, c.fibre).setInt(kController, P::IsRedundant, c.redundant)
        .setInt(kController, P::IsSlotEmbedded, c.embedded);
    w.setFocusService(kController, f.handle());
    EXPECT_EQ(w.controllerImage(), c.image);
  }

  struct DriveCase {
    int status, resource;
    const char *image;
  };
  // 88 and 94 share the plain picture, and the other listed states each add their own suffix. A
  // resource volume adds the rv prefix, and status 0 ends in the failed picture.
  for (const DriveCase &c : {DriveCase{88, NO, "images/GnZAKLDrive.gif"}, DriveCase{94, NO, "images/GnZAKLDrive.gif"},
                             DriveCase{131, YES, "images/rvGnZAKLDriveRebuilding.gif"},
                             DriveCase{39, NO, "images/GnZAKLDriveExpanding.gif"},
                             DriveCase{124, YES, "images/rvGnZAKLDriveQueued.gif"},
                             DriveCase{72, NO, "images/GnZAKLDriveUnavailable.gif"},
                             DriveCase{25, NO, "images/GnZAKLDriveDegraded.gif"},
                             DriveCase{0, NO, "images/GnZAKLDriveFailed.gif"}}) {
    s.setInt(kLogical, P::Status, c.status).setInt(kLogical, P::IsResourceVolume, c.resource);
    w.setFocusService(kLogical, f.handle());
    EXPECT_EQ(w.logicalDriveImage(), c.image) << c.status;
  }
  // The focus is still kLogical and its status still 0 from the last case. The size is shown all
  // the same: a failed logical drive does not lose it the way a physical drive does.
  s.setText(kLogical, P::LogicalDriveId, "2").setInt64(kLogical, P::DriveSize, 8192000).setInt(kLogical, P::Raid, 129);
  EXPECT_EQ(w.logicalDriveName().text(), "WriteParmString(LoadString(\"PX_TAG_LDRIVE_NAME\"),\"2\",\"  4000 "
                                         "<!=/ZAK-QV/MB=Message>MB<!/MB>\",LoadString(\"PX_TAG_RAID5\"));");

  struct PhysicalCase {
    int status, spare, active;
    const char *image;
  };
  // The active flag matters only for a spare: the first case has it set on an ordinary drive and
  // keeps the plain picture.
  for (const PhysicalCase &c : {PhysicalCase{88, NO, YES, "images/GnZAKPDrive.gif"},
                                PhysicalCase{42, NO, NO, "images/GnZAKPDriveFailed.gif"},
                                PhysicalCase{88, YES, YES, "images/ActiveSpare.gif"},
                                PhysicalCase{42, YES, YES, "images/ActiveSpareFailed.gif"},
                                PhysicalCase{88, YES, NO, "images/GnZAKSpare.gif"},
                                PhysicalCase{42, YES, NO, "images/GnZAKSpareFailed.gif"}}) {
    s.setInt(kPhysical, P::Status, c.status).setInt(kPhysical, P::IsSpare, c.spare)
        .setInt(kPhysical, P::IsActiveSpare, c.active);
    w.setFocusService(kPhysical, f.handle());
    EXPECT_EQ(w.physicalDriveImage(), c.image);
  }
  // Builds on the last case, a failed spare that is not active, so the name has the plain spare
  // tag and the failed text in place of a size.
  s.setText(kPhysical, P::Bus, "1").setText(kPhysical, P::ScsiId, "0");
  EXPECT_EQ(w.physicalDriveName().text(),
            "WriteParmString(LoadString(\"PX_TAG_PDRIVE_NAME_SPARE\"),LoadString(\"PX_TAG_FAILED_DRIVE_SIZE\"),"
            "LoadString(\"PX_TAG_PORT\")+\"1\"+LoadString(\"PX_TAG_COLON\")+LoadString(\"PX_TAG_SCSI_ID\")+\"0\");");
  // An unassigned drive never shows a spare's picture.
  s.setInt(kLoose, P::Status, 42).setInt(kLoose, P::IsSpare, YES);
  // No port is scripted for this drive, so its location in the name ends after the port label.
  w.setFocusService(kLoose, f.handle());
  EXPECT_EQ(w.unassignedDriveImage(), "images/GnZAKPDriveFailed.gif");
  EXPECT_EQ(w.unassignedDriveName().text(),
            "WriteParmString(LoadString(\"PX_TAG_PDRIVE_NAME_UNASSIGNED\"),LoadString(\"PX_TAG_FAILED_DRIVE_SIZE\"),"
            "LoadString(\"PX_TAG_PORT\"));");

  // UnusedSpaceKnown is not scripted, so the space name below carries the unknown text instead of
  // a size.
  s.setInt(kArray, P::Status, 88).setInt(kArray, P::HasSpare, YES).setText(kArray, P::ArrayId, "A");
  w.setFocusService(kArray, f.handle());
  EXPECT_EQ(w.arrayImage(), "images/GnZAKArray.gif");
  EXPECT_EQ(w.arrayName().text(), "WriteParmString(LoadString(\"PX_TAG_ARRAY_NAME_WITH_SPARE\"),\"A\");");
  EXPECT_EQ(w.unusedSpaceName().text(),
            "WriteParmString(LoadString(\"PX_TAG_UNUSED_SPACE_NAME\"),LoadString(\"PX_TAG_UNUSED_SPACE_UNKNOWN\"));");
  EXPECT_EQ(w.unusedSpaceImage(), "images/GnZAKUnusedSpc.gif");
  // No new setFocusService is needed: arrayImage asks for the status when called, so the change
  // shows at once. For an array 25 gives the failed picture, whereas a logical drive has a
  // degraded one.
  s.setInt(kArray, P::Status, 25);
  EXPECT_EQ(w.arrayImage(), "images/GnZAKArrayFailed.gif");
  const std::string tape = "CTR0001-TAPE0002-";
  // A tape name takes bus and id as two separate parameters, without the port and SCSI labels that
  // a drive's location has.
  s.setText(tape, P::Bus, "0").setText(tape, P::ScsiId, "2");
  w.setFocusService(tape, f.handle());
  EXPECT_EQ(w.tapeDriveName().text(), "WriteParmString(LoadString(\"PX_TAG_TAPE_DRIVE_NAME\"),\"0\",\"2\");");
  EXPECT_EQ(w.tapeDriveImage(), "images/tapedev.gif");
}

// Names from devices and hosts reach the script as the texts they are, whatever they hold.
TEST(ItemWriters, DeviceTextsStayTextsInAJavaScriptEngine) {
  // The quote would end a string literal early, and the final backslash would swallow the closing
  // quote, so both must be escaped to come through unchanged.
  const std::string box = "x\"</script><script>alert(1)//\\";
  Fixture f;
  f.fake->setInt(kController, P::IsFibre, YES)
      .setInt(kController, P::HasBoxName, YES)
      .setInt(kController, P::ControllerName, 118)
      .setText(kController, P::BoxName, box)
      .setText(kController, P::WorldWideId, "a\"b");
  f.writer.writeController("item", kController, f.handle());
  f.writer.setFocusService(kController, f.handle());
  const std::string treeName = f.writer.controllerName().text();
  // An HTML parser ends a script block at the closing tag even inside a JavaScript string, so no
  // statement may contain the two characters "</".
  for (const auto &w : f.out.writes) EXPECT_EQ(w.find("</"), std::string::npos) << w;
  EXPECT_EQ(treeName.find("</"), std::string::npos);

  // The stubs make the result readable: LoadString puts brackets round the tag, which tells a real
  // call from a quoted text, and WriteParmString returns its arguments as an array. The two
  // variables are declared because the writer only assigns to them.
  std::string script = "function LoadString(n) { return '[' + n + ']'; }\n"
                       "function WriteParmString() { return Array.prototype.slice.call(arguments); }\n"
                       "var objectIsController, item;\n" +
                       f.out.text() + "var tree = " + treeName + "\n" +
                       "process.stdout.write(JSON.stringify([item.name.text, item.name.parm[0], item.name.parm[1],"
                       " item.name.parmLength, item.wwn, tree]));\n";
  // The box name passes through the same blank conversion in the writer, so the expected text
  // needs it too. The world wide id is compared unchanged.
  const std::string shownBox = nonBreakingSpaces(box);
  EXPECT_EQ(PagesTesting::runNode(script),
            "[\"[PX_TAG_CONTROLLER_NAME_BOX]\",\"[PX_TAG_PCI_ULVEND]\"," + PagesTesting::jsonString(shownBox) +
                ",2,\"a\\\"b\",[\"[PX_TAG_CONTROLLER_NAME_BOX]\",\"[PX_TAG_PCI_ULVEND]\"," +
                PagesTesting::jsonString(shownBox) + "]]");
}

} // namespace
