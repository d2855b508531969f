// The script application service (2) on the slot-1 controller of the default simulated server, in
// the test's own process: each case is one request of script lines through the service factory, as
// the replicator's input request brings them, and is judged by the request's error (code and the
// object it names) and by what the working copy holds afterwards. The working copy is thrown away
// after every case.
//
// The slot-1 controller: array A of drives 0:1, 0:2, 0:3 (box 0, bays 1-3) with spare 0:4, logical
// drives 1 (RAID 5, 3996 MB) and 2 (RAID 0, 2996 MB), both with 8 KB stripes; drives 0:5 (box 0,
// bay 5) and 2:0 (port 2, SCSI id 0, in no box) unassigned; no transformations, no selective
// storage presentation.
#include "model/array.h"
#include "services/controller_save_service.h"
#include "model/controller/scsi_controller.h"
#include "model/discovery/discovery_engine.h"
#include "model/drives/logical_drive.h"
#include "services/error_converter.h"
#include "services/error_receiver.h"
#include "services/controller_image.h"
#include "services/qtr_service.h"
#include "base/qtr_string_dictionary.h"
#include "services/save_records.h"
#include "services/error_service.h"
#include "services/service_factory.h"
#include "services/type_conversion.h"

#include "services/tests/slot1_sim_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;
using QTR::QTRStringDictionary;

// Property parameters read for the summaries.
constexpr int ArrayId = 13, CacheRatio = 36, ExpandPriority = 73, RebuildPriority = 204, DriveSize = 66,
              LogicalDriveNumber = 1, Drives = 189, Raid = 198, Spares = 221, Stripe = 227, ScanDelay = 229,
              BoxName = 33, HasBoxName = 84, SectorsPerTrack = 213;

class QtrServiceSim : public Slot1SimTest {
protected:
  void TearDown() override {
    factory.reset();
    Slot1SimTest::TearDown();
  }

  // One request: the lines applied in order to a fresh script service; the request's error.
  Glue::JError apply(const Lines &lines) {
    Glue::JError error;
    factory = Service::makeServiceFactory(Glue::User("AAAA"), focus, ImageImpl::instance().tagFor(focus), error);
    EXPECT_EQ(error.code(), 0);
    auto service = factory->setService(ServiceId::QTR, focus, error);
    EXPECT_TRUE(service && service->isValid());
    DialogErrorReceiver receiver(error);
    for (const auto &[keyword, value] : lines)
      service->setText(dictionary.getCommandId(keyword), value, receiver);
    return error;
  }
  // The save request's service: the working copy written to the controller (`beforeSaving` runs once
  // the request holds the image); the request's error.
  std::int32_t save(const std::function<void()> &beforeSaving = {}) {
    Glue::JError error;
    factory = Service::makeServiceFactory(Glue::User("AAAA"), focus, ImageImpl::instance().tagFor(focus), error);
    auto service = factory->setService(ServiceId::CONTROLLER_SAVE, focus, error);
    EXPECT_TRUE(service) << error.code();
    if (!service)
      return error.code();
    if (beforeSaving)
      beforeSaving();
    DialogErrorReceiver receiver(error);
    service->setNoValue(Service::ControllerSaveService::SAVE, receiver);
    return error.code();
  }
  ConcreteControllerImage &image() { return *ImageImpl::instance().imageOf(focus); }
  void discard() { image().discard(); }
  // The first logical drive of the array with the given number in the working copy.
  QLogicalDrive *firstDriveOf(std::uint8_t arrayNumber) {
    for (QArray &array : image().currentController().arrays())
      if (array.number() == arrayNumber)
        for (QLogicalDrive &drive : array.logicalDrives())
          return &drive;
    return nullptr;
  }

  std::shared_ptr<Service::GetService> identifiers() {
    Glue::JError error;
    return factory->getService(21, focus, error);
  }
  void focusOn(const std::shared_ptr<Service::GetService> &ids, const std::string &text) {
    dynamic_cast<Service::Focussable &>(*ids).setFocus(text);
  }
  std::string controllerText() {
    return Service::TypeConversion::focusOf(image().currentController()).asText();
  }

