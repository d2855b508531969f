// The two state-transition tables, checked row by row against the machines' transition lists,
// and the pure helpers the machines build on.
#include "zmhp_core.h"
#include "zmhp_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// The cartridge machine's transitions: "state event action next", separated by "|".
const char *kCartRows =
    "0 1 LrvPirnUlk 4 | 0 3 IllegalIrsRm 3 | 0 4 LrvPf 25 | 0 5 HandleCf 24 | 0 6 LrvCfs 6 | 0 11 LrvSoftRd 0 | "
    "0 12 IncSoftNr 1 | 0 13 HandleDimmEr 0 | 1 1 LnrPirnUlk 2 | 1 3 IllegalIrsRm 3 | 1 4 NmiAction 3 | 1 5 HandleCf 1 | "
    "1 6 NmiAction 3 | 1 11 DecSoftNr 0 | 1 12 IncSoftNr 1 | 1 13 HandleDimmEr 1 | 2 0 UnrPirnLck 1 | 2 3 IllegalIrsRm 3 | "
    "2 4 NmiAction 3 | 2 5 UnrUarCf 2 | 2 6 NmiAction 3 | 2 11 DecSoftNr 22 | 2 12 IncSoftNr 2 | 2 13 HandleDimmEr 2 | "
    "4 0 DoNothing 5 | 4 3 IllegalIrsRm 3 | 4 4 UpdPf 7 | 4 5 HandleCf 4 | 4 6 HandleCf 4 | 4 8 UpdPd 7 | "
    "4 12 IncSoftNr 4 | 4 13 HandleDimmEr 4 | 4 15 DoNothing 4 | 5 1 DoNothing 4 | 5 3 IllegalIrsRm 3 | 5 4 LpdPf 25 | "
    "5 5 HandleCf 5 | 5 6 HandleCf 6 | 5 8 LpdPd 10 | 5 12 IncSoftNr 5 | 5 13 HandleDimmEr 5 | 6 1 DoNothing 4 | "
    "6 3 IllegalIrsRm 3 | 6 4 LpdPf 25 | 6 5 DoNothing 6 | 6 6 DoNothing 6 | 6 8 UpdPd 25 | 6 12 IncSoftNr 6 | "
    "6 13 HandleDimmEr 6 | 6 15 DoNothing 6 | 7 0 UoffPirnLck 10 | 7 3 IrsRm 21 | 7 4 DoNothing 7 | 7 12 IncSoftNr 7 | "
    "8 1 DoNothing 7 | 8 3 IllegalIrsRm 3 | 8 12 IncSoftNr 8 | 9 0 DoNothing 10 | 9 3 IllegalIrsRm 3 | 9 4 HandlePf 7 | "
    "9 5 HandleCfs 12 | 9 6 HandleCfs 12 | 9 7 PowerDownCart 4 | 9 12 IncSoftNr 9 | 10 1 MinorAlert 9 | 10 3 IllegalIrsRm 3 | "
    "10 4 HandlePf 25 | 10 5 HandleCf 11 | 10 6 HandleCf 11 | 10 7 LpuPu 13 | 10 8 LpuPd 8 | 10 12 IncSoftNr 10 | "
    "11 1 MinorAlert 12 | 11 3 IllegalIrsRm 3 | 11 4 HandlePf 25 | 11 5 DoNothing 11 | 11 6 DoNothing 11 | 11 7 PowerDownCart 6 | "
    "11 12 IncSoftNr 11 | 12 0 MinorAlert 11 | 12 3 IllegalIrsRm 3 | 12 4 HandlePf 7 | 12 5 DoNothing 12 | 12 6 DoNothing 12 | "
    "12 7 PowerDownCart 4 | 12 12 IncSoftNr 12 | 13 1 DoNothing 14 | 13 3 IllegalIrsRm 3 | 13 4 HandlePf 25 | 13 5 HandleCfs 6 | "
    "13 6 HandleCfs 6 | 13 8 DoNothing 8 | 13 9 LspdIicrd 13 | 13 10 LspdDone 15 | 13 12 IncSoftNr 13 | 14 0 DoNothing 13 | "
    "14 3 IllegalIrsRm 3 | 14 4 HandlePf 7 | 14 5 HandleCfs 4 | 14 6 HandleCfs 4 | 14 8 DoNothing 7 | 14 9 PowerDownCart 4 | "
    "14 10 PowerDownCart 4 | 14 12 IncSoftNr 14 | 15 1 DoNothing 16 | 15 3 IllegalIrsRm 3 | 15 4 HandlePf 19 | 15 5 HandleCf 17 | "
    "15 6 HandleCf 17 | 15 12 IncSoftNr 15 | 15 14 LrsRsync 23 | 16 0 DoNothing 15 | 16 3 IllegalIrsRm 3 | 16 4 HandlePf 20 | "
    "16 5 HandleCf 18 | 16 6 HandleCf 18 | 16 12 IncSoftNr 16 | 16 14 PowerDownCart 4 | 17 1 DoNothing 18 | 17 3 IllegalIrsRm 3 | "
    "17 4 HandlePf 19 | 17 5 DoNothing 17 | 17 6 DoNothing 17 | 17 12 IncSoftNr 17 | 17 14 PowerDownCart 6 | 18 0 DoNothing 17 | "
    "18 3 IllegalIrsRm 3 | 18 4 HandlePf 20 | 18 5 DoNothing 18 | 18 6 DoNothing 18 | 18 12 IncSoftNr 18 | 18 14 PowerDownCart 4 | "
    "19 1 DoNothing 20 | 19 3 IllegalIrsRm 3 | 19 4 DoNothing 19 | 19 5 DoNothing 19 | 19 6 DoNothing 19 | 19 12 IncSoftNr 19 | "
    "19 14 DoNothing 25 | 20 0 DoNothing 19 | 20 3 IrsRm 21 | 20 4 DoNothing 20 | 20 5 DoNothing 20 | 20 6 DoNothing 20 | "
    "20 12 IncSoftNr 20 | 20 14 DoNothing 7 | 21 2 GoneIrsIn 7 | 21 4 DoNothing 21 | 21 12 IncSoftNr 21 | 21 14 DoNothing 21 | "
    "22 0 UarPirnLck 0 | 22 3 NmiAction 3 | 22 4 UarPf 7 | 22 5 UnrUarCf 22 | 22 6 UarCfs 4 | 22 11 DecSoftNr 22 | "
    "22 12 IncSoftNr 2 | 22 13 HandleDimmEr 22 | 23 1 LrbPirnUlk 4 | 23 3 IllegalIrsRm 3 | 23 4 LcfPf 25 | 23 5 LrbCfs 6 | "
    "23 6 LrbCfs 6 | 23 12 IncSoftNr 23 | 23 13 HandleDimmEr 23 | 23 15 LrbVd 0 | 24 1 LcfPirnUlk 4 | 24 3 IllegalIrsRm 3 | "
    "24 4 LcfPf 25 | 24 5 DoNothing 24 | 24 6 LrvCfs 6 | 24 12 IncSoftNr 24 | 24 13 HandleDimmEr 24 | 25 0 DoNothing 25 | "
    "25 1 DoNothing 25 | 25 3 IrsRm 21 | 25 12 IncSoftNr 25 | ";

