// The logical-drive creation (24), deletion (25), extension (26) and migration (28) services
// through their factory adapters, over a model controller on the fake call table whose family
// allows every transformation: an array of four drives holding logical drive 0.
#include "model/tests/aspect_fixture.h"

#include "model/controller/scsi_controller.h"
#include "model/creation/create_logical_drive_aspect.h"
#include "model/families/local_controllers.h"
#include "services/logical_drive_create_service.h"
#include "services/logical_drive_delete_service.h"
#include "services/logical_drive_extend_service.h"
#include "services/logical_drive_migrate_service.h"
#include "services/service_error_receiver.h"
#include "base/string_dictionary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace Service;

// The request's receiver: every error and every number notice, in order.
struct Recorder : JErrorReceiver {
  // Errors are kept in arrival order, so comparing codes() with a whole vector checks the number
  // and order of reports as well as their values.
  std::vector<Glue::JError> errors;
  std::vector<std::pair<int, unsigned long long>> numbers;
  void handleError(const Glue::JError &error) override { errors.push_back(error); }
  // The number behind the pointer is copied at once, so a recorded notice stays readable after the
  // call that sent it has returned.
  void noticeNumber(int command, const unsigned long long *value) override { numbers.emplace_back(command, *value); }
  std::vector<int> codes() const {
    std::vector<int> found;
    for (const auto &e : errors)
      found.push_back(e.code());
    return found;
  }
};

// Levels are named by the words the pages use and translated by the dictionary, so the tests do
// not depend on the enumerators' numeric values.
Option::EnChoice choice(const char *name) { return Option::EnChoice(HTTPStringDictionary().getChoiceId(name)); }

// Shared ground for the creation, deletion and migration tests: readers and writers are built
// through the same adapters, while driveNumbers() and onController() look at the model directly. A
// service's answer can therefore be checked against the working copy and not just against another
// service.
class LogicalDriveServicesTest : public AspectTest {
protected:
  void SetUp() override {
    AspectTest::SetUp();
    // The four drives come before the array, which is then made over all of them; its single
    // logical drive 0 starts at RAID 0.
    for (int t = 0; t < 4; ++t)
      addDrive(t);
    addArray(0, 4, {{0, 0}});
  }
  // The path is copied to the heap and the copy handed over to the service, so a temporary such as
  // pathOf(0) may be passed. Each call makes a new service that shares no plan or trial results
  // with an earlier one.
  template <class S> std::unique_ptr<GetService> reader(const OnePathContext &path) {
    return createGet<GetServiceInterface<S>, S>(std::make_unique<OnePathContext>(path));
  }
  // One writer stands for one request. Tests about several commands in a request must keep the
  // returned service, because a second call to writer() starts a new request with no drive planned
  // yet.
  template <class S> std::unique_ptr<SetService> writer(const OnePathContext &path) {
    return createSet<SetServiceInterface<S>, S>(std::make_unique<OnePathContext>(path));
  }
  // The path stops at the controller and its cache. With no array or drive set, it exercises the
  // answers services give when a page has nothing selected below the controller.
  OnePathContext controllerOnly() {
    OnePathContext path;
    path.setController(&controller);
    path.setCache(&controller.cache());
    return path;
  }
  // The numbers come in the array's own order and include drives that exist only in the working
  // copy, so an added or deleted drive shows here before any save. Array a must exist when this is
  // called.
  std::vector<int> driveNumbers(int a = 0) {
    std::vector<int> numbers;
    for (auto d = array(a).logicalDrives().begin(); d.isValid(); ++d)
      numbers.push_back(d->getNumber());
    return numbers;
  }
  // The controller is current only while f runs. The plain auto return type drops a reference, so
  // callers receive a copy taken before the scope ends.
  template <class F> auto onController(F f) {
    CurrentScope scope(controller);
    return f();
  }
};

using Create = LogicalDriveCreateService;

// ---- creation ----

