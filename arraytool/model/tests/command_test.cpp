/*
 * Drives commands straight against the fake system interface, without a cache. A read or write
 * calls a numbered place with the controller handle first, then the address and the buffer; the
 * returned status, together with how much of the buffer changed, decides success and the loaded
 * flag. Several commands bend that path: they replace certain statuses, supply fixed contents,
 * retry with another key or read before they write. A test usually sets the answer of a place,
 * runs the command, then looks at the recorded call and the command's state.
 */
#include "model/commands/boot_records.h"
#include "model/commands/commands.h"
#include "model_fixture.h"

#include <functional>
#include <memory>
#include <string>

namespace {

using CommandTest = FakeSysTest;

TEST_F(CommandTest, SuccessRuleAndLoadedFlag) {
  struct Case {
    IfaceResult status;
    std::uint16_t detail;
    int filled; // bytes the place writes
    bool success;
    bool empty;
  };
  // Status 0 needs data, and two bytes off the fill byte are too few, so the second row is an
  // empty result and fails. 240 succeeds with detail 2 even on an untouched buffer, and fails with
  // detail 5 although 512 bytes arrived.
  const Case cases[] = {
      {0, 0, 512, true, false}, {0, 0, 2, false, true},  {240, 2, 0, true, false},
      {240, 5, 512, false, false}, {255, 0, 0, false, false}, {1, 0, 512, false, false},
  };
  for (const Case &c : cases) {
    fake.lastError = c.detail;
    fake.on(8, fillWith(1, c.filled, 0, c.status));
    QCmdIdController cmd;
    cmd.read(sys, 150);
    EXPECT_EQ(cmd.succeeded(), c.success) << c.status << "/" << c.detail;
    EXPECT_EQ(cmd.isLoaded(), c.success);
    EXPECT_EQ(cmd.isEmptyResult(), c.empty);
    EXPECT_EQ(cmd.detail(), c.status == 240 ? c.detail : 0);
  }
}

TEST_F(CommandTest, FailedReadUnloadsAndPredicates) {
  fake.on(8, fillWith(1, 512, 1));
  QCmdIdController cmd;
  cmd.read(sys, 150);
  ASSERT_TRUE(cmd.isLoaded());
  // A failed read must clear the flag set by the earlier success, or the old bytes would pass for
  // the new answer.
  fake.answer(8, 2);
  cmd.read(sys, 150);
  EXPECT_FALSE(cmd.isLoaded());
  EXPECT_TRUE(cmd.isStatusTwo());
  fake.answer(8, 7);
  cmd.read(sys, 150);
  EXPECT_TRUE(cmd.hasOtherFailure());
  // These predicates take kinds, not addresses: the physical drive range ends at 41, and 42
  // already counts as a non-disk device.
  EXPECT_TRUE(QCommand::isRangeNonDiskDevice(42));
  EXPECT_FALSE(QCommand::isRangeBus(44));
  EXPECT_TRUE(QCommand::isRangePhysicalDrive(41));
  EXPECT_FALSE(QCommand::isRangePhysicalDrive(42));
}

TEST_F(CommandTest, UnboundTableAnswers255) {
  QHostContext other(77, "", "");
  // Nothing answers behind this interface, so the read has to end as not supported and leave the
  // command unloaded.
  QSysInterface unbound(other);
  QCmdIdController cmd;
  cmd.read(unbound, 150);
  EXPECT_TRUE(cmd.isNotSupported());
  EXPECT_FALSE(cmd.isLoaded());
}

// Every kind's read or write: the place it calls, the address arguments and the buffer size.
TEST_F(CommandTest, CatalogueRequests) {
  struct Case {
    const char *name;
    std::function<std::unique_ptr<QCommand>()> make;
    bool write; // the write is checked (on a loaded buffer), else the read
    int place;
    std::vector<std::uint64_t> args; // leading arguments after the controller handle
    int size;
  };
  // Write cases need this, since a guarded write sends nothing without data. The buffer is filled
  // with ones, the flag is set by hand, and the raw pointer passes into the unique_ptr.
  auto loaded = [](QCommand *c) {
    std::vector<std::uint8_t> ones(static_cast<std::size_t>(c->size()), 1);
    c->seek(0);
    c->writeBytes(ones.data(), c->size());
    c->setLoaded(true);
    return std::unique_ptr<QCommand>(c);
  };
  // Address arguments differ by command: for bus 1, target 2, number 9 the identify sends just the
  // 9, while the MBR write sends 1, 2 and 0. Place 28 serves both directions, with 0 for a read
  // and 1 for a write.
  std::vector<Case> cases = {
      {"IdController", [] { return std::make_unique<QCmdIdController>(); }, false, 8, {}, 512},
      {"BlinkRead", [] { return std::make_unique<QCmdBlinkDriveTrayLEDs>(); }, false, 51, {}, 512},
      {"BlinkWrite", [&] { return loaded(new QCmdBlinkDriveTrayLEDs); }, true, 50, {}, 512},
      {"SubsystemInfo", [] { return std::make_unique<QCmdSenseSubsystemInfo>(); }, false, 47, {}, 512},
      {"CtlrParamsRead", [] { return std::make_unique<QCmdCtlrParameters>(); }, false, 17, {}, 512},
      {"CtlrParamsWrite", [&] { return loaded(new QCmdCtlrParameters); }, true, 16, {}, 512},
      {"CacheStatus", [] { return std::make_unique<QCmdSenseCacheStatus>(); }, false, 20, {}, 512},
      {"SetCacheConfig", [&] { return loaded(new QCmdSetCacheConfig); }, true, 19, {}, 512},
      {"RedCtlrParams", [] { return std::make_unique<QCmdSenseRedCtlrParameters>(); }, false, 85, {}, 512},
      {"Expansion", [] { return std::make_unique<QCmdSenseExpansionConfiguration>(); }, false, 88, {}, 40},
      {"Surface", [] { return std::make_unique<QCmdSenseSurfaceStatus>(); }, false, 49, {}, 1536},
      {"NotifyOnEvent", [] { return std::make_unique<QCmdNotifyOnEvent>(); }, false, 22, {}, 512},
      {"Initiators", [] { return std::make_unique<QCmdGetInitiatorList>(); }, false, 94, {}, 2040},
      {"Reorder", [&] { return loaded(new QCmdReorderLogicalDrives); }, true, 108, {}, 32},
      {"Inquiry", [] { return std::make_unique<QCmdScsiInquiry>(); }, false, 114, {}, 256},
      {"SurfaceDelay", [&] { return loaded(new QCmdSetSurfaceDelay); }, true, 115, {}, 512},
      {"SwitchRead", [] { return std::make_unique<QCmdSwitchConfiguration>(); }, false, 105, {}, 352},
      {"SwitchWrite", [&] { return loaded(new QCmdSwitchConfiguration); }, true, 106, {}, 352},
      {"IdLogDrv", [] { return std::make_unique<QCmdIdLogDrv>(3); }, false, 7, {3}, 512},
      {"LogDrvStatus", [] { return std::make_unique<QCmdSenseLogDrvStatus>(4); }, false, 9, {4}, 1024},
      {"SenseConfig", [] { return std::make_unique<QCmdSetLogDrvConfig>(5); }, false, 13, {5}, 512},
      {"SetConfig", [&] { return loaded(new QCmdSetLogDrvConfig(5)); }, true, 14, {5}, 512},
      {"ChangeConfig", [&] { return loaded(new QCmdChangeLogDrvConfig(6)); }, true, 15, {6}, 512},
      {"LogDrvInfo", [] { return std::make_unique<QCmdLogDrvInfo>(2); }, false, 110, {2}, 26},
      {"Sector", [] { return std::make_unique<QCmdLogicalDriveSector>(1, 77); }, false, 11, {1, 77}, 512},
      {"SectorWrite", [&] { return loaded(new QCmdLogicalDriveSector(1, 77)); }, true, 12, {1, 77}, 512},
      {"LogDrvMBR", [] { return std::make_unique<QCmdLogDrvMBR>(9); }, false, 11, {9, 0}, 512},
      {"IdPhysDrive", [] { return std::make_unique<QCmdIdPhysicalDrive>(1, 2, 9); }, false, 83, {9}, 116},
      {"MnPAttributes", [] { return std::make_unique<QCmdMnPAttributes>(1, 2, 9); }, false, 24, {9, 1, 3}, 212},
      {"MnPParamsRead", [] { return std::make_unique<QCmdMnPParameters>(1, 2, 9); }, false, 28, {9, 0}, 128},
      {"MnPParamsWrite", [&] { return loaded(new QCmdMnPParameters(1, 2, 9)); }, true, 28, {9, 1}, 128},
      {"FactoryInit", [&] { return loaded(new QCmdPhysDrvFactoryInit(1, 2, 9)); }, true, 24, {9, 0, 128}, 212},
      {"PhysMBR", [&] { return loaded(new QCmdPhysDrvMBR(1, 2, 9)); }, true, 30, {1, 2, 0}, 512},
      {"PhysBR", [&] { return loaded(new QCmdPhysDrvBR(1, 2, 6)); }, true, 30, {1, 2, 6}, 512},
      {"SpecialInquiry", [] { return std::make_unique<QCmdPassThroughSpecialInquiry>(1, 2, 9); }, false, 87, {9}, 120},
      {"BusParams", [] { return std::make_unique<QCmdSenseBusParameters>(2, 5); }, false, 46, {2, 0}, 512},
  };
  for (const Case &c : cases) {
    // Several rows share a place, such as 11 or 30; dropping earlier calls makes last() return the
    // call of this row.
    fake.clearCalls();
    auto cmd = c.make();
    EXPECT_EQ(cmd->size(), c.size) << c.name;
    if (c.write)
      cmd->write(sys, 151);
    else
      cmd->read(sys, 151);
    const FakeCall *call = fake.last(c.place);
    ASSERT_NE(call, nullptr) << c.name;
    EXPECT_EQ(call->u(0), 151u) << c.name;
    for (std::size_t i = 0; i < c.args.size(); ++i)
      EXPECT_EQ(call->u(i + 1), c.args[i]) << c.name << " argument " << i + 1;
  }
}

TEST_F(CommandTest, KindsAreTheCatalogue) {
  // Kind numbers also pick holders, capability lengths and load rows, so a changed value would
  // reach far beyond this test.
  EXPECT_EQ(QCmdIdController().kind(), 1);
  EXPECT_EQ(QCmdLockManagement().kind(), 3);
  EXPECT_EQ(QCmdSetSurfaceDelay().kind(), 23);
  EXPECT_EQ(QCmdHostAttributes().kind(), 25);
  EXPECT_EQ(QCmdChangeLogDrvConfig().kind(), 30);
  EXPECT_EQ(QCmdSetLogDrvConfig().kind(), 31);
  EXPECT_EQ(QCmdManageOSRegistration().kind(), 35);
  EXPECT_EQ(QCmdPhysDrvBR().kind(), 41);
  EXPECT_EQ(QCmdSenseBusParameters().kind(), 43);
  EXPECT_EQ(QCmdSwitchConfiguration().kind(), 44);
}

TEST_F(CommandTest, GuardedWriteSendsNothingWithoutData) {
  QCmdSetCacheConfig set;
  // A refused write leaves the status at 0, so the status alone does not show that nothing was
  // sent.
  set.write(sys, 150);
  EXPECT_EQ(fake.count(19), 0);
  EXPECT_EQ(set.status(), 0);

  // Read first: an unloaded controller-parameters command is read, then sent.
  fake.on(17, fillWith(1, 512, 0x11));
  fake.answer(16, 0);
  QCmdCtlrParameters params;
  params.write(sys, 150);
  EXPECT_EQ(fake.count(17), 1);
  ASSERT_EQ(fake.count(16), 1);
  EXPECT_EQ(fake.last(16)->sent[0], 0x11);
}

TEST_F(CommandTest, ReadPartChangesOnlyItsRange) {
  fake.on(9, fillWith(2, 1024, 0xA0));
  QCmdSenseLogDrvStatus st(1);
  st.read(sys, 150);
  fake.on(9, fillWith(2, 1024, 0xB0));
  // The place answers with all 1024 bytes as 0xB0, but just bytes 16 to 19 are taken over.
  st.readPart(sys, 16, 4, 150);
  EXPECT_EQ(st.bytes()[15], 0xA0);
  for (int i = 16; i < 20; ++i)
    EXPECT_EQ(st.bytes()[i], 0xB0);
  EXPECT_EQ(st.bytes()[20], 0xA0);
  // 1020 + 100 would run to 1120, so four bytes, 1020 to 1023, are left to change.
  st.readPart(sys, 1020, 100, 150); // cut at the end of the buffer
  EXPECT_EQ(st.bytes()[1023], 0xB0);
}

TEST_F(CommandTest, StatusReplacements) {
  // Identify physical drive: 7 becomes 0 and the untouched buffer is an empty result.
  fake.answer(83, 7);
  QCmdIdPhysicalDrive id(0, 5, 5);
  id.read(sys, 150);
  EXPECT_EQ(id.status(), 0);
  EXPECT_TRUE(id.isEmptyResult());
  EXPECT_FALSE(id.isLoaded());

  // A missing logical drive reads as an empty block 0.
  fake.answer(11, 5);
  fake.answer(95, 7);
  QCmdLogDrvMBR mbr(3);
  mbr.read(sys, 150);
  EXPECT_TRUE(mbr.isLoaded());
  EXPECT_EQ(mbr.bytes()[0], 0);
  EXPECT_EQ(mbr.bytes()[511], 0);
  EXPECT_EQ(fake.count(95), 1) << "the BMIC form follows a failed SCSI read";

  fake.answer(92, 4);
  QCmdConnectionNameWWNMapping map;
  map.read(sys, 150);
  EXPECT_TRUE(map.isLoaded());
  EXPECT_EQ(map.bytes()[100], 0);

  // Here the status is replaced by 0 but no contents are supplied, so the result counts as empty.
  fake.answer(110, 5);
  QCmdLogDrvInfo info(1);
  info.read(sys, 150);
  EXPECT_EQ(info.status(), 0);
  EXPECT_TRUE(info.isEmptyResult());
}

TEST_F(CommandTest, FixedContents) {
  fake.clearCalls();
  QCmdPhysDrvMBR mbr(0, 1, 1);
  mbr.read(sys, 150);
  EXPECT_TRUE(mbr.isLoaded());
  // The offsets follow from the text lengths: 139 + 23 characters + the zero byte = 163, and 163 +
  // 30 + 1 = 194. A longer text would shift the ones after it.
  EXPECT_STREQ(reinterpret_cast<const char *>(mbr.bytes() + 139), "Invalid partition table");
  EXPECT_STREQ(reinterpret_cast<const char *>(mbr.bytes() + 163), "Error loading operating system");
  EXPECT_STREQ(reinterpret_cast<const char *>(mbr.bytes() + 194), "Missing operating system");
  // The partition table of a boot record starts at 446; the last two bytes, 510 and 511, are the
  // boot signature.
  EXPECT_EQ(mbr.bytes()[446], 0);
  EXPECT_EQ(mbr.bytes()[510], 0x55);
  EXPECT_EQ(mbr.bytes()[511], 0xAA);
  // readPart rewrites the whole record.
  std::uint8_t junk[10];
  std::memset(junk, 7, sizeof junk);
  // Both damaged stretches lie outside the requested bytes 100 to 109, so the comparison shows
  // that the requested range does not limit the rewrite.
  mbr.seek(0).writeBytes(junk, 10);
  mbr.seek(300).writeBytes(junk, 10);
  mbr.readPart(sys, 100, 10, 150);
  EXPECT_EQ(std::memcmp(mbr.bytes(), masterBootRecord().data(), 512), 0);

  QCmdPhysDrvBR br(0, 1, 0);
  br.read(sys, 150);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(br.bytes() + 37), 2), "\r\n");
  // The four characters fill bytes 506 to 509, right up to the last two bytes of the record.
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(br.bytes() + 506), 4), "MAPP");

  QCmdPhysDrvFactoryInit notice(0, 1, 1);
  notice.read(sys, 150);
  // The text ends with a space at byte 79, and its zero terminator follows at 80.
  EXPECT_EQ(notice.bytes()[79], ' ');
  EXPECT_EQ(notice.bytes()[80], 0);

  QCmdReorderLogicalDrives order;
  order.read(sys, 150);
  EXPECT_EQ(order.bytes()[31], 31);
  QCmdSetSurfaceDelay delay;
  delay.read(sys, 150);
  EXPECT_EQ(delay.bytes()[0], 31);
  EXPECT_EQ(delay.bytes()[1], 0);
  EXPECT_EQ(fake.calls.size(), 0u) << "fixed contents call nothing";
}

