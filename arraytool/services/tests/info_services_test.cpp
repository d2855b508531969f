// The receivers, the hierarchy service and the error service over a model controller with one
// array of three members (drives 0-2) holding logical drives 0 and 1, an unassigned drive 5 and a
// spare 9 of the array.
#include "services/capability_tests.h"
#include "services/error_service.h"
#include "services/hierarchy_service.h"
#include "services/service_receivers.h"

#include "model/commands/error.h"
#include "services/tests/services_controller_fixture.h"
#include "model/raid/raid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <string>
#include <utility>
#include <vector>

namespace {

using Service::Level;

TEST(ServiceReceivers, DefaultsAndReplacement) {
  Service::ServiceCapabilityReceiver capability;
  EXPECT_TRUE(capability.isValid());
  EXPECT_EQ(capability.cacheChoices(), Service::ChoiceList{Option::EnChoice(87)}); // NONE
  EXPECT_EQ(capability.quendalChoices(), (Service::ChoiceList{Option::ENABLE, Option::DISABLE}));
  EXPECT_EQ(capability.stripeSelectable(), Option::NO);
  EXPECT_TRUE(capability.raidChoices().empty());
  // Each setter swaps the whole choice list: a present cache turns the single choice 87 into
  // ENABLE and DISABLE, while ruling out quendal does the reverse.
  capability.setCachePresent(true);
  capability.setQuendalPossible(false);
  EXPECT_EQ(capability.cacheChoices(), (Service::ChoiceList{Option::ENABLE, Option::DISABLE}));
  EXPECT_EQ(capability.quendalChoices(), Service::ChoiceList{Option::EnChoice(87)});

  // A second range of levels replaces the first.
  const std::unique_ptr<Raid> raid5(createRaid(3)), raid0(createRaid(0)), raid1(createRaid(2));
  // createRaid takes an index, not the RAID level: 3 makes the RAID 5 object. The unique_ptrs keep
  // ownership, and the receiver is given plain pointers that stay valid until the test ends.
  capability.setRaidLevels({raid5.get(), raid0.get()});
  capability.setRaidLevels({raid1.get()});
  EXPECT_EQ(capability.raidChoices().size(), 1u);
  // The volumes are given as 4, 1 and must be read back in ascending order; the stripe sizes
  // further down follow the same rule.
  capability.setSourceVolumes({4, 1});
  EXPECT_EQ(capability.sourceVolumes(), (Service::NumberList{1, 4}));

  Service::ServiceParameterReceiver parameters;
  EXPECT_TRUE(parameters.isValid());
  EXPECT_EQ(parameters.raid(), Option::EnChoice(125)); // RAID0
  EXPECT_EQ(parameters.quendal(), Option::YES);
  EXPECT_EQ(parameters.cache(), Option::YES);
  // The second number is the maximum, 0 until one is set; the first stays at 32640 when the
  // maximum changes below.
  EXPECT_EQ(parameters.sizeChoices(), (Service::NumberList{32640, 0}));
  EXPECT_FALSE(parameters.isResourceVolume());
  parameters.setRaid(*raid5);
  parameters.setSystemModelCode(0xFD00);
  parameters.setCacheEnabled(false);
  // Zero is a real volume number here: naming volume 0 is enough to turn isResourceVolume from
  // false to true, so 0 must not be treated as "no volume".
  parameters.setSourceVolume(0);
  parameters.setStripeSizes({32, 16});
  EXPECT_EQ(parameters.raid(), Option::EnChoice(129)); // RAID5
  EXPECT_EQ(parameters.quendal(), Option::NO);
  EXPECT_EQ(parameters.cache(), Option::NO);
  EXPECT_TRUE(parameters.isResourceVolume());
  EXPECT_EQ(parameters.stripeSizes(), (Service::NumberList{16, 32}));
  // Sizes of 2^32 sectors and more are kept whole.
  parameters.setMaximum64(0x123456789ull);
  // This is exactly 2^32, which would become 0 if it were cut to 32 bits anywhere on the way; the
  // maximum above would shrink to 0x23456789.
  parameters.setSize64(0x100000000ull);
  EXPECT_EQ(parameters.sizeChoices(), (Service::NumberList{32640, 0x123456789ull}));
  EXPECT_EQ(parameters.size(), 0x100000000ull);
  // The largest 32-bit value must widen to 4294967295 and not be sign-extended to a 64-bit number
  // with all bits set.
  parameters.setMaximumSize(0xFFFFFFFFu);
  EXPECT_EQ(parameters.maximumSize(), 0xFFFFFFFFull);
}

// Walks of (level, text) items and the last children they give.
TEST(LastChildIndex, MarksTheItemBeforeAShallowerOneAndTheOpenOnesAtTheEnd) {
  struct Case {
    const char *name;
    std::vector<std::pair<int, std::string>> walk;
    std::vector<std::string> last; // every item not listed is no last child
  };
  // An item is a last child if no later item of its level comes before a shallower one or the end.
  // In "two arrays", B at level 2 closes A-U at level 3, and A is not last because B follows it at
  // the same level. The end of the walk then closes C, B and B-L0, which are still open.
  const Case cases[] = {
      {"two unassigned drives", {{1, "C"}, {2, "P0"}, {2, "P1"}}, {"C", "P1"}},
      {"a tape after them", {{1, "C"}, {2, "P0"}, {2, "P1"}, {2, "T"}}, {"C", "T"}},
      {"array with two logical drives",
       {{1, "C"}, {2, "A"}, {3, "A-P0"}, {3, "A-P1"}, {3, "A-L0"}, {3, "A-L1"}},
       {"C", "A", "A-L1"}},
      {"two arrays",
       {{1, "C"}, {2, "A"}, {3, "A-L0"}, {3, "A-U"}, {2, "B"}, {3, "B-L0"}},
       {"C", "A-U", "B", "B-L0"}},
      {"two arrays and a tape", {{1, "C"}, {2, "A"}, {3, "A-L0"}, {2, "B"}, {3, "B-L0"}, {2, "T"}},
       {"C", "A-L0", "B-L0", "T"}},
  };
  for (const Case &c : cases) {
    Service::LastChildImpl index;
    // Every item is sent as an array item whatever it stands for, since the cases vary only level
    // and text.
    for (const auto &[level, text] : c.walk)
      index.arrayItem(Level(level), text);
    // Items still open at the end of the walk have no shallower successor to mark them, so finish
    // has to run before the index is asked.
    index.finish();
    for (const auto &[level, text] : c.walk) {
      // The lookup goes by text, which works because no text occurs twice within one walk. Going
      // through the whole walk again also checks that items not listed are reported as not last.
      const bool expected = std::find(c.last.begin(), c.last.end(), text) != c.last.end();
      EXPECT_EQ(index.contains(text, Level(level)), expected) << c.name << ": " << text;
    }
    // The final item is a last child in every case, so asking for its text one level deeper shows
    // that the level is part of the match.
    EXPECT_FALSE(index.contains(c.walk.back().second, Level(c.walk.back().first + 1))) << c.name;
    EXPECT_FALSE(index.contains("nothing", Level(1))) << c.name;
  }
}

using InfoServices = ServicesControllerTest;

struct Item {
  std::string kind;
  int level;
  std::string text;
  bool operator==(const Item &) const = default;
};
// Lets the failure messages below print an item, for example as "array(2) " followed by its text.
std::ostream &operator<<(std::ostream &out, const Item &item) {
  return out << item.kind << "(" << item.level << ") " << item.text;
}

// Keeps what a walk reports in call order. Each callback passes through add with its own kind, so
// order, depth and text can be checked from a single list.
struct Recorder : Service::HierarchyReceiver {
  std::vector<Item> items;
  void add(const char *kind, Level level, std::string text) { items.push_back({kind, level.depth(), std::move(text)}); }
  void controllerItem(Level l, std::string t) override { add("controller", l, std::move(t)); }
  void arrayItem(Level l, std::string t) override { add("array", l, std::move(t)); }
  void logicalDriveItem(Level l, std::string t) override { add("ld", l, std::move(t)); }
  void arrayDriveItem(Level l, std::string t) override { add("member", l, std::move(t)); }
  void unassignedDriveItem(Level l, std::string t) override { add("unassigned", l, std::move(t)); }
  void tapeItem(Level l, std::string t) override { add("tape", l, std::move(t)); }
  void unusedSpaceItem(Level l, std::string t) override { add("unused", l, std::move(t)); }
};

// Joins kind and depth, as in "array2", and leaves the text out, so the shape of a walk can be
// compared without spelling out every key.
std::vector<std::string> kinds(const std::vector<Item> &items) {
  std::vector<std::string> out;
  for (const Item &item : items)
    out.push_back(item.kind + std::to_string(item.level));
  return out;
}

TEST_F(InfoServices, HierarchyWalksInDisplayOrderAndMarksLastChildren) {
  Service::ConcreteHierarchyService service(context());
  ASSERT_TRUE(service.isValid());
  QScsiController other{sys, 151, caps};
  // Another controller is made current on purpose: the walk must work on the controller of its own
  // context and then put this one back.
  other.makeCurrent();

  Recorder recorder;
  service.walk(recorder);
  EXPECT_EQ(QScsiController::current(), &other); // the caller's current controller again
  // The array has free space: its unused-space item closes it.
  const std::vector<std::string> expected = {"controller1", "unassigned2", "array2", "member3", "member3", "member3",
                                             "member3",     "ld3",         "ld3",    "unused3"};
  // Fatal on a mismatch, because the checks below index items up to 9.
  ASSERT_EQ(kinds(recorder.items), expected);
  EXPECT_NE(recorder.items[1].text.find("PHY0005-"), std::string::npos) << recorder.items[1];
  // Item 6 is the fourth member entry: the array's spare, drive 9, is listed after its three data
  // drives.
  EXPECT_NE(recorder.items[6].text.find("ARY0000-PHY0009-"), std::string::npos) << recorder.items[6];
  EXPECT_NE(recorder.items[8].text.find("ARY0000-LD0001-"), std::string::npos) << recorder.items[8];
  EXPECT_EQ(recorder.items[9].text, recorder.items[2].text); // the array's text
  EXPECT_EQ(service.focus(), recorder.items[0].text);

  for (std::size_t i = 0; i < recorder.items.size(); ++i) {
    // The controller, the array and the unused space. Items 2 and 9 share one text at levels 2 and
    // 3, and both are last children; the unassigned drive at item 1 is not, because the array
    // follows it at level 2.
    const bool last = i == 0 || i == 2 || i == 9;
    EXPECT_EQ(service.isLastChild(recorder.items[i].text, recorder.items[i].level), last) << recorder.items[i];
  }
  EXPECT_FALSE(service.isLastChild("CTR0099-", 1));
}

TEST_F(InfoServices, CapabilityTestsCombineTheModelsFlags) {
  using namespace Service::Capability;
  QArray &array = *controller.arrays().get(0);
  EXPECT_TRUE(IsUsable().test(*controller.physicalDrives().get(5)));
  EXPECT_FALSE(IsUsable().test(*controller.physicalDrives().get(9))); // a spare
  // Built on its own and never added to the controller. It is unassigned and failed at once, which
  // shows that being unassigned does not by itself make a drive usable.
  const QPhysicalDrive failedLoose(own, 0, 6, 7, false, true);
  EXPECT_TRUE(IsUnassigned().test(failedLoose));
  EXPECT_TRUE(IsFailed().test(failedLoose));
  EXPECT_FALSE(IsUsable().test(failedLoose));

  EXPECT_TRUE(HasConfiguredArrays().test(controller));
  EXPECT_TRUE(HasMoreThanOneDrive().test(array));
  EXPECT_FALSE(HasRaid1Drive().test(array));
  EXPECT_FALSE(HasFailedDrive().test(array));
  // One RAID 0 drive does not rule out a spare as long as the RAID 5 drive is there too; further
  // down, RAID 0 alone does.
  EXPECT_TRUE(IsSpareCapable().test(array)); // RAID 5 and RAID 0
  EXPECT_TRUE(MayBeReconfigured().test(array));

  // Logical drive 1 rebuilds: neither spare-capable nor to be reconfigured.
  statuses[1][0] = 5;
  // The order matters: the status byte changes first, then the cached answers are dropped, and
  // only then is the logical drive built anew, so that it picks up the new status. The old drive
  // is removed first because the new one takes the same number.
  controller.cache().discard();
  array.logicalDrives().removeAt(1);
  array.logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), 1, false, false));
  EXPECT_TRUE(IsRebuilding().test(*array.logicalDrives().get(1)));
  EXPECT_FALSE(IsSpareCapable().test(array));
  EXPECT_FALSE(MayBeReconfigured().test(array));

  // Only RAID 0 left: not spare-capable; no logical drives: spare-capable again.
  array.logicalDrives().removeAt(0);
  // The rebuild is ended before the next check, so that a negative answer can come only from the
  // RAID level that is left.
  statuses[1][0] = 0;
  controller.cache().discard();
  array.logicalDrives().removeAt(1);
  array.logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), 1, false, false));
  // Confirms the premise of the next line: the remaining drive must really be RAID 0 for the
  // refusal to mean what the test says.
  ASSERT_TRUE(IsRaid0().test(*array.logicalDrives().get(1)));
  EXPECT_FALSE(IsSpareCapable().test(array));
  array.logicalDrives().removeAt(1);
  EXPECT_TRUE(IsSpareCapable().test(array));
  // The array itself still exists, but without logical drives it does not count as configured.
  EXPECT_FALSE(HasConfiguredArrays().test(controller));
}

