// The property service over a model controller: one array of three members (drives 0-2) holding
// logical drives 0 (RAID 5, 2,000 sectors) and 1 (RAID 0), an unassigned drive 5 and a spare 9.
#include "services/focussable_id_service.h"
#include "services/focussable_id_service_states.h"

#include "services/tests/services_controller_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using Service::FocussableIDGetService;
namespace rules = Service::property;

TEST(PropertyRules, ProgressPairs) {
  struct Case {
    std::uint32_t total, left;
    unsigned done, rest;
  };
  const Case cases[] = {
      {1000, 0, 100, 0},    // nothing left
      {1000, 1000, 0, 100}, // nothing done yet
      {1000, 663, 33, 66},  // 33.7 done: truncated
      {0, 5, 100, 0},       // a total of 0
      {1000, 5000, 0, 100}, // more left than the total: taken as the total
  };
  for (const Case &c : cases) {
    const Unit::Percent pair = rules::progressPair(c.total, c.left);
    EXPECT_EQ(unsigned(pair.first), c.done) << c.total << "/" << c.left;
    EXPECT_EQ(unsigned(pair.second), c.rest) << c.total << "/" << c.left;
  }
}

TEST(PropertyRules, CacheSizesLettersBusInterfacesAndStatus) {
  EXPECT_EQ(rules::cacheSectors(40, 2), 320u);
  EXPECT_EQ(rules::cacheSectors(40, 0x22), 320u); // only the low five bits of the shift
  EXPECT_EQ(rules::cacheSectors(4096, 10), 8388608u); // 4 GiB: not cut to 32 bits
  struct Letter {
    std::uint16_t number;
    const char *letter;
  };
  for (const Letter &l : {Letter{0, "A"}, Letter{25, "Z"}, Letter{26, "a"}, Letter{27, "b"}})
    EXPECT_EQ(rules::arrayLetter(l.number), l.letter) << l.number;
  struct Bus {
    std::uint16_t type;
    bool fibre;
    int choice;
  };
  const Bus buses[] = {{2, false, 31},  {3, false, 95},  {11, false, 145}, {16, false, 44}, {19, false, 96},
                       {23, false, 96}, {0, true, 44},   {1, false, 170},  {24, false, 170}, {24, true, 44}};
  for (const Bus &b : buses)
    EXPECT_EQ(int(rules::busInterface(b.type, b.fibre)), b.choice) << b.type << " " << b.fibre;
  EXPECT_EQ(int(rules::logicalDriveStatus({})), 88);          // NORMAL
  EXPECT_EQ(int(rules::logicalDriveStatus({1000, 272})), 25);  // DEGRADED
  EXPECT_EQ(int(rules::logicalDriveStatus({777, 271})), 39);   // the first listed: EXPANDING
  EXPECT_EQ(int(rules::logicalDriveStatus({303, 999})), 88);   // not status codes of a drive
}

class PropertyService : public ServicesControllerTest {
protected:
  Image parameters = Image(512, 0);

  void SetUp() override {
    ServicesControllerTest::SetUp();
    fake.on(17, [this](FakeCall &c) {
      std::memcpy(c.ptr(1), parameters.data(), parameters.size());
      return IfaceResult(0);
    });
  }
  std::unique_ptr<FocussableIDGetService> service() { return std::make_unique<FocussableIDGetService>(context()); }
  std::string at(const FocussableIDGetService &s, const std::string &path) { return s.getFocus() + path; }
  void refreshCache() { controller.cache().discard(); }
};

TEST_F(PropertyService, ControllerFocus) {
  parameters[14] = 100; // rebuild priority: not a byte of the table
  parameters[15] = 64;
  putLE<std::uint16_t>(cacheStatus, 4, 40);
  putLE<std::uint16_t>(cacheStatus, 222, 4096);
  cacheStatus[217] = 10;
  fake.on(68, [](FakeCall &c) { // a world wide name text without an end
    std::memset(c.ptr(1), 'B', 17);
    return IfaceResult(0);
  });
  refreshCache();
  auto s = service();
  ASSERT_TRUE(s->isValid());
  EXPECT_EQ(s->arrayCount(), "1");
  EXPECT_EQ(s->pdriveCount(), "5");
  EXPECT_EQ(s->ldriveCount(), "2");
  EXPECT_EQ(s->rebuildPriority(), Option::NO_CHOICE);
  EXPECT_EQ(s->expandPriority(), Option::MEDIUM);
  EXPECT_EQ(s->readCacheSize(), 40ull << 10 << 1);
  EXPECT_EQ(s->totalMemorySize(), 8388608u);
  EXPECT_EQ(s->wwId(), std::string(16, 'B'));
  EXPECT_EQ(s->isConfigured(), Option::NO); // the refresh flag of a controller never loaded
  EXPECT_EQ(s->hasLdrives(), Option::YES);
  EXPECT_EQ(s->ifAllDrivesAssigned(), Option::NO);
  const Service::TextList unassigned = s->unassignedPdrives();
  ASSERT_EQ(unassigned.size(), 1u);
  EXPECT_NE(unassigned.front().find("PHY0005-"), std::string::npos) << unassigned.front();
  EXPECT_EQ(s->pdriveChoices().size(), 5u);
  EXPECT_EQ(s->hbaName(), Option::EnChoice(87)); // reached through the system board: NONE
  EXPECT_EQ(s->status(), Option::EnChoice(88));  // no status error: NORMAL
  // Properties of other kinds answer empty.
  EXPECT_EQ(s->arrayId(), "");
  EXPECT_EQ(s->raid(), Option::NO_CHOICE);
  EXPECT_EQ(s->driveSize(), 0u);
  EXPECT_TRUE(s->sparePdrives().empty());
}

