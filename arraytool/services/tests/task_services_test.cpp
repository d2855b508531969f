// The controller-level services over a model controller without a family: one array of three
// members (port 0, targets 0-2) holding logical drives 0 (RAID 5) and 1 (RAID 0), a second array
// of two members (targets 3-4) holding logical drive 2, and unassigned drives 5 and 6.
#include "services/advanced_task_service.h"
#include "services/controller_settings_service.h"
#include "services/controller_task_service.h"
#include "services/error_receiver.h"
#include "services/logical_drive_focus_sorter.h"
#include "services/service_base.h"

#include "model/array.h"
#include "model/commands/data_atoms.h"
#include "model/families/local_controllers.h"
#include "model/tests/loaded_controller_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <string>

namespace {

using RebuildPriority = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 14>;
using ExpandPriority = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 15>;
using StoredName = QCachedStringDataAtom<STRING, 32, QCmdCtlrParameters, 82>;

// A family that names its controllers, offers three cache ratios and holds its lock here.
class NamedFamily : public QDefaultController {
public:
  bool supportsControllerName() const override { return true; }
  // Both lock calls answer 0 without sending a command, so the fake device needs no replies for
  // locking.
  std::int32_t refreshLock() override { return 0; }
  std::int32_t getLockStatus() override { return 0; }
  const QCacheRatio *cacheRatiosBegin() override { return ratios_; }
  // One past the last of the three ratios, as the loops over begin and end expect; a change in the
  // array's size has to be repeated here.
  const QCacheRatio *cacheRatiosEnd() override { return ratios_ + 3; }
  // A copy made through a base pointer keeps these overrides and its own ratios only because clone
  // is overridden here.
  QAbstractController *clone() const override { return new NamedFamily(*this); }

private:
  QCacheRatio ratios_[3] = {{0, 100}, {25, 75}, {50, 50}};
};

// The base fixture supplies the first array with logical drives 0 and 1. This one adds drives 3 to
// 6, the second array on two of them, and a cache split evenly between reading and writing.
class TaskServices : public LoadedControllerTest {
protected:
  void SetUp() override {
    LoadedControllerTest::SetUp();
    // The context is replaced before any drive is added, so that the drives and the array below
    // are built with a context that knows the controller.
    OnePathContext withController = own;
    withController.setController(&controller);
    own = withController;
    for (int t = 3; t < 7; ++t) {
      physicalDrive(128 + t, 512, 100000, "X");
      controller.physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, false));
    }
    // The mask 0x18 has bits 3 and 4 set, the same two targets that go into the member bitmap
    // below.
    configure(2, 2, 2, 0x18, 1000, 0, 1000, 255, 32, 1);
    QLabelledContainer<QLogicalDrive> lds;
    lds.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), 2, false, false));
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    members.set(0, 3);
    members.set(0, 4);
    controller.arrays().insert(QArray(own, 7, members, controller.physicalDrives(), lds, ControllerRaidTable(), false));
    controller.adoptContext(own);
    // Only drives 0 to 4 are marked as members; 5 and 6 stay unmarked, and the spare and
    // array-creation tests rely on these two being free.
    for (std::uint16_t n : {0, 1, 2, 3, 4})
      controller.physicalDrives().get(n)->setArrayMember(true);
    // With a total of 100 and parts of 50 and 50, the current cache ratio is 50/50, the value the
    // cache ratio test starts from.
    putLE<std::uint16_t>(cacheStatus, 38, 100); // total cache
    putLE<std::uint16_t>(cacheStatus, 4, 50);   // read part
    putLE<std::uint16_t>(cacheStatus, 6, 50);   // write part
    // Replies kept from the set-up would hide the cache figures just written, so both caches are
    // emptied and the next read fetches them again.
    cache.discard();
    controller.cache().discard();
  }
  // Each service takes ownership of its context, so every call hands out a new copy; all the
  // copies point to the same controller.
  Service::ContextPtr context() {
    auto copy = std::make_unique<OnePathContext>(own);
    copy->setController(&controller);
    return copy;
  }
};