TEST_F(LogicalDriveServicesTest, CreationReadsPlanANewDriveAndChangeNothing) {
  // The path names an array but no logical drive, so these reads have to describe a drive that
  // does not exist yet.
  auto service = reader<Create>(pathOf(0));
  const ChoiceList levels = service->getChoiceList(Create::RAID_CHOICES);
  ASSERT_FALSE(levels.empty());
  const Option::EnChoice planned = service->getChoice(Create::RAID);
  EXPECT_NE(std::find(levels.begin(), levels.end(), planned), levels.end()) << "the plan is one of the offers";
  const unsigned long long size = service->getNumber(Create::LDRIVE_SIZE);
  EXPECT_GT(size, 32640u);
  // The list holds just the two ends of the range, smallest then largest, and the planned size
  // equals the largest.
  EXPECT_EQ(service->getNumberList(Create::LDRIVE_SIZE_CHOICES), (NumberList{32640, size})) << "a new plan takes all";
  EXPECT_EQ(service->getChoiceList(Create::LDRIVE_VOLUME_ROLE_CHOICES), ChoiceList{choice("DATA_VOLUME")});
  EXPECT_EQ(service->getChoice(Create::LDRIVE_VOLUME_ROLE), choice("DATA_VOLUME"));
  EXPECT_EQ(service->getChoice(Create::IS_RESOURCE_VOLUME_POSSIBLE), Option::NO);
  EXPECT_TRUE(service->getTextList(Create::SOURCE_VOLUME_CHOICES).empty());
  EXPECT_EQ(service->getText(Create::SOURCE_VOLUME_NUMBER), "256") << "no source volume";
  EXPECT_EQ(service->getChoice(Create::IS_LDRIVE_LIMIT_REACHED), Option::NO);
  EXPECT_EQ(service->getNumberList(Create::LDRIVE_ADVANCED_ALL_STRIPES), (NumberList{16, 32, 64, 128, 256, 512}))
      << "RAID 0's stripe sizes";
  EXPECT_EQ(driveNumbers(), std::vector<int>{0}) << "reads leave the working copy alone";
}

// Each entry is <level>[-<stripe>]-<ENABLE|DISABLE>-32640-<maximum>, sorted, once each; the
// default stripe table names each offered level once.
TEST_F(LogicalDriveServicesTest, CreationTables) {
  auto service = reader<Create>(pathOf(0));
  HTTPStringDictionary dictionary;
  const ChoiceList levels = service->getChoiceList(Create::RAID_CHOICES);
  const TextList sizes = service->getTextList(Create::LDRIVE_ADVANCED_SIZE_TABLE);
  ASSERT_FALSE(sizes.empty());
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(std::adjacent_find(sizes.begin(), sizes.end()), sizes.end()) << "no entry twice";
  // Whether stripe sizes are on offer decides the shape of every entry. With them an entry such as
  // RAID0-16-ENABLE-32640-<maximum> has four dashes; without the stripe field it has three.
  const bool withStripes = !service->getNumberList(Create::STRIPE_CHOICES).empty();
  for (const std::string &entry : sizes) {
    // The level is the text before the first dash, which works because level names contain none:
    // RAID0-16-ENABLE-... gives RAID0, which choice() can look up.
    const std::string level = entry.substr(0, entry.find('-'));
    EXPECT_NE(std::find(levels.begin(), levels.end(), choice(level.c_str())), levels.end()) << entry;
    EXPECT_TRUE(entry.find("-ENABLE-32640-") != std::string::npos || entry.find("-DISABLE-32640-") != std::string::npos)
        << entry;
    EXPECT_EQ(std::count(entry.begin(), entry.end(), '-'), withStripes ? 4 : 3) << entry;
  }
  const TextList defaults = service->getTextList(Create::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE);
  EXPECT_EQ(defaults.size(), levels.size());
  // The level and stripe size planned without any command must themselves be an entry of the
  // defaults table, or the page would preselect a pair that its own table contradicts.
  const std::string plannedEntry = dictionary.getChoiceName(service->getChoice(Create::RAID)) + "-" +
                                   std::to_string(service->getNumber(Create::STRIPE));
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), plannedEntry), defaults.end()) << plannedEntry;
  EXPECT_EQ(driveNumbers(), std::vector<int>{0});
}

// The commands of one request plan one drive: the first adds it, the later ones plan it anew.
TEST_F(LogicalDriveServicesTest, CreationCommandsOfOneRequestPlanOneDrive) {
  auto service = writer<Create>(pathOf(0));
  Recorder receiver;
  service->setChoice(Create::SET_RAID, choice("RAID0"), receiver);
  // Drive 1 appears with the first command. The stripe, cache and create commands that follow must
  // leave the list at 0 and 1; a command that added its own drive would show up as a further
  // number.
  ASSERT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  service->setNumber(Create::SET_STRIPE, 16, receiver);
  service->setChoice(Create::SET_LDRIVE_CACHE, Option::DISABLE, receiver);
  service->setNoValue(Create::CREATE_LDRIVE, receiver);
  EXPECT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(receiver.errors.empty()) << receiver.codes().size();
  onController([&] {
    EXPECT_EQ(drive(0, 1).getFaultTolerance(), 0);
    EXPECT_EQ(drive(0, 1).getStripeSize(), 16);
    EXPECT_FALSE(drive(0, 1).isConfigured()) << "made in the working copy";
    return 0;
  });
  // A page read after the commands shows the drive they planned.
  auto page = reader<Create>(pathOf(0, 1));
  // This path names drive 1, so the reads return that drive's present values, RAID 0 and 16, and
  // not a fresh plan.
  EXPECT_EQ(page->getChoice(Create::RAID), choice("RAID0"));
  EXPECT_EQ(page->getNumber(Create::STRIPE), 16u);
}

