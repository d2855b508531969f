// Host modes, connection names, host connection lists and the logical-drive access editor on a
// shared controller over the stateful fake.
#include "shared_storage_fixture.h"

#include "creation/create_logical_drive_aspect.h"
#include "drives/logical_drive_checks.h"
#include "sharedstorage/connection_name_map.h"
#include "sharedstorage/host_connection.h"
#include "sharedstorage/host_mode.h"
#include "sharedstorage/logical_drive_access.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using PendingAcl = QLogicalDriveDataAtom<ACLEntriesData, QCmdACL, 0>;
using NameTable = QCachedNumericDataAtom<ConnectionNameWWNEntriesMap, QCmdConnectionNameWWNMapping, 0>;
using Attributes = QCachedNumericDataAtom<HostAttributesData, QCmdHostAttributes, 0>;

// Appends at the current count and then raises it. The name is copied from byte 1 without its
// terminator, so the record must be zero-filled beforehand for the name to end.
void modeEntry(ReportHostModesData &r, std::uint8_t code, const char *name) {
  std::uint32_t i = r.rawCount();
  r.entries[i][0] = code;
  std::memcpy(r.entries[i] + 1, name, std::strlen(name));
  r.setCount(i + 1);
}
// Byte 0 is the mode code, byte 1 the persistent flag and bytes 2 to 9 the host, so only eight
// bytes of a name are stored.
void attributeEntry(HostAttributesData &r, const WorldWideName &host, std::uint8_t code, std::uint8_t persistent = 0) {
  std::uint32_t i = r.rawCount();
  r.entries[i][0] = code;
  r.entries[i][1] = persistent;
  std::memcpy(r.entries[i] + 2, host.bytes().data(), 8);
  r.setCount(i + 1);
}
// Sixteen bytes of name come first, then the 8-byte host twice, at 16 and 24. A name longer than
// 16 characters would run into the host bytes.
void nameEntry(ConnectionNameWWNEntriesMap &m, const WorldWideName &host, const char *name) {
  int i = m.count();
  std::memcpy(m.entry(i), name, std::strlen(name));
  std::memcpy(m.entry(i) + 16, host.bytes().data(), 8);
  std::memcpy(m.entry(i) + 24, host.bytes().data(), 8);
  m.setCount(std::uint16_t(i + 1));
}
// The tail goes into byte 15 after the host is copied, so two entries for one narrow host can
// differ in a byte that is not part of its name.
void initiator(LoggedInDevices &list, const WorldWideName &host, std::uint8_t tail = 0) {
  int i = int(list.rawCount());
  std::memcpy(list.entry(i), host.bytes().data(), host.size());
  list.entry(i)[15] = tail;
  list.setCount(std::uint32_t(i + 1));
}

// An error receiver that keeps the codes it gets.
struct Codes : ErrorReceiver {
  // The tests compare the whole list, which shows that an expected code arrived and also that no
  // other did.
  std::vector<int> codes;
  void receive(const QError &e) override { codes.push_back(e.code()); }
};

class HostModeTest : public SharedStorageTest {
protected:
  void SetUp() override {
    SharedStorageTest::SetUp();
    // The family's answers and the drives are set before build(), which makes the controller from
    // them.
    family.hostModes = true;
    layDrive(0);
  }
};

TEST_F(HostModeTest, SupportNeedsTheModelDrivesAndOneWorkingDrive) {
  // Of three drives, all failed gives 1114, while two failed still leaves one working and host
  // modes supported.
  struct Case {
    bool offered;
    std::vector<int> failed;
    int code;
  } cases[] = {{false, {}, 1118}, {true, {0, 1, 2}, 1114}, {true, {0, 2}, 0}};
  for (const Case &c : cases) {
    family.hostModes = c.offered;
    failedDrives = c.failed;
    build({0});
    QError error;
    EXPECT_EQ(c.code == 0, HostMode::isSupported(*controller, error));
    EXPECT_EQ(c.code, error.code());
    // With no physical drives at all the answer is 1093, a different code from the one for drives
    // that have all failed.
    controller->physicalDrives().clear();
    if (c.offered) {
      QError none;
      EXPECT_FALSE(HostMode::isSupported(*controller, none));
      EXPECT_EQ(1093, none.code());
    }
    controller.reset();
  }
}