TEST_F(TaskServices, SorterOrdersByDriveNumberAndKeepsTheFirstText) {
  // A second controller is made current so that the test can tell whether the sorter puts the
  // current controller back after working on the one it was given.
  QScsiController other{sys, 151, caps};
  other.makeCurrent();
  struct Case {
    const char *name;
    Service::TextList in, out;
  };
  // The last case mixes four bad texts: drive 2 exists but not in array 0, array 5 does not exist,
  // one text names no drive, and 65536 would turn into array 0 if it were cut to 16 bits. None may
  // yield an entry, yet the sorter stays valid.
  const Case cases[] = {
      {"numbers 2, 0, 1", {"CTR0007-ARY0001-LD0002-", "CTR0007-ARY0000-LD0000-", "CTR0007-ARY0000-LD0001-"},
       {"CTR0007-ARY0000-LD0000-", "CTR0007-ARY0000-LD0001-", "CTR0007-ARY0001-LD0002-"}},
      {"one text twice", {"CTR0007-ARY0000-LD0001-", "CTR0007-ARY0000-LD0001-"}, {"CTR0007-ARY0000-LD0001-"}},
      {"first text of a number wins", {"DISC0150-CTR0007-ARY0000-LD0001-", "CTR0007-ARY0000-LD0001-"},
       {"DISC0150-CTR0007-ARY0000-LD0001-"}},
      {"empty", {}, {}},
      {"no such drive or array", {"CTR0007-ARY0000-LD0002-", "CTR0007-ARY0005-LD0000-", "CTR0007-ARY0000-",
                                  "CTR0007-ARY65536-LD0000-"}, {}},
  };
  for (const Case &c : cases) {
    Service::LogicalDriveFocusSorter sorter(controller, c.in);
    EXPECT_TRUE(sorter.isValid());
    EXPECT_EQ(Service::TextList(sorter.begin(), sorter.end()), c.out) << c.name;
    EXPECT_EQ(QScsiController::current(), &other) << c.name;
  }
}

using Settings = Service::ControllerSettingsService;

// The two adapters hold separate service objects over one controller, so a value set through one
// and read through the other has gone through the controller. The error has to be declared before
// the receiver, which is built on it.
struct Adapters {
  Service::GetServiceInterface<Settings> get;
  Service::SetServiceInterface<Settings> set;
  Glue::JError error{};
  DialogErrorReceiver receiver{error};
};

class SettingsService : public TaskServices {
protected:
  // Returns a pointer so that the object stays in one place: its receiver reports into the error
  // of the same object.
  std::unique_ptr<Adapters> settings() {
    return std::unique_ptr<Adapters>(new Adapters{Service::GetServiceInterface<Settings>(std::make_unique<Settings>(context())),
                                                  Service::SetServiceInterface<Settings>(std::make_unique<Settings>(context()))});
  }
  // The data atoms take no controller argument and work on the current one, so the controller is
  // made current before each read.
  std::uint8_t stored(bool rebuild) {
    controller.makeCurrent();
    return rebuild ? RebuildPriority().get() : ExpandPriority().get();
  }
};

TEST_F(SettingsService, PrioritiesHaveTheirOwnTable) {
  auto s = settings();
  EXPECT_EQ(s->get.getChoiceList(Settings::REBUILD_PRIORITY_CHOICES),
            (Service::ChoiceList{Option::HIGH, Option::MEDIUM, Option::LOW}));
  // Read: 64 MEDIUM, 118 and 128 HIGH, anything else LOW (the property service would say NO_CHOICE).
  const std::pair<std::uint8_t, Option::EnChoice> reads[] = {
      {0, Option::LOW}, {64, Option::MEDIUM}, {118, Option::HIGH}, {128, Option::HIGH}, {7, Option::LOW}, {255, Option::LOW}};
  // Writes the raw byte to both priorities, which also covers values that the setter never stores,
  // such as 7, 128 and 255.
  for (const auto &[byte, choice] : reads) {
    controller.makeCurrent();
    RebuildPriority().write(byte);
    ExpandPriority().write(byte);
    EXPECT_EQ(s->get.getChoice(Settings::REBUILD_PRIORITY), choice) << int(byte);
    EXPECT_EQ(s->get.getChoice(Settings::EXPAND_PRIORITY), choice) << int(byte);
  }
  // Write: HIGH 118, MEDIUM 64, any other choice 0.
  const std::pair<Option::EnChoice, std::uint8_t> writes[] = {
      {Option::HIGH, 118}, {Option::MEDIUM, 64}, {Option::LOW, 0}, {Option::YES, 0}};
  // Checks the stored byte and not the choice read back, because LOW and YES both store 0 and the
  // getter would say LOW for either.
  for (const auto &[choice, byte] : writes) {
    s->set.setChoice(Settings::REBUILD_PRIORITY_COMMAND, choice, s->receiver);
    s->set.setChoice(Settings::EXPAND_PRIORITY_COMMAND, choice, s->receiver);
    EXPECT_EQ(stored(true), byte) << choice;
    EXPECT_EQ(stored(false), byte) << choice;
  }
  // YES is not among the offered choices, yet it is stored as 0 and reports no error.
  EXPECT_FALSE(s->error.hasError());
  // No transformation memory: no expand priorities to choose from.
  EXPECT_TRUE(s->get.getChoiceList(Settings::EXPAND_PRIORITY_CHOICES).empty());
  // The same service answers differently once the family has transformation memory, so the list is
  // worked out at each call and not when the service is made.
  controller.family().transformationMemory = 1000;
  EXPECT_EQ(s->get.getChoiceList(Settings::EXPAND_PRIORITY_CHOICES).size(), 3u);
}