// What a command may name that is no level, no offered source volume or no array changes nothing.
TEST_F(LogicalDriveServicesTest, CreationCommandsThatNameNothingChangeNothing) {
  // One row sends one command to a fresh service; adds tells whether a drive must appear in the
  // working copy. No row may report an error, whichever way it goes.
  struct Case {
    const char *what;
    std::function<void(SetService &, Recorder &)> send;
    bool adds;
  };
  // The source texts fall into two groups. 3, -1 and 257 are numbers that match no offered volume,
  // so nothing is planned. 0, an empty text and abc all count as no source, so an ordinary data
  // volume is planned.
  const Case cases[] = {
      {"RAID YES", [](SetService &s, Recorder &r) { s.setChoice(Create::SET_RAID, Option::YES, r); }, false},
      {"RAID NO_CHOICE", [](SetService &s, Recorder &r) { s.setChoice(Create::SET_RAID, Option::NO_CHOICE, r); }, false},
      {"source 3", [](SetService &s, Recorder &r) { s.setText(Create::SET_SOURCE_VOLUME, "3", r); }, false},
      {"source -1", [](SetService &s, Recorder &r) { s.setText(Create::SET_SOURCE_VOLUME, "-1", r); }, false},
      {"source 257", [](SetService &s, Recorder &r) { s.setText(Create::SET_SOURCE_VOLUME, "257", r); }, false},
      {"source 0", [](SetService &s, Recorder &r) { s.setText(Create::SET_SOURCE_VOLUME, "0", r); }, true},
      {"source empty", [](SetService &s, Recorder &r) { s.setText(Create::SET_SOURCE_VOLUME, "", r); }, true},
      {"source text", [](SetService &s, Recorder &r) { s.setText(Create::SET_SOURCE_VOLUME, "abc", r); }, true},
  };
  for (const Case &c : cases) {
    // Each row needs a rebuilt array: a new plan takes all the free space, so after a row that
    // adds a drive the next one could add nothing and would fail for the wrong reason.
    controller.arrays().clear();
    addArray(0, 4, {{0, 0}});
    const std::vector<int> before = driveNumbers();
    auto service = writer<Create>(pathOf(0));
    Recorder receiver;
    c.send(*service, receiver);
    EXPECT_EQ(driveNumbers().size(), before.size() + (c.adds ? 1 : 0)) << c.what;
    EXPECT_TRUE(receiver.errors.empty()) << c.what;
    if (c.adds)
      onController([&] {
        EXPECT_EQ(drive(0, driveNumbers().back()).getVolumeType(), 0) << c.what << ": a data volume";
        return 0;
      });
  }

  // Without an array every read answers empty and every command changes nothing.
  auto without = reader<Create>(controllerOnly());
  EXPECT_TRUE(without->getChoiceList(Create::RAID_CHOICES).empty());
  EXPECT_TRUE(without->getChoiceList(Create::LDRIVE_VOLUME_ROLE_CHOICES).empty());
  EXPECT_EQ(without->getChoice(Create::RAID), Option::NO_CHOICE);
  EXPECT_EQ(without->getNumber(Create::LDRIVE_SIZE), 0u);
  EXPECT_TRUE(without->getNumberList(Create::LDRIVE_SIZE_CHOICES).empty());
  EXPECT_TRUE(without->getTextList(Create::LDRIVE_ADVANCED_SIZE_TABLE).empty());
  // Without an array the answer is an empty text, unlike the 256 that an array without a source
  // volume gives. A page can tell the two states apart.
  EXPECT_EQ(without->getText(Create::SOURCE_VOLUME_NUMBER), "");
  const std::vector<int> before = driveNumbers();
  auto command = writer<Create>(controllerOnly());
  Recorder receiver;
  // Both a choice command and the create command are sent, because either of them can be the first
  // of a request and so the one that would add the drive.
  command->setChoice(Create::SET_RAID, choice("RAID0"), receiver);
  command->setNoValue(Create::CREATE_LDRIVE, receiver);
  EXPECT_EQ(driveNumbers(), before);
}

