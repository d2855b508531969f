// The controller-level services over a model controller without a family: one array of three
// members (port 0, targets 0-2) holding logical drives 0 (RAID 5) and 1 (RAID 0), a second array
// of two members (targets 3-4) holding logical drive 2, and unassigned drives 5 and 6.
#include "controller_settings_service.h"
#include "error_receiver.h"
#include "logical_drive_focus_sorter.h"
#include "service_adapters.h"

#include "array.h"
#include "data_atoms.h"
#include "families/local_controllers.h"
#include "loaded_controller_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using RebuildPriority = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 14>;
using ExpandPriority = QCachedNumericDataAtom<std::uint8_t, QCmdCtlrParameters, 15>;
using StoredName = QCachedStringDataAtom<STRING, 32, QCmdCtlrParameters, 82>;

// A family that names its controllers and offers three cache ratios.
class NamedFamily : public QDefaultController {
public:
  bool supportsControllerName() const override { return true; }
  const QCacheRatio *cacheRatiosBegin() override { return ratios_; }
  const QCacheRatio *cacheRatiosEnd() override { return ratios_ + 3; }
  QAbstractController *clone() const override { return new NamedFamily(*this); }

private:
  QCacheRatio ratios_[3] = {{0, 100}, {25, 75}, {50, 50}};
};

class TaskServices : public LoadedControllerTest {
protected:
  void SetUp() override {
    LoadedControllerTest::SetUp();
    OnePathContext withController = own;
    withController.setController(&controller);
    own = withController;
    for (int t = 3; t < 7; ++t) {
      physicalDrive(128 + t, 512, 100000, "X");
      controller.physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, false));
    }
    configure(2, 2, 2, 0x18, 1000, 0, 1000, 255, 32, 1);
    QLabelledContainer<QLogicalDrive> lds;
    lds.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), 2, false, false));
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    members.set(0, 3);
    members.set(0, 4);
    controller.arrays().insert(QArray(own, 7, members, controller.physicalDrives(), lds, ControllerRaidTable(), false));
    controller.adoptContext(own);
    for (std::uint16_t n : {0, 1, 2, 3, 4})
      controller.physicalDrives().get(n)->setArrayMember(true);
    putLE<std::uint16_t>(cacheStatus, 38, 100); // total cache
    putLE<std::uint16_t>(cacheStatus, 4, 50);   // read part
    putLE<std::uint16_t>(cacheStatus, 6, 50);   // write part
    cache.discard();
    controller.cache().discard();
  }
  Service::ContextPtr context() {
    auto copy = std::make_unique<OnePathContext>(own);
    copy->setController(&controller);
    return copy;
  }
};

TEST_F(TaskServices, SorterOrdersByDriveNumberAndKeepsTheFirstText) {
  QScsiController other{sys, 151, caps};
  other.makeCurrent();
  struct Case {
    const char *name;
    Service::TextList in, out;
  };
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

struct Adapters {
  Service::GetServiceInterface<Settings> get;
  Service::SetServiceInterface<Settings> set;
  Glue::JError error{};
  DialogErrorReceiver receiver{error};
};

class SettingsService : public TaskServices {
protected:
  std::unique_ptr<Adapters> settings() {
    return std::unique_ptr<Adapters>(new Adapters{Service::GetServiceInterface<Settings>(std::make_unique<Settings>(context())),
                                                  Service::SetServiceInterface<Settings>(std::make_unique<Settings>(context()))});
  }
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
  for (const auto &[choice, byte] : writes) {
    s->set.setChoice(Settings::REBUILD_PRIORITY_COMMAND, choice, s->receiver);
    s->set.setChoice(Settings::EXPAND_PRIORITY_COMMAND, choice, s->receiver);
    EXPECT_EQ(stored(true), byte) << choice;
    EXPECT_EQ(stored(false), byte) << choice;
  }
  EXPECT_FALSE(s->error.hasError());
  // No transformation memory: no expand priorities to choose from.
  EXPECT_TRUE(s->get.getChoiceList(Settings::EXPAND_PRIORITY_CHOICES).empty());
  controller.family().transformationMemory = 1000;
  EXPECT_EQ(s->get.getChoiceList(Settings::EXPAND_PRIORITY_CHOICES).size(), 3u);
}

TEST_F(SettingsService, SurfaceScanDelayOnlyWithinTheOfferedRange) {
  auto s = settings();
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY_MIN), "1");
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY_MAX), "30");
  s->set.setText(Settings::SURFACE_SCAN_SET_DELAY, "15", s->receiver);
  controller.makeCurrent();
  EXPECT_EQ((QCachedNumericDataAtom<std::uint16_t, QCmdSetSurfaceDelay, 0>().get()), 150u);
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY), "15");
  for (const char *refused : {"45", "31", "0", "-3", "abc", "", "65551"}) {
    s->set.setText(Settings::SURFACE_SCAN_SET_DELAY, refused, s->receiver);
    EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY), "15") << refused;
  }
  s->set.setText(Settings::SURFACE_SCAN_SET_DELAY, "30", s->receiver);
  EXPECT_EQ(s->get.getText(Settings::SURFACE_SCAN_DELAY), "30");
  // A number instead of a text is no command of this service.
  s->set.setNumber(Settings::SURFACE_SCAN_SET_DELAY, 15, s->receiver);
  EXPECT_EQ(s->error.code(), Glue::JError::NoHandler);
}