TEST_F(SettingsService, SurfaceScanDelayOnlyWithinTheOfferedRange) {
  auto s = settings();
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY_MIN), "1");
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY_MAX), "30");
  s->set.setText(Settings::SURFACE_SCAN_SET_DELAY, "15", s->receiver);
  controller.makeCurrent();
  // The controller holds ten times the number of seconds: 15 is stored as 150 and divided again
  // when read.
  EXPECT_EQ((QCachedNumericDataAtom<std::uint16_t, QCmdSetSurfaceDelay, 0>().get()), 150u);
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY), "15");
  // Above the range, below it, not a number, or empty: each leaves the earlier delay of 15 in
  // place.
  for (const char *refused : {"45", "31", "0", "-3", "abc", "", "65551"}) {
    s->set.setText(Settings::SURFACE_SCAN_SET_DELAY, refused, s->receiver);
    EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY), "15") << refused;
  }
  // The upper end belongs to the range: 30 is accepted where 31 was refused.
  s->set.setText(Settings::SURFACE_SCAN_SET_DELAY, "30", s->receiver);
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY), "30");
  // A number instead of a text is no command of this service.
  s->set.setNumber(Settings::SURFACE_SCAN_SET_DELAY, 15, s->receiver);
  EXPECT_EQ(s->error.code(), Glue::JError::NoHandler);
}

TEST_F(SettingsService, BoxNameIsCutTo32AndReadBackAsAtMost24) {
  auto s = settings();
  // A family without controller names reports a length of 0, and the name set below is dropped
  // before it reaches the stored field.
  EXPECT_EQ(s->get.getText(Settings::MAX_BOXNAME_LEN), "0");
  s->set.setText(Settings::BOXNAME_COMMAND, "ignored", s->receiver); // this family names nothing
  controller.makeCurrent();
  EXPECT_EQ(std::string(StoredName().get().c_str()), "");

  // The adapters made above stay in use, so the services have to ask the controller for its family
  // at each call.
  controller.setBehaviour(NamedFamily());
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  s->set.setText(Settings::BOXNAME_COMMAND, forty, s->receiver);
  controller.makeCurrent();
  // Of the 40 characters the first 32 are stored, A to Z and 0 to 5; reading cuts again to 24 and
  // ends at X.
  EXPECT_EQ(std::string(StoredName().get().c_str()), forty.substr(0, 32));
  EXPECT_EQ(s->get.getText(Settings::BOXNAME), forty.substr(0, 24));
  EXPECT_EQ(s->get.getText(Settings::MAX_BOXNAME_LEN), "24");
}

// The choices depend on the cache status, so after each change to the fake's status bytes the
// controller's cache is discarded; otherwise the service would answer from the earlier reply.
TEST_F(SettingsService, CacheRatioChoicesOnlyWhileTheAcceleratorIsUsed) {
  controller.setBehaviour(NamedFamily());
  auto s = settings();
  const Unit::Percent current = s->get.getPercent(Settings::CACHE_RATIO);
  EXPECT_EQ(current, (Unit::Percent{50, 50}));
  // Every logical drive uses the accelerator (no bit of the disable mask set).
  EXPECT_EQ(s->get.getPercentList(Settings::CACHE_RATIO_CHOICES),
            (Service::PercentList{{0, 100}, {25, 75}, {50, 50}}));
  // None does: the current ratio alone.
  putLE<std::uint32_t>(cacheStatus, 0, 0xFFFFFFFFu);
  controller.cache().discard();
  EXPECT_EQ(s->get.getPercentList(Settings::CACHE_RATIO_CHOICES), Service::PercentList{current});
  // The accelerator is gone: likewise.
  putLE<std::uint32_t>(cacheStatus, 0, 0);
  cacheStatus[210] = 0;
  controller.cache().discard();
  EXPECT_EQ(s->get.getPercentList(Settings::CACHE_RATIO_CHOICES), Service::PercentList{current});

  // Setting a ratio stores both percentages and the sizes they give.
  cacheStatus[210] = 1;
  controller.cache().discard();
  // Accelerator and logical drives are back in use before this, so the ratio set is one of those
  // on offer.
  s->set.setPercent(Settings::CACHE_RATIO_COMMAND, {0, 100}, s->receiver);
  EXPECT_EQ(s->get.getPercent(Settings::CACHE_RATIO), (Unit::Percent{0, 100}));
}