// A new plan takes all free space; on the full array a later request plans nothing it could
// write, and its commands add no empty drive.
TEST_F(LogicalDriveServicesTest, AFullArrayTakesNoFurtherDrive) {
  Recorder receiver;
  // The writer is a temporary and ends with this statement, so the next writer is a separate
  // request that finds the array already full.
  writer<Create>(pathOf(0))->setNoValue(Create::CREATE_LDRIVE, receiver);
  ASSERT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  auto later = writer<Create>(pathOf(0));
  later->setNoValue(Create::CREATE_LDRIVE, receiver);
  // The second command repeats the check after a create that planned nothing: the service must not
  // treat that attempt as a drive it can go on planning.
  later->setChoice(Create::SET_RAID, choice("RAID0"), receiver);
  EXPECT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  EXPECT_TRUE(reader<Create>(pathOf(0))->getChoiceList(Create::RAID_CHOICES).empty()) << "no level has room";
}

// Sixteen members are more than RAID 4 and RAID 5 take (14): those levels are listed with their
// drive limit, and choosing one reports nothing (1069 is filtered out); it is still planned.
TEST_F(LogicalDriveServicesTest, LevelsWithTooManyDrives) {
  // Clearing the arrays leaves the four physical drives from SetUp in place, so the loop starts at
  // 4 and ends with sixteen drives in all.
  controller.arrays().clear();
  for (int t = 4; t < 16; ++t)
    addDrive(t);
  addArray(0, 16, {{0, 0}});
  auto service = reader<Create>(pathOf(0));
  const ChoiceList levels = service->getChoiceList(Create::RAID_CHOICES);
  // The expected list is filtered from the service's own levels. It follows their order and does
  // not demand a level the family does not offer; the check that it is not empty keeps the
  // comparison from passing on two empty lists.
  ChoiceList expected;
  for (Option::EnChoice level : levels)
    if (level == choice("RAID4") || level == choice("RAID5"))
      expected.push_back(level);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(service->getChoiceList(Create::RAID_CHOICES_WITH_MAX_DRIVES), expected);

  Recorder receiver;
  writer<Create>(pathOf(0))->setChoice(Create::SET_RAID, choice("RAID5"), receiver);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty vector.
  EXPECT_TRUE(receiver.errors.empty()) << receiver.codes().front();
  ASSERT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  // RAID 5 is fault tolerance 3 in the model, the same value the migration tests read back after
  // choosing RAID5.
  EXPECT_EQ(onController([&] { return int(drive(0, 1).getFaultTolerance()); }), 3);
}

TEST_F(LogicalDriveServicesTest, LogicalDriveLimit) {
  // Array 0 with the 32 logical drives a controller can number.
  controller.arrays().clear();
  addArray(0, 4, {});
  for (int n = 0; n < 32; ++n)
    configure(n, 0, 4, 0xF, 1000, std::uint32_t(n) * 1000, 4000, 255, 32, 1);
  // The cache is dropped after the 32 configurations are set up, so that answers kept from before
  // them are not used.
  controller.cache().discard();
  // Numbers 0 to 31 are put straight into the working copy, as the creation service could not get
  // this far: its first plan would take all the space.
  for (int n = 0; n < 32; ++n)
    array(0).logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), std::uint8_t(n), false, false));
  controller.adoptContext(own);
  EXPECT_EQ(reader<Create>(pathOf(0))->getChoice(Create::IS_LDRIVE_LIMIT_REACHED), Option::YES);
}