// The memory machine's transitions (events 15-23).
const char *kMemRows =
    "0 17 C5Add 2 | 0 19 C5UA 4 | 0 20 C5Dis 1 | 0 22 DoNothing 6 | 0 23 NmiAction 7 | 1 15 DoNothing 1 | "
    "1 16 DoNothing 1 | 1 18 C4Id 1 | 1 21 C4Enb 4 | 1 22 DoNothing 6 | 1 23 C4CMem 7 | 2 18 InId 3 | "
    "2 20 InVnDis 1 | 2 22 DoNothing 6 | 2 23 NmiAction 7 | 3 15 VnVd 0 | 3 20 InVnDis 1 | 3 22 DoNothing 6 | "
    "3 23 NmiAction 7 | 4 16 RbRd 5 | 4 20 RbDis 1 | 4 22 DoNothing 6 | 4 23 NmiAction 7 | 5 15 VrVd 0 | "
    "5 20 VrDis 1 | 5 22 DoNothing 6 | 5 23 NmiAction 7 | ";

// One listed transition; the action is kept as text so that a mismatch prints a readable name.
struct Row {
  int state, event;
  std::string action;
  int next;
};

// Splits the list at the bars and reads four fields from each piece. A piece that does not parse
// is dropped silently, as the blank one after the final bar must be, so callers check the number
// of rows to catch a mistyped one.
std::vector<Row> parse(const char *text) {
  std::vector<Row> rows;
  std::string all(text), item;
  std::stringstream ss(all);
  while (std::getline(ss, item, '|')) {
    std::stringstream is(item);
    Row r;
    if (is >> r.state >> r.event >> r.action >> r.next) rows.push_back(r);
  }
  return rows;
}

#define NAME(n) #n,
// The action list is expanded into strings in list order, so that a table's action number indexes
// its name. Slot 0 is blank because action 0 means the event is ignored in that state.
const char *kCartActionNames[] = {"", ZMHP_CART_ACTIONS(NAME)};
const char *kMemActionNames[] = {"", ZMHP_MEM_ACTIONS(NAME)};
#undef NAME