TEST_F(CommandTest, LockManagementWrite) {
  QCmdLockManagement lock;
  lock.read(sys, 150);
  std::uint32_t timeout = 30;
  std::uint8_t flag = 1;
  // The request holds a four-byte timeout at offset 0 and a flag byte at 4. execute() passes them
  // as arguments 1 and 2 and returns what the call stores through argument 3.
  lock.seek(0) << timeout;
  lock.seek(4) << flag;
  fake.on(59, [](FakeCall &c) {
    *c.ptr<std::uint32_t>(3) = 0;
    return IfaceResult{0};
  });
  EXPECT_EQ(lock.execute(sys, 150), 0);
  EXPECT_EQ(fake.last(59)->u(1), 30u);
  EXPECT_EQ(fake.last(59)->u(2), 1u);

  // With a failed call there is no stored answer to return, so the caller gets NoLock.
  fake.answer(59, 255);
  EXPECT_EQ(lock.execute(sys, 150), QCmdLockManagement::NoLock);
}

TEST_F(CommandTest, FlushCacheSucceedsOnlyThroughDetailTwo) {
  QCmdFlushCache flush(3);
  // Status 0 still leaves this command failed, so callers have to ask succeeded() and not compare
  // the status with 0.
  fake.answer(21, 0);
  flush.write(sys, 150);
  EXPECT_FALSE(flush.succeeded());
  EXPECT_EQ(fake.last(21)->u(1), 3u);
  fake.answer(21, 240);
  fake.lastError = 2;
  flush.write(sys, 150);
  EXPECT_TRUE(flush.succeeded());
}