// The filter passes a fault when the include list is empty or holds it and the exclude list is
// empty or lacks it.
TEST(ServiceErrorFilter, IncludeAndExcludeLists) {
  const std::int32_t tooMany[] = {1069, 1070, 1071, 1072, 1099};
  const std::int32_t sizes[] = {786, 787};
  struct Case {
    std::int32_t code;
    FaultCodes include, exclude;
    bool passes;
  };
  // Exclusion wins over inclusion: 787 is in both lists of its row and is stopped. 789 fails
  // because a filled include list lacks it, while 1068 passes with an empty include list because
  // the exclude list does not name it.
  const Case cases[] = {
      {787, {}, {}, true},           {1069, {}, tooMany, false}, {1099, {}, tooMany, false},
      {1068, {}, tooMany, true},     {786, sizes, {}, true},     {789, sizes, {}, false},
      {787, sizes, sizes, false},    {1072, sizes, tooMany, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ServiceErrorReceiver::passes(c.code, c.include, c.exclude), c.passes) << c.code;
}

// A filter hears the aspect only while it stands; afterwards the aspect calls nobody.
TEST_F(LogicalDriveServicesTest, ErrorFilterIsRegisteredForItsLifeOnly) {
  auto aspect = array(0).createLogicalDriveAspect();
  ASSERT_TRUE(aspect);
  Recorder receiver;
  const std::int32_t tooMany[] = {1069, 1070, 1071, 1072, 1099};
  {
    // The filter lives in its own block so that its destructor runs before the last setSize()
    // call. With an empty include list, only the five excluded codes are held back.
    auto filter = std::make_unique<ServiceErrorReceiver>(*aspect, receiver, FaultCodes{}, tooMany);
    aspect->setSize(1); // below any drive: 787
    // This fault is handed to the filter directly, without the aspect. Being on the exclude list
    // it must vanish, which leaves 787 as the single recorded code.
    filter->receive(QError(1071));
  }
  EXPECT_EQ(receiver.codes(), std::vector<int>{787});
  aspect->setSize(2); // the filter is gone (ASan would see a call into it)
  EXPECT_EQ(receiver.codes(), std::vector<int>{787});
}

// LDRIVE_SIZE installs no filter: a size the model must adjust is taken without a report.
TEST_F(LogicalDriveServicesTest, SizeCommandReportsNothing) {
  auto service = writer<Create>(pathOf(0));
  Recorder receiver;
  service->setNumber(Create::SET_LDRIVE_SIZE, 40001, receiver);
  EXPECT_TRUE(receiver.errors.empty());
  ASSERT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  onController([&] {
    // The exact size after adjustment is left open. The test requires only that it is not above
    // the 40001 asked for and that the drive is not empty.
    EXPECT_LE(drive(0, 1).getSize(), 40001u);
    EXPECT_GT(drive(0, 1).getSize(), 0u);
    return 0;
  });
}

// ---- deletion ----

using Delete = LogicalDriveDeleteService;

TEST_F(LogicalDriveServicesTest, DeletionListsAndFocus) {
  Recorder receiver;
  writer<Create>(pathOf(0))->setNoValue(Create::CREATE_LDRIVE, receiver); // drive 1, not configured
  ASSERT_EQ(driveNumbers(), (std::vector<int>{0, 1}));
  auto service = reader<Delete>(pathOf(0));
  EXPECT_EQ(service->getTextList(Delete::LDRIVE_CONFIGURED_CHOICES), TextList{"CTR0000-ARY0000-LD0000-"})
      << "the drive made in the working copy is not listed";
  EXPECT_TRUE(service->getTextList(Delete::LDRIVE_PARTITION_CHOICES).empty());
  EXPECT_TRUE(service->getTextList(Delete::LDRIVE_ZUZO_CHOICES).empty());
  // The focus text goes as deep as the path: array here, drive for pathOf(0, 0) and controller
  // alone for controllerOnly().
  EXPECT_EQ(service->getText(Delete::FOCUS), "CTR0000-ARY0000-");
  EXPECT_EQ(reader<Delete>(pathOf(0, 0))->getText(Delete::FOCUS), "CTR0000-ARY0000-LD0000-");
  EXPECT_EQ(reader<Delete>(controllerOnly())->getText(Delete::FOCUS), "CTR0000-");

  // The list keys are read again with the controller present but no arrays, where each must give
  // an empty list.
  controller.arrays().clear();
  auto empty = reader<Delete>(controllerOnly());
  for (int key : {Delete::LDRIVE_CONFIGURED_CHOICES, Delete::LDRIVE_DATA_LOSS_CHOICES,
                  Delete::LDRIVE_PARTITION_CHOICES, Delete::LDRIVE_ZUZO_CHOICES})
    EXPECT_TRUE(empty->getTextList(key).empty()) << key;
}

TEST_F(LogicalDriveServicesTest, DeletionByHeldDriveAndByText) {
  struct Case {
    const char *what;
    bool held;           // the context holds drive 0
    const char *text;    // null: the command without a value
    bool deletes;
  };
  // A text takes precedence over the held drive and there is no falling back: ARY0000-LD0009-
  // deletes nothing although drive 0 is held. Only the array and drive parts select the target,
  // since CTR0150 still finds the drive on a controller whose own focus reads CTR0000.
  const Case cases[] = {
      {"held drive", true, nullptr, true},
      {"nothing held", false, nullptr, false},
      {"text naming it", false, "CTR0150-ARY0000-LD0000-", true},
      {"text over the held one", true, "ARY0000-LD0000-", true},
      {"no such drive", true, "ARY0000-LD0009-", false},
      {"no such array", false, "ARY0005-LD0000-", false},
      {"array alone", false, "ARY0000-", false},
      {"not a focus", true, "LD_0000", false},
      {"out of range", false, "ARY99999-LD0000-", false},
  };
  for (const Case &c : cases) {
    controller.arrays().clear();
    addArray(0, 4, {{0, 0}});
    auto service = createSet<SetServiceInterface<Delete>, Delete>(
        std::make_unique<OnePathContext>(c.held ? pathOf(0, 0) : pathOf(0)));
    Recorder receiver;
    if (c.text)
      service->setText(Delete::DELETE_LDRIVE, c.text, receiver);
    else
      service->setNoValue(Delete::DELETE_LDRIVE, receiver);
    // The array starts with one logical drive, so an empty list means exactly that it was deleted.
    EXPECT_EQ(driveNumbers().empty(), c.deletes) << c.what;
    EXPECT_TRUE(receiver.errors.empty()) << c.what;
    // The cast to the adapter is valid because createSet was given this very adapter type above.
    // It opens the concrete service, whose heldDrive() the general interface does not show.
    auto &deleter = static_cast<SetServiceInterface<Delete> &>(*service).service();
    if (c.deletes) {
      EXPECT_EQ(deleter.heldDrive(), nullptr) << c.what << ": the deleted drive is forgotten";
    }
    // A second deletion holds no drive any more (and never touches the deleted one).
    if (c.deletes)
      service->setNoValue(Delete::DELETE_LDRIVE, receiver);
  }
}

// ---- extension ----

using Extend = LogicalDriveExtendService;

class ExtensionServiceTest : public LogicalDriveServicesTest {
protected:
  void SetUp() override {
    // The base fixture's SetUp is called directly, passing over the parent's, so this array has
    // two larger drives in place of four. They leave room for logical drive 0 to grow.
    AspectTest::SetUp();
    for (int t = 0; t < 2; ++t)
      addDrive(t, 2000000000u);
    addArray(0, 2, {{0, 0}}, [this](int n) {
      configs[n][44] = 32;
      // The value written is 255 * 32 = 8160, which SizesAndAdvice then expects as the drive's
      // present size and smallest choice.
      putLE<std::uint32_t>(configs[n], 74, 255u * 32);
    });
  }
};

TEST_F(ExtensionServiceTest, SizesAndAdvice) {
  auto service = reader<Extend>(pathOf(0, 0));
  const NumberList sizes = service->getNumberList(Extend::LDRIVE_SIZE_CHOICES);
  // The two entries are the present size and the largest one reachable, so the offered range
  // includes no shrinking.
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes.front(), 255u * 32);
  EXPECT_GT(sizes.back(), sizes.front());
  EXPECT_EQ(service->getText(Extend::FOCUS), "CTR0000-ARY0000-LD0000-");
  // A data volume on a controller that names no firmware version: 791.
  EXPECT_EQ(service->getChoice(Extend::IS_EXTENSION_IMPOSSIBLE), Option::YES);
  // The advice questions are separate: code 791 makes an extension impossible for now without
  // marking the drive as not extendable, and since no version is known there is no text to show.
  EXPECT_EQ(service->getChoice(Extend::IS_LDRIVE_NOT_EXTENDABLE), Option::NO);
  EXPECT_EQ(service->getChoice(Extend::HAS_EXTENSION_SIZE), Option::NO);
  EXPECT_EQ(service->getText(Extend::EXTENSION_SIZE), "");

  // Without a drive: empty answers.
  auto without = reader<Extend>(pathOf(0));
  EXPECT_TRUE(without->getNumberList(Extend::LDRIVE_SIZE_CHOICES).empty());
  // Without a drive the answer is NO_CHOICE, not NO, so "nothing to judge" differs from "no
  // obstacle".
  EXPECT_EQ(without->getChoice(Extend::IS_EXTENSION_IMPOSSIBLE), Option::NO_CHOICE);
  EXPECT_EQ(without->getText(Extend::EXTENSION_SIZE), "");
}

