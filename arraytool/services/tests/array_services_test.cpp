// The array services (creation 4, expansion 6, deletion 5, new unconfigured child 33, reorder 1)
// over the fake controller: each driven through its read and write adapters, as the factory hands
// them out, on a controller that allows every transformation.
#include "services/array_create_service.h"
#include "services/array_delete_service.h"
#include "services/array_expand_service.h"
#include "services/new_unconfigured_child_service.h"
#include "services/reorder_log_drive_service.h"
#include "services/type_conversion.h"

#include "model/tests/autoconfig_fixture.h"
#include "model/controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "services/error_converter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Service;

// A receiver that keeps what it is handed.
struct Errors : JErrorReceiver {
  // Errors from several commands pile up here in call order. One receiver serves a whole test, so
  // an emptiness check at its end covers the earlier commands too, and an index is read only after
  // the size has been asserted.
  std::vector<Glue::JError> received;
  // Holds the command numbers reported through noticeNoValue, apart from the errors, so a test can
  // tell that a command was noted as well as what it reported.
  std::vector<int> noted;
  void handleError(const Glue::JError &error) override { received.push_back(error); }
  void noticeNoValue(int command) override { noted.push_back(command); }
};

// The ids of one level of focus texts ("CTR0007-PHY0003-" gives 3 for the drive level).
std::vector<int> idsOf(const TextList &texts, Glue::Focus::Level level) {
  // The order of the texts is kept, so comparing the result with a list checks the order of the
  // choices as well as their content. A text that lacks the asked level still yields an entry: the
  // spare choices, which name no array, give -1 at the array level.
  std::vector<int> ids;
  for (const std::string &text : texts)
    ids.push_back(Glue::Focus(text).id(level));
  return ids;
}
std::vector<int> drivesOf(const TextList &texts) { return idsOf(texts, Glue::Focus::PhysicalDrive); }
std::vector<int> arraysOf(const TextList &texts) { return idsOf(texts, Glue::Focus::Array); }
using Ids = std::vector<int>;

// Controller number 7 is fixed here and matches the texts the tests write by hand; driveText(3)
// gives "CTR0007-PHY0003-".
std::string driveText(int n) {
  Glue::Focus focus;
  focus.setControllerId(7);
  focus.setPhysicalDriveId(n);
  return focus.asText();
}

// Services are built afresh over one shared controller, so what one command changes reaches
// another service through the controller's model and not through the service objects. A test that
// wants to see the effect of a command therefore usually builds a new reader after it.
class ArrayServices : public AspectTest {
protected:
  // Drives 0-2 (100000 blocks) form array 0 with logical drives 0 (RAID 5) and 1 (RAID 0); drive 3
  // (100000), 4 (50000, too small), 5 (200000) and 8 (100000) are unassigned, 6 (100000) has failed,
  // 7 (100000) is a spare of array 0.
  void SetUp() override {
    AspectTest::SetUp();
    for (int t = 0; t < 3; ++t)
      addDrive(t);
    // Array 0 takes the first three drives. The pairs are logical-drive number and level code: {0,
    // 3} is number 0 at RAID 5, {1, 0} is number 1 at RAID 0.
    addArray(0, 3, {{0, 3}, {1, 0}});
    addDrive(3);
    addDrive(4, 50000);
    addDrive(5, 200000);
    addDrive(6, 100000, true);
    addDrive(7);
    addDrive(8);
    // The spare goes straight into the array's list, and the looked-up drive is dereferenced
    // without a check, so both addArray and addDrive(7) must have run before this line. The
    // rebuild and preparation below then take the spare into account.
    array(0).spareDrives().insert(*controller.physicalDrives().get(7));
    controller.adoptContext(own);
    // Several tests end by checking that this controller is still the current one, so a command
    // that switches the current controller has to put it back.
    controller.makeCurrent();
    array(0).rebuildConfiguration();
    controller.prepareConfiguration();
  }