TEST_F(CommandTest, ConnectionNameWritePacksEntries) {
  QCmdConnectionNameWWNMapping map;
  ConnectionNameWWNEntriesMap m;
  m.clear();
  // The count says 6, but entries 1, 3 and 4 are left unset. The write closes the gaps: entries 0,
  // 2 and 5 move to 0, 1 and 2, and the count sent is 3.
  m.setCount(6);
  for (int i : {0, 2, 5}) {
    std::memset(m.entry(i), 0x10 + i, 16);
    m.entry(i)[20] = static_cast<std::uint8_t>(i);
  }
  map.seek(0) << m;
  map.setLoaded(true);
  fake.answer(93, 0);
  map.write(sys, 150);
  const FakeCall *call = fake.last(93);
  ASSERT_NE(call, nullptr);
  ConnectionNameWWNEntriesMap sent;
  std::memcpy(sent.bytes, call->sent.data(), 2048);
  EXPECT_EQ(sent.count(), 3);
  EXPECT_EQ(sent.entry(0)[0], 0x10);
  EXPECT_EQ(sent.entry(1)[20], 2);
  EXPECT_EQ(sent.entry(2)[0], 0x15);
  EXPECT_EQ(sent.entry(3)[0], 0);
}

TEST_F(CommandTest, AclKeyRetryAndInstall) {
  std::vector<ManagementKey> keys;
  // Argument 3 works both ways: it carries the room for 64 entries in and the number of entries
  // out. Status 3 on the first call makes the command try again with the default key.
  fake.on(90, [&](FakeCall &c) {
    ManagementKey k;
    std::memcpy(k.data(), c.ptr(2), 8);
    keys.push_back(k);
    EXPECT_EQ(*c.ptr(3), 64) << "room for 64 entries";
    if (keys.size() == 1)
      return IfaceResult{3};
    *c.ptr(3) = 1;
    std::memset(c.ptr(4), 0x22, 17);
    return IfaceResult{0};
  });
  QCmdACL acl(4);
  acl.read(sys, 150);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], managementIdentifierKey());
  EXPECT_EQ(keys[1], ManagementKey{});
  EXPECT_EQ(acl.getKey(), ManagementKey{}) << "the controller's key is unknown now";
  EXPECT_TRUE(acl.isLoaded());

  ManagementKey presented{}, installed{};
  // The write presents the key the read ended with and installs the management key. After success
  // the command remembers the installed one, so that a later write can present it.
  fake.on(91, [&](FakeCall &c) {
    std::memcpy(presented.data(), c.ptr(2), 8);
    std::memcpy(installed.data(), c.ptr(3), 8);
    return IfaceResult{0};
  });
  acl.write(sys, 150);
  const FakeCall *call = fake.last(91);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->u(1), 4u);
  EXPECT_EQ(presented, ManagementKey{});
  EXPECT_EQ(installed, managementIdentifierKey());
  EXPECT_EQ(call->u(4), 1u) << "count from byte 0";
  EXPECT_EQ(acl.getKey(), managementIdentifierKey());

  // A missing drive (5) reads as an empty list.
  fake.answer(90, 5);
  QCmdACL none(7);
  none.read(sys, 150);
  EXPECT_TRUE(none.isLoaded());
  EXPECT_EQ(none.bytes()[0], 0);
}