TEST(ZmhpTables, CartridgeMachineMatchesItsTransitionList) {
  auto rows = parse(kCartRows);
  ASSERT_EQ(rows.size(), 177u);
  std::map<std::pair<int, int>, Row> listed;
  // A repeated pair overwrites the earlier row and leaves the map smaller than the list, which is
  // what the size check below detects.
  for (const Row &r : rows) listed[{r.state, r.event}] = r;
  ASSERT_EQ(listed.size(), rows.size()) << "a (state, event) pair is listed twice";
  int filled = 0;
  for (int s = 0; s < CS_COUNT; s++) {
    for (int e = 0; e < CART_EVENTS; e++) {
      // The table is flat, with one run of CART_EVENTS entries per state. Walking every cell, not
      // just the listed ones, also catches transitions the list does not have.
      const MhpTransition &t = cartStateTable[s * CART_EVENTS + e];
      auto it = listed.find({s, e});
      if (it == listed.end()) {
        EXPECT_EQ(t.action, 0) << "state " << s << " event " << e << " should be ignored";
        continue;
      }
      filled++;
      // These two stop the test before a bad action number can index past the end of the name
      // array.
      ASSERT_GT(t.action, 0) << "state " << s << " event " << e;
      ASSERT_LT(t.action, CA_Count);
      EXPECT_EQ(kCartActionNames[t.action], it->second.action) << "state " << s << " event " << e;
      EXPECT_EQ(t.next, it->second.next) << "state " << s << " event " << e;
    }
  }
  // The list has 177 distinct pairs, so a lower count would mean that some listed pair lies
  // outside the states and events walked here.
  EXPECT_EQ(filled, 177);
  // First and last rows, and the final state that has none.
  EXPECT_EQ(cartStateTable[CS_LRV * CART_EVENTS + EV_PIRNULK].next, CS_UPD);
  EXPECT_EQ(cartStateTable[CS_PFD * CART_EVENTS + EV_SOFTNR].action, CA_IncSoftNr);
  for (int e = 0; e < CART_EVENTS; e++) EXPECT_EQ(cartStateTable[CS_NMI * CART_EVENTS + e].action, 0);
}

TEST(ZmhpTables, MemoryMachineMatchesItsTransitionList) {
  auto rows = parse(kMemRows);
  ASSERT_EQ(rows.size(), 27u);
  std::map<std::pair<int, int>, Row> listed;
  for (const Row &r : rows) listed[{r.state, r.event}] = r;
  for (int s = 0; s < MS_COUNT; s++) {
    for (int e = EV_VD; e <= EV_CMEM; e++) {
      // Memory events are numbered on from the cartridge events, but the table's columns start at
      // 0, so EV_VD is subtracted. Event 18 in state 1, for example, is column 18 - 15 = 3 of the
      // second row.
      const MhpTransition &t = memStateTable[s * MEM_EVENTS + (e - EV_VD)];
      auto it = listed.find({s, e});
      if (it == listed.end()) {
        EXPECT_EQ(t.action, 0) << "state " << s << " event " << e;
        continue;
      }
      ASSERT_GT(t.action, 0) << "state " << s << " event " << e;
      EXPECT_EQ(kMemActionNames[t.action], it->second.action) << "state " << s << " event " << e;
      EXPECT_EQ(t.next, it->second.next) << "state " << s << " event " << e;
    }
  }
  // No row of the list starts from state 6 or 7: once the machine has entered one of these, no
  // event leads out of it.
  for (int s : {MS_FATAL, MS_CMEM})
    for (int e = 0; e < MEM_EVENTS; e++) EXPECT_EQ(memStateTable[s * MEM_EVENTS + e].action, 0);
}