  // A focus context of the controller and, when `a` is not -1, its array `a`.
  ContextPtr context(int a = -1) {
    // A new path for each call. With the default of -1 no array is set, which is how the tests get
    // a service that holds only a controller. Array numbers from 0 up are looked up at once, so
    // the array must already exist.
    auto path = std::make_unique<OnePathContext>(own);
    path->setController(&controller);
    path->setCache(&controller.cache());
    if (a >= 0)
      path->setArray(&array(a));
    return path;
  }
  // Builds a new service for each reader, so what a service fixes in its constructor reflects the
  // model at this call and not at the later read.
  template <class S> std::unique_ptr<GetServiceInterface<S>> reader(int a = -1) {
    return std::make_unique<GetServiceInterface<S>>(std::make_unique<S>(context(a)));
  }
  // The service lives inside the returned adapter and keeps its focus between commands. Holding
  // one writer lets CREATE_ARRAY be followed by ADD_PDRIVE on the new array, while a fresh
  // writer() starts again without an array.
  template <class S> std::unique_ptr<SetServiceInterface<S>> writer(int a = -1) {
    return std::make_unique<SetServiceInterface<S>>(std::make_unique<S>(context(a)));
  }
  // The numbers of an array's data drives and spares.
  Ids members(int a) {
    Ids ids;
    for (QPhysicalDrive &d : array(a).physicalDrives())
      ids.push_back(d.getNumber());
    return ids;
  }
  Ids spares(int a) {
    Ids ids;
    for (QPhysicalDrive &d : array(a).spareDrives())
      ids.push_back(d.getNumber());
    return ids;
  }
  Ids arrayNumbers() {
    Ids ids;
    // Walks positions and reads the number at each, so the result is in container order and not
    // sorted: after array 0 is taken out and inserted again it is {1, 0}.
    for (std::uint16_t i = 0; i < controller.arrays().labelCount(); ++i)
      ids.push_back(controller.arrays().labelAt(i));
    return ids;
  }
  Errors errors;
};

// ---- Array creation (4) ----

TEST_F(ArrayServices, CreationOffersUnassignedDrivesAndBuildsTheNewArray) {
  // This one writer is kept for the whole test, because CREATE_ARRAY moves its focus to the new
  // array and the later additions depend on that focus.
  auto create = writer<ArrayCreateService>();
  ArrayCreateService &service = create->service();
  const std::string controllerText = service.focus();
  EXPECT_EQ(Glue::Focus(controllerText).hasArrayId(), false);
  // Drive 4 is offered although it has only 50000 blocks: without an array there is no smallest
  // data drive to measure it against.
  EXPECT_EQ(drivesOf(reader<ArrayCreateService>()->getTextList(ArrayCreateService::PDRIVE_ADD_CHOICES)),
            (Ids{3, 4, 5, 8}))
      << "neither members, nor the spare, nor the failed drive";

  create->setNoValue(ArrayCreateService::CREATE_ARRAY, errors);
  ASSERT_NE(service.array(), nullptr);
  EXPECT_EQ(arrayNumbers(), (Ids{0, 1}));
  EXPECT_EQ(service.array(), &array(1)) << "the container's copy";
  EXPECT_EQ(Glue::Focus(service.focus()).arrayId(), 1);
  // Service 33 is asked by a separate reader on the controller alone, so it has to find the new
  // array in the model; its text must equal the focus the creating service moved to.
  EXPECT_EQ(reader<NewUnconfiguredChildService>()->getText(NewUnconfiguredChildService::FOCUS), service.focus());

  create->setText(ArrayCreateService::ADD_PDRIVE, driveText(3), errors);
  EXPECT_EQ(drivesOf(reader<ArrayCreateService>()->getTextList(ArrayCreateService::PDRIVE_ADD_CHOICES)),
            (Ids{4, 5, 8}))
      << "the refresh marks the new member";
  auto one = reader<ArrayCreateService>(1);
  EXPECT_TRUE(one->getTextList(ArrayCreateService::SPARE_ADD_CHOICES).empty()) << "one data drive";
  EXPECT_EQ(one->getChoice(ArrayCreateService::IS_SPARE_POSSIBLE), Option::NO);

  // Drives 3 (100000) and 5 (200000) now form the array, so the smallest data drive has 100000
  // blocks. That is the size a spare must reach: 7 and 8 do, 4 with 50000 does not.
  create->setText(ArrayCreateService::ADD_PDRIVE, driveText(5), errors);
  auto two = reader<ArrayCreateService>(1);
  EXPECT_EQ(drivesOf(two->getTextList(ArrayCreateService::PDRIVE_DROP_CHOICES)), (Ids{3, 5}));
  EXPECT_EQ(arraysOf(two->getTextList(ArrayCreateService::PDRIVE_DROP_CHOICES)), (Ids{1, 1}));
  // The spare of array 0 fits and may serve here too; drive 4 is too small, drive 6 failed.
  EXPECT_EQ(drivesOf(two->getTextList(ArrayCreateService::SPARE_ADD_CHOICES)), (Ids{7, 8}));
  // Spare choices are named below the controller and carry no array number, hence -1, while the
  // drop choices above name array 1 because they are members of it.
  EXPECT_EQ(arraysOf(two->getTextList(ArrayCreateService::SPARE_ADD_CHOICES)), (Ids{-1, -1}));
  EXPECT_EQ(two->getChoice(ArrayCreateService::IS_SPARE_POSSIBLE), Option::YES);

  // Drive 7 is already the spare of array 0 and becomes one of array 1 as well; being a spare
  // elsewhere does not rule a drive out.
  create->setText(ArrayCreateService::ADD_SPARE, driveText(7), errors);
  EXPECT_EQ(drivesOf(reader<ArrayCreateService>(1)->getTextList(ArrayCreateService::SPARE_DROP_CHOICES)), (Ids{7}));
  EXPECT_EQ(drivesOf(reader<ArrayCreateService>(1)->getTextList(ArrayCreateService::SPARE_ADD_CHOICES)), (Ids{8}))
      << "a spare of this array is not offered again";
  EXPECT_TRUE(errors.received.empty());
  EXPECT_EQ(QScsiController::current(), &controller);
}

