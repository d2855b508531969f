/*
 * Runs the cache, its executor and its holder set against a fake system interface whose numbered
 * places count calls and keep what was sent. A get calls the fake when no loaded copy is held and
 * otherwise shares the held buffer; a send passes held data on. Failures become error codes in a
 * list that grows until it is cleared, so some tests clear it between steps. Because buffers are
 * shared with callers and between copies, invalidation and writes are checked for what they do to
 * the other holders.
 */
#include "model/commands/command_cache.h"
#include "model_fixture.h"

namespace {

class CacheTest : public FakeCacheTest {
protected:
  static std::vector<int> codes(const QCache &c) {
    std::vector<int> out;
    for (const QError &e : c.errorList())
      out.push_back(e.code());
    return out;
  }
};

// Failure codes of the executor, one error per failed command.
TEST_F(CacheTest, ExecutorStatusMapping) {
  struct Case {
    IfaceResult status;
    std::uint16_t detail;
    int filled;
    int code; // 0: nothing recorded
  };
  // Status 0 needs data: 512 bytes give no error, none give 517. Status 240 passes with detail 2
  // even when nothing was filled, and fails with detail 5. 255 becomes 516, 2 becomes 518, 1
  // becomes 515, and the remaining failures, 7 and 3, become 517.
  const Case cases[] = {
      {0, 0, 512, 0},   {0, 0, 0, 517},   {240, 2, 0, 0},   {240, 5, 512, 517}, {255, 0, 0, 516},
      {2, 0, 512, 518}, {1, 0, 512, 515}, {7, 0, 512, 517}, {3, 0, 0, 517},
  };
  for (const Case &c : cases) {
    CommandExecutor ex(sys, 150);
    fake.lastError = c.detail;
    fake.on(8, fillWith(1, c.filled, 0, c.status));
    QCmdIdController cmd;
    ex.load(cmd);
    std::vector<int> got;
    for (const QError &e : ex.errorList())
      got.push_back(e.code());
    EXPECT_EQ(got, c.code ? std::vector<int>{c.code} : std::vector<int>{}) << "status " << c.status;
  }
}

TEST_F(CacheTest, ExecutorSkipsLoadedAndEmptyCommands) {
  CommandExecutor ex(sys, 150);
  QCmdIdController cmd;
  cmd.setLoaded(true);
  std::uint32_t v = 0;
  cmd.seek(0) << v;
  fake.clearCalls();
  ex.load(cmd);
  EXPECT_EQ(fake.calls.size(), 0u);
  EXPECT_FALSE(ex.hasErrors());

  // Not loaded, so send() records 517 and does not read through place 17 first, unlike the
  // command's own write().
  QCmdCtlrParameters fresh;
  ex.send(fresh);
  EXPECT_EQ(fake.count(16), 0);
  EXPECT_EQ(fake.count(17), 0);
  ASSERT_TRUE(ex.hasErrors());
  EXPECT_EQ(ex.errorList().begin()->code(), 517);

  // Status 2 adds one 518 per load to the 517 left by the refused send, which makes three.
  fake.answer(8, 2);
  QCmdIdController a, b;
  ex.load(a);
  ex.load(b);
  EXPECT_EQ(ex.errorList().size(), 3u) << "oldest first, one per failure";
}

TEST_F(CacheTest, TwoGetsReadOnceAndInvalidationReloads) {
  fake.on(8, fillWith(1, 512, 0x44));
  QCmdIdController a, b;
  cache.get(a);
  cache.get(b);
  EXPECT_EQ(fake.count(8), 1);
  EXPECT_TRUE(a.sharesStorageWith(b));
  cache.invalidate(QCmdIdController::Kind);
  QCmdIdController c;
  cache.get(c);
  EXPECT_EQ(fake.count(8), 2);
  // After discard() nothing is held. c is still loaded from the get before, yet that does not
  // spare the read.
  cache.discard();
  cache.get(c);
  EXPECT_EQ(fake.count(8), 3);
}

TEST_F(CacheTest, FailedGetIsTriedAgain) {
  fake.answer(47, 255);
  QCmdSenseSubsystemInfo info;
  cache.get(info);
  EXPECT_TRUE(info.isNotSupported());
  EXPECT_EQ(codes(cache), std::vector<int>{516});
  cache.get(info);
  EXPECT_EQ(fake.count(47), 2);
  EXPECT_EQ(codes(cache), (std::vector<int>{516, 516}));
}

TEST_F(CacheTest, AddressedGetsAreCachedPerAddress) {
  // The first argument of fillWith is the position of the buffer in the call: 2 here, after the
  // controller handle and the drive number, but 1 for a controller command.
  fake.on(7, fillWith(2, 512, 0x10));
  QCmdIdLogDrv d3(3), d4(4), again(3);
  cache.get(d3);
  cache.get(d4);
  cache.get(again);
  EXPECT_EQ(fake.count(7), 2);

  // Physical drives are keyed by bus and target; the drive number travels in the command.
  fake.on(83, fillWith(2, 116, 0x20));
  // Both objects name bus 1, target 2, so the second get is served from the first and p2 takes
  // over the number 18 in place of its own 5.
  QCmdIdPhysicalDrive p1(1, 2, 18), p2(1, 2, 5);
  cache.get(p1);
  cache.get(p2);
  EXPECT_EQ(fake.count(83), 1);
  EXPECT_EQ(p2.getNumber(), 18);
}

TEST_F(CacheTest, PutIsServedWithoutARead) {
  QCmdLogDrvInfo info(2);
  std::uint8_t bytes[26];
  std::memset(bytes, 0x5A, sizeof bytes);
  info.seek(0).writeBytes(bytes, 26);
  // Writing bytes does not set the flag, and an unloaded record would be read again by the get
  // below.
  info.setLoaded(true);
  cache.put(info);
  QCmdLogDrvInfo back(2);
  cache.get(back);
  EXPECT_EQ(fake.count(110), 0);
  EXPECT_EQ(back.bytes()[25], 0x5A);
}

TEST_F(CacheTest, OutOfRangeAddressesAreNotStored) {
  fake.on(83, fillWith(2, 116, 0x20));
  // Drive number 238 ("no free number") and a bus beyond the shape are not slots.
  QCmdIdPhysicalDrive far(7, 70, 238);
  cache.get(far);
  cache.get(far);
  EXPECT_EQ(fake.count(83), 2) << "not cached";
  // This address has no slot either, but the get still fills the caller's object and leaves its
  // drive number alone.
  QCmdIdLogDrv none(238);
  fake.on(7, fillWith(2, 512, 0x10));
  cache.get(none);
  EXPECT_TRUE(none.isLoaded());
  EXPECT_EQ(none.getDrive(), 238);
}

TEST_F(CacheTest, SendsNeedLoadedData) {
  cache.sendControllerParameters();
  EXPECT_EQ(fake.count(16), 0);
  EXPECT_EQ(codes(cache), std::vector<int>{517});
  cache.clearErrors();

  fake.on(20, fillWith(1, 512, 0x66));
  fake.answer(19, 0);
  QCmdSenseCacheStatus status;
  cache.get(status);
  cache.sendCacheConfiguration();
  ASSERT_EQ(fake.count(19), 1);
  EXPECT_EQ(fake.last(19)->sent[100], 0x66);
  EXPECT_FALSE(cache.hasErrors());
}

TEST_F(CacheTest, ChangeConfigurationIsBuiltFromTheSetCommand) {
  fake.on(13, fillWith(2, 512, 0x31));
  fake.answer(15, 0);
  // The change command is sent from the buffer held for the set command of the same drive, so
  // drive 4 works after this get and drive 5 ends in 517.
  QCmdSetLogDrvConfig set(4);
  cache.get(set);
  cache.sendChangeLogicalDriveConfig(4);
  ASSERT_EQ(fake.count(15), 1);
  EXPECT_EQ(fake.last(15)->u(1), 4u);
  EXPECT_EQ(fake.last(15)->sent[0], 0x31);
  cache.sendChangeLogicalDriveConfig(5);
  EXPECT_EQ(fake.count(15), 1) << "never read: nothing sent";
  EXPECT_EQ(codes(cache), std::vector<int>{517});
}

TEST_F(CacheTest, LockManagementStoreAndExecute) {
  QCmdLockManagement lock;
  std::uint32_t timeout = 60;
  lock.seek(0) << timeout;
  cache.storeLockManagement(lock);
  // The answer comes back through the pointer in argument 3; executeLockManagement() returns that
  // 2, not the status 0.
  fake.on(59, [](FakeCall &c) {
    *c.ptr<std::uint32_t>(3) = 2;
    return IfaceResult{0};
  });
  QCmdLockManagement run;
  EXPECT_EQ(cache.executeLockManagement(run), 2);
  EXPECT_EQ(fake.last(59)->u(1), 60u) << "the stored request was sent without a read";
}

TEST_F(CacheTest, IsReadableAndInactive) {
  std::uint8_t result = 7;
  EXPECT_FALSE(cache.isReadable(QCmdSenseRedCtlrParameters::Kind, result));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(codes(cache), std::vector<int>{516});
  fake.on(85, fillWith(1, 512, 1));
  cache.invalidate(9);
  EXPECT_TRUE(cache.isReadable(QCmdSenseRedCtlrParameters::Kind, result));

  fake.answer(60, 1); // the library's active test did not answer 0
  EXPECT_FALSE(cache.isControllerInactive());
  // Status 2 is recorded as 518, and that entry makes the controller count as inactive while the
  // active test still answers 1. Clearing the errors takes it back.
  fake.answer(47, 2);
  QCmdSenseSubsystemInfo info;
  cache.get(info);
  EXPECT_TRUE(cache.isControllerInactive()) << "518 recorded";
  cache.clearErrors();
  EXPECT_FALSE(cache.isControllerInactive());
  fake.answer(60, 0);
  EXPECT_TRUE(cache.isControllerInactive());
}

TEST_F(CacheTest, CopiesShareBuffersCopyOnWrite) {
  fake.on(8, fillWith(1, 512, 0x44));
  QCmdIdController id;
  cache.get(id);
  QCache copy(cache);
  QCmdIdController fromCopy;
  copy.get(fromCopy);
  EXPECT_EQ(fake.count(8), 1);
  EXPECT_TRUE(fromCopy.sharesStorageWith(id));
  // The write detaches fromCopy from the buffer both caches share, so the put changes the copy's
  // entry and the original keeps 0x44.
  std::uint8_t v = 9;
  fromCopy.seek(0) << v;
  copy.put(fromCopy);
  QCmdIdController original;
  cache.get(original);
  EXPECT_EQ(original.bytes()[0], 0x44);
}

TEST_F(CacheTest, FailSafeSettingsReadZeroWhenNothingWritten) {
  std::uint32_t a = 5, b = 6;
  cache.getFailSafeSettings(a, b);
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 0u);
  // The value stored by the call is taken over even though the status is 1.
  fake.on(38, [](FakeCall &c) {
    c.ptr<std::uint32_t>(1)[0] = 0x4;
    return IfaceResult{1};
  });
  cache.getFailSafeSettings(a, b);
  EXPECT_EQ(a, 4u);
}