  // The working copy's arrays and logical drives in script terms:
  // "A[0:1,0:2,0:3|0:4](1 R129 4000MB S64)(2 ...)".
  std::string configuration() {
    auto ids = identifiers();
    std::string out;
    QScsiController &controller = image().currentController();
    for (QArray &array : controller.arrays()) {
      const std::string arrayText = Service::TypeConversion::focusText(array.context());
      focusOn(ids, arrayText);
      const std::string letter = ids->getText(ArrayId);
      const auto driveList = ids->getTextList(Drives);
      const auto spareList = ids->getTextList(Spares);
      out += letter + "[" + dictionary.objectNames({driveList.begin(), driveList.end()}, ids) + "|";
      out += dictionary.objectNames({spareList.begin(), spareList.end()}, ids) + "]";
      for (QLogicalDrive &drive : array.logicalDrives()) {
        focusOn(ids, Service::TypeConversion::focusText(drive.context()));
        out += "(" + ids->getText(LogicalDriveNumber) + " R" + std::to_string(ids->getChoice(Raid)) + " " +
               std::to_string(ids->getNumber(DriveSize) / 2048) + "MB S" + std::to_string(ids->getNumber(Stripe) / 2) +
               ")";
      }
    }
    return out;
  }
  // The controller settings a script sets.
  std::string settings() {
    auto ids = identifiers();
    focusOn(ids, controllerText());
    const Unit::Percent ratio = ids->getPercent(CacheRatio);
    return "rebuild " + std::to_string(ids->getChoice(RebuildPriority)) + " expand " +
           std::to_string(ids->getChoice(ExpandPriority)) + " cache " + std::to_string(ratio.first) + "/" +
           std::to_string(ratio.second) + " delay " + ids->getText(ScanDelay) + " box " + ids->getText(BoxName);
  }

  QTRStringDictionary dictionary;
  std::unique_ptr<Service::ServiceFactory> factory;
};

const Lines Configure = {{"Action", "Configure"}, {"Method", "Custom"}};
const Lines Reconfigure = {{"Action", "Reconfigure"}, {"Method", "Custom"}};
Lines operator+(Lines a, const Lines &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char *what;
  Lines lines;
  int code;              // the request's error (0 none)
  const char *level;     // the deepest level the error names: "controller", "array", "drive"
  const char *configuration; // the working copy's arrays afterwards; nullptr: as before
};