// The data drives are 3 (100000) and 5 (200000), the spares 8 (100000) and 9 (200000). Dropping 3
// raises the smallest data drive from 100000 to 200000, so 8 leaves and 9 stays; dropping 5 as
// well leaves no size to fit, and 9 goes too.
TEST_F(ArrayServices, DroppingTheSmallestDataDriveDropsTheSparesThatNoLongerFit) {
  auto create = writer<ArrayCreateService>();
  create->setNoValue(ArrayCreateService::CREATE_ARRAY, errors);
  for (int n : {3, 5})
    create->setText(ArrayCreateService::ADD_PDRIVE, driveText(n), errors);
  // The fixture's only drive of 200000 blocks is number 5, which is a data drive here. Drive 9 is
  // added so that one spare still fits after the smallest drive is gone.
  addDrive(9, 200000);
  for (int n : {8, 9})
    create->setText(ArrayCreateService::ADD_SPARE, driveText(n), errors);
  ASSERT_EQ(spares(1), (Ids{8, 9}));

  create->setText(ArrayCreateService::DROP_PDRIVE, driveText(3), errors);
  EXPECT_EQ(members(1), (Ids{5}));
  EXPECT_EQ(spares(1), (Ids{9})) << "drive 8 (100000) is smaller than the new smallest, 200000";
  EXPECT_TRUE(controller.physicalDrives().get(8)->isSpare() == false) << "the refresh clears its spare flag";

  create->setText(ArrayCreateService::DROP_PDRIVE, driveText(5), errors);
  EXPECT_TRUE(members(1).empty());
  EXPECT_TRUE(spares(1).empty()) << "with no data drive left every spare goes";

  // The emptied array still exists and is still the writer's focus, so the same two drives can be
  // added again without another CREATE_ARRAY.
  for (int n : {3, 5})
    create->setText(ArrayCreateService::ADD_PDRIVE, driveText(n), errors);
  create->setText(ArrayCreateService::ADD_SPARE, driveText(8), errors);
  create->setNoValue(ArrayCreateService::DROP_ALL_SPARES, errors);
  EXPECT_EQ(members(1), (Ids{3, 5}));
  EXPECT_TRUE(spares(1).empty());
  // Puts a spare back after DROP_ALL_SPARES, so that CLEAR_ARRAY has both data drives and a spare
  // to remove.
  create->setText(ArrayCreateService::ADD_SPARE, driveText(8), errors);
  create->setNoValue(ArrayCreateService::CLEAR_ARRAY, errors);
  EXPECT_TRUE(members(1).empty());
  EXPECT_TRUE(spares(1).empty());
  EXPECT_TRUE(controller.physicalDrives().get(3)->isArrayMember() == false);
  EXPECT_TRUE(errors.received.empty());
}

// Commands that name no drive, or that need an array the service does not hold, change nothing;
// reads that need an array answer empty values. A command of another value kind is refused.
TEST_F(ArrayServices, CreationCommandsOnNothingChangeNothing) {
  struct Case {
    const char *name;
    int array; // the focused array, -1 for none
    int command;
    std::string text;
  };
  // The first four cases focus array 0, so only the drive text is at fault: no drive number, no
  // focus at all, a drive that does not exist, a number out of range. The last three name drives
  // that exist, so only the missing array can stop them.
  const Case cases[] = {
      {"drive of no number", 0, ArrayCreateService::ADD_PDRIVE, "CTR0007-"},
      {"not a focus", 0, ArrayCreateService::ADD_SPARE, "garbage"},
      {"drive the controller lacks", 0, ArrayCreateService::ADD_PDRIVE, "CTR0007-PHY0063-"},
      {"drive number out of range", 0, ArrayCreateService::DROP_PDRIVE, "CTR0007-PHY9999-"},
      {"no array", -1, ArrayCreateService::ADD_PDRIVE, driveText(3)},
      {"no array, spare", -1, ArrayCreateService::ADD_SPARE, driveText(3)},
      {"no array, drop", -1, ArrayCreateService::DROP_SPARE, driveText(7)},
  };
  for (const Case &c : cases) {
    auto create = writer<ArrayCreateService>(c.array);
    create->setText(c.command, c.text, errors);
    EXPECT_EQ(members(0), (Ids{0, 1, 2})) << c.name;
    EXPECT_EQ(spares(0), (Ids{7})) << c.name;
    EXPECT_EQ(arrayNumbers(), (Ids{0})) << c.name;
  }
  // Both commands act on the focused array. With none focused, array 0 must keep its drives and
  // its spare, which the two checks below confirm.
  for (int command : {ArrayCreateService::CLEAR_ARRAY, ArrayCreateService::DROP_ALL_SPARES})
    writer<ArrayCreateService>()->setNoValue(command, errors);
  EXPECT_EQ(members(0), (Ids{0, 1, 2}));
  EXPECT_EQ(spares(0), (Ids{7}));
  EXPECT_TRUE(errors.received.empty());

  auto none = reader<ArrayCreateService>();
  for (int key : {ArrayCreateService::PDRIVE_DROP_CHOICES, ArrayCreateService::SPARE_ADD_CHOICES,
                  ArrayCreateService::SPARE_DROP_CHOICES})
    EXPECT_TRUE(none->getTextList(key).empty()) << key;
  EXPECT_EQ(none->getChoice(ArrayCreateService::IS_SPARE_POSSIBLE), Option::NO);

  // CREATE_ARRAY takes no value: a choice reaches no member.
  writer<ArrayCreateService>()->setChoice(ArrayCreateService::CREATE_ARRAY, Option::YES, errors);
  // The receiver was checked to be empty above, so this single error comes from the choice just
  // sent. The assertion stops the test before an empty list would be indexed.
  ASSERT_EQ(errors.received.size(), 1u);
  EXPECT_EQ(errors.received[0].code(), 2561);
  EXPECT_EQ(arrayNumbers(), (Ids{0}));
}

