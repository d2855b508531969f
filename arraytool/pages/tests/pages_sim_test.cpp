// Item writers and the property, error and message pages through the real services on the
// default simulated server: two array controllers (slots 1 and 3); the slot-1 controller has
// drives 0:0-0:4 and 1:0 and one array A of members 0:0-0:2 with spare 0:3, holding logical
// drives 1 (RAID 5, 4,000 MB) and 2 (RAID 0).
#include "pages/message_pages.h"
#include "pages/more_info_page.h"
#include "pages/presentation_writer.h"
#include "pages/testing/recording_output.h"
#include "services/service_factory.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using PagesTesting::RecordingOutputCallback;
// These ids go to getService through service(). A page constructor takes its handles by position,
// so an id has to stand in the argument place of the kind of service the page expects there.
constexpr int Common = 12, Save = 14, Discovery = 17, DiscoveryErrors = 18, Errors = 19, Property = 21,
              Access = 22;
// A tag id for PxError::write, from a different number range than the service ids above, although
// both are plain ints.
constexpr int ErrorInfo = 68;

class PagesSim : public Slot1SimTest {
protected:
  // The base set-up has to run first, because the factory is built from the focus it prepares. A
  // fatal assertion here makes GoogleTest skip the test body, so no test runs against a missing
  // factory; TearDown still runs, and resetting an empty pointer is harmless.
  void SetUp() override {
    Slot1SimTest::SetUp();
    Glue::JError error;
    factory = Service::makeServiceFactory(Glue::User("AAAA"), focus, ImageImpl::instance().tagFor(focus), error);
    ASSERT_EQ(error.code(), 0);
  }
  // Reverse order of SetUp: the factory goes before the base takes down the simulated server that
  // the factory was built on.
  void TearDown() override {
    factory.reset();
    Slot1SimTest::TearDown();
  }
  // Turns a focus text such as CTR0001-ARY0000- into a service handle. The JError stays local, so
  // a caller can judge the result by the handle alone, as the error page test does with its cast.
  ServiceHandle service(int id, const std::string &text) {
    Glue::JError error;
    ServiceHandle handle = factory->getService(id, Glue::Focus(text), error);
    return handle;
  }
  // Builds the page from four services that share one focus, lets it answer a single tag and
  // returns all its statements joined. Page and recorder are local, so one call leaves nothing
  // behind in the recorded text of the next.
  std::string moreInfo(const std::string &text) {
    PxMoreInfo page(service(Common, text), service(Save, text), service(Property, text), service(Access, text));
    RecordingOutputCallback out;
    page.write(PxMoreInfo::MoreInfoKey, out);
    return out.text();
  }

  std::unique_ptr<Service::ServiceFactory> factory;
};

// A plain substring search. An expected text of several statements therefore also fixes their
// order and that nothing stands between them, while a fragment without its option index, such as
// first.text, may match at any position of the page.
bool has(const std::string &text, const std::string &statement) { return text.find(statement) != std::string::npos; }

TEST_F(PagesSim, ItemWritersWriteTheSlot1ControllerArrayAAndLogicalDrive1) {
  RecordingOutputCallback out;
  PresentationWriter writer(out);
  const ServiceHandle property = service(Property, "CTR0001-");
  writer.writeController("c", "CTR0001-", property);
  const std::string controller = out.text();
  EXPECT_TRUE(has(controller, "c.itemType = 0;\nc.isFibre = false;\nc.isRedundant = false;\nc.isEmbedded = false;\n"))
      << controller;
  // The name has two parameters: a LoadString expression, written unquoted so that the browser
  // evaluates it, and the slot as a quoted text. The slot appears once more as a property of its
  // own.
  EXPECT_TRUE(has(controller, "c.name.text = LoadString(\"PX_TAG_CONTROLLER_NAME_SLOT\");\n"
                              "c.name.parm = new Array();\n"
                              "c.name.parm[0] = LoadString(\"PX_TAG_PCI_GRIM_DOLEN\");\n"
                              "c.name.parm[1] = \"1\";\n"
                              "c.name.parmLength = 2;\n"
                              "c.slot = \"1\";\n"))
      << controller;

  // Without the clear, the controller's statements would still head out.writes and the exact
  // comparison below would fail. Array and drive share one recording, so their order is checked
  // too.
  out.clear();
  writer.writeArrayItem("a", "CTR0001-ARY0000-", property);
  // With 512-byte sectors, 2,048 make one MB: 8,183,808 / 2,048 = 3996, the size expected in
  // l.name.parm[1], whereas 8,192,000 sectors would give 4000. The number is padded in front to
  // six characters.
  writer.writeLogicalDrive("l", "CTR0001-ARY0000-LD0000-", property);
  // The simulated controller stores logical drive 1 with the size of its fitted geometry:
  // 8,183,808 sectors of the 8,192,000 its data drives hold.
  EXPECT_EQ(out.writes, (std::vector<std::string>{
                            "a = new Object();\n",
                            "a.focusTag = \"CTR0001-ARY0000-\";\n",
                            "a.itemType = 1;\n",
                            "a.hasSpare = true;\n",
                            "a.status = 88;\n",
                            "a.name = new Object();\n",
                            "a.name.text = LoadString(\"PX_TAG_ARRAY_NAME_WITH_SPARE\");\n",
                            "a.name.parm = new Array();\n",
                            "a.name.parm[0] = \"A\";\n",
                            "a.name.parmLength = 1;\n",
                            "l = new Object();\n",
                            "l.focusTag = \"CTR0001-ARY0000-LD0000-\";\n",
                            "l.itemType = 2;\n",
                            "l.status = 88;\n",
                            // No process holds the logical drive's block node open: the plug-in
                            // closes its own handle on the controller before it looks.
                            "l.osStatus = 173;\n",
                            "l.isResourceVolume = false;\n",
                            "l.name = new Object();\n",
                            "l.name.text = LoadString(\"PX_TAG_LDRIVE_NAME\");\n",
                            "l.name.parm = new Array();\n",
                            "l.name.parm[0] = \"1\";\n",
                            "l.name.parm[1] = \"  3996 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n",
                            "l.name.parm[2] = LoadString(\"PX_TAG_RAID5\");\n",
                            "l.name.parmLength = 3;\n",
                        }));
}