TEST_F(QtrServiceSim, LinesChangeTheWorkingCopyOrReportTheirError) {
  Glue::JError first = apply({});
  ASSERT_EQ(first.code(), 0);
  const std::string original = configuration();
  ASSERT_EQ(original, "A[0:1,0:2,0:3|0:4](1 R129 3996MB S16)(2 R125 2996MB S16)");
  const std::string originalSettings = settings();

  const Case cases[] = {
      {"an existing array under Configure", Configure + Lines{{"Array", "A"}}, 2828, "array", nullptr},
      {"existing array and drive under Reconfigure", Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}}, 0,
       nullptr, nullptr},
      {"a logical drive named twice under Configure",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"LogicalDrive", "3"}}, 2837,
       "drive", "B[0:5,2:0|](3 "},
      {"an array letter out of order", Configure + Lines{{"Array", "C"}}, 2827, "controller", "A[0:1,0:2,0:3|0:4]"},
      {"a logical drive line without an array", Configure + Lines{{"LogicalDrive", "3"}}, 2826, "controller", nullptr},
      {"a drive line without an array", Configure + Lines{{"Drive", "0:5"}}, 2826, "controller", nullptr},
      {"a new array with a new logical drive at its largest",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5, 2:0"}, {"OnlineSpare", "No"}, {"LogicalDrive", "3"},
                         {"RAID", "1"}, {"Size", "Max"}},
       0, nullptr, "B[0:5,2:0|](3 R126 "},
      {"a logical drive number out of order", Configure + Lines{{"Array", "B"}, {"Drive", "0:5"}, {"LogicalDrive", "1"}},
       2836, "array", "B[0:5|]"},
      {"a drive that is not free", Configure + Lines{{"Array", "B"}, {"Drive", "0:1"}}, 2832, "array", "B[|]"},
      {"a failed line stops the logical-drive lines after it",
       Configure + Lines{{"Array", "B"}, {"Drive", "7:7"}, {"LogicalDrive", "3"}, {"RAID", "0"}}, 2832, "array",
       "B[|]"},
      {"an unknown RAID word", Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"RAID", "6"}},
       2842, "drive", "B[0:5,2:0|](3 "},
      {"sectors per track must be 32 or 63",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"Sectors", "17"}}, 2845, "drive",
       "B[0:5,2:0|](3 "},
      {"a stripe size the level does not offer",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"RAID", "0"}, {"StripeSize", "3"}},
       2844, "drive", "B[0:5,2:0|](3 R125 "},
      {"a logical-drive line without a logical drive",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"RAID", "0"}}, 2835, "array", "B[0:5,2:0|]"},
      {"a resource volume's owner that is no logical drive",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"ResourceVolumeOwner", "9"}},
       2859, "drive", "B[0:5,2:0|](3 "},
      {"an existing data volume has no owner to keep",
       Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}, {"ResourceVolumeOwner", "2"}}, 2860, "drive", nullptr},
      {"a size below the smallest",
       Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"Size", "0"}}, 2843, "drive",
       "B[0:5,2:0|](3 "},
      {"the spare replaced exactly", Reconfigure + Lines{{"Array", "A"}, {"OnlineSpare", "0:5"}}, 0, nullptr,
       "A[0:1,0:2,0:3|0:5](1 R129 3996MB S16)(2 R125 2996MB S16)"},
      {"spares dropped", Reconfigure + Lines{{"Array", "A"}, {"OnlineSpare", "No"}}, 0, nullptr,
       "A[0:1,0:2,0:3|](1 R129 3996MB S16)(2 R125 2996MB S16)"},
      {"a spare that is no drive", Reconfigure + Lines{{"Array", "A"}, {"OnlineSpare", "0:4,9:9"}}, 2833, "array",
       nullptr},
      {"a member left out of the array's drives", Reconfigure + Lines{{"Array", "A"}, {"Drive", "0:1,0:2"}}, 1053, "array",
       nullptr},
      {"the same members: nothing to do", Reconfigure + Lines{{"Array", "A"}, {"Drive", "0:1,0:2,0:3"}}, 0, nullptr,
       nullptr},
      {"an expansion the controller cannot make", Reconfigure + Lines{{"Array", "A"}, {"Drive", "0:1,0:2,0:3,0:5"}}, 2830,
       "array", nullptr},
      {"an existing drive's own values change nothing",
       Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}, {"RAID", "5"}, {"StripeSize", "16"}, {"Size", "3996"}},
       0, nullptr, nullptr},
      {"another RAID level needs a migration the controller cannot make",
       Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}, {"RAID", "0"}}, 2839, "drive", nullptr},
      {"another stripe size likewise",
       Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}, {"StripeSize", "64"}}, 2840, "drive", nullptr},
      {"a larger size needs an extension the controller cannot make",
       Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}, {"Size", "5000"}}, 2841, "drive", nullptr},
      {"an existing drive's sectors cannot change",
       Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "2"}, {"Sectors", "17"}}, 2846, "drive", nullptr},
      {"an invalid Method leaves every line without effect",
       Lines{{"Action", "Configure"}, {"Method", "Manual"}, {"Array", "C"}}, 2818, "controller", nullptr},
      {"an invalid Action", Lines{{"Action", "Configure\r"}, {"Method", "Custom"}}, 2817, "controller", nullptr},
      {"the whole configuration cleared", Configure + Lines{{"ClearConfigurationWithDataLoss", "Yes"}}, 0, nullptr, ""},
      {"clearing needs Yes or No", Configure + Lines{{"ClearConfigurationWithDataLoss", "Maybe"}}, 2849, "controller",
       nullptr},
      {"selective storage presentation is not offered", Configure + Lines{{"VLPState", "Enable"}}, 1091, "controller",
       nullptr},
      {"nor per logical drive", Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}, {"LogicalDriveVLPState", "Enable"}},
       1091, "drive", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Glue::JError error = apply(c.lines);
    EXPECT_EQ(error.code(), c.code);
    if (c.level) {
      const Glue::Focus named(error.text());
      const std::string level = named.hasLogicalDriveId() ? "drive" : named.hasArrayId() ? "array" : "controller";
      EXPECT_EQ(level, c.level) << error.text();
      EXPECT_EQ(named.upToController().asText(), controllerText());
    }
    const std::string now = configuration();
    if (!c.configuration)
      EXPECT_EQ(now, original);
    else if (std::string(c.configuration).empty())
      EXPECT_EQ(now, "");
    else
      EXPECT_NE(now.find(c.configuration), std::string::npos) << now;
    discard();
  }
  EXPECT_EQ(settings(), originalSettings);
}