TEST_F(SettingsService, AcceleratorListsFollowTheDrivesCacheSwitch) {
  auto s = settings();
  // The full list is kept for comparison. It runs in drive number order over both arrays, so the
  // second entry used below is logical drive 1.
  const Service::TextList all = s->get.getTextList(Settings::LDRIVE_CACHE_CHOICES);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all.front().find("ARY0000-LD0000-"), std::string::npos) << all.front();
  EXPECT_NE(all.back().find("LD0002-"), std::string::npos) << all.back();
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES), all);

  s->set.setText(Settings::DISABLE_LDRIVE_CACHE, *std::next(all.begin()), s->receiver);
  // Switching a drive's cache off removes it from the enabled list only; the list of drives that
  // can be switched still has all three.
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES),
            (Service::TextList{all.front(), all.back()}));
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_CHOICES), all) << "still changeable";
  s->set.setText(Settings::ENABLE_LDRIVE_CACHE, *std::next(all.begin()), s->receiver);
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES), all);
  // A text naming no drive changes nothing.
  s->set.setText(Settings::DISABLE_LDRIVE_CACHE, "CTR0007-ARY0009-LD0000-", s->receiver);
  // Neither text can be resolved to a drive, and both are passed over without an error, as the
  // last check shows.
  s->set.setText(Settings::DISABLE_LDRIVE_CACHE, "nonsense", s->receiver);
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES), all);
  EXPECT_FALSE(s->error.hasError());
}

TEST_F(SettingsService, ClearRemovesEveryArrayAndZeroesThePriorities) {
  auto s = settings();
  // Sets both priorities to values other than 0 first (118 and 64), so the zeros found later are
  // the work of the clear command.
  s->set.setChoice(Settings::REBUILD_PRIORITY_COMMAND, Option::HIGH, s->receiver);
  s->set.setChoice(Settings::EXPAND_PRIORITY_COMMAND, Option::MEDIUM, s->receiver);
  s->set.setNoValue(Settings::CLEAR, s->receiver);
  EXPECT_FALSE(s->error.hasError());
  EXPECT_EQ(controller.arrays().count(), 0u);
  EXPECT_EQ(stored(true), 0u);
  EXPECT_EQ(stored(false), 0u);
  // One member of each array and one drive that was never a member; after the clear none of them
  // may be marked.
  for (std::uint16_t n : {0, 3, 5})
    EXPECT_FALSE(controller.physicalDrives().get(n)->isArrayMember()) << n;
  EXPECT_TRUE(s->get.getTextList(Settings::LDRIVE_CACHE_CHOICES).empty());
}

// With no controller in the context the getters answer with empty values or NO_CHOICE, and the two
// setters do nothing and report nothing, so a caller has to ask isValid to learn the reason.
TEST(SettingsServiceAlone, WithoutAControllerEverythingIsEmpty) {
  Settings service(std::make_unique<OnePathContext>());
  EXPECT_FALSE(service.isValid());
  EXPECT_EQ(service.rebuildPriority(), Option::NO_CHOICE);
  EXPECT_TRUE(service.cacheRatioChoices().empty());
  EXPECT_EQ(service.boxName(), "");
  EXPECT_EQ(service.focus(), "");
  Glue::JError error;
  DialogErrorReceiver receiver(error);
  service.clear(receiver);
  service.setSurfaceScanDelay("10", receiver);
  EXPECT_FALSE(error.hasError());
}

using Tasks = Service::ControllerTaskService;
constexpr Option::EnChoice LB_CONFIGURED{64}, LB_UNCONFIGURED{65}, UB_CONFIG{168}, UNNAMED{5}, CREATE_ARRAY{19},
    CREATE_ARRAY_SM{20}, SPARE_MANAGEMENT{157}, CLEAR_CONFIG{16}, CONTROLLER_SETTINGS{18};