// ---- Array expansion (6) ----

class ArrayExpansion : public ArrayServices {
protected:
  // Array 0 is rebuilt over drives 0 and 1 with one configured RAID 1+0 logical drive and no spare
  // (drive 7 is unassigned now).
  void SetUp() override {
    ArrayServices::SetUp();
    // The drives stay on the controller and only the arrays go, so drives 2 and 7 become
    // unassigned along with 3, 4, 5 and 8. This is why the first test expects 2 and 7 among the
    // drives on offer.
    controller.arrays().clear();
    addArray(0, 2, {{0, 2}});
    controller.prepareConfiguration();
  }
  // The logical drives' levels and the data drives of array 0: what a read must leave alone.
  std::pair<Ids, int> state() { return {members(0), levelIn(controller, 0)}; }
};

// RAID 1+0 mirrors drives in pairs. With drives 0 and 1 no migration is needed; adding drive 3
// makes three, an odd number, so a migration is required until drive 3 is dropped again.
TEST_F(ArrayExpansion, OffersFittingDrivesAndDropsOnlyTheAddedOnes) {
  auto expand = writer<ArrayExpandService>(0);
  auto read = reader<ArrayExpandService>(0);
  EXPECT_EQ(drivesOf(read->getTextList(ArrayExpandService::PDRIVE_ADD_CHOICES)), (Ids{2, 3, 5, 7, 8}))
      << "drive 4 is smaller than the smallest data drive; 6 failed";
  EXPECT_TRUE(read->getTextList(ArrayExpandService::PDRIVE_DROP_CHOICES).empty())
      << "the configured logical drive stands on both data drives";
  EXPECT_EQ(read->getChoice(ArrayExpandService::IS_EVEN_PDRIVES_REQUIRED), Option::YES);
  EXPECT_EQ(read->getChoice(ArrayExpandService::IS_MIGRATION_REQUIRED), Option::NO);

  expand->setText(ArrayExpandService::ADD_PDRIVE, driveText(3), errors);
  EXPECT_EQ(members(0), (Ids{0, 1, 3}));
  auto after = reader<ArrayExpandService>(0);
  EXPECT_EQ(drivesOf(after->getTextList(ArrayExpandService::PDRIVE_DROP_CHOICES)), (Ids{3}));
  EXPECT_EQ(after->getChoice(ArrayExpandService::IS_MIGRATION_REQUIRED), Option::YES) << "RAID 1+0 on three drives";
  EXPECT_EQ(Glue::Focus(after->getText(ArrayExpandService::FOCUS)).arrayId(), 0);

  expand->setText(ArrayExpandService::DROP_PDRIVE, driveText(3), errors);
  EXPECT_EQ(members(0), (Ids{0, 1}));
  EXPECT_EQ(levelIn(controller, 0), 2);
  EXPECT_TRUE(errors.received.empty());

  // An array without a configured logical drive may lose any of its data drives.
  auto create = writer<ArrayCreateService>();
  // Drive 3 is free for this new array only because it was dropped from array 0 just above. The
  // new array gets number 1, the number the reader below asks for.
  create->setNoValue(ArrayCreateService::CREATE_ARRAY, errors);
  for (int n : {3, 5})
    create->setText(ArrayCreateService::ADD_PDRIVE, driveText(n), errors);
  EXPECT_EQ(drivesOf(reader<ArrayExpandService>(1)->getTextList(ArrayExpandService::PDRIVE_DROP_CHOICES)),
            (Ids{3, 5}));
}