TEST_F(QtrServiceSim, ControllerSettingsLines) {
  ASSERT_EQ(apply({}).code(), 0);
  const std::string original = settings();
  struct SettingCase {
    Lines lines;
    int code;
    const char *settings; // a part of the settings afterwards; nullptr: as before
  } cases[] = {
      {{{"SurfaceScanDelay", "30"}}, 0, "delay 30 "},
      {{{"SurfaceScanDelay", "1"}}, 0, "delay 1 "},
      {{{"SurfaceScanDelay", "0"}}, 2857, nullptr},
      {{{"SurfaceScanDelay", "31"}}, 2857, nullptr},
      {{{"SurfaceScanDelay", "05"}}, 2857, nullptr},
      {{{"SurfaceScanDelay", "+5"}}, 2857, nullptr},
      {{{"SurfaceScanDelay", "5x"}}, 2857, nullptr},
      {{{"RebuildPriority", "Low"}}, 0, "rebuild 73 "},
      {{{"RebuildPriority", "high"}}, 0, "rebuild 55 "},
      {{{"RebuildPriority", "Urgent"}}, 2823, nullptr},
      {{{"ExpandPriority", "High"}}, 0, "expand 55 "},
      {{{"ExpandPriority", "Fast"}}, 2824, nullptr},
      {{{"ReadCache", "0"}}, 0, nullptr},
      {{{"WriteCache", "100"}}, 0, nullptr},
      {{{"ReadCache", "356"}}, 2822, nullptr},
      {{{"ReadCache", "-1"}}, 2822, nullptr},
      {{{"ReadCache", "1"}, {"WriteCache", "99"}}, 2822, nullptr},
  };
  for (const SettingCase &c : cases) {
    SCOPED_TRACE(c.lines.front().first + "=" + c.lines.front().second);
    const Glue::JError error = apply(Configure + c.lines);
    EXPECT_EQ(error.code(), c.code);
    if (c.settings)
      EXPECT_NE(settings().find(c.settings), std::string::npos) << settings();
    else
      EXPECT_EQ(settings(), original);
    discard();
  }

  // The current ratio is the one a controller without accelerator-cached drives offers.
  auto ids = identifiers();
  focusOn(ids, controllerText());
  const Unit::Percent ratio = ids->getPercent(CacheRatio);
  EXPECT_EQ(apply(Configure + Lines{{"ReadCache", std::to_string(ratio.first)},
                                    {"WriteCache", std::to_string(ratio.second)}})
                .code(),
            0);
  discard();

  // A RAID array id: quotes removed; where the controller keeps none, refused.
  const bool hasBoxName = ids->getChoice(HasBoxName) == Option::YES;
  const Glue::JError named = apply(Configure + Lines{{"RaidArrayId", "\"Rack 7/B\""}});
  if (hasBoxName) {
    EXPECT_EQ(named.code(), 0);
    EXPECT_NE(settings().find("box Rack 7/B"), std::string::npos) << settings();
    discard();
    EXPECT_EQ(apply(Configure + Lines{{"RaidArrayId", "Rack 7 "}}).code(), 2851);
    EXPECT_EQ(apply(Configure + Lines{{"RaidArrayId", "Rack;7"}}).code(), 2851);
  } else {
    EXPECT_EQ(named.code(), 2850);
  }
  discard();
  EXPECT_EQ(settings(), original);
}

// Under Method Auto the automatic configurator plans the controller (here: new arrays for the free
// drives beside the existing ones) and the array and logical-drive lines are ignored.
TEST_F(QtrServiceSim, MethodAutoPlansTheControllerAndIgnoresArrayLines) {
  ASSERT_EQ(apply({}).code(), 0);
  const std::string original = configuration();
  const Lines automatic = {{"Action", "Configure"}, {"Method", "Auto"}};
  ASSERT_EQ(apply(automatic).code(), 0);
  const std::string planned = configuration();
  EXPECT_EQ(planned.rfind(original, 0), 0u) << planned;
  EXPECT_NE(planned, original);
  discard();
  const Glue::JError error =
      apply(automatic + Lines{{"Array", "F"}, {"Drive", "9:9"}, {"LogicalDrive", "9"}, {"RAID", "0"}, {"Size", "1"}});
  EXPECT_EQ(error.code(), 0) << error.text();
  EXPECT_EQ(configuration(), planned);
}