TEST_F(CommandTest, Vlp2AclReportsBeforeManaging) {
  int reports = 0;
  // Argument 2 brings the room for 91 entries and takes back the count; the generation comes out
  // through argument 4.
  fake.on(99, [&](FakeCall &c) {
    ++reports;
    EXPECT_EQ(*c.ptr(2), 91);
    *c.ptr<std::uint32_t>(4) = 0x1234;
    *c.ptr(2) = 0;
    std::memset(c.ptr(3), 0, 49);
    return IfaceResult{0};
  });
  fake.answer(100, 0);
  QCmdVlp2ACL acl;
  acl.read(sys, 150);
  EXPECT_EQ(acl.getGeneration(), 0x1234u);
  // The report made by the write answers with count 0, yet 2 is sent: the caller's count survives
  // it.
  std::uint8_t count = 2;
  acl.seek(0) << count;
  acl.write(sys, 150);
  EXPECT_EQ(reports, 2) << "the write reports first";
  const FakeCall *m = fake.last(100);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->u(3), 2u);
  EXPECT_EQ(m->u(5), 0x1234u) << "generation handed back";

  // A failing report leaves the key zero (selective presentation only).
  fake.answer(99, 6);
  QCmdVlp2ACL failed;
  failed.read(sys, 150);
  EXPECT_EQ(failed.getKey(), ManagementKey{});
  // The same status 6 leaves the management key in place for this command.
  fake.answer(116, 6);
  QCmdReportHostModes modes;
  modes.read(sys, 150);
  EXPECT_EQ(modes.getKey(), managementIdentifierKey());
  EXPECT_EQ(fake.last(116) != nullptr, true);
}

