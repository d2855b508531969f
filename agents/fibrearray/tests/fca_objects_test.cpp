// Registry objects of the fibre-array agent: creation with the class's items, the write that
// compares all but the mark word, the forced write and the sweep after a rebuild.
#include "fca_agent.h"
#include "fca_objects.h"

#include "frame.h"
#include "registry_object.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

using namespace fca;

// Every class's items add up, with alignment and the mark word, to its data size.
TEST(FcaObjects, ClassSizesHoldItemsAlignmentAndMark) {
  const FcaClass *classes[] = {&kMiscClass,     &kHostClass,    &kArrayClass,      &kAccelClass,
                               &kLogClass,      &kSnapshotClass, &kRsrcVolClass,    &kPhyClass,
                               &kThresholdClass, &kSpareClass,   &kChassisClass,    &kIoSlotClass,
                               &kPwrBayClass,   &kFanClass,     &kTempClass,       &kBackplaneClass,
                               &kFibreAttachClass, &kScsiAttachClass};
  for (const FcaClass *c : classes) {
    int sum = 0;
    for (int i = 0; i < c->count; ++i) sum += c->items[i].length;
    if (c == &kMiscClass) sum += 4; // the poll period
    EXPECT_EQ((sum + 3) / 4 * 4 + 4, c->data_size) << c->word;
  }
  EXPECT_EQ(kPhyClass.count, 49);
  EXPECT_STREQ(kPhyClass.items[kPhyBlinkItem].name, "zrvFcaPhyDrvBlinkTime");
  EXPECT_STREQ(kLogClass.items[kLogBlinkItem].name, "zrvFcaLogDrvBlinkTime");
  EXPECT_STREQ(kArrayClass.items[kArrayBlinkItem].name, "zrvFcaCntlrBlinkTime");
}

class FcaObjectFiles : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  std::string saved;
  void SetUp() override {
    char cwd[4096];
    saved = getcwd(cwd, sizeof cwd) ? cwd : "/";
    zrv::testing::makeDirs(root.path() + "/reg/fca");
    ASSERT_EQ(chdir((root.path() + "/reg").c_str()), 0);
    fcaList().force_write = false;
  }
  void TearDown() override {
    while (obj *o = static_cast<obj *>(remove_Q(&agent_obj_Q, 2))) std::free(o);
    fcaList().force_write = false;
    (void)chdir(saved.c_str());
  }
  static std::string mtime(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "missing";
    return std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "." +
           std::to_string(st.st_ino);
  }
  static FcaValues ioslot(int box, int slot, int type) {
    FcaValues v(kIoSlotClass);
    v.i32(box).i32(slot).i32(type);
    return v;
  }
};

TEST_F(FcaObjectFiles, WritesOnlyChangesExceptWhenForced) {
  FcaValues v = ioslot(1, 2, 4);
  ASSERT_EQ(fca_update_object("fca/ioslot.1.2", &v, kIoSlotClass), 0);
  obj *o = zrv::agents::findObject("fca/ioslot.1.2");
  ASSERT_NE(o, nullptr);
  EXPECT_STREQ(o->name, "fca/ioslot.1.2");
  EXPECT_EQ(o->index_count, 2);
  EXPECT_EQ(zrv::agents::getInt(o, 2), 4);
  const std::string first = mtime("fca/ioslot.1.2");
  ASSERT_NE(first, "missing");

  unlink("fca/ioslot.1.2"); // a write would bring the file back
  ASSERT_EQ(fca_update_object("fca/ioslot.1.2", &v, kIoSlotClass), 0);
  EXPECT_EQ(mtime("fca/ioslot.1.2"), "missing") << "unchanged values are not written";

  FcaValues changed = ioslot(1, 2, 5);
  ASSERT_EQ(fca_update_object("fca/ioslot.1.2", &changed, kIoSlotClass), 0);
  EXPECT_NE(mtime("fca/ioslot.1.2"), "missing");
  EXPECT_EQ(zrv::agents::getInt(o, 2), 5);

  unlink("fca/ioslot.1.2");
  fcaList().force_write = true; // a rebuild poll writes every object
  ASSERT_EQ(fca_update_object("fca/ioslot.1.2", &changed, kIoSlotClass), 0);
  EXPECT_NE(mtime("fca/ioslot.1.2"), "missing");
}

