// Access lists of both versions on a shared controller over the stateful fake: limits and their
// errors, grants and revokes against the reference record, the switch, removed access, the
// factory's choice, and counts from the controller that exceed a record.
#include "shared_storage_fixture.h"

#include "sharedstorage/acl_factory.h"

#include <gtest/gtest.h>

namespace {

using PendingAcl = QLogicalDriveDataAtom<ACLEntriesData, QCmdACL, 0>;
using PendingVlp2 = QCachedNumericDataAtom<Vlp2ACLEntriesData, QCmdVlp2ACL, 0>;

class AccessListTest : public SharedStorageTest {
protected:
  std::unique_ptr<AccessControlList> list(std::uint8_t n) { return drive(n).getAccessControlList(); }
  ACLEntriesData pending(std::uint8_t n) { return PendingAcl(n, &controller->cache()).get(); }
  Vlp2ACLEntriesData pendingTable() { return PendingVlp2(&controller->cache()).get(); }
};

TEST(AccessRecordTest, EqualityLooksAtCountTimesEntrySizeOnly) {
  ACLEntriesData a{}, b{};
  a.count = b.count = 2;
  a.entries[1][16] = b.entries[1][16] = 1;
  a.entries[5][0] = 9; // beyond the used entries
  EXPECT_TRUE(a == b);
  b.entries[1][3] = 4;
  EXPECT_FALSE(a == b);
  b = a;
  b.count = 3;
  EXPECT_FALSE(a == b);
  // A count above the capacity compares the whole record and reads nothing past it.
  a.count = b.count = 200;
  EXPECT_TRUE(a == b);

  ConnectionNameWWNEntriesMap m{}, n{};
  m.setCount(1);
  n.setCount(1);
  m.entry(1)[0] = 'x';
  EXPECT_TRUE(m == n);
  n.entry(0)[20] = 1;
  EXPECT_FALSE(m == n);
}

TEST_F(AccessListTest, FirstVersionFullRecordAcceptsAnOldHostAndRefusesANewOne) {
  family.vlp1 = true;
  // 64 entries: 31 hosts with access, 33 marked for removal.
  for (int i = 0; i < 64; ++i)
    aclEntry(acl[0].record, narrowHost(std::uint8_t(i)), i < 31 ? 0 : 1);
  layDrive(0);
  build({0});
  auto l = list(0);
  ASSERT_TRUE(l);
  EXPECT_FALSE(l->hasEnableSwitch() == false);
  EXPECT_EQ(31u, l->hostCount());
  QError error;
  EXPECT_TRUE(l->canGrantAccess(narrowHost(40), error)); // has an entry (marked remove)
  EXPECT_FALSE(l->canGrantAccess(narrowHost(0x99), error));
  EXPECT_EQ(1094, error.code());
  l->grantAccess(narrowHost(40));
  ACLEntriesData now = pending(0);
  EXPECT_EQ(64, now.count);
  EXPECT_EQ(0, now.entries[40][16]) << "the old entry is re-used, no second entry";
  // An append to the full record never happens, even without the check.
  l->grantAccess(narrowHost(0x99));
  EXPECT_EQ(64, pending(0).count);
  EXPECT_TRUE(l->isValid());
}

TEST_F(AccessListTest, FirstVersionLimitsOfHostsPerDriveAndPerController) {
  family.vlp1 = true;
  for (int i = 0; i < 32; ++i)
    aclEntry(acl[0].record, narrowHost(std::uint8_t(i)));
  // Drives 1-6 give 29 hosts each of their own: 32 + 174 = 206 over the controller.
  for (int d = 1; d <= 6; ++d)
    for (int i = 0; i < 29; ++i)
      aclEntry(acl[d].record, narrowHost(std::uint8_t(32 + (d - 1) * 29 + i)));
  for (int d = 0; d <= 7; ++d)
    layDrive(d);
  build({0, 1, 2, 3, 4, 5, 6, 7});
  QError error;
  EXPECT_FALSE(list(0)->canGrantAccess(narrowHost(0xF0), error));
  EXPECT_EQ(1094, error.code()) << "32 hosts on the drive";
  QError wide;
  EXPECT_FALSE(list(7)->canGrantAccess(narrowHost(0xF0), wide));
  EXPECT_EQ(1095, wide.code()) << "more than 198 hosts over the controller";
}

// The limit over the whole controller counts the hosts of every drive's list, and whether a drive
// has a first-version list is the family's answer from the firmware of the drive's controller, not
// of the controller another page left current.
TEST_F(AccessListTest, FirstVersionControllerLimitAsksTheFamilyAboutItsOwnControllersFirmware) {
  setFirmware("2.50");
  for (int d = 0; d <= 6; ++d)
    for (int i = 0; i < 29; ++i)
      aclEntry(acl[d].record, narrowHost(std::uint8_t(d * 29 + i)));
  for (int d = 0; d <= 7; ++d)
    layDrive(d);
  build({0, 1, 2, 3, 4, 5, 6, 7});
  controller->setBehaviour(FirmwareGatedFamily());
  auto l = list(7);
  ASSERT_TRUE(l);
  auto other = currentOtherWithFirmware("1.00");
  QError error;
  EXPECT_FALSE(l->canGrantAccess(narrowHost(0xF0), error));
  EXPECT_EQ(1095, error.code()) << "203 hosts over the controller, on firmware 2.50";
  EXPECT_EQ(other.get(), QScsiController::current());
}

TEST_F(AccessListTest, FirstVersionGrantAndRevokeAgainstTheSavedRecord) {
  family.vlp1 = true;
  aclEntry(acl[0].record, narrowHost(1));
  acl[0].enabled = 1;
  layDrive(0);
  build({0});
  auto l = list(0);
  EXPECT_TRUE(l->isEnabled());

  // A new host: appended with its name twice; granting twice writes nothing more.
  l->grantAccess(narrowHost(2));
  l->grantAccess(narrowHost(2));
  ACLEntriesData now = pending(0);
  ASSERT_EQ(2, now.count);
  EXPECT_EQ(0, std::memcmp(now.entries[1], narrowHost(2).bytes().data(), 8));
  EXPECT_EQ(0, std::memcmp(now.entries[1] + 8, narrowHost(2).bytes().data(), 8));
  EXPECT_EQ(0, now.entries[1][16]);

  // Revoking a host the saved record names marks it; one granted only in this edit goes.
  l->revokeAccess(narrowHost(1));
  l->revokeAccess(narrowHost(2));
  now = pending(0);
  ASSERT_EQ(1, now.count);
  EXPECT_EQ(1, now.entries[0][16]);
  EXPECT_TRUE(l->isAccessRemoved());
  // Granting the revoked host clears its mark instead of adding an entry.
  l->grantAccess(narrowHost(1));
  now = pending(0);
  EXPECT_EQ(1, now.count);
  EXPECT_EQ(0, now.entries[0][16]);
  EXPECT_FALSE(l->isAccessRemoved());
  EXPECT_TRUE(l->isValid());

  // clearAccess revokes and switches the drive's restriction off.
  l->clearAccess();
  EXPECT_FALSE(l->isEnabled());
  EXPECT_EQ(0u, l->hostCount());
  EXPECT_FALSE(l->isAccessRemoved()) << "with the switch off nothing is restricted";
  EXPECT_EQ(0, aclWrites) << "edits stay in the cache until a save";
}

TEST_F(AccessListTest, FirstVersionRevokeOnANewDriveMarksTheEntry) {
  family.vlp1 = true;
  layDrive(0);
  build({0});
  // Drive 1 exists only in the edited configuration: its reference record is the pending one.
  QLogicalDrive fresh(own, DKey(7), ControllerRaidTable(), 1, false, true);
  ASSERT_FALSE(fresh.isConfigured());
  auto l = fresh.getAccessControlList();
  ASSERT_TRUE(l);
  l->grantAccess(narrowHost(5));
  l->revokeAccess(narrowHost(5));
  ACLEntriesData now = pending(1);
  ASSERT_EQ(1, now.count);
  EXPECT_EQ(1, now.entries[0][16]);
  l->enable();
  EXPECT_FALSE(l->isAccessRemoved()) << "a drive the controller does not hold loses no access";
}

TEST_F(AccessListTest, FirstVersionEmptiedListSwitchedOnRemovesAccess) {
  family.vlp1 = true;
  layDrive(0);
  build({0});
  auto l = list(0);
  EXPECT_FALSE(l->isAccessRemoved());
  l->enable(); // saved switch off, pending on
  EXPECT_TRUE(l->isAccessRemoved());
}

TEST_F(AccessListTest, SecondVersionHostsAreWideExactlyWithoutAWorldWideName) {
  struct Case {
    bool worldWideName;
    WorldWideName host;
    std::size_t bytes;
  } cases[] = {{false, wideHost("HOSTA"), 16}, {true, narrowHost(0x0F), 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.worldWideName);
    family.vlp2 = true;
    family.worldWideName = c.worldWideName;
    vlp2 = Vlp2ACLEntriesData{};
    layDrive(0);
    layDrive(1);
    build({0, 1});
    auto l = list(1);
    ASSERT_TRUE(dynamic_cast<Vlp2AccessControlList *>(l.get()));
    l->grantAccess(c.host);
    Vlp2ACLEntriesData now = pendingTable();
    ASSERT_EQ(1, now.count);
    EXPECT_EQ(0, std::memcmp(now.entries[0], c.host.bytes().data(), c.bytes));
    EXPECT_EQ(1, now.entries[0][16 + 1]);
    EXPECT_EQ(0, now.entries[0][16 + 0]);
    // A list of the other drive sees the same table and finds the host without access.
    EXPECT_EQ(0u, list(0)->hostCount());
    EXPECT_EQ(1u, list(1)->hostCount());
    EXPECT_TRUE(l->isValid());
    controller.reset();
  }
}

TEST_F(AccessListTest, SecondVersionFullTableAcceptsOnlyStoredHosts) {
  family.vlp2 = true;
  for (int i = 0; i < 91; ++i)
    vlp2Entry(vlp2, narrowHost(std::uint8_t(i)), {5});
  layDrive(0);
  build({0});
  auto l = list(0);
  QError error;
  EXPECT_TRUE(l->canGrantAccess(narrowHost(7), error));
  EXPECT_FALSE(l->canGrantAccess(narrowHost(0xAA), error));
  EXPECT_EQ(1095, error.code());
}

TEST_F(AccessListTest, SecondVersionRevokeOfAnAllDrivesHostKeepsTheOtherDrives) {
  family.vlp2 = true;
  vlp2Entry(vlp2, narrowHost(1), {}, true);
  vlp2Entry(vlp2, narrowHost(2), {0});
  for (int d : {0, 2, 3})
    layDrive(d);
  build({0, 2, 3});
  auto l = list(2);
  EXPECT_EQ(1u, l->hostCount()) << "the all-drives host";
  l->revokeAccess(narrowHost(1));
  Vlp2ACLEntriesData now = pendingTable();
  ASSERT_EQ(2, now.count);
  EXPECT_EQ(0, now.entries[0][48]);
  EXPECT_EQ(1, now.entries[0][16 + 0]);
  EXPECT_EQ(0, now.entries[0][16 + 2]);
  EXPECT_EQ(1, now.entries[0][16 + 3]);
  EXPECT_EQ(0, now.entries[0][16 + 1]) << "number 1 is no logical drive of the controller";
  EXPECT_TRUE(l->isAccessRemoved());

  // A host granted only in this edit and revoked again leaves no entry.
  l->grantAccess(narrowHost(9));
  EXPECT_EQ(3, pendingTable().count);
  l->revokeAccess(narrowHost(9));
  EXPECT_EQ(2, pendingTable().count);
  EXPECT_TRUE(l->isValid());
}

TEST_F(AccessListTest, FactoryPrefersTheSecondVersionAndMakesNoneWithout) {
  layDrive(0);
  struct Case {
    bool vlp1, vlp2;
    int version;
  } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 2}, {true, true, 2}};
  for (const Case &c : cases) {
    family.vlp1 = c.vlp1;
    family.vlp2 = c.vlp2;
    build({0});
    QACLFactory factory(contextOf(0));
    auto l = factory.createAccessControlList();
    int version = !l ? 0 : dynamic_cast<Vlp2AccessControlList *>(l.get()) ? 2 : 1;
    EXPECT_EQ(c.version, version) << c.vlp1 << c.vlp2;
    EXPECT_EQ(c.version != 0, factory.supportsVlp());
    controller.reset();
  }
}