TEST_F(ArrayExpansion, MigrationChoicesAndTheChosenMigration) {
  const Option::EnChoice Raid5 = TypeConversion::toRaidChoice(3), Zpr = TypeConversion::toRaidChoice(5);
  struct Case {
    const char *name;
    bool zprModel; // the controller's model table holds ZPR
    Ids added;
    ChoiceList expected;
  };
  // Starting from drives 0 and 1, adding 3 gives three drives, which suit RAID 5 but are one short
  // for ZPR; adding 3 and 5 gives four, and ZPR then comes first. Keep the four-drive case last,
  // because the steps after the loop go on with the array it leaves.
  const Case cases[] = {
      {"no ZPR in the model", false, {3}, {Raid5}},
      {"ZPR in the model, three drives (ZPR takes four)", true, {3}, {Raid5}},
      {"ZPR in the model, four drives", true, {3, 5}, {Zpr, Raid5}},
  };
  for (const Case &c : cases) {
    // The previous case leaves its added drives in array 0. Clearing the arrays frees them, so
    // each case starts again from drives 0 and 1.
    controller.arrays().clear();
    const std::unique_ptr<ControllerRaidTable> table(raidTableOf(c.zprModel ? Ids{0, 1, 2, 3, 5} : Ids{0, 1, 2, 3}));
    // Nothing in the loop sets the earlier behaviour back, so the case without ZPR has to run
    // before those with it.
    if (c.zprModel)
      controller.setBehaviour(TableBehaviour({0, 1, 2, 3, 5}, {0, 1, 2, 3, 5}));
    addArray(0, 2, {{0, 2}}, {}, false, *table);
    controller.prepareConfiguration();
    auto expand = writer<ArrayExpandService>(0);
    for (int n : c.added)
      expand->setText(ArrayExpandService::ADD_PDRIVE, driveText(n), errors);
    auto read = reader<ArrayExpandService>(0);
    // Taken after the drives are added and before the choices are read, so a difference can come
    // only from the reads.
    const std::pair<Ids, int> before = state();
    EXPECT_EQ(read->getChoiceList(ArrayExpandService::ARRAY_MIGRATION_CHOICES), c.expected) << c.name;
    // The single option is the first entry of the list: RAID 5 in the first two cases, ZPR in the
    // third. An expected list must not be empty, since front() is called on it.
    EXPECT_EQ(read->getChoice(ArrayExpandService::ARRAY_MIGRATION_OPTION_KEY), c.expected.front()) << c.name;
    EXPECT_EQ(state(), before) << c.name << ": the reads work on scratch copies";
  }

  // Works on what the last case left: array 0 over drives 0, 1, 3 and 5 at RAID 1+0, with ZPR in
  // the model. Choosing ZPR takes the level code from 2 to 5 and leaves the drives alone.
  auto expand = writer<ArrayExpandService>(0);
  const std::pair<Ids, int> before = state();
  // A choice naming no level changes nothing.
  expand->setChoice(ArrayExpandService::ARRAY_MIGRATION_OPTION, Option::YES, errors);
  EXPECT_EQ(state(), before);

  expand->setChoice(ArrayExpandService::ARRAY_MIGRATION_OPTION, Zpr, errors);
  EXPECT_EQ(levelIn(controller, 0), 5);
  EXPECT_EQ(members(0), (Ids{0, 1, 3, 5})) << "the added drives stay";
  EXPECT_TRUE(errors.received.empty());
  EXPECT_EQ(QScsiController::current(), &controller);
}

// The same command is sent three times: on two drives, on three drives while a migration is
// offered, and on three drives with migration switched off. Only the last reports an error.
TEST_F(ArrayExpansion, EndOfAddingReportsTheFirstBlockingFaultAndChangesNothing) {
  auto expand = writer<ArrayExpandService>(0);
  expand->setNoValue(ArrayExpandService::END_ADD_PDRIVE, errors);
  EXPECT_TRUE(errors.received.empty()) << "two drives suit RAID 1+0";

  // Three drives: 1052 is reported only while no migration is possible.
  expand->setText(ArrayExpandService::ADD_PDRIVE, driveText(3), errors);
  const std::pair<Ids, int> before = state();
  // Makes sure a migration really is on offer, so that the silence of the next END_ADD_PDRIVE has
  // the cause this test is about.
  ASSERT_FALSE(reader<ArrayExpandService>(0)->getChoiceList(ArrayExpandService::ARRAY_MIGRATION_CHOICES).empty());
  expand->setNoValue(ArrayExpandService::END_ADD_PDRIVE, errors);
  EXPECT_TRUE(errors.received.empty()) << "a migration can follow";

  // With both flags off the choice list is empty, which is checked before the command is sent. The
  // array still has its three drives, so the lost migration is what turns silence into error 1052.
  controller.family().supportsRaidMigration = controller.family().supportsRaidMigration2 = false;
  auto blocked = writer<ArrayExpandService>(0);
  EXPECT_TRUE(reader<ArrayExpandService>(0)->getChoiceList(ArrayExpandService::ARRAY_MIGRATION_CHOICES).empty());
  blocked->setNoValue(ArrayExpandService::END_ADD_PDRIVE, errors);
  ASSERT_EQ(errors.received.size(), 1u);
  EXPECT_EQ(errors.received[0].code(), 1052);
  // The text of the error is itself a focus, and it names the array that blocks.
  EXPECT_EQ(Glue::Focus(errors.received[0].text()).arrayId(), 0) << errors.received[0].text();
  EXPECT_EQ(errors.noted.back(), ArrayExpandService::END_ADD_PDRIVE);
  EXPECT_EQ(state(), before);
}

