// Controller events and status-change traps of the fibre-array agent on small fixtures: which
// events mean a configuration change, the first-sighting rule, the traps that are never sent, and
// the trap objects a poll's checks write; the tape-drive and switch derivations.
#include "fca_agent.h"
#include "fca_events.h"
#include "fca_hooks.h"
#include "fca_switch.h"
#include "fca_tape.h"
#include "fca_traps.h"

#include "frame.h"
#include "registry_object.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace fca;

controller_event event(uint16_t cls, uint16_t code, uint16_t detail, uint8_t b12 = 0, uint8_t b13 = 0) {
  controller_event e{};
  e.event_class = cls;
  e.code = code;
  e.detail = detail;
  reinterpret_cast<uint8_t *>(&e)[12] = b12;
  reinterpret_cast<uint8_t *>(&e)[13] = b13;
  return e;
}

TEST(FcaEvents, WhichEventsChangeTheConfiguration) {
  struct Case {
    controller_event e;
    bool changes;
  } cases[] = {
      {event(5, 3, 7), true},         {event(1, 9, 9), true},        {event(6, 0, 0), true},
      {event(0, 1, 0), true},         {event(0, 1, 1), false},       {event(0, 2, 0), false},
      {event(5, 0, 0, 2, 9), true},   {event(5, 0, 0, 9, 2), true},  {event(5, 0, 0, 9, 12), true},
      {event(5, 0, 0, 3, 3), true},   {event(5, 0, 0, 3, 4), false}, {event(5, 0, 1, 3, 3), false},
      {event(5, 1, 0, 3, 3), false},  {event(4, 0, 0, 3, 3), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(eventChangesConfig(c.e), c.changes)
        << c.e.event_class << "/" << c.e.code << "/" << c.e.detail << " bytes "
        << int(reinterpret_cast<const uint8_t *>(&c.e)[12]) << "," << int(reinterpret_cast<const uint8_t *>(&c.e)[13]);
}

TEST(FcaTraps, FirstSightingAndChanges) {
  struct Case {
    uint8_t last, current, threshold;
    bool due;
  } cases[] = {
      {0, 2, 2, false}, {0, 3, 2, true}, {2, 3, 2, true}, {3, 2, 2, true}, {3, 3, 2, false},
      {0, 3, 3, false}, {0, 4, 3, true}, {0, 7, 6, true}, {0, 6, 6, false}, {5, 2, 6, true},
  };
  for (const Case &c : cases) {
    uint8_t last = c.last;
    EXPECT_EQ(trapDue(c.current, last, c.threshold), c.due) << int(c.last) << "->" << int(c.current);
    EXPECT_EQ(last, c.current) << "last takes the current value";
  }
}

TEST(FcaTraps, TrapsThatAreNeverSent) {
  struct Case {
    int trap;
    bool sent;
    const char *line;
  } cases[] = {
      {16014, false, ""}, {16021, false, ""}, {8022, false, "Trap 0x1f56 not sent \n"},
      {8023, false, "Trap 0x1f57 not sent \n"}, {8024, false, "Trap 0x1f58 not sent \n"},
      {16022, true, ""},  {8025, true, ""},   {9999, false, "Trap 9999 not sent \n"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(trapIsSent(c.trap), c.sent) << c.trap;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.trap;
  }
  EXPECT_STREQ(rsoStatusText(5), "OS daemon is down (last status of RSO was diabled)");
  EXPECT_STREQ(rsoStatusText(13), "standby server is running after user forced to assume control");
  EXPECT_STREQ(rsoStatusText(1), "");
  EXPECT_STREQ(rsoStatusText(14), "");
}

// A poll's trap checks on a one-box list, in a registry directory of the test's own. Traps are
// switched off in the frame, so only the trap objects show what was raised. Trap objects are
// numbered from 0 in each test, as in an agent's first polls.
class FcaTrapChecks : public ::testing::Test {
protected:
  void SetUp() override {
    resetTrapObjectNumbers();
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(root.path().c_str()), 0);
    zrv::testing::makeDirs(root.path() + "/" + fca_dir);
    set_trap_enable(-1);
    auto box = std::make_unique<FcaBox>();
    box->index = 1;
    box->name = "Box One";
    for (int i = 0; i < 2; ++i) box->power[i].index = uint8_t(i + 1), box->power[i].bay = i + 1;
    auto ld = std::make_unique<FcaLogDrv>();
    ld->box_index = 1;
    ld->number = 1;
    box->logdrvs.push_back(std::move(ld));
    auto spare = std::make_unique<FcaSpare>();
    spare->box_index = 1;
    spare->number = 3;
    box->spares.push_back(std::move(spare));
    box->backplane[0].present = true;
    list.boxes.push_back(std::move(box));
  }
  void TearDown() override {
    set_trap_enable(0);
    EXPECT_EQ(chdir(saved), 0);
  }
  // The trap objects in the registry directory, sorted.
  std::vector<std::string> trapFiles() {
    std::vector<std::string> names;
    if (DIR *d = opendir((root.path() + "/" + fca_dir).c_str())) {
      while (dirent *e = readdir(d))
        if (std::strncmp(e->d_name, "trap", 4) == 0) names.push_back(e->d_name);
      closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  FcaBox &box() { return *list.boxes.front(); }
  void poll() {
    testing::internal::CaptureStderr();
    fca_check_traps(list);
    stderrText += testing::internal::GetCapturedStderr();
  }
  zrv::testing::TempRoot root;
  char saved[4096] = {};
  FcaList list;
  std::string stderrText;
};

TEST_F(FcaTrapChecks, FailedLogicalDriveAtFirstSightAndSpareBackAndForth) {
  box().logdrvs[0]->status = 3; // failed when first seen
  box().spares[0]->status = 2;  // ok when first seen: no trap
  box().power[0].status = box().power[1].status = 3;
  poll();
  EXPECT_EQ(trapFiles(), (std::vector<std::string>{"trapldstatus.0"}));

  // The logical drive's trap object carries the chassis name and the drive's numbers.
  obj *o = get_obj((root.path() + "/" + fca_dir + "/trapldstatus.0").c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->data_size, 536);
  EXPECT_EQ(zrv::agents::getText(o, 0), "Box One");
  EXPECT_EQ(zrv::agents::getInt(o, 3), 1);
  EXPECT_EQ(zrv::agents::getInt(o, 4), 3);
  std::free(o);

  box().spares[0]->status = 5;
  poll();
  box().spares[0]->status = 2;
  poll();
  poll(); // nothing changed
  EXPECT_EQ(trapFiles(), (std::vector<std::string>{"trapldstatus.0", "trapsparestatus.0", "trapsparestatus.1"}));
  EXPECT_EQ(stderrText, "");
}

TEST_F(FcaTrapChecks, PowerSupplyFailureAndBackplaneFanAreCheckedOncePerChange) {
  poll();
  EXPECT_TRUE(trapFiles().empty());
  box().power[1].status = 4;      // failed
  box().backplane[0].fan_status = 4;
  poll();
  // One power-supply trap although the storage-system group runs twice in the poll; the backplane
  // fan is written as not sent and has no trap object.
  EXPECT_EQ(trapFiles(), (std::vector<std::string>{"trapss2pwr.0"}));
  EXPECT_EQ(stderrText, "Trap 0x1f56 not sent \n");
  obj *o = get_obj((root.path() + "/" + fca_dir + "/trapss2pwr.0").c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(zrv::agents::getInt(o, 2), 2); // bay
  EXPECT_EQ(zrv::agents::getInt(o, 4), 4); // status
  std::free(o);
}

TEST(FcaTapeDerivations, LogParametersAndCounters) {
  // Page 2: parameter 2 (2 bytes) = 7, parameter 3 (4 bytes) = 5, parameter 5 (8 bytes) with its
  // last four bytes 0x00010000, parameter 6 (1 byte) = 1, parameter 9 of 5 bytes is skipped.
  uint8_t page2[64] = {2, 0, 0, 0};
  const uint8_t params2[] = {0, 2, 0, 2, 0, 7,           0, 3, 0, 4, 0, 0, 0, 5,
                             0, 5, 0, 8, 9, 9, 9, 9, 0, 1, 0, 0,
                             0, 9, 0, 5, 1, 2, 3, 4, 5, 0, 6, 0, 1, 1};
  std::memcpy(page2 + 4, params2, sizeof params2);
  page2[3] = sizeof params2;
  LogParameters p2 = logParameters(page2, sizeof page2);
  EXPECT_EQ(p2, (LogParameters{{2, 7}, {3, 5}, {5, 0x10000}, {6, 1}}));
  // A page length beyond the answer is held to it.
  page2[2] = 0xFF;
  EXPECT_EQ(logParameters(page2, sizeof page2).size(), 4u);

  struct Case {
    LogParameters writes, reads;
    TapeCounters want;
  } cases[] = {
      {{{2, 7}, {3, 5}, {5, 100}, {6, 1}}, {{2, 4}, {3, 2}, {5, 50}, {6, 0}}, {7, 4, 8, 1, 150}},
      {{{3, 5}, {6, 1}}, {}, {-1, -1, 6, 1, -1}},        // the read page's parameters count 0
      {{{3, 5}}, {{3, 2}}, {-1, -1, -1, -1, -1}},        // both parameters 6 missing
      {{}, {}, {-1, -1, -1, -1, -1}},
  };
  for (const Case &c : cases) {
    TapeCounters got = tapeCounters(c.writes, c.reads);
    EXPECT_EQ(got.re_writes, c.want.re_writes);
    EXPECT_EQ(got.re_reads, c.want.re_reads);
    EXPECT_EQ(got.total_errors, c.want.total_errors);
    EXPECT_EQ(got.total_uncorrectable, c.want.total_uncorrectable);
    EXPECT_EQ(got.total_bytes, c.want.total_bytes);
  }
}

TEST(FcaTapeDerivations, ConditionAndNonDiskMasks) {
  struct Case {
    uint8_t status, cleanReq, cleanRepl, condition;
  } cases[] = {{2, 3, 3, 2}, {2, 2, 3, 3}, {2, 3, 2, 3}, {5, 3, 3, 4}, {6, 2, 3, 4},
               {7, 3, 3, 4}, {1, 3, 3, 1}, {1, 2, 3, 3}, {4, 3, 3, 4}};
  for (const Case &c : cases)
    EXPECT_EQ(tapeCondition(c.status, c.cleanReq, c.cleanRepl), c.condition) << int(c.status);

  uint8_t identify[512] = {};
  FcaDriveGeometry plain; // 2 buses of 7
  identify[31] = 0x40;    // bit 6: bus 0 target 6
  identify[32] = 0x04;    // bit 10: bus 1 target 3
  auto m = nonDiskMasks(plain, identify);
  EXPECT_EQ(m[0], 1u << 6);
  EXPECT_EQ(m[1], 1u << 3);
  FcaDriveGeometry extended{true, 3, 16};
  identify[86 + 2] = 0x20; // bus 1 target 5
  identify[86 + 5] = 0x80; // bus 2 target 15
  m = nonDiskMasks(extended, identify);
  EXPECT_EQ(m[0], 0u);
  EXPECT_EQ(m[1], 1u << 5);
  EXPECT_EQ(m[2], 1u << 15);
}

TEST(FcaSwitches, PlacementAndAttachmentIndex) {
  FcaList list;
  auto box = std::make_unique<FcaBox>();
  box->index = 4;
  box->wwn = "500805F3000A1B00";
  list.boxes.push_back(std::move(box));
  struct Case {
    const char *node;
    int32_t location, chassis, slot;
  } cases[] = {
      {"500805F3000A1B0C", 2, 4, 2},   // bits 2 and 3 of the last digit: slot 2
      {"500805F3000A1B04", 2, 4, 1},   // bit 2 alone: slot 1
      {"500805F3000A1B0b", 2, 4, 255}, // bit 2 clear
      {"500805F3000A1B1C", 1, -1, 255}, // differs before the sixteenth digit
      {"", 1, -1, 255},
  };
  for (const Case &c : cases) {
    SwitchPlacement p = switchPlacement(list, c.node);
    EXPECT_EQ(p.location, c.location) << c.node;
    EXPECT_EQ(p.chassis_index, c.chassis) << c.node;
    EXPECT_EQ(p.chassis_slot, c.slot) << c.node;
  }
  EXPECT_EQ((FcaFibreAttach{0, 1, 4, 1, 1}.index()), 0x80004u);
  EXPECT_EQ((FcaFibreAttach{1, 1, 2, 3, 2}.index()), 0x0100000Du);
}

} // namespace