TEST(ZmhpHelpers, DimmNumbering) {
  // Chip selects go in pairs, two to a DIMM. Selects 0-7 belong to the odd DIMM numbers and 8-15
  // to the even ones: select 2 is in the second pair of the lower half, hence DIMM 3, and select
  // 10 is its counterpart in the upper half, hence DIMM 2.
  struct {
    uint32_t cs, dimm;
  } cases[] = {{0, 1}, {1, 1}, {2, 3}, {7, 7}, {8, 0}, {9, 0}, {10, 2}, {15, 6}};
  for (auto c : cases) EXPECT_EQ(MhpGetDimmNumberFromCS(c.cs), c.dimm) << c.cs;
  EXPECT_EQ(MhpGetChannelNumber(4), 1u);
  EXPECT_EQ(MhpGetChannelNumber(5), 0u);
  EXPECT_EQ(MhpGetCSFromDimmNumber(5), 4u);
  // Interleave partners differ in the lowest bit of their number, so 6 pairs with 7 and 3 with 2.
  EXPECT_EQ(MhpGetInterleaveDimmNumber(6), 7u);
  EXPECT_EQ(MhpGetInterleaveDimmNumber(3), 2u);
  std::vector<uint32_t> steps;
  // The helper steps by two and has to return 8 or more after 6, or this loop would not end.
  for (uint32_t b = 0; b < 8; b = MhpGetNextBankPair(b)) steps.push_back(b);
  EXPECT_EQ(steps, (std::vector<uint32_t>{0, 2, 4, 6}));
}

TEST(ZmhpHelpers, DimmGoodAndPopulated) {
  for (uint32_t s = 0; s <= 11; s++) {
    gMhpInfo.cart[1].dimm[2].status = s;
    // Status 0 is an empty socket. Statuses 5, 9 and 11 are the ones where a DIMM is present but
    // not good, so the two helpers disagree there.
    bool good = (s >= 1 && s <= 4) || (s >= 6 && s <= 8) || s == 10;
    EXPECT_EQ(dimm_is_good(1, 2) != 0, good) << s;
    EXPECT_EQ(dimm_slot_is_populated(1, 2) != 0, s != 0) << s;
  }
}

uint8_t *spdOf(std::vector<uint8_t> &v) { return v.data(); }

// Builds a module that the supported table accepts at 133 MHz. The cases below start again from a
// fresh copy before altering another byte, so that a rejection can be traced to one change. Bytes
// from 32 on stay zero.
std::vector<uint8_t> goodSpd() {
  std::vector<uint8_t> s(256, 0);
  const uint8_t base[32] = {0x80, 0x08, 4, 12, 11, 1, 72, 0, 1, 117, 84, 2, 0x82, 4, 4, 1,
                            0x0E, 4, 6, 1, 1, 0x16, 0x0E, 117, 84, 0, 0, 20, 15, 20, 45, 64};
  std::copy(std::begin(base), std::end(base), s.begin());
  return s;
}

TEST(ZmhpSpd, SupportedTableAndClassification) {
  // gMhpInfo is shared by the tests in this program and another one sets 100 MHz, so the frequency
  // is set here and not assumed.
  gMhpInfo.sdramFreq = 133;
  auto s = goodSpd();
  EXPECT_EQ(IsDimmSupported(spdOf(s)), 0);
  EXPECT_EQ(GetBestCASLatency(spdOf(s)), 2u);
  s[18] = 2; // CAS 2 only: no latency the table accepts
  EXPECT_EQ(GetBestCASLatency(spdOf(s)), 0u);
  EXPECT_EQ(GetDimmTableIndex(spdOf(s)), -1);
  s = goodSpd();
  // Byte 10 was 84; one step more is enough for the module to be rated at 100 MHz.
  s[10] = 85;
  EXPECT_EQ(GetDimmFrequency(spdOf(s)), 100u);
  s = goodSpd();
  // This differs from the accepted 0x16 in the lowest bit alone, and the module is refused.
  s[21] = 0x17;
  EXPECT_EQ(IsDimmSupported(spdOf(s)), -1);
  EXPECT_EQ(MhpGetDimmTechnology(13, 11, 4, 4), 256u);
  // Halving the third argument leaves the answer at 256, so it is not simply a factor of the
  // result. A fourth argument of 0 gives 0.
  EXPECT_EQ(MhpGetDimmTechnology(13, 11, 2, 4), 256u);
  EXPECT_EQ(MhpGetDimmTechnology(13, 11, 4, 0), 0u);
  EXPECT_EQ(MhpGetDimmSize(spdOf(s)), 256);
  EXPECT_EQ(SupportedDimmRows(), 14u);
  // A row with first byte 0 ends the table, even with rows after it.
  uint8_t saved[16];
  std::copy(SupportedDimmTable[0], SupportedDimmTable[0] + 16, saved);
  SupportedDimmTable[0][0] = 0;
  EXPECT_EQ(GetDimmTableIndex(spdOf(s)), -1);
  // The table is a writable global, so the row has to be put back for whatever runs next.
  std::copy(saved, saved + 16, SupportedDimmTable[0]);
  char text[12];
  // A nonzero first byte marks the code as present and is not printed itself. The next four bytes
  // give the digits 12345678, with a dash after the sixth. The result takes ten characters and a
  // terminator, which fits the 12-byte buffer.
  const uint8_t code[6] = {1, 0x12, 0x34, 0x56, 0x78, 0xF0};
  EXPECT_EQ(SpdZrvDimmPNToAscii(code, text), 1);
  EXPECT_STREQ(text, "123456-78x");
  // With first byte 0 the remaining bytes are ignored and the text is still terminated, as an
  // empty string.
  const uint8_t none[6] = {0, 1, 2, 3, 4, 5};
  EXPECT_EQ(SpdZrvDimmPNToAscii(none, text), 0);
  EXPECT_STREQ(text, "");
}