// Whether the controller's model offers host modes is its family's answer from that controller's
// firmware, whichever controller another page left current.
TEST_F(HostModeTest, SupportIsReadFromTheFirmwareOfTheControllerAsked) {
  // The current controller has the opposite firmware in each case, so an answer read from it and
  // not from the controller asked would come out reversed.
  struct Case {
    const char *own, *current;
    int code;
  } cases[] = {{"2.50", "1.00", 0}, {"1.00", "2.50", 1118}};
  for (const Case &c : cases) {
    setFirmware(c.own);
    build({0});
    controller->setBehaviour(FirmwareGatedFamily());
    auto other = currentOtherWithFirmware(c.current);
    QError error;
    EXPECT_EQ(c.code == 0, HostMode::isSupported(*controller, error)) << c.own;
    EXPECT_EQ(c.code, error.code()) << c.own;
    // The question must also leave the current controller as it found it.
    EXPECT_EQ(other.get(), QScsiController::current());
    other.reset();
    controller.reset();
  }
}

// The count of modes is by entry, so the two Windows entries and Linux make 3. Two of the three
// host entries count, because the one with the zero name is passed over. A host whose code matches
// no offered mode still has an entry but reads as an empty mode name.
TEST_F(HostModeTest, ModesByNameWithTheLowestCodeAndEntriesOfHosts) {
  modeEntry(modes, 7, "Windows");
  modeEntry(modes, 3, "Windows");
  modeEntry(modes, 4, "Linux");
  attributeEntry(attributes, narrowHost(1), 4);
  attributeEntry(attributes, WorldWideName(std::array<std::uint8_t, 8>{}.data(), false), 4); // a zero name is no host
  attributeEntry(attributes, narrowHost(2), 9);   // a code not offered
  build({0});
  HostMode m(*controller);
  EXPECT_EQ(3u, m.modeCount());
  EXPECT_EQ(2u, m.hostEntryCount());
  EXPECT_EQ("Linux", m.getHostMode(narrowHost(1)));
  EXPECT_EQ("", m.getHostMode(narrowHost(2)));
  EXPECT_EQ("", m.getHostMode(narrowHost(3)));
  m.setHostMode(narrowHost(3), "Windows");
  // Windows is offered under 7 and 3, and the lower code is written. The new entry has index 3,
  // because the zero-named entry keeps its place in the record.
  EXPECT_EQ(3, Attributes(&controller->cache()).get().entries[3][0]);
  EXPECT_EQ("Windows", m.getHostMode(narrowHost(3)));
  m.setHostMode(narrowHost(1), "Solaris"); // not offered: the record is written unchanged
  EXPECT_EQ("Linux", m.getHostMode(narrowHost(1)));
}

TEST_F(HostModeTest, TheHundredTwentySeventhHostIsRefused) {
  modeEntry(modes, 1, "A");
  modeEntry(modes, 2, "B");
  // The table is filled to its limit of 126 hosts, numbered 0 to 125, so host 200 is new and host
  // 5 already has an entry.
  for (int i = 0; i < 126; ++i)
    attributeEntry(attributes, narrowHost(std::uint8_t(i)), 1);
  build({0});
  HostMode m(*controller);
  QError error;
  EXPECT_FALSE(m.canSetHostMode(narrowHost(200), "A", error));
  EXPECT_EQ(1119, error.code());
  // Changing the mode of a host that has an entry needs no new one, so a full table does not
  // prevent it.
  EXPECT_TRUE(m.canSetHostMode(narrowHost(5), "B", error));
  m.setHostMode(narrowHost(200), "A"); // even unchecked, no 127th entry
  EXPECT_EQ(126u, Attributes(&controller->cache()).get().rawCount());
  m.setHostMode(narrowHost(5), "B");
  EXPECT_EQ("B", m.getHostMode(narrowHost(5)));
}