// Reads without an array give empty answers and commands return without an error. The expected
// state is the one SetUp made: drives 0 and 1 at level code 2.
TEST_F(ArrayExpansion, WithoutAnArrayNothingIsOfferedOrChanged) {
  auto read = reader<ArrayExpandService>();
  EXPECT_FALSE(read->isValid());
  EXPECT_EQ(read->getText(ArrayExpandService::FOCUS), "");
  EXPECT_TRUE(read->getTextList(ArrayExpandService::PDRIVE_ADD_CHOICES).empty());
  EXPECT_TRUE(read->getChoiceList(ArrayExpandService::ARRAY_MIGRATION_CHOICES).empty());
  EXPECT_EQ(read->getChoice(ArrayExpandService::ARRAY_MIGRATION_OPTION_KEY), Option::NO_CHOICE);
  auto expand = writer<ArrayExpandService>();
  expand->setText(ArrayExpandService::ADD_PDRIVE, driveText(3), errors);
  expand->setNoValue(ArrayExpandService::END_ADD_PDRIVE, errors);
  expand->setChoice(ArrayExpandService::ARRAY_MIGRATION_OPTION, TypeConversion::toRaidChoice(3), errors);
  EXPECT_EQ(state(), (std::pair<Ids, int>{{0, 1}, 2}));
  // The reverse situation: here the service has its array, but the text names an array and no
  // drive, so there is nothing to add.
  writer<ArrayExpandService>(0)->setText(ArrayExpandService::ADD_PDRIVE, "CTR0007-ARY0000-", errors);
  EXPECT_EQ(members(0), (Ids{0, 1}));
  EXPECT_TRUE(errors.received.empty());
}

// ---- Array deletion (5) ----

TEST_F(ArrayServices, DeletionListsArraysAndDeletesTheNamedOne) {
  // Logical drive 1 carries a partition table: the boot signature and one entry in use.
  sectors0[1][510] = 0x55;
  sectors0[1][511] = 0xAA;
  // In a boot sector the partition table starts at byte 446, and byte 4 of an entry is its type,
  // so this is byte 450 of the sector. A type other than zero marks the entry as in use.
  sectors0[1][446 + 4] = 0x83;
  // The sector bytes were changed behind the cache, so what it holds is dropped and the service
  // reads the new ones.
  controller.cache().discard();
  auto create = writer<ArrayCreateService>();
  create->setNoValue(ArrayCreateService::CREATE_ARRAY, errors);
  create->setText(ArrayCreateService::ADD_PDRIVE, driveText(3), errors);
  // A second writer, which holds no array, creates array 2 and leaves it without drives. Array 1
  // has drive 3, so the test has one new array to delete by text and another to delete by focus.
  writer<ArrayCreateService>()->setNoValue(ArrayCreateService::CREATE_ARRAY, errors);
  ASSERT_EQ(arrayNumbers(), (Ids{0, 1, 2}));

  auto read = reader<ArrayDeleteService>();
  EXPECT_EQ(arraysOf(read->getTextList(ArrayDeleteService::ARRAY_CONFIGURED_CHOICES)), (Ids{0}))
      << "arrays without logical drives are in no list";
  EXPECT_EQ(arraysOf(read->getTextList(ArrayDeleteService::ARRAY_PARTITION_CHOICES)), (Ids{0}));
  EXPECT_TRUE(read->getTextList(ArrayDeleteService::ARRAY_ZUZO_CHOICES).empty());
  EXPECT_TRUE(read->getTextList(ArrayDeleteService::ARRAY_DATA_LOSS_CHOICES).empty());

  // With a text: the named array, out of 0, 1 and 2.
  auto remove = writer<ArrayDeleteService>();
  remove->setText(ArrayDeleteService::DELETE_ARRAY, "CTR0007-ARY0001-", errors);
  // The remaining arrays keep their numbers: removing 1 leaves 0 and 2, not 0 and 1.
  EXPECT_EQ(arrayNumbers(), (Ids{0, 2}));
  EXPECT_FALSE(controller.physicalDrives().get(3)->isArrayMember()) << "its drive is unassigned again";

  // Without a value: the focused array; then the service holds none.
  auto focused = writer<ArrayDeleteService>(2);
  focused->setNoValue(ArrayDeleteService::DELETE_ARRAY, errors);
  EXPECT_EQ(arrayNumbers(), (Ids{0}));
  EXPECT_FALSE(Glue::Focus(focused->service().focus()).hasArrayId());
  EXPECT_TRUE(errors.received.empty());
}