TEST_F(PropertyService, ArrayAndLogicalDriveFocus) {
  putLE<std::uint32_t>(statuses[0], 421, 1000); // half of drive 0's 2,000 sectors left
  refreshCache();
  auto s = service();
  s->setFocus(at(*s, "ARY0000-"));
  ASSERT_TRUE(s->isValid());
  EXPECT_EQ(s->arrayId(), "A");
  EXPECT_EQ(s->hasSpare(), Option::YES);
  EXPECT_EQ(s->hasLdrives(), Option::YES);
  EXPECT_EQ(s->isConfigured(), Option::YES);
  EXPECT_EQ(s->ldriveCount(), "2");
  EXPECT_EQ(s->status(), Option::EnChoice(88));
  EXPECT_EQ(s->isWithoutFailedPdrives(), Option::YES);
  EXPECT_EQ(s->pdriveChoices().size(), 3u);
  ASSERT_EQ(s->sparePdrives().size(), 1u);
  EXPECT_NE(s->sparePdrives().front().find("ARY0000-PHY0009-"), std::string::npos);
  EXPECT_EQ(s->cacheStatus(), Option::NO_CHOICE); // a controller and logical-drive property

  s->setFocus(at(*s, "ARY0000-LD0000-"));
  // The counter is read through, and only while the cache has recorded no failed command.
  refreshCache();
  const Unit::Percent expand = s->expandPercentage();
  EXPECT_EQ(unsigned(expand.first), 50u);
  EXPECT_EQ(unsigned(expand.second), 50u);
  // A rebuild's count is over the same whole: the RAID 5 drive reads half done, as the agents say.
  const Unit::Percent rebuilt = s->rebuildPercentage();
  EXPECT_EQ(unsigned(rebuilt.first), 50u);
  EXPECT_EQ(unsigned(rebuilt.second), 50u);
  EXPECT_EQ(s->ldriveId(), "1");
  EXPECT_EQ(s->raid(), Option::EnChoice(129)); // RAID5
  EXPECT_EQ(s->stripe(), 32u);
  EXPECT_EQ(s->driveSize(), 2000u);
  EXPECT_EQ(s->status(), Option::EnChoice(94)); // PARITY_INITIALIZING (785)
  EXPECT_EQ(s->osStatus(), Option::EnChoice(173)); // UNKNOWN: the drive is not online
  EXPECT_EQ(s->sourceVolumeNumber(), "1");
  EXPECT_EQ(s->hasLdrives(), Option::NO);
  EXPECT_EQ(s->arrayId(), ""); // an array property
  s->setFocus(at(*s, "ARY0000-LD0001-"));
  EXPECT_EQ(s->ldriveId(), "2");
  EXPECT_EQ(s->raid(), Option::EnChoice(125)); // RAID0
  const Unit::Percent done = s->expandPercentage();
  EXPECT_EQ(unsigned(done.first), 100u); // nothing left to process
}