TEST_F(AccessListTest, CountsAboveTheCapacityAreClampedOnReading) {
  family.vlp1 = true;
  for (int i = 0; i < 64; ++i)
    aclEntry(acl[0].record, narrowHost(std::uint8_t(i)), i < 20 ? 0 : 1);
  acl[0].record.count = 250;
  layDrive(0);
  build({0});
  auto l = list(0);
  EXPECT_EQ(20u, l->hostCount());
  QError error;
  EXPECT_FALSE(l->canGrantAccess(narrowHost(0xEE), error));
  EXPECT_EQ(1094, error.code());
  l->revokeAccess(narrowHost(3)); // a saved host: marked, nothing moves past the record
  EXPECT_EQ(250, pending(0).count);
}

TEST_F(AccessListTest, PreparingTheConfigurationTakesAccessToFreeNumbersAway) {
  family.vlp2 = true;
  vlp2Entry(vlp2, narrowHost(1), {0, 5});
  vlp2Entry(vlp2, narrowHost(2), {5});
  vlp2Entry(vlp2, narrowHost(3), {}, true);
  layDrive(0);
  build({0});
  QScsiController *before = QScsiController::current();
  controller->prepareConfiguration();
  EXPECT_EQ(before, QScsiController::current());
  Vlp2ACLEntriesData now = pendingTable();
  ASSERT_EQ(3, now.count) << "hosts the controller lists keep their entries";
  EXPECT_EQ(1, now.entries[0][16 + 0]);
  EXPECT_EQ(0, now.entries[0][16 + 5]);
  EXPECT_EQ(0, now.entries[1][16 + 5]);
  EXPECT_EQ(0, now.entries[2][48]);
  EXPECT_EQ(1, now.entries[2][16 + 0]) << "an all-drives host keeps the drives that exist";
  for (int n = 1; n < 32; ++n)
    EXPECT_EQ(0, now.entries[2][16 + n]) << n;
}

TEST_F(AccessListTest, EveryOperationRestoresTheCurrentController) {
  family.vlp2 = true;
  layDrive(0);
  build({0});
  QScsiController other(*controller);
  auto l = list(0);
  other.makeCurrent();
  QError error;
  l->canGrantAccess(narrowHost(1), error);
  l->grantAccess(narrowHost(1));
  l->revokeAccess(narrowHost(1));
  l->isAccessRemoved();
  l->isValid();
  EXPECT_EQ(&other, QScsiController::current());
}

} // namespace