// A family that names the firmware an extension needs: 793 with that version.
TEST_F(ExtensionServiceTest, FirmwareVersionAdvice) {
  std::memcpy(identify.data() + 5, "2.00", 4);
  std::uint16_t handle = 150;
  controller.setBehaviour(QPciVuntController(sys, handle));
  // The identify data and the behaviour have both changed, so cached answers are dropped before
  // the service reads; otherwise the earlier firmware text could still be used.
  controller.cache().discard();
  auto service = reader<Extend>(pathOf(0, 0));
  EXPECT_EQ(service->getChoice(Extend::IS_EXTENSION_IMPOSSIBLE), Option::YES);
  EXPECT_EQ(service->getChoice(Extend::IS_LDRIVE_NOT_EXTENDABLE), Option::NO);
  EXPECT_EQ(service->getChoice(Extend::HAS_EXTENSION_SIZE), Option::YES);
  // Despite its key, this text is the firmware version the extension needs: 2.04, against the 2.00
  // placed in the identify data.
  EXPECT_EQ(service->getText(Extend::EXTENSION_SIZE), "2.04");
}

TEST_F(ExtensionServiceTest, ARefusedSizeLeavesTheDriveAndReportsOnce) {
  const std::uint32_t before = onController([&] { return drive(0, 0).getSize(); });
  auto service = writer<Extend>(pathOf(0, 0));
  Recorder receiver;
  // This is 4294967296, one more than 32 bits can hold. Cut down to the 32-bit size the drive
  // reports it would become 0, so the refusal has to come from the full value.
  const unsigned long long tooLarge = 0x100000000ull;
  service->setNumber(Extend::LDRIVE_SIZE, tooLarge, receiver);
  EXPECT_EQ(receiver.codes(), std::vector<int>{1068}) << "exactly one error";
  ASSERT_FALSE(receiver.numbers.empty());
  // The notice carries the command's key together with the size as requested, so the number
  // refused is still known beside the error.
  EXPECT_EQ(receiver.numbers.back(), std::make_pair(int(Extend::LDRIVE_SIZE), tooLarge)) << "the size notice";
  EXPECT_EQ(onController([&] { return drive(0, 0).getSize(); }), before);

  // A new recorder keeps the earlier 1068 out of this check, while the service stays the same: a
  // refusal must not spoil the next command. The step of 8160 takes the drive from 8160 to 16320
  // exactly.
  Recorder accepted;
  service->setNumber(Extend::LDRIVE_SIZE, before + 8160, accepted);
  EXPECT_TRUE(accepted.errors.empty());
  EXPECT_EQ(onController([&] { return drive(0, 0).getSize(); }), before + 8160);
}