TEST(ZmhpTiming, ClocksAndAttributeWord) {
  // Nanoseconds times MHz over 1000, brought up to a whole clock: 20 ns at 133 MHz is 2.66, so 3;
  // at 100 MHz it is exactly 2; 45 ns at 133 MHz is 5.985, so 6.
  EXPECT_EQ(NsToClocks(20, 133), 3u);
  EXPECT_EQ(NsToClocks(20, 100), 2u);
  EXPECT_EQ(NsToClocks(45, 133), 6u);
  // Other tests leave statuses behind in gMhpInfo, and a leftover module would take part in the
  // calculation. With all sockets empty the word keeps its default value.
  for (auto &c : gMhpInfo.cart)
    for (auto &d : c.dimm) d.status = 0;
  gMhpInfo.sdramFreq = 100;
  EXPECT_EQ(CalcMemCtlrAttrib(3), 0x0704004Du);
  auto s = goodSpd();
  s[12] = 0x80; // 15.625 us, self refresh
  std::copy(s.begin(), s.end(), gMhpInfo.cart[0].dimm[0].spd);
  gMhpInfo.cart[0].dimm[0].status = 2;
  uint32_t w = CalcMemCtlrAttrib(3);
  // Bits 11-19 hold the refresh interval in units of eight clocks: 156,000 / 100 / 8 = 195 at 100
  // MHz. Bit 20 carries the self-refresh flag.
  EXPECT_EQ((w >> 11) & 0x1FF, 195u);
  EXPECT_EQ((w >> 20) & 1, 1u);
  EXPECT_EQ((w >> 1) & 1, 0u); // 20 ns tRCD is 2 clocks at 100 MHz
  gMhpInfo.sdramFreq = 133;
  w = CalcMemCtlrAttrib(3);
  // At 133 MHz the same 20 ns takes 3 clocks instead of 2, which sets bit 1.
  EXPECT_EQ((w >> 1) & 1, 1u);
  EXPECT_EQ((w >> 2) & 3, 2u); // 45 ns tRAS = 6 clocks
  // One mask per cartridge, with a bit for each socket. The three helpers return their fields
  // already shifted into place, so the results can be combined into the attribute word directly.
  const uint8_t masks[5] = {1, 0, 0, 0, 0}; // socket 0 of cartridge 0
  EXPECT_EQ(CalctRAS(masks), 2u << 2);
  EXPECT_EQ(CalctRCD(masks), 2u);
  EXPECT_EQ(CalcREFR(masks), (260u << 11) | (1u << 20)) << "156,000 / 75 / 8 at 133 MHz";
  // A new DIMM counts only when its position is new in all five cartridges.
  gMhpInfo.cart[0].dimm[0].status = 3;
  // Four of five cartridges is not enough: the module is left out and the word falls back to its
  // default. The fifth brings it in.
  gMhpInfo.bank[0].newCount = 4;
  EXPECT_EQ(CalcMemCtlrAttrib(3), 0x0704004Du);
  gMhpInfo.bank[0].newCount = 5;
  EXPECT_NE(CalcMemCtlrAttrib(3), 0x0704004Du);
}

TEST(ZmhpEvents, QueueHoldsThirtyOneEvents) {
  // The queue is global, so it is emptied first; leftovers would upset both the capacity and the
  // order checked here.
  InitializeEventQueue();
  MhpEvent e{};
  for (uint32_t i = 0; i < 31; i++) {
    e.code = i;
    EXPECT_EQ(InsertEventQueue(&e), 0) << i;
  }
  e.code = 99;
  // A full queue refuses the new event. Reading back 0 to 30 and then finding it empty shows that
  // 99 was neither stored nor written over an older event.
  EXPECT_EQ(InsertEventQueue(&e), 1);
  for (uint32_t i = 0; i < 31; i++) {
    MhpEvent out{};
    ASSERT_EQ(RemoveEventQueue(&out), 0);
    EXPECT_EQ(out.code, i);
  }
  MhpEvent out{};
  EXPECT_EQ(RemoveEventQueue(&out), 1);
}

} // namespace