TEST_F(HostModeTest, ClearMarksTheEntryAndASetReusesIt) {
  modeEntry(modes, 1, "A");
  attributeEntry(attributes, narrowHost(1), 1);
  // The last argument sets the persistent flag, which is why clearing host 2 is refused below.
  attributeEntry(attributes, narrowHost(2), 1, 1);
  build({0});
  HostMode m(*controller);
  QError error;
  EXPECT_TRUE(m.canClearHostMode(narrowHost(1), error));
  m.clearHostMode(narrowHost(1));
  // A cleared host keeps its entry but reads as having no mode, so hasHostEntry() and
  // getHostMode() answer different questions.
  EXPECT_EQ("", m.getHostMode(narrowHost(1)));
  EXPECT_TRUE(m.hasHostEntry(narrowHost(1)));
  HostAttributesData now = Attributes(&controller->cache()).get();
  // Clearing does not shorten the record: the count stays 2 and the little-endian number at byte
  // 30 of the entry becomes 1. Setting a mode again takes the same entry and puts that number back
  // to 0.
  EXPECT_EQ(2u, now.rawCount());
  EXPECT_EQ(1u, sharedrecord::readLe32(now.entries[0] + 30));
  m.setHostMode(narrowHost(1), "A");
  EXPECT_EQ(0u, sharedrecord::readLe32(Attributes(&controller->cache()).get().entries[0] + 30));
  // The two refusals are told apart by code: 1120 for a host without an entry, 1121 for one whose
  // entry is persistent.
  EXPECT_FALSE(m.canClearHostMode(narrowHost(9), error));
  EXPECT_EQ(1120, error.code());
  EXPECT_FALSE(m.canClearHostMode(narrowHost(2), error));
  EXPECT_EQ(1121, error.code());
}

TEST_F(HostModeTest, CountsAboveTheRecordAreClampedAndApplyCopiesTheRecord) {
  modeEntry(modes, 1, "A");
  // A count read from the controller may exceed the record, so it must be limited before the
  // entries are walked. The mode count stops at 129; of the host entries only the one with a
  // non-zero name remains.
  modes.setCount(100000);
  attributeEntry(attributes, narrowHost(1), 1);
  attributes.setCount(0xFFFFFFFFu);
  build({0});
  HostMode m(*controller);
  EXPECT_EQ(129u, m.modeCount());
  EXPECT_EQ(1u, m.hostEntryCount());
  QScsiController target(*controller);
  // The target's record is blanked first, so the count found afterwards can come only from
  // applyTo(). It is the raw 0xFFFFFFFF: the limit applies to reading and is not written into the
  // copy.
  Attributes(&target.cache()).write(HostAttributesData{});
  m.applyTo(target);
  EXPECT_EQ(0xFFFFFFFFu, Attributes(&target.cache()).get().rawCount());
}

class NameTest : public SharedStorageTest {
protected:
  void SetUp() override {
    SharedStorageTest::SetUp();
    family.vlp1 = true;
    layDrive(0);
  }
  // Reads the record from the cache at each call, so a table taken before a change does not show
  // it.
  ConnectionNameWWNEntriesMap table() { return NameTable(&controller->cache()).get(); }
};