TEST_F(SettingsService, BoxNameIsCutTo32AndReadBackAsAtMost24) {
  auto s = settings();
  EXPECT_EQ(s->get.getText(Settings::MAX_BOXNAME_LEN), "0");
  s->set.setText(Settings::BOXNAME_COMMAND, "ignored", s->receiver); // this family names nothing
  controller.makeCurrent();
  EXPECT_EQ(std::string(StoredName().get().c_str()), "");

  controller.setBehaviour(NamedFamily());
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  s->set.setText(Settings::BOXNAME_COMMAND, forty, s->receiver);
  controller.makeCurrent();
  EXPECT_EQ(std::string(StoredName().get().c_str()), forty.substr(0, 32));
  EXPECT_EQ(s->get.getText(Settings::BOXNAME), forty.substr(0, 24));
  EXPECT_EQ(s->get.getText(Settings::MAX_BOXNAME_LEN), "24");
}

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
  s->set.setPercent(Settings::CACHE_RATIO_COMMAND, {0, 100}, s->receiver);
  EXPECT_EQ(s->get.getPercent(Settings::CACHE_RATIO), (Unit::Percent{0, 100}));
}

TEST_F(SettingsService, AcceleratorListsFollowTheDrivesCacheSwitch) {
  auto s = settings();
  const Service::TextList all = s->get.getTextList(Settings::LDRIVE_CACHE_CHOICES);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_NE(all.front().find("ARY0000-LD0000-"), std::string::npos) << all.front();
  EXPECT_NE(all.back().find("LD0002-"), std::string::npos) << all.back();
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES), all);

  s->set.setText(Settings::DISABLE_LDRIVE_CACHE, *std::next(all.begin()), s->receiver);
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES),
            (Service::TextList{all.front(), all.back()}));
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_CHOICES), all) << "still changeable";
  s->set.setText(Settings::ENABLE_LDRIVE_CACHE, *std::next(all.begin()), s->receiver);
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES), all);
  // A text naming no drive changes nothing.
  s->set.setText(Settings::DISABLE_LDRIVE_CACHE, "CTR0007-ARY0009-LD0000-", s->receiver);
  s->set.setText(Settings::DISABLE_LDRIVE_CACHE, "nonsense", s->receiver);
  EXPECT_EQ(s->get.getTextList(Settings::LDRIVE_CACHE_ENABLED_CHOICES), all);
  EXPECT_FALSE(s->error.hasError());
}

TEST_F(SettingsService, ClearRemovesEveryArrayAndZeroesThePriorities) {
  auto s = settings();
  s->set.setChoice(Settings::REBUILD_PRIORITY_COMMAND, Option::HIGH, s->receiver);
  s->set.setChoice(Settings::EXPAND_PRIORITY_COMMAND, Option::MEDIUM, s->receiver);
  s->set.setNoValue(Settings::CLEAR, s->receiver);
  EXPECT_FALSE(s->error.hasError());
  EXPECT_EQ(controller.arrays().count(), 0u);
  EXPECT_EQ(stored(true), 0u);
  EXPECT_EQ(stored(false), 0u);
  for (std::uint16_t n : {0, 3, 5})
    EXPECT_FALSE(controller.physicalDrives().get(n)->isArrayMember()) << n;
  EXPECT_TRUE(s->get.getTextList(Settings::LDRIVE_CACHE_CHOICES).empty());
}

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

} // namespace