// Task lists depend on what the family supports and on whether the controller may be configured,
// so this fixture adds the family and makes sure that the set-up left no error behind.
class TaskService : public TaskServices {
protected:
  void SetUp() override {
    TaskServices::SetUp();
    controller.setBehaviour(NamedFamily());
    // Logical-drive information: known to the operating system (state 2 at offset 24), not online.
    fake.on(110, [](FakeCall &c) {
      // Clears the whole 26-byte reply first, so that every field but the state byte reads as 0.
      std::memset(c.ptr(2), 0, 26);
      c.ptr(2)[24] = 2;
      return IfaceResult(0);
    });
    controller.makeCurrent();
    // An error recorded during set-up would close the configuration gate and change the task lists
    // in every test, so it is reported here, where the cause can still be seen.
    for (const QError &e : controller.cache().errorList())
      ADD_FAILURE() << "failed command: " << e.code();
  }
  Service::GetServiceInterface<Tasks> tasks() { return Service::GetServiceInterface<Tasks>(std::make_unique<Tasks>(context())); }
  static bool holds(const Service::ChoiceList &list, Option::EnChoice choice) {
    return std::find(list.begin(), list.end(), choice) != list.end();
  }
  // Cuts off the controller part so that texts compare by array and drive: CTR0000-ARY0001-
  // becomes ARY0001-. Each text has to name an array, since substr throws when ARY is not found.
  static std::vector<std::string> suffixes(const Service::TextList &texts) {
    std::vector<std::string> out;
    for (const std::string &text : texts)
      out.push_back(text.substr(text.find("ARY")));
    return out;
  }
};

TEST_F(TaskService, ConfigurationAndArrayTasksOfALoadedController) {
  auto service = tasks();

  EXPECT_EQ(service.getChoiceList(Tasks::CONFIG_TASKS), (Service::ChoiceList{LB_CONFIGURED, UNNAMED, UB_CONFIG}));
  const Service::ChoiceList arrays = service.getChoiceList(Tasks::ARRAY_TASKS);
  ASSERT_FALSE(arrays.empty());
  EXPECT_EQ(arrays.front(), CREATE_ARRAY_SM) << "every model manages spares";
  EXPECT_FALSE(holds(arrays, CREATE_ARRAY));
  EXPECT_FALSE(holds(arrays, Option::EnChoice(4)) || holds(arrays, Option::EnChoice(30))) << "no ADD_SPARE/DROP_SPARE";
  EXPECT_TRUE(service.getTextList(Tasks::CONFIGURABLE_SWITCH_CHOICES).empty());
  QError gate;
  controller.makeCurrent();
  // This comes after the lists have been read, because a command that failed while they were built
  // would be recorded on the controller and refuse the next configuration request.
  ASSERT_TRUE(controller.canConfigure(gate)) << gate.code() << ": reading the lists recorded no failure";
  EXPECT_TRUE(holds(service.getChoiceList(Tasks::UB_TASKS), CONTROLLER_SETTINGS));
  EXPECT_EQ(service.getText(Tasks::FOCUS), "CTR0000-");
}

TEST_F(TaskService, SpareListsAreMergedOnceAndTheWorkingCopyStays) {
  auto service = tasks();
  // Both arrays can take drive 5 or 6 as a spare; neither has spares to drop.
  EXPECT_EQ(suffixes(service.getTextList(Tasks::SPARE_ADD_ARRAY_CHOICES)),
            (std::vector<std::string>{"ARY0000-", "ARY0001-"}));
  EXPECT_TRUE(service.getTextList(Tasks::SPARE_DROP_ARRAY_CHOICES).empty());
  // Drive 6 becomes a spare of array 1: it may drop it, and still take drive 5.
  QArray &second = *controller.arrays().get(1);
  // The spare is known in two places, the array's own spare list and the controller's drive list.
  // Both records are flagged so that they agree, whichever one a test for spares looks at.
  second.spareDrives().insert(QPhysicalDrive(own, 0, 6, 7, false, false));
  second.spareDrives().get(6)->setSpare(true);
  controller.physicalDrives().get(6)->setSpare(true);
  // Taken after the arrays have been changed, so the comparison below covers only the copies made
  // while the lists are read.
  const std::uint64_t copiesBefore = QScsiController::copiesMade();
  EXPECT_EQ(suffixes(service.getTextList(Tasks::SPARE_DROP_ARRAY_CHOICES)), (std::vector<std::string>{"ARY0001-"}));
  // Array 1 can both add and drop a spare and array 0 can only add one, yet each appears once in
  // the merged list.
  EXPECT_EQ(suffixes(service.getTextList(Tasks::SPARE_MANAGEMENT_ARRAY_CHOICES)),
            (std::vector<std::string>{"ARY0000-", "ARY0001-"}));
  EXPECT_EQ(QScsiController::copiesMade(), copiesBefore) << "the add-spare test only reads the controller";
  EXPECT_EQ(controller.arrays().count(), 2u);
  EXPECT_EQ(second.spareDrives().count(), 1u);
  EXPECT_TRUE(holds(service.getChoiceList(Tasks::ARRAY_TASKS), SPARE_MANAGEMENT));
}

