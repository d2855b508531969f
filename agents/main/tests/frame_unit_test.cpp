// The frame's pure parts: the "-f" removal, the reconnection back-off, the switches and the
// storage agents' common options.
#include "frame.h"
#include "storage_agent.h"
#include "testing/temp_root.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
// The frame calls back these four functions, so a program that links it must define them. The
// tests here call the frame's functions directly, and the first three only have to exist.
int agent_options(int, char **) { return 0; }
int agent_poll(void) { return 0; }
void agent_cleanup(void) {}
// The option cases below compare this text exactly: "-x" and "-h" both expect "USAGE zmascsid: \n"
// on stderr.
void agent_usage(const char *name) { fprintf(stderr, "USAGE %s: \n", name); }
}

namespace {

// Runs the flag removal on a null-terminated argv whose pointers lead into `args`, the function's
// own copy of the strings.
std::vector<std::string> removeFlag(std::vector<std::string> args, int *removed) {
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  *removed = agent_remove_foreground_flag(&argc, argv.data());
  // The call has lowered argc if it took a flag out, so only the entries still counted are
  // returned. They are copied into new strings while `args` is alive.
  return {argv.begin(), argv.begin() + argc};
}

TEST(Frame, OnlyTheFirstForegroundFlagIsRemoved) {
  int removed = 0;
  EXPECT_EQ(removeFlag({"zmascsid", "-p", "5", "-f", "-i"}, &removed),
            (std::vector<std::string>{"zmascsid", "-p", "5", "-i"}));
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(removeFlag({"zmascsid", "-f", "-f"}, &removed), (std::vector<std::string>{"zmascsid", "-f"}));
  // The flag must match as a whole argument: "-ff" stays, and the removal reports 0.
  EXPECT_EQ(removeFlag({"zmascsid", "-ff", "-i"}, &removed), (std::vector<std::string>{"zmascsid", "-ff", "-i"}));
  EXPECT_EQ(removed, 0);
}

// Attempts at turns 1, 3, 6, 10, ...: after n failed attempts the next waits n turns, at most
// 900 / poll_time of them.
TEST(Frame, ReconnectionBackOffWidensUpToFifteenMinutes) {
  poll_time = 30;
  // Both counters are globals of the frame. Starting them at 0 makes the very first turn an
  // attempt.
  reconnect_turns = reconnect_skip = 0;
  std::vector<int> attempts;
  for (int turn = 1; turn <= 15; ++turn)
    if (agent_reconnect_turn()) attempts.push_back(turn);
  EXPECT_EQ(attempts, (std::vector<int>{1, 3, 6, 10, 15}));

  reconnect_turns = reconnect_skip = 0;
  int made = 0, turn = 0, last = 0, gap = 0;
  // The gap after attempt n is min(n, 30) + 1 turns, as 900 / 30 = 30. It stops growing at attempt
  // 30, so the gap before attempt 42 is well inside the capped range.
  while (made < 42) {
    ++turn;
    if (agent_reconnect_turn()) {
      gap = turn - last;
      last = turn;
      ++made;
    }
  }
  EXPECT_EQ(reconnect_skip, 30u);
  EXPECT_EQ(gap, 31) << "30 turns skipped between two attempts";

  poll_time = 300;
  reconnect_turns = reconnect_skip = 0;
  // With a cap of 3 the attempts fall on turns 1, 3, 6, 10 and then every fourth, so 100 turns are
  // ample to reach it.
  for (int i = 0; i < 100; ++i) agent_reconnect_turn();
  EXPECT_EQ(reconnect_skip, 3u) << "900 / 300";
  poll_time = 30;
}

TEST(Frame, SwitchesTakeOnlyEnableOrDisable) {
  struct Case {
    int value, result, stored;
  };
  // The switches read against their names: -1 and 0 are the two accepted values, and -1 means off.
  // A rejected value such as 1 returns -1 and leaves the 0 stored just before.
  for (const Case &c : {Case{-1, 0, -1}, Case{0, 0, 0}, Case{1, -1, 0}, Case{-2, -1, 0}}) {
    set_enable = trap_enable = 0;
    EXPECT_EQ(set_set_enable(c.value), c.result) << c.value;
    EXPECT_EQ(set_trap_enable(c.value), c.result) << c.value;
    EXPECT_EQ(set_enable, c.stored);
    EXPECT_EQ(trap_enable, c.stored);
  }
  set_poll_time(0);
  EXPECT_EQ(poll_time, 1u) << "0 polls every second";
  set_poll_time(30);
}

// Traps kept for the peer manager are capped; the oldest goes first, with a log line.
TEST(Frame, TrapsKeptWhileDisconnectedAreCapped) {
  zrv::testing::TempRoot root;
  root.writeFile("/bin/mail", "#!/bin/sh\ncat > /dev/null\n", 0755);
  zrv::testing::makeDirs(root / "/tmp");
  zrv_select_agent_build(ZRV_BUILD_STORAGE);
  // No mailbox and a trap switch of 0, which is on, put the frame in the state where traps are
  // kept.
  peer_mbox = -1;
  trap_enable = 0;
  setenv("ZRV_AGENT_PENDING_TRAPS", "5", 1);
  // The kept traps are the process's, as in an agent: five traps first make them these five,
  // whatever an earlier test of this process left.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 5; ++i) agent_send_trap(nullptr, nullptr, 0, "text\n", 9000 + i);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(agent_pending_trap_count(), 5);
  testing::internal::CaptureStderr();
  // Each of 9005, 9006 and 9007 pushes out one older trap, so the count stays at 5 and the log
  // gains three lines.
  for (int i = 5; i < 8; ++i) agent_send_trap(nullptr, nullptr, 0, "text\n", 9000 + i);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(agent_pending_trap_count(), 5);
  size_t drops = 0;
  for (size_t at = 0; (at = log.find("oldest queued trap dropped", at)) != std::string::npos; ++at) ++drops;
  EXPECT_EQ(drops, 3u) << log;
  trap_enable = -1;
  EXPECT_EQ(agent_send_trap(nullptr, nullptr, 0, "text\n", 1), 0) << "traps off: nothing is sent or kept";
  EXPECT_EQ(agent_pending_trap_count(), 5);
  trap_enable = 0;
  unsetenv("ZRV_AGENT_PENDING_TRAPS");
}

// `message` is the whole of what the parser may write to stderr, not a part of it.
struct OptionCase {
  std::vector<std::string> args;
  int result;
  std::string message;
};

TEST(StorageOptions, TextsOfTheCommandLine) {
  std::snprintf(prog_name, sizeof prog_name, "zmascsid");
  const OptionCase cases[] = {
      {{"zmascsid"}, -1, "zmascsid: insufficient arguments\n"},
      {{"zmascsid", "-s", "MAYBE"}, -1, "zmascsid: Bad set argument: MAYBE\n"},
      {{"zmascsid", "-t", "ok"}, -1, "zmascsid: Bad trap argument: ok\n"},
      {{"zmascsid", "-p", "-3"}, -1, "zmascsid: Bad poll time argument\n"},
      {{"zmascsid", "-x"}, -1, "zmascsid: Unknown command line option: x\nUSAGE zmascsid: \n"},
      {{"zmascsid", "-h"}, -1, "USAGE zmascsid: \n"},
      {{"zmascsid", "-d", "-p", "0", "-s", "NOT_OK", "-t", "OK", "-i"}, 0, ""},
  };
  for (const OptionCase &c : cases) {
    // The parser takes writable char pointers, so each case's constant strings are copied first.
    std::vector<std::string> args = c.args;
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    int rc = zrv::agents::parseStorageOptions(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(rc, c.result) << c.args.back();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // These values come from the last case: "-p 0" is stored as 1, NOT_OK as -1, OK as 0, and "-i"
  // sets the flag.
  EXPECT_EQ(poll_time, 1u);
  EXPECT_EQ(set_enable, -1);
  EXPECT_EQ(trap_enable, 0);
  EXPECT_EQ(ignore_peer_stop, 1);
  // The options live in globals shared by the tests of this process, so they are put back.
  set_set_enable(0);
  ignore_peer_stop = 0;
  set_poll_time(30);
}

TEST(StorageOptions, LspciOutputGivesFunctionsAndConfigurationBytes) {
  auto functions = zrv::agents::parseLspci(
      "00:1f.1 IDE interface: Zorvan Integrated IDE Controller\n"
      "00: 86 80 0b 24 05 00 80 02 02 8a 01 01 00 00 00 00\n"
      "20: 01 f0 00 00 00 00 00 00 00 00 00 00 3d 7a 7e 00\n"
      "\n"
      "02:05.0 SCSI storage controller: Symbios Logic 53c1010\n"
      "00: 00 10 21 00 17 01 30 02 01 00 00 01 10 48 00 00\n"
      "10: 01 20 00 00\n");
  ASSERT_EQ(functions.size(), 2u);
  EXPECT_EQ(functions[0].device, 0x1Fu);
  EXPECT_EQ(functions[0].function, 1u);
  // The offset comes from the row's label, as the sample has no "10:" row: 0x2C is byte 12 of the
  // row "20:", which is 3d.
  EXPECT_EQ(functions[0].config[0x2C], 0x3D);
  EXPECT_EQ(functions[0].config[0x2F], 0x00);
  EXPECT_EQ(functions[1].bus, 2u);
  EXPECT_EQ(functions[1].config[2], 0x21);
  // The last row holds only four bytes, and a short row must still be stored from its offset on.
  EXPECT_EQ(functions[1].config[0x10], 0x01);
  EXPECT_EQ(functions[1].config[0x11], 0x20);
}

} // namespace