// Both services get a context that leads to no controller. They must still answer each call, with
// an empty walk, an empty error range and NO, instead of failing.
TEST_F(InfoServices, ServicesWithoutAControllerAnswerEmpty) {
  Service::ConcreteHierarchyService hierarchy(std::make_unique<OnePathContext>());
  Recorder recorder;
  hierarchy.walk(recorder);
  EXPECT_TRUE(recorder.items.empty());
  EXPECT_FALSE(hierarchy.isLastChild("", 1));
  Service::ConcreteErrorService errors(std::make_unique<OnePathContext>());
  EXPECT_EQ(errors.errorsBegin(), errors.errorsEnd());
  EXPECT_EQ(errors.hasError(), Option::NO);
  EXPECT_EQ(errors.focus(), "");
}

// Copies the service's error range into plain pairs of code and text, keeping its order, so that
// order and content can be checked together.
std::vector<std::pair<int, std::string>> entries(const Service::ConcreteErrorService &service) {
  std::vector<std::pair<int, std::string>> out;
  for (auto it = service.errorsBegin(); it != service.errorsEnd(); ++it)
    out.emplace_back(it->code(), it->text());
  return out;
}

TEST_F(InfoServices, ErrorListGathersInTreeOrderWithoutExcludedCodes) {
  // Logical drive 0 waits to expand (775), logical drive 1 rebuilds (778).
  statuses[0][0] = 12;
  statuses[1][0] = 5;
  controller.cache().discard();
  QArray *array = controller.arrays().get(0);
  for (std::uint8_t n : {0, 1}) {
    // The drives are replaced after the status bytes have changed and the cache is dropped, so
    // that each new object carries the error of its new status.
    array->logicalDrives().removeAt(n);
    array->logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), n, false, false));
  }
  // These two assertions give the later checks their meaning: that 775 is absent from the
  // service's list proves exclusion only if the drive really has it.
  ASSERT_TRUE(array->logicalDrives().get(0)->errorList().containsCode(775));
  ASSERT_TRUE(array->logicalDrives().get(1)->errorList().containsCode(778));
  QError inArray;
  inArray.addArray(0);
  for (std::uint8_t n : {0, 1})
    array->logicalDrives().get(n)->addFocusToErrors(inArray);
  // Clears whatever the controller gathered while it was loaded, so its codes below come from this
  // test. The errors added afterwards must stay after this call or they would be lost.
  controller.clearErrors();
  controller.addError(1025); // excluded for a controller
  controller.addError(514);
  // Drive 1 failed; the model names it with its array. The controller keeps an error naming three
  // drives.
  QError failed(274);
  failed.addArray(0);
  // The controller's list and the array's list hold separate objects for drive 1, so both are
  // overwritten with the failed state and both report the error.
  for (QPhysicalDrive *drive : {controller.physicalDrives().get(1), array->physicalDrives().get(1)}) {
    *drive = QPhysicalDrive(own, 0, 1, 7, false, true);
    // The assignment replaced the whole object, so its membership of the array has to be set
    // again.
    drive->setArrayMember(true);
    drive->reportErrors(failed);
  }
  QError three(270);
  for (std::uint16_t n : {0, 1, 2})
    three.addPhysicalDrive(n);
  controller.getStatusErrors().add(three);

  Service::ConcreteErrorService service(context());
  ASSERT_TRUE(service.isValid());
  const auto list = entries(service);
  std::vector<int> codes;
  for (const auto &[code, text] : list)
    codes.push_back(code);
  // 1025 of the controller and 775 of a logical drive are left out; 785 is left out for the
  // controller only, so the logical drives' parity warnings stay.
  for (int excluded : {1025, 775, 1026, 1048, 1034, 1046, 1056, 1069, 779, 776})
    EXPECT_EQ(std::count(codes.begin(), codes.end(), excluded), 0) << excluded;
  EXPECT_GT(std::count(codes.begin(), codes.end(), 785), 0);

  // The controller's own errors first, then the drives, then the array's logical drives.
  auto at = [&](int code) { return std::find(codes.begin(), codes.end(), code) - codes.begin(); };
  // at() gives the position of a code's first entry, or codes.size() when there is none. With 778
  // known to be in range, the rising order checked below also places 270 and 274 within the list.
  ASSERT_LT(at(514), std::ptrdiff_t(codes.size()));
  ASSERT_LT(at(778), std::ptrdiff_t(codes.size()));
  EXPECT_LT(at(514), at(270));
  EXPECT_LT(at(270), at(274));
  EXPECT_LT(at(274), at(778));
  // One error naming three drives gives three entries in a row.
  ASSERT_LE(at(270) + 3, std::ptrdiff_t(codes.size()));
  // The error was stored once with drives 0, 1 and 2 in it; the service spreads it into
  // consecutive entries, one for each drive.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(codes[at(270) + i], 270);
  // codes was filled from list in the same order, so a position found in one is valid in the
  // other.
  EXPECT_NE(list[at(274)].second.find("PHY0001-"), std::string::npos) << list[at(274)].second;
  EXPECT_NE(list[at(778)].second.find("LD0001-"), std::string::npos) << list[at(778)].second;
  EXPECT_EQ(service.hasError(), Option::YES);
}

} // namespace