TEST_F(CacheTest, CurrentCacheFollowsTheLastChoice) {
  CacheUser::setCurrentCache(&cache);
  EXPECT_EQ(CacheUser::cache(), &cache);
  {
    // Destroying the current cache resets the pointer to null; it does not go back to the cache
    // chosen before.
    QCache other(sys, 151, 4, 64, 32, 32, &caps);
    CacheUser::setCurrentCache(&other);
  }
  EXPECT_EQ(CacheUser::cache(), nullptr) << "a destroyed current cache is not left behind";
}

} // namespace

namespace {

TEST(CommandHolders, GetPutAndInvalidate) {
  CommandHolderSet set(4, 64, 32, 32);
  QCommand *a = set.getLogicalDrive(26, 3);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(static_cast<QCmdIdLogDrv *>(a)->getDrive(), 3);
  EXPECT_FALSE(a->isLoaded());
  EXPECT_EQ(set.getLogicalDrive(26, 3), a) << "the same object on a second get";

  QCmdIdLogDrv loaded(3);
  loaded.setLoaded(true);
  // A pointer handed out by an earlier get stays valid and sees the new contents, because the held
  // object is not replaced.
  EXPECT_EQ(set.putLogicalDrive(loaded), a) << "a put assigns into the held object";
  EXPECT_TRUE(a->isLoaded());
  EXPECT_TRUE(a->sharesStorageWith(loaded));

  QCommand *p = set.getPhysicalDrive(36, 1, 2, 18);
  EXPECT_EQ(set.getPhysicalDrive(36, 1, 2, 5), p);
  EXPECT_EQ(static_cast<QCmdIdPhysicalDrive *>(p)->getNumber(), 18);
  // Assigning the whole command also replaces its number, so 18 becomes 5 while the slot for bus
  // 1, target 2 stays the same.
  set.putPhysicalDrive(QCmdIdPhysicalDrive(1, 2, 5));
  EXPECT_EQ(static_cast<QCmdIdPhysicalDrive *>(p)->getNumber(), 5);

  QCommand *status = set.getLogicalDrive(28, 3);
  status->setLoaded(true);
  for (int kind : {44, 16, 0})
    set.invalidate(kind);
  EXPECT_TRUE(a->isLoaded());
  set.invalidate(26);
  EXPECT_FALSE(a->isLoaded());
  EXPECT_TRUE(status->isLoaded()) << "other kinds keep their flags";

  EXPECT_EQ(set.getController(16), nullptr) << "never cached kinds have no holder";
  EXPECT_FALSE(set.hasHolder(44));
  EXPECT_TRUE(set.hasHolder(43));
}

TEST(CommandHolders, CopiesShareStorage) {
  CommandHolderSet set(4, 64, 32, 32);
  QCommand *mine = set.getController(1);
  mine->setLoaded(true);
  CommandHolderSet copy(set);
  QCommand *theirs = copy.getController(1);
  EXPECT_NE(mine, theirs);
  EXPECT_TRUE(mine->sharesStorageWith(*theirs));
  copy.invalidateAll();
  EXPECT_FALSE(mine->isLoaded()) << "the flag belongs to the shared storage";

  // The two sets have separate command objects, so the put swaps the storage of one and mine keeps
  // the old one.
  QCmdIdController other;
  copy.putController(other);
  EXPECT_FALSE(mine->sharesStorageWith(*theirs)) << "a put into one set leaves the other";
}

} // namespace