TEST_F(CommandTest, ManageOSRegistration) {
  // 240 with detail 4 is a failure. For operation 1 the command then reads the drive record
  // through place 110: a zero in byte 24 turns the status into 0, a 1 there leaves it at 240.
  fake.answer(119, 240);
  fake.lastError = 4;
  QCmdManageOSRegistration reg(2);
  reg.write(sys, 150);
  EXPECT_EQ(fake.count(110), 0) << "operation 0 never reads the drive record";
  EXPECT_EQ(reg.status(), 240);

  reg.setOperation(1);
  fake.on(110, [](FakeCall &c) {
    std::memset(c.ptr(2), 0, 26);
    return IfaceResult{0};
  });
  reg.write(sys, 150);
  EXPECT_EQ(reg.status(), 0) << "the drive is no longer registered";
  EXPECT_TRUE(reg.succeeded());

  fake.on(110, [](FakeCall &c) {
    std::memset(c.ptr(2), 0, 26);
    c.ptr(2)[24] = 1;
    return IfaceResult{0};
  });
  reg.write(sys, 150);
  EXPECT_EQ(reg.status(), 240);
}

TEST_F(CommandTest, CopiesShareBufferAndAddress) {
  fake.on(13, fillWith(2, 512, 0x33));
  QCmdSetLogDrvConfig set(5);
  set.read(sys, 150);
  // The conversion takes over address, storage and flag, so a configuration read once can be sent
  // as a change without another read.
  QCmdChangeLogDrvConfig change(set);
  EXPECT_EQ(change.getDrive(), 5);
  EXPECT_TRUE(change.sharesStorageWith(set));
  EXPECT_TRUE(change.isLoaded());

  QCmdSenseCacheStatus status;
  // Being loaded says nothing about contents here: the source was never read, so hasData() stays
  // false and has to be asked separately.
  QCmdSetCacheConfig fromUnloaded(status);
  EXPECT_TRUE(fromUnloaded.isLoaded());
  EXPECT_FALSE(fromUnloaded.hasData());
}

} // namespace