TEST_F(NameTest, NamesAreSixteenBytesAndEightByteHostsAreWrittenTwice) {
  // Two entries for one host make one name in the map, and the earlier entry wins.
  nameEntry(names, narrowHost(1), "first");
  nameEntry(names, narrowHost(1), "second");
  build({0});
  ConnectionNameMap map(*controller);
  EXPECT_EQ(1u, map.size());
  // A stored name comes back as its full sixteen bytes, zeros included: five letters and eleven
  // zeros here. Comparing it with plain "first" would fail.
  EXPECT_EQ(std::string("first", 5) + std::string(11, '\0'), map.nameOf(narrowHost(1)));
  // Twenty letters are cut to the first sixteen, and the name then fills its field with no
  // terminator.
  map.setName(narrowHost(2), "ABCDEFGHIJKLMNOPQRST");
  map.setName(narrowHost(3), "abc");
  ConnectionNameWWNEntriesMap now = table();
  // The two entries for host 1 both stay in the record, so the new hosts go to indexes 2 and 3
  // although the map held only one name.
  ASSERT_EQ(4, now.count());
  EXPECT_EQ(0, std::memcmp(now.entry(2), "ABCDEFGHIJKLMNOP", 16));
  EXPECT_EQ(0, std::memcmp(now.entry(2) + 16, narrowHost(2).bytes().data(), 8));
  EXPECT_EQ(0, std::memcmp(now.entry(2) + 24, narrowHost(2).bytes().data(), 8));
  EXPECT_EQ(0, std::memcmp(now.entry(3), "abc\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ("", map.nameOf(narrowHost(9)));
  // Clearing zeroes the name and keeps the host's entry. nameOf() then gives sixteen zero bytes,
  // whereas a host without an entry gives an empty string.
  map.clearName(narrowHost(2));
  EXPECT_EQ(0, table().entry(2)[0]);
}

TEST_F(NameTest, TheAspectRefusesASixtyFourthHostAndCommitsTheWholeTable) {
  // 63 hosts fill the table; their numbers 0 to 62 exclude 0xF0, the host that is refused next.
  for (int i = 0; i < 63; ++i)
    nameEntry(names, narrowHost(std::uint8_t(i)), "n");
  build({0});
  ConnectionNameAspect aspect(*controller->context());
  Codes codes;
  aspect.setErrorReceiver(&codes);
  // The return value tells only whether the text is a well-formed host name. The refusal for lack
  // of room reaches the error receiver as 1092, so a caller that checks just the result would miss
  // it.
  EXPECT_TRUE(aspect.setConnectionName("20000A11223344F0", "new"));
  EXPECT_EQ(std::vector<int>{1092}, codes.codes);
  // The host ending in 05 already has an entry, so renaming it works with the table full and adds
  // no error.
  EXPECT_TRUE(aspect.setConnectionName("20000A1122334405", "renamed"));
  EXPECT_EQ(1u, codes.codes.size());
  EXPECT_FALSE(aspect.setConnectionName("20000A11223344", "short")) << "not 16 digits";
  EXPECT_FALSE(aspect.setConnectionName("20000A11223344GG", "bad")) << "not hexadecimal";
  // The real controller changes only at commit, and then holds exactly the working copy's names.
  EXPECT_EQ(0, std::memcmp(table().entry(5), "n", 2));
  aspect.clearConnectionName("20000A1122334400");
  aspect.commit();
  ConnectionNameMap after(*controller);
  // The cleared host still counts: its entry stays with a zeroed name, so the table remains at 63.
  EXPECT_EQ(63u, after.size());
  EXPECT_EQ(0, std::memcmp(after.nameOf(narrowHost(5)).data(), "renamed", 7));
  EXPECT_EQ(std::string(16, '\0'), after.nameOf(narrowHost(0)));
}

TEST_F(NameTest, HostListMergesFiveSourcesWithTheirLocations) {
  nameEntry(names, narrowHost(1), "named");
  aclEntry(acl[0].record, narrowHost(2));
  // Each source brings in a different host: 1 from the names, 2 from the access list, 3 from the
  // logged-in initiators and 4 from the host attributes.
  initiator(initiators, narrowHost(3), 0xAA);
  initiator(initiators, narrowHost(3), 0xBB); // differs only past byte 8: one host
  family.hostModes = true;
  modeEntry(modes, 1, "A");
  attributeEntry(attributes, narrowHost(4), 1);
  build({0});
  HostConnectionList list(*controller);
  std::vector<std::string> seen;
  // Each host becomes one line of name, location, login state, mode and name mark. Host 1 has no
  // mode, hence the two spaces in "out  named". Location is 1 for the logged-in host and 2 for
  // those known only from a record.
  for (const HostConnection &h : list)
    seen.push_back(h.worldWideNameText() + " " + std::to_string(h.location()) + (h.isLoggedIn() ? " in" : " out") +
                   " " + h.hostMode() + (h.hasConnectionName() ? " named" : ""));
  std::vector<std::string> expected = {"20000A1122334401 2 out  named", "20000A1122334402 2 out ",
                                       "20000A1122334403 1 in ", "20000A1122334404 2 out A"};
  EXPECT_EQ(expected, seen);
  for (const HostConnection &h : list)
    EXPECT_TRUE(h.isConsistent());
}

class EditorTest : public SharedStorageTest {
protected:
  // Reads the access record of logical drive n as it stands in the cache, with entries marked for
  // removal that the host list no longer shows.
  ACLEntriesData pending(std::uint8_t n) { return PendingAcl(n, &controller->cache()).get(); }
};

TEST_F(EditorTest, GrantsBeyondTheLimitReachTheErrorReceiverAndBadTextGrantsNothing) {
  family.vlp1 = true;
  // 32 hosts are as many as the list takes, so the next grant is one too many.
  for (int i = 0; i < 32; ++i)
    aclEntry(acl[0].record, narrowHost(std::uint8_t(i)));
  layDrive(0);
  build({0});
  LogicalDriveAccess editor(contextOf(0));
  ASSERT_TRUE(editor.isValid());
  Codes codes;
  editor.setErrorReceiver(&codes);
  // A grant beyond the limit still returns true, because the text is a proper host name; the
  // refusal is the 1094 at the receiver and the unchanged count. The 14-digit text below returns
  // false.
  EXPECT_TRUE(editor.grantAccess("20000A11223344F0"));
  EXPECT_EQ(std::vector<int>{1094}, codes.codes);
  EXPECT_EQ(32u, editor.accessList()->hostCount());
  EXPECT_FALSE(editor.grantAccess("20000A11223344"));
  EXPECT_EQ(32u, editor.accessList()->hostCount());
  EXPECT_TRUE(editor.hostModesBegin() == editor.hostModesEnd());
}

TEST_F(EditorTest, SaveOfAnEmptiedSwitchedOnListWarnsOnlyForAConfiguredDrive) {
  family.vlp1 = true;
  aclEntry(acl[0].record, narrowHost(1));
  layDrive(0);
  build({0});
  // Logical drive 1 is made here and not laid down with layDrive(), so it is the one not yet
  // configured. It has to be in the array before the controller adopts the context.
  QLogicalDrive fresh(own, DKey(7), ControllerRaidTable(), 1, false, true);
  array().logicalDrives().insert(fresh);
  controller->adoptContext(own);
  for (std::uint8_t n : {0, 1}) {
    SCOPED_TRACE(int(n));
    LogicalDriveAccess editor(contextOf(n));
    Codes codes;
    editor.setErrorReceiver(&codes);
    // Revoking everything and then enabling leaves a switched-on list with no hosts. Saving that
    // warns with 1096 for the configured drive 0 and says nothing for the new drive 1, but both
    // saves go through.
    editor.revokeAllAccess();
    editor.enable();
    editor.save(LogicalDriveAccess::SaveAccess);
    EXPECT_EQ(n == 0 ? std::vector<int>{1096} : std::vector<int>{}, codes.codes);
    EXPECT_EQ(0u, drive(n).getAccessControlList()->hostCount());
  }
  EXPECT_EQ(0, aclWrites) << "the save of the editor changes the cache; the controller's save sends it";
}

TEST_F(EditorTest, SaveToAnotherDriveGivesItExactlyTheEditedHostsAndSwitch) {
  family.vlp1 = true;
  // Drive 0 starts with host 1 and drive 1 with host 7. After host 2 is granted and the list saved
  // to drive 1, that drive must hold 1 and 2, so the save replaces the list and does not merge
  // into it.
  aclEntry(acl[0].record, narrowHost(1));
  aclEntry(acl[1].record, narrowHost(7));
  layDrive(0);
  layDrive(1);
  build({0, 1});
  LogicalDriveAccess editor(contextOf(0));
  editor.grantAccess("20000A1122334402");
  editor.enable();
  editor.setConnectionName("20000A1122334402", "second");
  // Saving to another drive's context must not leave a different controller current for the code
  // that follows.
  QScsiController *before = QScsiController::current();
  editor.saveTo(contextOf(1), LogicalDriveAccess::SaveAll);
  EXPECT_EQ(before, QScsiController::current());
  auto target = drive(1).getAccessControlList();
  std::vector<std::string> hosts;
  for (const WorldWideName &h : *target)
    hosts.push_back(hostIdToText(h));
  EXPECT_EQ((std::vector<std::string>{"20000A1122334401", "20000A1122334402"}), hosts);
  EXPECT_TRUE(target->isEnabled());
  // The removed host keeps its entry, with byte 16 set to 1, so the pending record still names it
  // although the host list does not.
  EXPECT_EQ(1, pending(1).entries[0][16]) << "the host only drive 1 had is marked for removal";
  // SaveAll also writes the connection names, so the name given to host 2 in the editor is found
  // in the controller's table.
  EXPECT_EQ(0, std::memcmp(ConnectionNameMap(*controller).nameOf(narrowHost(2)).data(), "second", 6));
  // A refresh drops the unsaved edits of drive 0: the editor shows the controller again.
  editor.refresh();
  // Only host 1 is left: the grant of host 2 was saved to drive 1 and never to drive 0, so the
  // refresh discards it.
  EXPECT_EQ(1u, editor.accessList()->hostCount());
}

// The modify task of a drive edits host access on its working copy; apply gives the live drive
// the edited hosts and switch.
TEST_F(EditorTest, ModifyTaskEditsHostAccessOnItsWorkingCopyUntilApply) {
  family.vlp1 = true;
  aclEntry(acl[0].record, narrowHost(1));
  layDrive(0);
  build({0});
  QScsiController *before = QScsiController::current();
  ModifyLogicalDriveAspect aspect(contextOf(0));
  QError error;
  EXPECT_TRUE(aspect.isAccessControlSupported(error));
  // The editor belongs to the aspect and works on its copy of the drive, so it must not be used
  // after the aspect has gone.
  LogicalDriveAccess *editor = aspect.getAccessEditor();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isValid());
  EXPECT_TRUE(editor->grantAccess("20000A1122334402"));
  EXPECT_TRUE(editor->revokeAccess("20000A1122334401"));
  editor->enable();
  // One host alone would not tell old from new, since the edit swaps host 1 for host 2; the list
  // read after apply settles it by name.
  EXPECT_EQ(1u, drive(0).getAccessControlList()->hostCount()) << "the live drive waits for apply";
  aspect.apply();
  // The aspect has a working copy of its own, yet after apply the controller that was current
  // before must be current again.
  EXPECT_EQ(before, QScsiController::current());
  auto live = drive(0).getAccessControlList();
  std::vector<std::string> hosts;
  for (const WorldWideName &h : *live)
    hosts.push_back(hostIdToText(h));
  EXPECT_EQ(std::vector<std::string>{"20000A1122334402"}, hosts);
  EXPECT_TRUE(live->isEnabled());
  EXPECT_EQ(0, aclWrites) << "the controller's save sends the record";
}

// The plan of a new logical drive carries the drive's host access where the controller offers
// selective presentation: a host granted on the plan reaches the drive that apply writes. A
// controller without it plans no access.
struct AccessCapability : LogicalDriveCapabilityReceiver {
  // Starts false, so a plan that never reports the capability reads as one that does not offer it.
  bool access = false;
  void setCachePresent(bool) override {}
  void setAccessControlSupported(bool on) override { access = on; }
};

TEST_F(EditorTest, ANewDrivePlanCarriesItsHostAccess) {
  for (bool offered : {false, true}) {
    SCOPED_TRACE(offered);
    family.vlp1 = offered;
    layDrive(0);
    build({0});
    auto plan = array().createLogicalDriveAspect();
    ASSERT_TRUE(plan);
    AccessCapability said;
    plan->describe(said);
    EXPECT_EQ(offered, said.access);
    // The reported capability and the settings pointer must agree: the pointer is null exactly
    // when access is not offered, so callers have to test it before use.
    ASSERT_EQ(offered, plan->accessSettings() != nullptr);
    if (!offered)
      continue;
    EXPECT_TRUE(plan->accessSettings()->grantAccess("20000A1122334405"));
    plan->apply();
    // The number is asked for after apply(), which is what puts the drive into the array under it.
    ASSERT_TRUE(array().logicalDrives().hasLabel(plan->appliedNumber()));
    auto list = drive(plan->appliedNumber()).getAccessControlList();
    ASSERT_TRUE(list);
    std::vector<std::string> hosts;
    for (const WorldWideName &h : *list)
      hosts.push_back(hostIdToText(h));
    EXPECT_EQ((std::vector<std::string>{"20000A1122334405"}), hosts);
    // Drive 0 was there before the plan, so a host on it would mean that the grant had reached the
    // wrong drive.
    EXPECT_EQ(0u, drive(0).getAccessControlList()->hostCount()) << "the existing drive keeps its own";
  }
}

} // namespace