// The texts cover a focus without an array number, an array that does not exist, a number out of
// range and text that is no focus. The command without a value follows on a service that has no
// array focused.
TEST_F(ArrayServices, DeletionOfNothingChangesNothing) {
  for (const char *text : {"CTR0007-", "CTR0007-ARY0005-", "CTR0007-ARY9999-", "nonsense", ""})
    writer<ArrayDeleteService>()->setText(ArrayDeleteService::DELETE_ARRAY, text, errors);
  writer<ArrayDeleteService>()->setNoValue(ArrayDeleteService::DELETE_ARRAY, errors);
  EXPECT_EQ(arrayNumbers(), (Ids{0}));
  EXPECT_EQ(members(0), (Ids{0, 1, 2}));
  EXPECT_TRUE(errors.received.empty());
}

// ---- New unconfigured child (33) ----

TEST_F(ArrayServices, NewChildIsFixedWhenTheServiceIsBuilt) {
  // Both readers are built before anything new exists. After CREATE_ARRAY the first must still
  // answer with nothing, while a reader built later names array 1.
  auto onController = reader<NewUnconfiguredChildService>();
  auto onArray = reader<NewUnconfiguredChildService>(0);
  EXPECT_EQ(onController->getText(NewUnconfiguredChildService::FOCUS), "") << "the last array is configured";
  EXPECT_EQ(onArray->getText(NewUnconfiguredChildService::FOCUS), "") << "its last logical drive is configured";

  writer<ArrayCreateService>()->setNoValue(ArrayCreateService::CREATE_ARRAY, errors);
  EXPECT_EQ(onController->getText(NewUnconfiguredChildService::FOCUS), "") << "fixed at construction";
  const std::string made = reader<NewUnconfiguredChildService>()->getText(NewUnconfiguredChildService::FOCUS);
  EXPECT_EQ(Glue::Focus(made).arrayId(), 1);
  EXPECT_FALSE(Glue::Focus(made).hasLogicalDriveId());
  EXPECT_EQ(reader<NewUnconfiguredChildService>(1)->getText(NewUnconfiguredChildService::FOCUS), "")
      << "an array without logical drives has no new one";

  // The older array last in creation order: its logical drives are configured, so nothing is new,
  // although array 1 is.
  const QArray older = array(0);
  // Removal goes by position, and array 0 stands at position 0 here. The copy has to be made
  // beforehand, because it is what gets inserted again, now behind array 1.
  controller.arrays().removeAt(0);
  controller.arrays().insert(older);
  // Follows an insertion made straight into the container, as in SetUp and again after the logical
  // drive below.
  controller.adoptContext(own);
  ASSERT_EQ(arrayNumbers(), (Ids{1, 0}));
  EXPECT_EQ(reader<NewUnconfiguredChildService>()->getText(NewUnconfiguredChildService::FOCUS), "");

  // A logical drive made in the working copy, last of its array.
  {
    // The controller is current only while the logical drive is made and inserted; the block ends
    // the scope before the context is adopted.
    CurrentScope scope(controller);
    array(0).logicalDrives().insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), false));
  }
  controller.adoptContext(own);
  // Logical drives 0 and 1 are taken, so the new one gets number 2. The 7 in its key plays no part
  // in that number.
  const Glue::Focus made2(reader<NewUnconfiguredChildService>(0)->getText(NewUnconfiguredChildService::FOCUS));
  EXPECT_EQ(made2.arrayId(), 0);
  EXPECT_EQ(made2.logicalDriveId(), 2) << "the next free logical-drive number";

  NewUnconfiguredChildService without(std::make_unique<OnePathContext>());
  EXPECT_EQ(without.focus(), "");
}

// ---- Logical drive reorder (1) ----