// After a rebuild, objects not produced again leave the queue and the disk; the others stay,
// their marks cleared (the mark word is not part of the comparison).
TEST_F(FcaObjectFiles, SweepAfterRebuildDropsWhatWasNotProducedAgain) {
  FcaValues a = ioslot(1, 1, 4), b = ioslot(2, 1, 4);
  ASSERT_EQ(fca_update_object("fca/ioslot.1.1", &a, kIoSlotClass), 0);
  ASSERT_EQ(fca_update_object("fca/ioslot.2.1", &b, kIoSlotClass), 0);
  fcaList().force_write = true;
  ASSERT_EQ(fca_update_object("fca/ioslot.1.1", &a, kIoSlotClass), 0);
  fca_sweep_objects();
  EXPECT_NE(zrv::agents::findObject("fca/ioslot.1.1"), nullptr);
  EXPECT_EQ(zrv::agents::findObject("fca/ioslot.2.1"), nullptr);
  EXPECT_EQ(mtime("fca/ioslot.2.1"), "missing");
  EXPECT_NE(mtime("fca/ioslot.1.1"), "missing");
  // A second sweep without a new mark drops the survivor too: its mark was cleared.
  fca_sweep_objects();
  EXPECT_EQ(zrv::agents::findObject("fca/ioslot.1.1"), nullptr);
}

// Octet items carry their own length; texts are cut to their item; the three blink items are
// writable and have the set handler.
TEST_F(FcaObjectFiles, LengthsTextsAndWritableBlinkItems) {
  FcaValues v(kLogClass);
  const uint8_t spares[1] = {5}, data[2] = {0, 1};
  v.i32(1).i32(2).i32(4).i32(2).i32(-1).byte(255).i32(4).octets(spares, 1).i32(100).octets(data, 2);
  v.i32(2).i32(64).text(std::string(300, 'x')).i32(0).octets(nullptr, 0).byte(255).byte(255).byte(255);
  ASSERT_EQ(fca_update_object("fca/log.1.2", &v, kLogClass), 0);
  obj *o = zrv::agents::findObject("fca/log.1.2");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(obj_item(o, 7)->length, 1);
  EXPECT_EQ(obj_item(o, 9)->length, 2);
  EXPECT_EQ(zrv::agents::getInt(o, 5), -1) << "255 reads -1";
  EXPECT_EQ(zrv::agents::getText(o, 12).size(), 255u);
  EXPECT_EQ(obj_item(o, kLogBlinkItem)->access, ZRV_ACCESS_RDWR);
  EXPECT_NE(zrv_item_set_handler(obj_item(o, kLogBlinkItem)), nullptr);
  EXPECT_EQ(obj_item(o, 3)->access, ZRV_ACCESS_RD);
  // The set handler refuses any other item.
  int32_t one = 1;
  EXPECT_EQ(fca_blink_set(1, o, obj_item(o, 3), &one, 4), -1);
  EXPECT_EQ(fca_blink_set(1, o, obj_item(o, kLogBlinkItem), &one, 4), 0);
}

// A poll that cannot write fails; the fifth failure in a row ends the agent, a success in between
// starts the count of the row again, and the line shows the total since start.
TEST_F(FcaObjectFiles, FiveFailedPollsInARowEndTheAgent) {
  AgentState &s = state();
  s.first_poll = 0;
  s.watching = true;
  rmdir("fca");
  zrv::testing::removeTree(root.path() + "/reg/fca");
  { std::ofstream blocker("fca"); } // the registry directory cannot be made: every write fails
  ::testing::internal::CaptureStderr();
  int results[7];
  for (int i = 0; i < 4; ++i) results[i] = agent_poll();
  unlink("fca");
  zrv::testing::makeDirs(root.path() + "/reg/fca");
  results[4] = agent_poll(); // succeeds: the row starts again
  unlink("fca/misc");
  rmdir("fca");
  { std::ofstream blocker("fca"); }
  for (int i = 5; i < 7; ++i) results[i] = agent_poll();
  const std::string text = ::testing::internal::GetCapturedStderr();
  agent_arm_alarm(0);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(results[i], 0) << i;
  EXPECT_NE(text.find("do_fca() failed\nfail count = 6\n"), std::string::npos) << text;
  ::testing::internal::CaptureStderr();
  int last = 0;
  for (int i = 0; i < 3 && last == 0; ++i) last = agent_poll();
  const std::string more = ::testing::internal::GetCapturedStderr();
  agent_arm_alarm(0);
  EXPECT_EQ(last, -1) << "the fifth failure in a row";
  EXPECT_NE(more.find("fail count = 9\n"), std::string::npos) << more;
  EXPECT_EQ(s.consecutive_failures, 5);
  unlink("fca");
  s.first_poll = 1;
  s.watching = false;
  s.total_failures = s.consecutive_failures = 0;
}

} // namespace
