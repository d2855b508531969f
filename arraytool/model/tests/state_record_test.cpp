// The controller state record over a fake controller: what a refresh finds changed since the
// snapshot, and the change kinds a save reads from it.
#include "controller/controller_parameters.h"
#include "loaded_controller_fixture.h"

#include "controller/controller_state_record.h"

#include <gtest/gtest.h>

#include <list>

namespace {

using IdentityByte = QCachedNumericDataAtom<std::uint8_t, QCmdIdController, 13>;
using CacheEnableBitmap = QCachedNumericDataAtom<std::uint32_t, QCmdSenseCacheStatus, 0>;
using ReorderBuffer = QCachedStructureDataAtom<STRUCT, 32, QCmdReorderLogicalDrives, 0>;

class StateRecordTest : public LoadedControllerTest {
protected:
  std::list<int> kinds() {
    std::list<int> out;
    controller.getPendingChangeKinds(out);
    return out;
  }
  // The result starts as true, so a check that left its argument unwritten would fail the tests
  // that expect no change.
  bool changed() {
    bool out = true;
    controller.hasConfigurationChanged(out);
    return out;
  }
  // Dereferences the record pointer without a check, so recordState() has to run before this is
  // used.
  const ControllerStateRecord &record() { return *controller.stateRecord(); }
  // Takes the drive out of the controller's own array 0 by its number. The record keeps what it
  // held, and that difference is what the checks find.
  void deleteLogicalDrive(std::uint8_t n) { controller.arrays().get(0)->logicalDrives().removeAt(n); }
};

TEST_F(StateRecordTest, WithoutARecordNothingHasChanged) {
  RebuildPriorityAtom(&controller.cache()).write(4);
  EXPECT_FALSE(changed());
  EXPECT_TRUE(kinds().empty());
  Vlp2ACLEntriesData data = controller.getVlp2AccessData();
  const auto *bytes = reinterpret_cast<const std::uint8_t *>(&data);
  // A value-initialised list has a zero count and zero entries, so testing each byte of the
  // structure covers both without naming its fields.
  EXPECT_TRUE(std::all_of(bytes, bytes + sizeof data, [](std::uint8_t b) { return b == 0; }));
}

TEST_F(StateRecordTest, AnUnchangedControllerIsTheSameWithLogicalDrives) {
  controller.recordState();
  EXPECT_FALSE(changed());
  EXPECT_TRUE(record().isSameController());
  EXPECT_TRUE(record().hasLogicalDrives());
  EXPECT_TRUE(record().isAcceleratorPresent()) << "cache status byte 210 is set";
  EXPECT_TRUE(kinds().empty());
  QScsiController copy(controller);
  ASSERT_NE(copy.stateRecord(), nullptr) << "a copy keeps the record";
  // Different addresses show that the copy holds a record of its own and does not share the
  // original's.
  EXPECT_NE(copy.stateRecord(), controller.stateRecord());
}

TEST_F(StateRecordTest, ChangeKindsOfSettingsReorderAndRemovals) {
  controller.recordState();
  RebuildPriorityAtom(&controller.cache()).write(4);
  EXPECT_TRUE(changed());
  EXPECT_TRUE(record().areControllerSettingsChanged());
  EXPECT_EQ(kinds(), std::list<int>{2});
  // Writing the recorded value back makes the controller unchanged again: the comparison goes by
  // value, not by whether something was written.
  RebuildPriorityAtom(&controller.cache()).write(0);
  EXPECT_FALSE(changed());

  // A pending reorder alone: order 0, 2, 1, 3, ..., 31.
  STRUCT order(32);
  for (int i = 0; i < 32; ++i)
    order.data()[i] = static_cast<std::uint8_t>(i);
  std::swap(order.data()[1], order.data()[2]);
  ReorderBuffer(&controller.cache()).write(order);
  EXPECT_TRUE(changed());
  EXPECT_TRUE(record().isReorderPending());
  EXPECT_TRUE(record().isOnlyReorder());
  EXPECT_EQ(kinds(), std::list<int>{2});

  // Together with a deleted logical drive it is no longer a reorder alone.
  deleteLogicalDrive(1);
  EXPECT_TRUE(changed());
  EXPECT_TRUE(record().isDriveDeleted());
  EXPECT_FALSE(record().isOnlyReorder());
  // The reorder alone gave kind 2. With drive 1 gone and its array still present the list is
  // empty, although changed() is true.
  EXPECT_TRUE(kinds().empty());

  controller.arrays().removeAt(0);
  EXPECT_EQ(kinds(), std::list<int>{3}) << "the array is gone";
}

TEST_F(StateRecordTest, CacheUseAndIdentityChanges) {
  controller.recordState();
  CacheEnableBitmap(&controller.cache()).write(1u << 5);
  EXPECT_TRUE(changed());
  EXPECT_FALSE(record().areControllerSettingsChanged()) << "a drive's cache use is no controller setting";
  // Puts the recorded value back, so that the steps below differ from the snapshot only in the
  // identity byte and the rebuild priority.
  CacheEnableBitmap(&controller.cache()).write(0);

  IdentityByte(&controller.cache()).write(9);
  // The same write gives kind 2 on an unreplaced controller. Here the identity differs as well,
  // and the list of kinds must stay empty although changed() is true.
  RebuildPriorityAtom(&controller.cache()).write(4);
  EXPECT_TRUE(changed());
  EXPECT_FALSE(record().isSameController()) << "a replaced controller";
  EXPECT_TRUE(kinds().empty());
}

} // namespace