TEST_F(TaskService, NoArrayCreationWithoutAUsableDrive) {
  // Drives 5 and 6 failed: nothing to build a new array from.
  for (std::uint8_t t : {5, 6}) {
    // Replaces each drive with one whose last flag is true, the failed state; the set-up had
    // passed false for the same drives.
    controller.physicalDrives().removeAt(t);
    controller.physicalDrives().insert(QPhysicalDrive(own, 0, t, 7, false, true));
  }
  auto service = tasks();
  const Service::ChoiceList arrays = service.getChoiceList(Tasks::ARRAY_TASKS);
  EXPECT_FALSE(holds(arrays, CREATE_ARRAY_SM));
  EXPECT_FALSE(holds(arrays, CREATE_ARRAY));
}

TEST_F(TaskService, ClearIsOfferedWhenTheGateRefusesTheRest) {
  // A recorded error makes canConfigure refuse, and clearing the configuration is then the one
  // task left.
  controller.addError(290); // the controller stopped answering
  auto service = tasks();
  EXPECT_EQ(service.getChoiceList(Tasks::UB_TASKS), Service::ChoiceList{CLEAR_CONFIG});
}

TEST_F(TaskService, LogicalDriveListsAreInNumberOrder) {
  auto service = tasks();
  // Only the last logical drive of an array may be deleted.
  EXPECT_EQ(suffixes(service.getTextList(Tasks::DELETE_LDRIVE_CHOICES)),
            (std::vector<std::string>{"ARY0000-LD0001-", "ARY0001-LD0002-"}));
  EXPECT_TRUE(service.getTextList(Tasks::VLP_LDRIVE_CHOICES).empty()) << "no access control on this model";
}

TEST_F(TaskService, BareControllerOffersNothingButUnconfiguredAtMost) {
  // This controller has no arrays or drives loaded, unlike the fixture's, so the lists must cope
  // with empty containers.
  QScsiController bare{sys, 152, caps};
  OnePathContext path;
  path.setController(&bare);
  path.setCache(&bare.cache());
  Tasks service(std::make_unique<OnePathContext>(path));
  const Service::ChoiceList config = service.configTasks();
  // Either answer is accepted, because the point here is that nothing needing an array or a drive
  // is offered.
  EXPECT_TRUE(config.empty() || config == Service::ChoiceList{LB_UNCONFIGURED});
  EXPECT_TRUE(service.arrayTasks().empty());
  EXPECT_TRUE(service.ubTasks().empty());
  EXPECT_TRUE(service.unusedSpaceChoices().empty());
  // With no controller at all the service is invalid, while the bare controller above only leaves
  // its lists empty.
  Tasks none(std::make_unique<OnePathContext>());
  EXPECT_FALSE(none.isValid());
  EXPECT_TRUE(none.configTasks().empty());
}

using Advanced = Service::AdvancedTaskService;
constexpr Option::EnChoice MORE_INFO{83};

class AdvancedService : public TaskService {
protected:
  // The service focused on the controller, then re-focused on the text.
  std::unique_ptr<Service::GetFocussableServiceInterface<Advanced>> advanced(const std::string &focus = "") {
    auto service = std::make_unique<Service::GetFocussableServiceInterface<Advanced>>(std::make_unique<Advanced>(context()));
    if (!focus.empty())
      service->setFocus(focus);
    return service;
  }
};