// A script written from the controller's own configuration, applied after clearing it, gives the
// same arrays and logical drives back.
TEST_F(QtrServiceSim, ClearedControllerIsBuiltAgainFromItsScript) {
  ASSERT_EQ(apply({}).code(), 0);
  const std::string original = configuration();
  // The sectors per track a capture writes for each logical drive.
  std::vector<std::string> sectors;
  auto ids = identifiers();
  for (QArray &array : image().currentController().arrays())
    for (QLogicalDrive &drive : array.logicalDrives()) {
      focusOn(ids, Service::TypeConversion::focusText(drive.context()));
      sectors.push_back(ids->getText(SectorsPerTrack));
    }
  ASSERT_EQ(sectors.size(), 2u);
  const Lines script = Configure + Lines{{"ClearConfigurationWithDataLoss", "Yes"},
                                         {"Array", "A"},
                                         {"Drive", "0:1,0:2,0:3"},
                                         {"OnlineSpare", "0:4"},
                                         {"LogicalDrive", "1"},
                                         {"Sectors", sectors[0]},
                                         {"RAID", "5"},
                                         {"StripeSize", "16"},
                                         {"Size", "3996"},
                                         {"LogicalDrive", "2"},
                                         {"Sectors", sectors[1]},
                                         {"RAID", "0"},
                                         {"StripeSize", "16"},
                                         {"Size", "2996"}};
  const Glue::JError error = apply(script);
  EXPECT_EQ(error.code(), 0) << error.text();
  EXPECT_EQ(configuration(), original);
}

TEST_F(QtrServiceSim, SizesAtMostEightMegabytesAboveTheLargestTakeTheLargest) {
  const Lines newDrive = Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"RAID", "0"}};
  ASSERT_EQ(apply(newDrive + Lines{{"Size", "Max"}}).code(), 0);
  QLogicalDrive *made = firstDriveOf(1);
  ASSERT_NE(made, nullptr);
  const std::uint64_t largest = made->getSize64();
  discard();
  const std::uint64_t megabytes = largest / 2048;
  ASSERT_EQ(apply(newDrive + Lines{{"Size", std::to_string(megabytes + 8)}}).code(), 0);
  ASSERT_NE(firstDriveOf(1), nullptr);
  EXPECT_EQ(firstDriveOf(1)->getSize64(), largest);
  discard();
  EXPECT_EQ(apply(newDrive + Lines{{"Size", std::to_string(megabytes + 9)}}).code(), 2843);
  discard();
  // A size beyond 32 bits of sectors is refused, not wrapped round to one that would fit.
  EXPECT_EQ(apply(newDrive + Lines{{"Size", std::to_string(2097152 + megabytes / 2)}}).code(), 2843);
}