TEST_F(PagesSim, PropertyPagesOfTheControllerArrayLogicalAndPhysicalDrive) {
  const std::string controller = moreInfo("CTR0001-");
  EXPECT_TRUE(has(controller, "pageTitle = LoadString(\"PX_TAG_PCI_GRIM_DOLEN\");\n")) << controller;
  // The full prefix option[1] ties this entry to its place on the page. Adding or removing an
  // entry further up shifts the numbers checked here and below.
  EXPECT_TRUE(has(controller, "option[1].first.text = LoadString(\"PX_TAG_BUS_INTERFACE\");\n"
                              "option[1].first.parm = new Array();\n"
                              "option[1].first.parm[0] = LoadString(\"PX_TAG_PCI_64\");\n"));
  EXPECT_TRUE(has(controller, "option[2].first.text = LoadString(\"PX_TAG_SLOT_NUMBER\");\n"
                              "option[2].first.parm = new Array();\n"
                              "option[2].first.parm[0] = \"1\";\n"));
  EXPECT_TRUE(has(controller, "first.text = LoadString(\"PX_TAG_FIRMWARE_VERSION\");\n"));
  // Checked by its heading alone, so neither its position nor the number of drives is fixed here.
  EXPECT_TRUE(has(controller, "first.text = LoadString(\"PX_TAG_NUMBER_OF_PHYSICAL_DRIVES\");\n"));
  // Its serial number (it has no box name), its status in words after the firmware (no fault: OK),
  // its drives by port (ports 1 and 2), its cache as the controller reports it (enabled), its
  // logical drives 1 and 2 by their numbers.
  EXPECT_TRUE(has(controller, "first.text = LoadString(\"PX_TAG_SERIAL_NUMBER\");\n")) << controller;
  EXPECT_TRUE(has(controller, "option[8].first.text = LoadString(\"PX_TAG_STATUS\");\n"
                              "option[8].first.parm = new Array();\n"
                              "option[8].first.parm[0] = LoadString(\"PX_TAG_OK\");\n"));
  // The heading is a JavaScript sum of the loaded text and the literal <0port>; the port number
  // itself travels in parm[0]. Bus 0 of the simulated drives is shown as port 1, bus 1 as port 2
  // in the next entry.
  EXPECT_TRUE(has(controller, "option[15].first.text = LoadString(\"PX_TAG_PDRIVES_OF_PORT\")+\"<0port>\";\n"
                              "option[15].first.parm = new Array();\n"
                              "option[15].first.parm[0] = \"1\";\n"))
      << controller;
  EXPECT_TRUE(has(controller, "option[16].first.parm[0] = \"2\";\n"));
  EXPECT_TRUE(has(controller, "LoadString(\"PX_TAG_CACHE_STATUS\");\n"
                              "option[21].first.parm = new Array();\n"
                              "option[21].first.parm[0] = LoadString(\"PX_TAG_ENABLED\");\n"));
  EXPECT_TRUE(has(controller, "first.text = LoadString(\"PX_TAG_LDRIVE\")+\"<0ldrive_number>\";\n"));

  const std::string array = moreInfo("CTR0001-ARY0000-");
  // The title is joined in the browser from loaded words, blanks and the array's letter: ARY0000
  // is shown as A.
  EXPECT_TRUE(has(array, "windowTitle = LoadString(\"PX_TAG_MORE_INFO_FOR\")+\" \"+LoadString(\"PX_TAG_ARRAY\")+\" \"+\"A\";\n"))
      << array;
  EXPECT_TRUE(has(array, "option[4].first.text = LoadString(\"PX_TAG_ARRAY\");\n"
                         "option[4].first.parm = new Array();\n"
                         "option[4].first.parm[0] = \"A\";\n"));
  EXPECT_TRUE(has(array, "option[7].first.text = LoadString(\"PX_TAG_PDRIVES_OF_PORT\")+\"<0port>\";\n"));
  // The spare: drive 0:3, in box 0, bay 4, of 36.4 GB.
  EXPECT_TRUE(has(array, "first.text = LoadString(\"PX_TAG_ONLINE_SPARE_DRIVE\");\n"));
  // Bays are counted from 1, so drive 0:3 sits in bay 4. The fragment starts after the box and
  // stops before the end of the statement, leaving both open.
  EXPECT_TRUE(has(array, "LoadString(\"PX_TAG_BAY\")+\"4\"+\", \"+\"  36.4 <!=/ZAK-QV/GB=Message>GB<!/GB>\""));

  const std::string logical = moreInfo("CTR0001-ARY0000-LD0000-");
  // The same 3996 MB as in the drive's name, since the page also shows the size of the stored
  // geometry and not the 4,000 MB asked for.
  EXPECT_TRUE(has(logical, "first.text = LoadString(\"PX_TAG_SIZE\");\n"
                           "option[8].first.parm = new Array();\n"
                           "option[8].first.parm[0] = \"  3996 <!=/ZAK-QV/MB=Message>MB<!/MB>\";\n"))
      << logical;
  EXPECT_TRUE(has(logical, "first.parm[0] = LoadString(\"PX_TAG_RAID5\");\n"));
  // 32 sectors of 512 bytes are 16,384 bytes, or 16 KB. Unlike the drive sizes, this number has no
  // blanks in front but two behind it.
  EXPECT_TRUE(has(logical, "first.parm[0] = \"16  <!=/ZAK-QV/KB=Message>KB<!/KB>\";\n")); // 32-sector stripes

  const std::string physical = moreInfo("CTR0001-ARY0000-PHY0000-");
  EXPECT_TRUE(has(physical, "first.text = LoadString(\"PX_TAG_PDRIVE_ROLE\");\n")) << physical;
  EXPECT_TRUE(has(physical, "first.text = LoadString(\"PX_TAG_SIZE\");\n"
                            "option[6].first.parm = new Array();\n"
                            "option[6].first.parm[0] = \"  36.4 <!=/ZAK-QV/GB=Message>GB<!/GB>\";\n"))
      << physical;
  EXPECT_TRUE(has(physical, "first.parm[0] = LoadString(\"PX_TAG_OK\");\n"));
}