class Reorder : public AspectTest {
protected:
  void SetUp() override {
    AspectTest::SetUp();
    for (int t = 0; t < 3; ++t)
      addDrive(t);
    // Logical drives 0, 1, 3 and 4 leave a gap at 2, which gives CLOSE_LDRIVE_GAPS something to
    // do.
    addArray(0, 3, {{0, 3}, {1, 0}, {3, 0}, {4, 0}});
  }
  // Each call gives a new service, so nothing is carried between commands inside a service. A move
  // followed by UNDO or by another move works on what the controller and its cache hold.
  std::unique_ptr<SetServiceInterface<ReorderLogDriveService>> writer() {
    auto path = std::make_unique<OnePathContext>(own);
    path->setController(&controller);
    return std::make_unique<SetServiceInterface<ReorderLogDriveService>>(
        std::make_unique<ReorderLogDriveService>(std::move(path)));
  }
  // The first `n` bytes of the order record the controller's cache holds.
  Ids record(int n = 6) {
    using OrderRecord = QCachedStructureDataAtom<STRUCT, 32, QCmdReorderLogicalDrives, 0>;
    // The record is read with this controller current. The former one is restored as soon as the
    // bytes are in a local value, before the result is built.
    CurrentScope guard(controller);
    const STRUCT bytes = OrderRecord(&controller.cache()).get();
    guard.restore();
    // The record has 32 bytes, so n may be at most 32; the undo check reads it whole to see the
    // last position.
    return Ids(bytes.data(), bytes.data() + n);
  }
  Errors errors;
};

TEST_F(Reorder, MovesClosesGapsAndUndoesWritingTheRecordEachTime) {
  auto path = std::make_unique<OnePathContext>(own);
  path->setController(&controller);
  GetServiceInterface<ReorderLogDriveService> read(std::make_unique<ReorderLogDriveService>(std::move(path)));
  EXPECT_TRUE(read.isValid());
  // The list names the four logical drives that exist, whereas the record below has an entry for
  // each of its 32 positions, used or not.
  EXPECT_EQ(read.getNumberList(ReorderLogDriveService::LDRIVE_ORDER), (NumberList{0, 1, 3, 4}));

  writer()->setNoValue(ReorderLogDriveService::CLOSE_LDRIVE_GAPS, errors);
  // The numbers in use come first in their old order, 0, 1, 3, 4, and the unused 2 and 5 follow,
  // so the gap moves behind the drives.
  EXPECT_EQ(record(), (Ids{0, 1, 3, 4, 2, 5}));
  writer()->setNoValue(ReorderLogDriveService::UNDO, errors);
  EXPECT_EQ(record(32)[31], 31);
  EXPECT_EQ(record(), (Ids{0, 1, 2, 3, 4, 5}));

  struct Case {
    const char *name;
    NumberList list;
    Ids expected; // after a move [1, 0] was written
  };
  // A valid move exchanges its first and last element, starting from the plain order and not from
  // the record before it. So {2, 0} gives 2, 1, 0 although 1, 0 was written earlier, and {4, 9, 1}
  // exchanges 4 and 1 and ignores the 9. Positions run from 0 to 31, so 32 is already out of
  // range. Cut to 32 bits, 0x100000000 would become 0 and the plain order would be written; the
  // unchanged record shows that it is refused.
  const Case cases[] = {
      {"swap 2 and 0", {2, 0}, {2, 1, 0, 3, 4, 5}},
      {"first and last of three", {4, 9, 1}, {0, 4, 2, 3, 1, 5}},
      {"one element: the order as it was, written", {3}, {0, 1, 2, 3, 4, 5}},
      {"empty: nothing written", {}, {1, 0, 2, 3, 4, 5}},
      {"first out of range", {40, 0}, {1, 0, 2, 3, 4, 5}},
      {"last out of range", {1, 32}, {1, 0, 2, 3, 4, 5}},
      {"huge", {0x100000000ull, 0}, {1, 0, 2, 3, 4, 5}},
  };
  for (const Case &c : cases) {
    // Writes 1, 0 first, so the two outcomes can be told apart: a list that writes the plain order
    // leaves 0, 1, and one that writes nothing leaves 1, 0.
    writer()->setNumberList(ReorderLogDriveService::MOVE_LDRIVE, NumberList{1, 0}, errors);
    ASSERT_EQ(record(), (Ids{1, 0, 2, 3, 4, 5}));
    writer()->setNumberList(ReorderLogDriveService::MOVE_LDRIVE, c.list, errors);
    EXPECT_EQ(record(), c.expected) << c.name;
  }
  // A move comes as a number list; a percent pair reaches no member.
  writer()->setPercent(ReorderLogDriveService::MOVE_LDRIVE, Unit::Percent{1, 0}, errors);
  // The percent pair carries the same 1 and 0 that are accepted as a list, so the refusal is due
  // to the kind of value alone. It is also the first error of the test, which means that the
  // out-of-range moves above reported none.
  ASSERT_EQ(errors.received.size(), 1u);
  EXPECT_EQ(errors.received[0].code(), 2561);
  EXPECT_EQ(QScsiController::current(), &controller);
}

} // namespace