namespace {

TEST_F(CacheTest, DriveSendsUseTheControllerNumbering) {
  // Bytes 41 and 53 of the identify data shape the drive number: with 0x80 and 8, bus 1, target 2
  // becomes 128 + 8 + 2 = 138.
  fake.on(8, [](FakeCall &c) {
    std::memset(c.ptr(1), 0, 512);
    c.ptr(1)[41] = 0x80;
    c.ptr(1)[53] = 8;
    return IfaceResult{0};
  });
  fake.on(28, fillWith(3, 128, 0x01));
  cache.sendMnPParameters(1, 2, 77);
  const FakeCall *last = fake.last(28);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->u(1), 77u);
  EXPECT_EQ(last->u(2), 1u) << "written";

  fake.answer(30, 0);
  QCmdPhysDrvMBR mbr(1, 2, makePhysicalDriveIndex(1, 2, &cache));
  EXPECT_EQ(mbr.getNumber(), 128 + 8 + 2);
  cache.get(mbr);
  cache.sendPhysicalDriveMBR(1, 2);
  ASSERT_EQ(fake.count(30), 1);
  EXPECT_EQ(fake.last(30)->sent[510], 0x55);

  // The caller gives bus and target; the number 138 seen in the call is worked out from the
  // identify data.
  std::uint8_t r = 0;
  fake.answer(83, 255);
  EXPECT_FALSE(cache.isReadablePhysicalDrive(36, 1, 2, r));
  EXPECT_EQ(fake.last(83)->u(1), 128u + 8 + 2);
}

} // namespace