// ---- migration ----

using Migrate = LogicalDriveMigrateService;

TEST_F(LogicalDriveServicesTest, MigrationChoicesAndTables) {
  controller.family().transformationMemory = 200; // too little for RAID 1's default stripe size
  auto service = reader<Migrate>(pathOf(0, 0));
  EXPECT_EQ(service->getText(Migrate::FOCUS), "CTR0000-ARY0000-LD0000-");
  EXPECT_EQ(service->getChoice(Migrate::RAID), choice("RAID0"));
  EXPECT_EQ(service->getNumber(Migrate::STRIPE), 32u);
  const ChoiceList levels = service->getChoiceList(Migrate::RAID_CHOICES);
  EXPECT_NE(std::find(levels.begin(), levels.end(), choice("RAID01")), levels.end());
  EXPECT_NE(std::find(levels.begin(), levels.end(), choice("RAID5")), levels.end());
  const NumberList stripes = service->getNumberList(Migrate::STRIPE_CHOICES);
  EXPECT_NE(std::find(stripes.begin(), stripes.end(), 32u), stripes.end());
  const TextList defaults = service->getTextList(Migrate::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE);
  EXPECT_NE(std::find(defaults.begin(), defaults.end(), "RAID01-16"), defaults.end())
      << "RAID 1's default is not allowed: the first allowed stripe size";
  // Every offered level has one default, even RAID 1, whose usual default is ruled out here and
  // replaced by 16.
  EXPECT_EQ(defaults.size(), levels.size());
  const TextList pairs = service->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE);
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end()));
  // The pair table lists only combinations the limited memory allows, so RAID 1 appears with 16
  // but not with 256.
  EXPECT_EQ(std::find(pairs.begin(), pairs.end(), "RAID01-256"), pairs.end());
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), "RAID01-16"), pairs.end());
  // Fields a migration does not change.
  EXPECT_TRUE(service->getNumberList(Migrate::LDRIVE_SIZE_CHOICES).empty());
  EXPECT_TRUE(service->getChoiceList(Migrate::LDRIVE_CACHE_CHOICES).empty());
  EXPECT_TRUE(service->getChoiceList(Migrate::QUENDAL_CHOICES).empty());
  EXPECT_EQ(service->getChoice(Migrate::IS_QUENDAL), Option::NO);
  EXPECT_EQ(service->getChoice(Migrate::LDRIVE_CACHE), Option::ENABLE) << "its disable bit is clear";
  EXPECT_EQ(levelIn(controller, 0), 0) << "reads leave the working copy alone";
}