// ADVANCED_TASKS has no content of its own: it follows the object in focus and has to equal the
// controller, logical drive or array list in turn. One service is moved through all of them, which
// also shows that nothing from the earlier focus lingers.
TEST_F(AdvancedService, TheFocusedObjectsTasks) {
  auto service = advanced();
  const Service::ChoiceList controllerTasks = service->getChoiceList(Advanced::CONTROLLER_TASKS);
  EXPECT_EQ(service->getChoiceList(Advanced::ADVANCED_TASKS), controllerTasks);
  ASSERT_GE(controllerTasks.size(), 2u);
  EXPECT_EQ(controllerTasks.front(), CONTROLLER_SETTINGS);
  EXPECT_EQ(controllerTasks.back(), CLEAR_CONFIG);
  // Steps back two from the end, which is valid only because the size was asserted to be at least
  // 2.
  EXPECT_EQ(*std::prev(controllerTasks.end(), 2), MORE_INFO);
  // The task without a name, which the controller task service lists between these two, is absent
  // here.
  EXPECT_EQ(service->getChoiceList(Advanced::CONFIG_TASKS), (Service::ChoiceList{LB_CONFIGURED, UB_CONFIG}));
  EXPECT_TRUE(service->getChoiceList(Advanced::ARRAY_TASKS).empty()) << "no array in focus";

  service->setFocus("CTR0000-ARY0000-LD0001-");
  const Service::ChoiceList ldTasks = service->getChoiceList(Advanced::LDRIVE_TASKS);
  EXPECT_EQ(service->getChoiceList(Advanced::ADVANCED_TASKS), ldTasks);
  ASSERT_FALSE(ldTasks.empty());
  EXPECT_EQ(ldTasks.back(), MORE_INFO);
  EXPECT_NE(std::find(ldTasks.begin(), ldTasks.end(), Option::EnChoice(27)), ldTasks.end()) << "the last drive may go";
  EXPECT_NE(service->getText(Advanced::FOCUS).find("ARY0000-LD0001-"), std::string::npos);
  // The FOCUS text follows setFocus, but getFocus goes on answering with the controller from the
  // context.
  EXPECT_EQ(service->getFocus(), "CTR0000-") << "the context's own focus, not the re-focused one";

  // A text naming only an array clears the logical drive held before.
  service->setFocus("CTR0000-ARY0001-");
  const Service::ChoiceList arrayTasks = service->getChoiceList(Advanced::ARRAY_TASKS);
  EXPECT_EQ(service->getChoiceList(Advanced::ADVANCED_TASKS), arrayTasks);
  ASSERT_FALSE(arrayTasks.empty());
  EXPECT_EQ(arrayTasks.back(), MORE_INFO);
  EXPECT_NE(std::find(arrayTasks.begin(), arrayTasks.end(), SPARE_MANAGEMENT), arrayTasks.end());
  EXPECT_TRUE(service->getChoiceList(Advanced::LDRIVE_TASKS).empty());

  service->setFocus("CTR0000-PHY0005-");
  // A physical drive has no task list of its own, so only the general entry is left, and the tape
  // list gives the same.
  EXPECT_EQ(service->getChoiceList(Advanced::ADVANCED_TASKS), Service::ChoiceList{MORE_INFO});
  EXPECT_EQ(service->getChoiceList(Advanced::TAPE_TASKS), Service::ChoiceList{MORE_INFO});
  service->setFocus("CTR0000-ARY0009-");
  EXPECT_EQ(service->getChoiceList(Advanced::ADVANCED_TASKS), controllerTasks) << "no such array: the controller";
}