// A save that fails (here: the controller stops answering) leaves the record written
// before it, 0600 in a 0700 state directory; the controller's error service then shows a message of
// its own naming what was being saved and what the controller holds. A save that completes removes
// the record, and the message goes.
TEST_F(QtrServiceSim, FailedSaveLeavesItsRecordForTheControllersPage) {
  const Lines newDrive =
      Configure + Lines{{"Array", "B"}, {"Drive", "0:5,2:0"}, {"LogicalDrive", "3"}, {"RAID", "0"}, {"Size", "Max"}};
  const auto messages = [&] {
    Glue::JError error;
    auto service = factory->getService(ServiceId::ERROR, focus, error);
    const auto &errors = dynamic_cast<const Service::ErrorService &>(*service);
    std::string out;
    for (auto it = errors.errorsBegin(); it != errors.errorsEnd(); ++it)
      if (it->code() == SaveRecords::InterruptedSave)
        out += errors.messageText(*it) + "|";
    return out;
  };
  ASSERT_EQ(apply(newDrive).code(), 0);
  EXPECT_EQ(messages(), "");
  EXPECT_NE(save([&] { sim.ctl("wexa unresponsive 0 on"); }), 0);
  sim.ctl("wexa unresponsive 0 off");

  const std::vector<SaveRecords::Record> records = SaveRecords::all();
  ASSERT_EQ(records.size(), 1u);
  const SaveRecords::Record &record = records.front();
  const std::string directory = root.path() + "/var/spool/zorvan/yelmo";
  EXPECT_EQ(record.path, directory + "/save-P56350A9IP4001");
  EXPECT_EQ(record.controller, "Slot 1");
  EXPECT_EQ(record.pid, ::getpid());
  EXPECT_EQ(record.before, "2 logical drives (1 RAID 5, 2 RAID 0) in 1 array with 1 spare");
  EXPECT_EQ(record.saving, "3 logical drives (1 RAID 5, 2 RAID 0, 3 RAID 0) in 2 arrays with 1 spare");
  struct stat st {};
  ASSERT_EQ(::stat(directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(record.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The page reads the controller again: it holds what it held, since nothing was sent.
  discard();
  Glue::JError refreshed;
  image().RefreshAlways(refreshed);
  const std::string shown = messages();
  EXPECT_NE(shown.find("changing 2 logical drives (1 RAID 5, 2 RAID 0) in 1 array with 1 spare to 3 logical "
                       "drives (1 RAID 5, 2 RAID 0, 3 RAID 0) in 2 arrays with 1 spare. The controller now holds 2 "
                       "logical drives (1 RAID 5, 2 RAID 0) in 1 array with 1 spare."),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Dismiss removes " + record.path), std::string::npos) << shown;

  ASSERT_EQ(apply(newDrive).code(), 0);
  EXPECT_EQ(save(), 0);
  EXPECT_TRUE(SaveRecords::all().empty());
  EXPECT_EQ(messages(), "");
}

} // namespace

namespace {

// The shared-storage server: the Glissom box behind the slot-1 controller keeps a selective
// presentation state per logical drive (first-version access lists) and sees two hosts.
class QtrServiceSharedStorageSim : public QtrServiceSim {
protected:
  void SetUp() override {
    ::setenv("ZRV_ROOT", sharedRoot.path().c_str(), 1);
    DiscoveryEngine::useLibrary(std::string(ZRV_LIB_DIR) + "/libYSKA.so");
    DiscoveryEngine &engine = DiscoveryEngine::instance();
    engine.discover();
    for (auto it = engine.begin(); it != engine.end(); ++it) {
      auto controller = engine.getController(it->focus);
      QError ignored;
      if (controller && controller->checkVlp1Support(ignored))
        focus = it->focus;
    }
    ASSERT_TRUE(focus.hasDiscoveryId()) << "no controller with access lists";
    ImageImpl::instance();
  }
  std::string hostsWithAccess() {
    Glue::JError error;
    auto vlp = factory->getService(22, focus, error);
    dynamic_cast<Service::Focussable &>(*vlp).setFocus(logicalDrive);
    std::string out;
    for (const std::string &host : vlp->getTextList(109))
      out += host + " ";
    return out;
  }

  zrv::testing::TempRoot sharedRoot;
  zrv::testing::SimProcess sharedSim{sharedRoot.path(), serverText("shared-storage.json")};
  const std::string logicalDrive = "CTR0000-ARY0000-LD0000-";
};

TEST_F(QtrServiceSharedStorageSim, SelectivePresentationLines) {
  const Lines drive = Reconfigure + Lines{{"Array", "A"}, {"LogicalDrive", "1"}};
  const std::string all = "2000000A11223344, 2000000A11223355";
  EXPECT_EQ(apply(Reconfigure + Lines{{"VLPState", "Enable"}}).code(), 2856);
  discard();
  EXPECT_EQ(apply(drive + Lines{{"LogicalDriveVLPState", "Sometimes"}}).code(), 2852);
  discard();
  // Without an enabling state line before it the adapter line is ignored.
  EXPECT_EQ(apply(drive + Lines{{"VLPAdaptersWithAccess", "20000A99999999FF"}}).code(), 0);
  EXPECT_EQ(hostsWithAccess(), "");
  discard();
  EXPECT_EQ(apply(drive + Lines{{"LogicalDriveVLPState", "Enable"}, {"VLPAdaptersWithAccess", "20000A99999999FF"}})
                .code(),
            2854);
  discard();
  const Glue::JError granted =
      apply(drive + Lines{{"LogicalDriveVLPState", "Enable"}, {"VLPAdaptersWithAccess", "2000000A11223355"}});
  EXPECT_EQ(hostsWithAccess(), "2000000A11223355 ");
  EXPECT_EQ(granted.code(), 1096) << "access taken from the hosts not listed is the model's warning";
  discard();
  // Switching access control on warns (hosts the list does not name lose access) once the line
  // that names the adapters is done; saved, the same lines again take nothing away and pass,
  // although the list is applied by removing every adapter before adding the listed ones.
  const Lines everyone = drive + Lines{{"LogicalDriveVLPState", "Enable"}, {"VLPAdaptersWithAccess", all}};
  EXPECT_EQ(apply(everyone).code(), 1096);
  ASSERT_EQ(save(), 0);
  const Glue::JError again = apply(everyone);
  EXPECT_EQ(again.code(), 0) << again.text();
  EXPECT_EQ(hostsWithAccess(), "2000000A11223344 2000000A11223355 ");
}

} // namespace