TEST_F(PropertyService, PhysicalDriveFocusAndAFailedDrive) {
  // The serial number as the identify answer pads it, at 52.
  const char serial[] = "  3KT0A1B2  ";
  std::memcpy(physical[128 + 5].data() + 52, serial, sizeof serial - 1);
  refreshCache();
  auto s = service();
  s->setFocus(at(*s, "PHY0005-"));
  EXPECT_EQ(s->serialNumber(), "3KT0A1B2");
  EXPECT_EQ(s->bus(), "1");
  EXPECT_EQ(s->scsiId(), "5");
  EXPECT_EQ(s->driveSize(), 100000u);
  EXPECT_EQ(s->pdriveModel(), "LOOSE");
  EXPECT_EQ(s->status(), Option::EnChoice(88));
  EXPECT_EQ(s->isSpare(), Option::NO);
  EXPECT_EQ(s->hasLdrives(), Option::NO);
  s->setFocus(at(*s, "ARY0000-PHY0009-"));
  EXPECT_EQ(s->isSpare(), Option::YES);

  controller.physicalDrives().removeAt(5);
  controller.physicalDrives().insert(QPhysicalDrive(own, 0, 5, 7, false, true));
  s->setFocus(at(*s, "PHY0005-"));
  EXPECT_EQ(s->pdriveModel(), "???");
  EXPECT_EQ(s->serialNumber(), "");
  EXPECT_EQ(s->fwVer(), "???");
  EXPECT_EQ(s->driveSize(), 0u);
  EXPECT_EQ(s->status(), Option::EnChoice(42)); // FAILED
  EXPECT_EQ(s->actualWidth(), Option::UNKNOWN_CHOICE);
  EXPECT_EQ(s->location(), Option::UNKNOWN_CHOICE);
}

TEST_F(PropertyService, AFocusNamingNoObjectAnswersEmpty) {
  auto s = service();
  for (const char *path : {"ARY0004-", "ARY0000-LD0009-", "PHY0033-", "TAPE0017-", "ARY0004-LD0000-"}) {
    s->setFocus(at(*s, path));
    EXPECT_FALSE(s->isValid()) << path;
    EXPECT_EQ(s->arrayCount(), "") << path; // not even the controller's answers
    EXPECT_EQ(s->status(), Option::NO_CHOICE) << path;
    EXPECT_EQ(s->arrayId(), "") << path;
    EXPECT_TRUE(s->pdriveChoices().empty()) << path;
    EXPECT_EQ(s->impl().array(), nullptr) << path;
    EXPECT_EQ(s->impl().tape(), nullptr) << path;
  }
  // A text without ids keeps the state; the controller's own focus brings the controller back.
  s->setFocus(s->getFocus());
  EXPECT_TRUE(s->isValid());
  EXPECT_EQ(s->arrayCount(), "1");
  s->setFocus("nonsense");
  EXPECT_EQ(s->arrayCount(), "1");
}

TEST_F(PropertyService, ReadingLeavesTheCallersControllerCurrent) {
  auto s = service();
  QScsiController other{sys, 151, caps};
  other.makeCurrent();
  s->setFocus(at(*s, "ARY0000-LD0000-"));
  EXPECT_EQ(s->raid(), Option::EnChoice(129));
  EXPECT_EQ(QScsiController::current(), &other);
  s->setFocus(s->getFocus());
  EXPECT_EQ(s->arrayCount(), "1");
  EXPECT_EQ(QScsiController::current(), &other);
  // getFocus answers the context's focus whatever was focused since.
  const std::string own = s->getFocus();
  s->setFocus(own + "ARY0000-");
  EXPECT_EQ(s->getFocus(), own);
}

TEST_F(PropertyService, TheAdapterBindsSharedGettersAndKinds) {
  Service::GetFocussableServiceInterface<FocussableIDGetService> adapter(service());
  ASSERT_TRUE(adapter.isValid());
  adapter.setFocus(adapter.getFocus() + "ARY0000-LD0000-");
  EXPECT_EQ(adapter.getText(1), "1");   // LDRIVE_NUMBER
  EXPECT_EQ(adapter.getText(148), "1"); // LDRIVE_ID
  EXPECT_EQ(adapter.getChoice(198), Option::EnChoice(129));
  EXPECT_EQ(adapter.getNumber(227), 32u);
  EXPECT_EQ(adapter.getText(198), ""); // bound as a choice only
  EXPECT_TRUE(adapter.getChoiceList(198).empty());
  adapter.setFocus(adapter.getFocus() + "ARY0000-");
  EXPECT_EQ(adapter.getText(13), "A");  // ARRAY_ID
  EXPECT_EQ(adapter.getText(248), "A"); // UNUSED_SPACE_ID
  // The read ranges without bindings hold only the placeholder.
  for (int kind : {Service::ReadChoiceList, Service::ReadNumberList, Service::ReadPercentList})
    EXPECT_EQ(adapter.findParameter(245, kind), -1) << kind;
  EXPECT_EQ(adapter.findParameter(4, Service::ReadChoice), 0);       // ACTUAL_WIDTH first
  EXPECT_EQ(adapter.findParameter(238, Service::ReadChoice), 43);    // TRANSFER_SPEED last
  EXPECT_EQ(adapter.findParameter(254, Service::ReadText), 37);      // WW_ID last
}

} // namespace