// Gives each test a new directory as host root, so that the image files it names are looked up
// there and not in the real file system.
class FirmwareFlash : public AdvancedService {
protected:
  void SetUp() override {
    AdvancedService::SetUp();
    // A writable array is needed, because mkdtemp replaces the six X characters in place with the
    // name it chose.
    char pattern[] = "/tmp/zrvfwXXXXXX";
    root = ::mkdtemp(pattern);
    ::setenv("ZRV_ROOT", root.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ZRV_ROOT");
    // Runs after ZRV_ROOT is unset, so no later test can inherit a root that is being deleted.
    std::system(("rm -rf '" + root + "'").c_str());
    AdvancedService::TearDown();
  }
  // Flashes the host file and answers the request's error code (its context text in `errorText`).
  std::int32_t flash(const std::string &name, std::string *errorText = nullptr) {
    // A new service and a new error for each call keep one flash from seeing the result of the one
    // before.
    Service::SetServiceInterface<Advanced> set(std::make_unique<Advanced>(context()));
    Glue::JError error;
    DialogErrorReceiver receiver(error);
    set.setText(Advanced::FLASH_FIRMWARE, name, receiver);
    if (errorText)
      *errorText = error.text();
    return error.code();
  }
  std::string root;
};

// Each bad file has to be turned away before command 102 is sent, so the test checks the call
// count as well as the error code.
TEST_F(FirmwareFlash, OnlyAWholeRegularFileOfAtMost16MiBIsSent) {
  std::ofstream(root + "/empty.bin").close();
  ::mkdir((root + "/dir").c_str(), 0700);
  ::mkfifo((root + "/fifo").c_str(), 0600);
  std::ofstream(root + "/huge.bin").close();
  // Extends the empty file to 16 MiB and one byte, 16777217, the smallest size over the limit,
  // without writing any data.
  ASSERT_EQ(::truncate((root + "/huge.bin").c_str(), (16 << 20) + 1), 0);
  // The fifo has no writer, so a plain blocking open for reading would hang the test; it has to be
  // refused without waiting.
  for (const char *bad : {"/nonexistent", "/dir", "/empty.bin", "/huge.bin", "/fifo", ""}) {
    fake.clearCalls();
    // Starts with a text other than the expected empty one, so the check below shows that the
    // request's own error text was copied.
    std::string errorContext = "unset";
    EXPECT_EQ(flash(bad, &errorContext), Glue::JError::BadFirmwareImage) << bad;
    EXPECT_EQ(errorContext, "") << bad << ": the request's own error names no object";
    EXPECT_EQ(fake.count(102), 0) << bad << ": nothing sent";
  }

  // A good image goes whole, from under the host root; the controller refuses it (no flash on
  // this model: 516), the request hears so, and the refusal does not stay on the controller.
  std::ofstream(root + "/fw.bin") << std::string(1000, 'F');
  fake.clearCalls();
  EXPECT_EQ(flash("/fw.bin"), 516);
  ASSERT_EQ(fake.count(102), 1);
  // One call carrying a length of 1000 equals the file's size, so the image was sent whole and not
  // in pieces.
  EXPECT_EQ(fake.last(102)->u(2), 1000u);
  controller.makeCurrent();
  QError gate;
  // Unlike the error added in the gate test, a refused flash must not stay recorded, or the
  // configuration requests after it would be refused too.
  EXPECT_TRUE(controller.canConfigure(gate)) << gate.code();

  // A controller that takes it: no error.
  fake.on(102, [](FakeCall &) { return IfaceResult(0); });
  EXPECT_EQ(flash("/fw.bin"), 0);
}

TEST_F(FirmwareFlash, FileNamesNeverLeaveTheHostRoot) {
  // The fake now accepts each flash, so a refusal in the cases below comes from the file lookup
  // and not from the controller.
  fake.on(102, [](FakeCall &) { return IfaceResult(0); });
  // A file beside the root, reachable only by climbing out of it.
  const std::string outside = root + ".outside.bin";
  // The bare name of the file beside the root; one step up from the root and then this name would
  // reach it on the real file system.
  const std::string outsideName = outside.substr(outside.rfind('/') + 1);
  std::ofstream(outside) << std::string(100, 'X');
  std::ofstream(root + "/fw.bin") << std::string(100, 'F');
  char here[4096];
  ASSERT_NE(::getcwd(here, sizeof here), nullptr);
  // Relative names resolve from the current directory, so the test moves into the root before
  // trying them.
  ASSERT_EQ(::chdir(root.c_str()), 0);
  struct Case {
    std::string name;
    std::int32_t code;
  };
  // Steps above the root stay at the root, so the climbing names end up looking for the outside
  // file within it and find nothing, while /../../fw.bin and ../fw.bin still reach the file that
  // does lie there.
  const Case cases[] = {
      {"/../" + outsideName, Glue::JError::BadFirmwareImage},
      {"/dir/../../../../" + outsideName, Glue::JError::BadFirmwareImage},
      {root + "/../" + outsideName, Glue::JError::BadFirmwareImage},
      {"../" + outsideName, Glue::JError::BadFirmwareImage},
      {"fw.bin", 0},             // relative to the current directory, which is under the root
      {"/../../fw.bin", 0},      // ".." stops at the root
      {"../fw.bin", 0},
  };
  for (const Case &c : cases) {
    fake.clearCalls();
    EXPECT_EQ(flash(c.name), c.code) << c.name;
    // An accepted name sends exactly one command and a refused one sends none, so no byte of the
    // outside file gets to the controller.
    EXPECT_EQ(fake.count(102), c.code == 0 ? 1 : 0) << c.name;
  }
  // The current directory is shared by the whole process and the root is deleted in TearDown, so
  // the old directory has to be restored before later tests run.
  ASSERT_EQ(::chdir(here), 0);
  ::unlink(outside.c_str());
}

} // namespace