TEST_F(LogicalDriveServicesTest, MigrationCheckFailingEmptiesTheLists) {
  controller.arrays().clear();
  // The physical drives are cleared as well as the arrays, so that drive 1 can be added again as a
  // failed one among three members.
  controller.physicalDrives().clear();
  addDrive(0);
  addDrive(1, 100000, true); // failed: 299
  addDrive(2);
  addArray(0, 3, {{0, 0}});
  auto service = reader<Migrate>(pathOf(0, 0));
  EXPECT_TRUE(service->getChoiceList(Migrate::RAID_CHOICES).empty());
  EXPECT_TRUE(service->getNumberList(Migrate::STRIPE_CHOICES).empty());
  EXPECT_TRUE(service->getTextList(Migrate::LDRIVE_ADVANCED_DEFAULT_STRIPE_SIZE_TABLE).empty());
  EXPECT_TRUE(service->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE).empty());
  // The failing check empties what could be chosen, not what is: a page can still show the drive's
  // level.
  EXPECT_EQ(service->getChoice(Migrate::RAID), choice("RAID0")) << "the present level still reads";
}

// The reads of one page share the trials while the array stays as it was; a command forgets them.
TEST_F(LogicalDriveServicesTest, MigrationReadsOfOnePageShareTheirTrials) {
  // The copy counter is shared by all controllers, so only the difference across one read means
  // anything. It stands in for the number of trials, each of which would work on a copy.
  auto copiesOf = [](const std::function<void()> &read) {
    const std::uint64_t before = QScsiController::copiesMade();
    read();
    return QScsiController::copiesMade() - before;
  };
  // The reader is a temporary with nothing remembered, so this is the full cost of one table and
  // the yardstick for the later reads.
  const std::uint64_t alone = copiesOf([&] { reader<Migrate>(pathOf(0, 0))->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE); });
  auto page = createGet<GetServiceInterface<Migrate>, Migrate>(std::make_unique<OnePathContext>(pathOf(0, 0)));
  const TextList first = page->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE);
  std::uint64_t again = copiesOf([&] { EXPECT_EQ(page->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE), first); });
  // The repeated read must cost less than a quarter of a fresh one: if a fresh read made 40
  // copies, 9 would pass and 10 would not.
  EXPECT_LT(again * 4, alone) << "a second read tries nothing again";

  // The command goes to the service inside the page's own adapter. A separate writer would hold
  // its own state and could not show that this service forgets its trials.
  auto &service = static_cast<GetServiceInterface<Migrate> &>(*page).service();
  Recorder receiver;
  service.setRaid(choice("RAID5"), receiver);
  EXPECT_EQ(page->getChoice(Migrate::RAID), choice("RAID5"));
  const std::uint64_t afterCommand =
      copiesOf([&] { page->getTextList(Migrate::LDRIVE_ADVANCED_STRIPE_TABLE); });
  EXPECT_GT(afterCommand, again) << "the command's change is tried anew";
}

TEST_F(LogicalDriveServicesTest, MigrationCommands) {
  auto service = writer<Migrate>(pathOf(0, 0));
  Recorder receiver;
  service->setChoice(Migrate::SET_RAID, Option::YES, receiver); // names no level
  EXPECT_EQ(levelIn(controller, 0), 0);
  service->setChoice(Migrate::SET_RAID, choice("RAID5"), receiver);
  EXPECT_EQ(levelIn(controller, 0), 3);
  service->setNumber(Migrate::SET_STRIPE, 64, receiver);
  // The stripe command builds on the level set just before it, so both changes stand together in
  // the working copy: 64 with level 3.
  EXPECT_EQ(stripeIn(controller, 0), 64);
  EXPECT_EQ(levelIn(controller, 0), 3);
  EXPECT_TRUE(receiver.errors.empty());
}

} // namespace