namespace {

TEST_F(CommandTest, BackgroundModeVlpDisableAndHostAttributes) {
  QCmdSetBackgroundTaskMode mode;
  mode.read(sys, 150);
  std::uint8_t on = 1;
  mode.seek(0) << on;
  fake.answer(89, 0);
  mode.write(sys, 150);
  EXPECT_EQ(fake.last(89)->u(1), 1u);

  std::vector<ManagementKey> keys;
  // The first call is refused with 3, so a second follows with the default key, as in the ACL
  // read.
  fake.on(101, [&](FakeCall &c) {
    ManagementKey k;
    std::memcpy(k.data(), c.ptr(1), 8);
    keys.push_back(k);
    return IfaceResult{keys.size() == 1 ? 3u : 0u};
  });
  QCmdVlp2Disable disable;
  // Three is the smallest number of bytes that passes the data test; with one fewer the buffer
  // would look empty.
  EXPECT_TRUE(disable.hasData()) << "three zero bytes";
  disable.write(sys, 150);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], managementIdentifierKey());
  EXPECT_EQ(keys[1], ManagementKey{});
  EXPECT_TRUE(disable.succeeded());

  // The attribute count is a 32-bit value in both directions, where the ACL commands use one byte.
  // The 77 stored here is kept by the read and handed back by the write.
  fake.on(117, [](FakeCall &c) {
    EXPECT_EQ(*c.ptr<std::uint32_t>(2), 127u) << "room for 127 attributes";
    *c.ptr<std::uint32_t>(2) = 1;
    std::memset(c.ptr(3), 0, 34);
    *c.ptr<std::uint32_t>(4) = 77;
    return IfaceResult{0};
  });
  fake.answer(118, 0);
  QCmdHostAttributes attrs;
  attrs.read(sys, 150);
  ASSERT_TRUE(attrs.isLoaded());
  attrs.write(sys, 150);
  const FakeCall *m = fake.last(118);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->u(3), 1u) << "count from the 32-bit value at byte 0";
  EXPECT_EQ(m->u(5), 77u) << "generation";
}

} // namespace