TEST_F(PagesSim, ControllerChoiceAndErrorPagesListWhatTheServicesHold) {
  RecordingOutputCallback choice;
  PxCC00 controllers(service(Discovery, ""), service(DiscoveryErrors, ""));
  controllers.write(62, choice);
  EXPECT_TRUE(has(choice.text(), "option[0] = new Object();\n")) << choice.text();
  EXPECT_TRUE(has(choice.text(), "option[1] = new Object();\n"));
  // One option per simulated controller, slots 1 and 3. The count has to be the last statement
  // written, after the options it counts.
  EXPECT_EQ(choice.writes.back(), "numChoices = 2;\n");

  // The error page holds one message per entry of the error service.
  const ServiceHandle errors = service(Errors, "CTR0001-");
  auto *list = dynamic_cast<Service::ErrorService *>(errors.get());
  // Stops the test before the loop would go through a null pointer if the handle held another kind
  // of service.
  ASSERT_NE(list, nullptr);
  // The expected number is counted from the service instead of being fixed, so the test holds for
  // any number of messages. With none, the page must still end with numChoices = 0, and the last
  // loop checks nothing.
  int entries = 0;
  for (auto it = list->errorsBegin(); it != list->errorsEnd(); ++it)
    ++entries;
  RecordingOutputCallback page;
  // One handle serves as both the second and the third argument, so the page reads the very
  // entries counted above.
  PxError error(service(Common, "CTR0001-"), errors, errors, service(Property, "CTR0001-"));
  error.write(ErrorInfo, page);
  EXPECT_EQ(page.writes.back(), "numChoices = " + std::to_string(entries) + ";\n") << page.text();
  for (int i = 0; i < entries; ++i)
    EXPECT_TRUE(has(page.text(), "option[" + std::to_string(i) + "] = new Object();\n")) << i;
}

// Drive 0:1 of array A fails before the tool starts.
class PagesSimFailedDrive : public PagesSim {
protected:
  void SetUp() override {
    // The drive must fail before the base set-up and the factory; in the other order they would
    // start from a healthy drive 0:1.
    sim.ctl("wexa fail 0 0 1");
    PagesSim::SetUp();
  }
};

TEST_F(PagesSimFailedDrive, ItsPageShowsItFailedWithoutIdentifyData) {
  const std::string physical = moreInfo("CTR0001-ARY0000-PHY0001-");
  EXPECT_TRUE(has(physical, "first.parm[0] = LoadString(\"PX_TAG_FAILED\");\n")) << physical;
  // An absence check would also pass on an empty page; the FAILED text found just before shows
  // that the page was really written.
  EXPECT_FALSE(has(physical, "BD03685A24")); // no identify data of a failed drive
}

} // namespace
