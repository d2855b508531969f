// The core on the simulated controller: cartridge service cycles, errors and their storms,
// alerts, information records and the ioctl interface.
#include "zmhp_harness.h"

#include <gtest/gtest.h>

namespace {

using namespace zmhptest;

constexpr uint16_t kLogHotPlug = 4, kLogRedundancy = 5, kLogConfig = 6, kLogMemError = 1;

TEST(ZmhpHarness, ColdStartFindsRedundantMemory) {
  Harness h;
  ASSERT_EQ(h.initResult, 0);
  for (int c = 0; c < 5; c++) EXPECT_EQ(h.cartState(c), CS_LRV) << c;
  EXPECT_EQ(h.memState(), MS_C5);
  for (int c = 0; c < 5; c++) {
    EXPECT_EQ(gMhpInfo.cart[c].dimm[0].status, 2u);
    EXPECT_EQ(gMhpInfo.cart[c].dimm[1].status, 2u);
    EXPECT_EQ(gMhpInfo.cart[c].dimm[2].status, 0u);
  }
  EXPECT_EQ(gMhpInfo.alphaTop, 2047);
  // The SMBIOS records were rewritten at start: size and speed of every memory device.
  const uint8_t *t17 = h.smbios(17, deviceHandle(2, 1));
  ASSERT_NE(t17, nullptr);
  EXPECT_EQ(t17[12] | (t17[13] << 8), 256);
  EXPECT_EQ(t17[21] | (t17[22] << 8), 133);
  const uint8_t *empty = h.smbios(17, deviceHandle(2, 5));
  EXPECT_EQ(empty[12] | (empty[13] << 8), 0);
  // Cartridge 5 carries the redundancy while the memory is redundant.
  EXPECT_EQ(h.smbios(206, deviceHandle(4, 0), 4)[6], 2);
  EXPECT_EQ(h.smbios(206, deviceHandle(0, 0), 4)[6], 0);
  EXPECT_TRUE(h.host().log().empty());
}

TEST(ZmhpHarness, CartridgeReplacementRebuildsToRedundancy) {
  Harness h;
  // Lever opened on a redundant cartridge: powered down, redundancy lost.
  h.hw->lever(2, false);
  h.settle();
  EXPECT_EQ(h.cartState(2), CS_UPD);
  EXPECT_EQ(h.memState(), MS_C4);
  for (int c : {0, 1, 3, 4}) EXPECT_EQ(h.cartState(c), CS_LNR) << c;
  auto lost = h.logged(kLogRedundancy, 9);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].data[0], 3); // cartridge 3
  h.advance(5);
  EXPECT_EQ(h.cartState(2), CS_UOFF);
  EXPECT_FALSE(h.hw->cart(2).powered);
  EXPECT_EQ(h.info(1701).u32(0), 4u); // not redundant

  h.hw->remove(2);
  h.settle();
  EXPECT_EQ(h.cartState(2), CS_GONE);
  h.hw->insert(2, {"256", "256"});
  h.settle();
  EXPECT_EQ(h.cartState(2), CS_UOFF);
  EXPECT_EQ(h.logged(kLogHotPlug, 2).size(), 2u); // removed, inserted

  // Lever closed: power-up, SPD check, riser programming, resynchronisation, rebuild, verify.
  h.hw->lever(2, true);
  h.settle();
  EXPECT_EQ(h.cartState(2), CS_LPU);
  EXPECT_EQ(gMhpInfo.curCart, 2);
  h.advance(3);
  EXPECT_EQ(h.cartState(2), CS_LRD);
  h.advance(200);
  EXPECT_EQ(gMhpInfo.cart[2].dimmCount, 2u);
  EXPECT_EQ(gMhpInfo.cart[2].dimm[0].status, 2u);
  EXPECT_EQ(gMhpInfo.cart[2].dimm[1].status, 2u);
  // The riser was programmed like the reference one.
  EXPECT_EQ(h.readRegisters(0, 2, 64, 128), h.readRegisters(0, 0, 64, 128));
  EXPECT_EQ(h.readRegisters(0, 2, 202, 2), h.readRegisters(0, 0, 202, 2));
  h.advance(100);
  EXPECT_EQ(h.cartState(2), CS_LRV);
  EXPECT_EQ(h.memState(), MS_C5);
  for (int c = 0; c < 5; c++) EXPECT_EQ(h.cartState(c), CS_LRV) << c;
  EXPECT_EQ(gMhpInfo.curCart, -1);
  EXPECT_EQ(h.info(1701).u32(0), 9u);
  // "Redundant again" repaired the redundancy-lost caution.
  auto again = h.host().log();
  bool repaired = false;
  for (const auto &e : again)
    if (e.code == kLogRedundancy && e.severity == 9) repaired = e.repaired;
  EXPECT_TRUE(repaired);
  EXPECT_EQ(h.smbios(206, deviceHandle(4, 0), 4)[6], 2);
}

TEST(ZmhpHarness, LeverOpenedWhileNotRedundantSoundsTheAlarm) {
  Harness h;
  h.hw->lever(4, false);
  h.settle();
  h.advance(5);
  ASSERT_EQ(h.memState(), MS_C4);
  h.hw->lever(0, false);
  h.settle();
  EXPECT_EQ(h.cartState(0), CS_UNR);
  EXPECT_TRUE(h.hw->alarmSounding());
  EXPECT_EQ(MhpGetLED(1, 0, 0), 2u);
  auto warn = h.logged(kLogHotPlug, 9);
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_FALSE(h.hw->cart(0).powered == false); // still in service
  ZmhpOpFlags q{0, 0};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_ALARM, &q), 0);
  EXPECT_EQ(q.flags, 0x22u);
  ZmhpOpFlags mute{1, 0x10};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_ALARM, &mute), 0);
  EXPECT_FALSE(h.hw->alarmSounding());
  ZmhpOpFlags sound{1, 0x02};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_ALARM, &sound), -1); // muted
  ZmhpOpFlags unmute{1, 0x20};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_ALARM, &unmute), 0);
  EXPECT_TRUE(h.hw->alarmSounding()); // the cartridge still wants it
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_ALARM, &mute), 0);
  h.hw->lever(0, true);
  h.settle();
  EXPECT_EQ(h.cartState(0), CS_LNR);
  EXPECT_EQ(gMhpInfo.buzzerMask, 0u);
  EXPECT_TRUE(h.host().log().size() >= 2);
  for (const auto &e : h.host().log())
    if (e.number == warn[0].number) {
      EXPECT_TRUE(e.repaired);
    }
}

TEST(ZmhpHarness, ConfigurationFaultsKeepTheCartridgeOut) {
  // The second case: a DIMM unlike its interleave partner; the partner matches its bank.
  struct Case {
    const char *kind, *partner;
    int socket;
    uint32_t status;
    size_t alerts;
  } cases[] = {{"pc100", "pc100", 0, 8, 2}, {"unsupported", "unsupported", 0, 7, 2}, {"256", "512", 1, 10, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.partner);
    Harness h;
    h.hw->lever(1, false);
    h.settle();
    h.advance(5);
    h.hw->remove(1);
    h.settle();
    h.hw->insert(1, {c.kind, c.partner});
    h.settle();
    h.hw->lever(1, true);
    h.settle();
    h.advance(300);
    EXPECT_EQ(gMhpInfo.cart[1].dimm[c.socket].status, c.status);
    EXPECT_EQ(h.cartState(1), CS_LOFF);
    EXPECT_FALSE(h.hw->cart(1).powered);
    EXPECT_EQ(h.memState(), MS_C4);
    EXPECT_EQ(h.logged(kLogConfig, 9).size(), c.alerts);
    InfoAnswer st = h.info(1705, 2);
    EXPECT_EQ(st.u32(12), 3u); // configuration fault
    Host::instance().stop();
  }
}

TEST(ZmhpHarness, SpdChecksumErrorIsALinkFault) {
  Harness h;
  h.hw->lever(3, false);
  h.settle();
  h.advance(5);
  h.hw->remove(3);
  h.settle();
  h.hw->insert(3, {"badsum", "256"});
  h.settle();
  h.hw->lever(3, true);
  h.settle();
  h.advance(300);
  auto faults = h.logged(kLogRedundancy, 15);
  ASSERT_FALSE(faults.empty());
  EXPECT_EQ(h.cartState(3), CS_PFD); // powered down after the link fault
  EXPECT_FALSE(h.hw->cart(3).powered);
}

TEST(ZmhpHarness, SingleBitErrorStormIsRateLimited) {
  Harness h;
  h.hw->readErrors(1, 0, false, 600);
  h.settle();
  // One pass took its budget of 500 events and switched to polling with the read-error
  // interrupts off; the single-bit threshold (256 in a minute) was reached once.
  EXPECT_EQ(MhpPollingMode(), 1u);
  EXPECT_EQ(h.readRegisters(1, 1, 66, 2), (std::vector<uint8_t>{0xC3, 0}));
  auto errs = h.logged(kLogMemError, 9);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].data[0], 2); // cartridge 2
  EXPECT_EQ(errs[0].data[1], 1); // DIMM 1
  EXPECT_EQ(gMhpInfo.cart[1].failMask, 1u);
  for (int c : {0, 2, 3, 4}) EXPECT_EQ(h.cartState(c), CS_LNR) << c;
  EXPECT_GT(h.hw->pendingErrors(1), 0u);
  // Polling passes on the controller's timer drain the rest, then interrupts come back.
  h.advance(100);
  EXPECT_EQ(h.hw->pendingErrors(1), 0u);
  EXPECT_EQ(MhpPollingMode(), 0u);
  EXPECT_EQ(h.readRegisters(1, 1, 66, 2), (std::vector<uint8_t>{0xF3, 0}));
  EXPECT_EQ(h.logged(kLogMemError, 9).size(), 1u);
  InfoAnswer st = h.info(1707, 2, 1);
  EXPECT_EQ(st.u32(12), 9u); // recorded failure
  EXPECT_EQ(h.smbios(18, errorHandle(1, 0))[4], 6); // single-bit threshold reached
}

TEST(ZmhpHarness, AThousandPassesInOneSecondSwitchToPolling) {
  Harness h;
  // Timer-check software events: each is one pass that finds nothing to report.
  std::vector<uint8_t> code(20 + 1, 25); // timer check
  ZmhpRegisterHeader hc{5, 0, 252, 1, 0};
  std::memcpy(code.data(), &hc, sizeof hc);
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_WRITE_REGISTER, code.data()), 0);
  std::vector<uint8_t> buf(20 + 1, 1); // software event pending
  ZmhpRegisterHeader hd{5, 0, 251, 1, 0};
  std::memcpy(buf.data(), &hd, sizeof hd);
  for (int i = 0; i < 999; i++) ASSERT_EQ(h.ioctl(ZMHP_IOCTL_WRITE_REGISTER, buf.data()), 0);
  EXPECT_EQ(MhpPollingMode(), 0u);
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_WRITE_REGISTER, buf.data()), 0); // the 1,000th pass in this second
  EXPECT_EQ(MhpPollingMode(), 1u);
  // In the next second a quiet pass returns to interrupt mode.
  h.advance(1000);
  EXPECT_EQ(MhpPollingMode(), 0u);
}

// A load starts from the default single-bit threshold, not from the count an earlier load was
// given (a module loaded again starts from its defaults).
TEST(ZmhpHarness, ALoadStartsFromTheDefaultSingleBitThreshold) {
  uint32_t threshold = 17;
  {
    Harness first;
    ASSERT_EQ(first.ioctl(ZMHP_IOCTL_SET_SBE_THRESHOLD, &threshold), 0);
  }
  Harness h;
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_GET_SBE_THRESHOLD, &threshold), 0);
  EXPECT_EQ(threshold, 256u);
}

TEST(ZmhpHarness, SingleBitWindowRestartsAfterAMinute) {
  Harness h;
  h.hw->readErrors(0, 1, false, 200);
  h.settle();
  h.advance(61000);
  h.hw->readErrors(0, 1, false, 100);
  h.settle();
  h.advance(100);
  EXPECT_TRUE(h.logged(kLogMemError, 9).empty());
  EXPECT_EQ(gMhpInfo.cart[0].dimm[1].sbe.count, 100u);
}

TEST(ZmhpHarness, MultiBitErrorIsReportedAtOnceAndDisablesTheChipSelect) {
  Harness h;
  h.hw->readErrors(4, 1, true, 1);
  h.settle();
  auto errs = h.logged(kLogMemError, 9);
  ASSERT_EQ(errs.size(), 1u);
  EXPECT_EQ(errs[0].data[0], 5);
  EXPECT_EQ(errs[0].data[1], 2);
  auto disable = h.readRegisters(1, 4, 72, 4);
  uint32_t v = disable[0] | (disable[1] << 8) | (disable[2] << 16) | (disable[3] << 24);
  EXPECT_EQ(v, (1u << 16) | 1u); // chip select 0 (socket 2): multi- and single-bit reports off
}

TEST(ZmhpHarness, UncorrectableErrorIsFinal) {
  Harness h;
  h.hw->uncorrectable(2);
  h.settle();
  EXPECT_EQ(h.memState(), MS_CMEM);
  auto e = h.logged(2, 15);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].data.empty());
  h.hw->lever(1, false); // nothing moves any more
  h.settle();
  EXPECT_EQ(h.memState(), MS_CMEM);
}

TEST(ZmhpHarness, UserVerifyRebuildsAndVerifiesAll) {
  Harness h;
  ZmhpOpFlags bad{0, 2};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_VERIFY, &bad), -1);
  ZmhpOpFlags none{1, 0};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_VERIFY, &none), -1);
  ZmhpOpFlags start{1, 2};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_VERIFY, &start), 0);
  EXPECT_EQ(h.memState(), MS_RB);
  InfoAnswer p = h.info(1708);
  EXPECT_EQ(p.u32(0), 0xFFFFFFFFu);
  EXPECT_EQ(p.u32(4), 2u);
  h.advance(25);
  EXPECT_EQ(h.memState(), MS_VR);
  EXPECT_EQ(h.info(1708).u32(4), 5u);
  h.advance(25);
  EXPECT_EQ(h.memState(), MS_C5);
  EXPECT_EQ(gMhpInfo.flags & MHP_FLAG_USER_VERIFY, 0u);
}

TEST(ZmhpHarness, IoctlEdgeCases) {
  Harness h;
  uint32_t cart = 1;
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_CLOSE_LEVER, &cart), -1); // already closed
  cart = 9;
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_OPEN_LEVER, &cart), -1);
  ZmhpOpFlags rate{1, 0x40};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_REBUILD_RATE, &rate), 0);
  EXPECT_EQ(h.readRegisters(0, 5, 229, 1), (std::vector<uint8_t>{7}));
  rate = {1, 0x100};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_REBUILD_RATE, &rate), 0);
  EXPECT_EQ(h.readRegisters(0, 5, 229, 1), (std::vector<uint8_t>{0}));
  ZmhpOpFlags q{0, 0};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_REBUILD_RATE, &q), 0);
  EXPECT_EQ(q.flags, 64u); // the store keeps nothing: the rate is still 7
  rate = {1, 0x01};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_REBUILD_RATE, &rate), -1);
  uint32_t threshold = 17;
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_SET_SBE_THRESHOLD, &threshold), 0);
  threshold = 0;
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_GET_SBE_THRESHOLD, &threshold), 0);
  EXPECT_EQ(threshold, 17u);
  EXPECT_EQ(h.ioctl(20, nullptr), 0);
  EXPECT_EQ(h.ioctl(21, nullptr), 0);
  EXPECT_EQ(h.ioctl(11, nullptr), -1);
  ZmhpOpFlags add{0, 0};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_DELAYED_ADD, &add), 0);
  EXPECT_EQ(add.flags, 16u);
  add = {1, 0x20};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_DELAYED_ADD, &add), -1); // the store refuses the mode
  // Address to DIMM: the first 2 GB are the interleaved pair of sockets 1 and 2.
  ZmhpAddressToDimm a{0x100, 0};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_ADDRESS_TO_DIMM, &a), 0);
  EXPECT_EQ(a.dimm, 1u);
  a = {0x120, 0};
  ASSERT_EQ(h.ioctl(ZMHP_IOCTL_ADDRESS_TO_DIMM, &a), 0);
  EXPECT_EQ(a.dimm, 2u);
  a = {0x300000000ull, 0};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_ADDRESS_TO_DIMM, &a), 1);
  // Error injection validates and then does nothing.
  ZmhpErrorInjection inj{1, 1, 1, 0x01, {0, 0, 0}, 0};
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_INJECT_ERROR, &inj), 0);
  inj.pattern = 0x10;
  EXPECT_EQ(h.ioctl(ZMHP_IOCTL_INJECT_ERROR, &inj), -1);
}

TEST(ZmhpHarness, RegisterIoctlChecksItsHeader) {
  Harness h;
  struct Case {
    uint32_t block, function, offset, length;
    int result;
  } cases[] = {
      {5, 0, 46, 2, 0},   {6, 1, 0, 255, 0},  {0, 0, 250, 6, -1}, {5, 0, 0, 0, -1},
      {7, 0, 0, 1, -1},   {5, 2, 0, 1, -1},   {5, 3, 0, 1, -1},   {4, 1, 255, 1, -1},
      {5, 0, 1, 0xFFFFFFFF, -1},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> buf(20 + 256, 0);
    ZmhpRegisterHeader hd{c.block, c.function, c.offset, c.length, 0};
    std::memcpy(buf.data(), &hd, sizeof hd);
    EXPECT_EQ(h.ioctl(ZMHP_IOCTL_READ_REGISTER, buf.data()), c.result) << c.block << "/" << c.offset;
  }
}

// A caller that changes the header after the core has read it.
class ChangingCaller : public zrv::glue::Memory {
public:
  explicit ChangingCaller(std::vector<uint8_t> &mem) : mem_(mem) {}
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    auto off = addr - reinterpret_cast<uint64_t>(mem_.data());
    if (off + len > mem_.size()) return false;
    std::memcpy(dst, mem_.data() + off, len);
    // After the first read, a hostile caller grows the length and moves the offset.
    ZmhpRegisterHeader evil{5, 0, 200, 200, 0};
    std::memcpy(mem_.data(), &evil, sizeof evil);
    return true;
  }
  bool copyOut(uint64_t, const void *, size_t) override { return true; }

private:
  std::vector<uint8_t> &mem_;
};

TEST(ZmhpHarness, RegisterWriteUsesTheValidatedHeaderOnly) {
  Harness h;
  std::vector<uint8_t> user(20 + 256, 0xAB);
  ZmhpRegisterHeader hd{5, 0, 240, 2, 0}; // scratch A, two bytes
  std::memcpy(user.data(), &hd, sizeof hd);
  ChangingCaller caller(user);
  ASSERT_EQ(h.host().ioctl(ZMHP_IOCTL_WRITE_REGISTER, user.data(), &caller), 0);
  EXPECT_EQ(h.readRegisters(0, 5, 240, 4), (std::vector<uint8_t>{0xAB, 0xAB, 0, 0}));
  EXPECT_EQ(h.readRegisters(0, 5, 200, 2), (std::vector<uint8_t>{0, 0}));
}

TEST(ZmhpHarness, InformationRecordsHaveTheirLayouts) {
  Harness h;
  struct Len {
    uint16_t type;
    uint8_t cart, dimm;
    uint16_t length;
  } lengths[] = {{1700, 0, 0, 100}, {1701, 0, 0, 24},  {1702, 3, 0, 152}, {1703, 0, 0, 3104},
                 {1705, 1, 0, 68},  {1706, 1, 1, 382}, {1707, 1, 2, 60},  {1708, 0, 0, 12},
                 {1709, 0, 0, 4},   {1710, 0, 0, 5128}};
  for (const Len &l : lengths) {
    InfoAnswer a = h.info(l.type, l.cart, l.dimm);
    EXPECT_EQ(a.result, 0) << l.type;
    EXPECT_EQ(a.length, l.length) << l.type;
  }
  InfoAnswer caps = h.info(1700);
  EXPECT_EQ(caps.u32(0), 8u);
  EXPECT_EQ(caps.u32(4), 5u);
  EXPECT_EQ(caps.u32(72), 7u);
  EXPECT_EQ(caps.u32(80), 0u);
  InfoAnswer st = h.info(1701);
  EXPECT_EQ(st.u32(0), 9u);
  EXPECT_EQ(st.u32(4), 133u);
  EXPECT_EQ(st.u32(8), 2048u);
  EXPECT_EQ(st.u32(12), 512u);
  EXPECT_EQ(st.u32(16), 2560u);
  InfoAnswer c5 = h.info(1702, 5);
  EXPECT_EQ(c5.u32(140), 0u);
  EXPECT_EQ(c5.u32(144), 512u);
  EXPECT_EQ(c5.u32(148), 512u);
  EXPECT_EQ(h.info(1702, 1).u32(140), 512u);
  InfoAnswer alpha = h.info(1703, 0, 0, 24);
  EXPECT_EQ(alpha.length, 3104);
  EXPECT_EQ(alpha.u32(0), 2048u);
  EXPECT_EQ(alpha.record[24], 0); // cut at the caller's limit
  InfoAnswer full = h.info(1703);
  EXPECT_EQ(std::string(full.record.begin() + 48, full.record.begin() + 52), "Alph");
  EXPECT_EQ(full.u32(52), 1u);
  EXPECT_EQ(full.u32(60), 1u);
  EXPECT_EQ(full.u32(64), 34u);           // module record
  EXPECT_EQ(full.record[64 + 4], 4);      // SPD 2
  EXPECT_EQ(full.u32(64 + 46), 256u);     // capacity
  EXPECT_EQ(full.u32(64 + 50), 133u);
  EXPECT_EQ(full.u32(64 + 54), 128u);     // device size
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&full.record[64 + 74])), "123456-789");
  EXPECT_EQ(h.info(1704).result, -1);     // nothing pending
  InfoAnswer cs = h.info(1705, 1);
  EXPECT_EQ(cs.u32(4), 2u);
  EXPECT_EQ(cs.u32(52), 2u);
  EXPECT_EQ(cs.record[56], 1); // power LED class
  EXPECT_EQ(cs.record[57], 2);
  EXPECT_EQ(h.info(1705, 6).result, -1);
  InfoAnswer dimm = h.info(1706, 2, 1);
  EXPECT_EQ(dimm.u32(12), 1u);
  EXPECT_EQ(dimm.u32(16), 34u);
  EXPECT_EQ(h.info(1706, 2, 3).u32(12), 0u);
  EXPECT_EQ(h.info(1706, 2, 9).result, -1);
  InfoAnswer ds = h.info(1707, 1, 2);
  EXPECT_EQ(ds.u32(8), 1u);
  EXPECT_EQ(ds.u32(12), 2u);
  EXPECT_EQ(ds.u32(48), 1u);
  EXPECT_EQ(ds.record[52], 3);
  EXPECT_EQ(h.info(1709).u32(0), 14u);
  InfoAnswer table = h.info(1710);
  EXPECT_EQ(table.u32(0), 2u); // only two rows fit the answer
  EXPECT_EQ(table.u32(4), 34u);
  EXPECT_EQ(table.record[8], 4);
  EXPECT_EQ(table.u32(4 + 46), 256u);
  EXPECT_EQ(table.u32(370 + 50), 133u);
  EXPECT_EQ(h.info(1711).result, -1);
}

TEST(ZmhpHarness, WarmStartTakesTheStateBackFromTheFirmware) {
  ControllerSetup s = defaultSetup();
  auto hw = std::make_unique<Controller>(s);
  std::vector<uint8_t> image(1u << 20, 0);
  ASSERT_EQ(Host::instance().start(hw.get(), image.data(), image.size()), 0);
  hw->lever(1, false);
  Host::instance().settle();
  Host::instance().advanceMs(5);
  ASSERT_EQ(gMhpInfo.cart[1].state, static_cast<uint32_t>(CS_UOFF));
  uint32_t softNr = gMhpInfo.cart[0].softNrCount;
  Host::instance().stop(); // hands the state to the firmware
  EXPECT_TRUE(hw->firmwareHasState());
  std::memset(&gMhpInfo, 0, sizeof gMhpInfo);
  ASSERT_EQ(Host::instance().start(hw.get(), image.data(), image.size()), 0);
  EXPECT_FALSE(hw->firmwareHasState());
  EXPECT_EQ(gMhpInfo.cart[1].state, static_cast<uint32_t>(CS_UOFF));
  EXPECT_EQ(gMhpInfo.memState, static_cast<uint32_t>(MS_C4));
  EXPECT_EQ(gMhpInfo.cart[0].softNrCount, softNr);
  EXPECT_EQ(gMhpInfo.alphaTop, 2047);
  EXPECT_EQ(SupportedDimmRows(), 14u);

  // A cartridge number outside 0-4 in the firmware's copy is taken back as none.
  gMhpInfo.curCart = 42;
  Host::instance().stop();
  ASSERT_EQ(Host::instance().start(hw.get(), image.data(), image.size()), 0);
  EXPECT_EQ(gMhpInfo.curCart, -1);
  ZmhpInfoRequest req = infoRequest(1708, 0, 0);
  InfoAnswer activity = infoAnswer(Host::instance().ioctl(ZMHP_IOCTL_INFO, &req), req);
  EXPECT_EQ(activity.u32(0), 0xFFFFFFFFu);
  Host::instance().stop();
}

} // namespace

namespace {

using namespace zmhptest;

// One event to the cartridge machine, then a pass of the processing thread over what it queued.
uint32_t feed(uint32_t code, uint32_t cart) {
  MhpEvent e{};
  e.code = code;
  e.cart = cart;
  zmhp_var_lock();
  uint32_t s = ProcessCartridgeEvent(&e);
  ProcessEvents();
  zmhp_var_unlock();
  return s;
}

TEST(ZmhpCartridgeMachine, NotRedundantNoticesAreCounted) {
  Harness h;
  // Two cartridges announce they are not redundant.
  EXPECT_EQ(feed(EV_SOFTNR, 2), static_cast<uint32_t>(CS_LNR));
  EXPECT_EQ(feed(EV_SOFTNR, 2), static_cast<uint32_t>(CS_LNR));
  EXPECT_EQ(gMhpInfo.cart[2].softNrCount, 2u);
  // The first comes back: the cartridge stays not redundant through a SoftNr to itself.
  feed(EV_SOFTRD, 2);
  EXPECT_EQ(h.cartState(2), CS_LNR);
  EXPECT_EQ(gMhpInfo.cart[2].softNrCount, 1u);
  feed(EV_SOFTRD, 2);
  EXPECT_EQ(h.cartState(2), CS_LRV);
  EXPECT_EQ(gMhpInfo.cart[2].softNrCount, 0u);
  // No table entry: nothing changes. No cartridge to act on: 26.
  EXPECT_EQ(feed(EV_VD, 2), static_cast<uint32_t>(CS_LRV));
  ASSERT_EQ(gMhpInfo.curCart, -1);
  EXPECT_EQ(feed(EV_PIRNULK, NO_CART), static_cast<uint32_t>(CS_COUNT));
  EXPECT_EQ(h.cartState(2), CS_LRV);
  EXPECT_TRUE(h.host().log().empty());
}

TEST(ZmhpCartridgeMachine, ClosingTheLeverOnAPowerFaultQueuesAPowerFault) {
  Harness h;
  h.hw->lever(1, false);
  h.settle();
  h.advance(5);
  ASSERT_EQ(h.cartState(1), CS_UOFF);
  h.hw->powerFault(1, true);
  h.settle();
  h.hw->lever(1, true);
  h.settle();
  h.advance(10);
  EXPECT_FALSE(h.hw->cart(1).powered);
  EXPECT_EQ(h.cartState(1), CS_PFD);
  EXPECT_FALSE(h.logged(kLogRedundancy, 15).empty()); // power-fault alert
}

} // namespace

namespace {

using namespace zmhptest;

TEST(ZmhpMemoryMachine, HotAddSplitsARangeAtTheHoleAndHandsItOver) {
  Harness h;
  zmhp_var_lock();
  gMhpInfo.holeStart = 3072;
  gMhpInfo.holeSize = 1024;
  gMhpInfo.pendingTop = 4095;
  MhpBankInfo &b = gMhpInfo.bank[2];
  b.rangeCount = 1;
  b.range[0] = {2048, 2048};
  b.newCount = 5;
  for (int c = 0; c < 5; c++) gMhpInfo.cart[c].dimm[2].status = 3;
  MhpEvent add{};
  add.code = EV_ADD;
  add.cart = NO_CART;
  EXPECT_EQ(ProcessMemEvent(&add), static_cast<uint32_t>(MS_IN));
  EXPECT_EQ(b.rangeCount, 2u);
  EXPECT_EQ(b.range[0].size, 1024);
  EXPECT_EQ(b.range[1].start, 4096);
  EXPECT_EQ(b.range[1].size, 1024);
  zmhp_var_unlock();
  EXPECT_EQ(h.host().hostBridgeTop16MB(), (2047u + 3072u + 1) >> 4);
  h.advance(50); // initialise, then verify the new memory
  EXPECT_EQ(h.memState(), MS_C5);
  EXPECT_EQ(h.host().hotAdds(), (std::vector<std::pair<uint32_t, uint32_t>>{{2048, 1024}, {4096, 1024}}));
  auto added = h.logged(7, 2);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].data, (std::vector<uint8_t>{0xFF, 0, 0x00, 0x08, 0, 0})); // 2,048 MB
  EXPECT_EQ(gMhpInfo.cart[3].dimm[2].status, 2u);
  EXPECT_EQ(gMhpInfo.alphaTop, 4095);
}

TEST(ZmhpMemoryMachine, HotAddWaitsForWholeInterleavedStripes) {
  Harness h;
  zmhp_var_lock();
  gMhpInfo.bank[2].newCount = 4;
  gMhpInfo.bank[3].newCount = 4;
  EXPECT_EQ(DoHotAdd(), 1);
  gMhpInfo.bank[2].newCount = 5;
  gMhpInfo.bank[3].newCount = 5;
  EXPECT_EQ(DoHotAdd(), 0);
  zmhp_var_unlock();
}

} // namespace

namespace {

using namespace zmhptest;

TEST(ZmhpHandlers, CartridgeOutAndInOfAPoweredOffCartridge) {
  Harness h;
  EXPECT_EQ(IoctlCartInOut(1), MHP_BADSTATE); // in service
  h.hw->lever(1, false);
  h.settle();
  h.advance(5);
  ASSERT_EQ(h.cartState(1), CS_UOFF);
  EXPECT_EQ(IoctlCartInOut(1), MHP_OK);
  EXPECT_EQ(h.cartState(1), CS_UOFF);
  EXPECT_EQ(IoctlCartInOut(7), MHP_BADARG);
}

TEST(ZmhpHandlers, SpdTransferAndBankInformation) {
  Harness h;
  MhpI2cRequest r{};
  r.type = 1;
  r.cart = 2;
  r.dimm = 1;
  r.offset = 0;
  r.length = 8;
  ASSERT_EQ(IoctlReadWriteI2C(&r), MHP_OK);
  EXPECT_EQ(r.data[0], 0x80);
  EXPECT_EQ(r.data[1], 0x08);
  EXPECT_EQ(r.data[2], 4);
  r.dimm = 5; // empty socket
  EXPECT_EQ(IoctlReadWriteI2C(&r), MHP_BADARG);
  MhpMemRange range;
  uint32_t partner;
  zmhp_var_lock();
  MhpGetMemBankInfo(0, &range, &partner);
  zmhp_var_unlock();
  EXPECT_EQ(range.count, 1u);
  EXPECT_EQ(range.start1, 0u);
  EXPECT_EQ(range.size1, 2048u);
  EXPECT_EQ(partner, 1u);
  zmhp_var_lock();
  MhpGetMemBankInfo(4, &range, &partner);
  zmhp_var_unlock();
  EXPECT_EQ(range.count, 0u);
  EXPECT_EQ(partner, NO_CART);
}

} // namespace

namespace {

using namespace zmhptest;

// Takes cartridge c out, puts it back with other DIMMs and lets it rebuild into service.
void replaceCartridge(Harness &h, int c, const std::array<std::string, kSockets> &dimms) {
  h.hw->lever(c, false);
  h.settle();
  h.advance(5);
  h.hw->remove(c);
  h.settle();
  h.hw->insert(c, dimms);
  h.settle();
  h.hw->lever(c, true);
  h.settle();
  h.advance(400);
}

// Each cartridge in turn is taken out, given two more DIMMs and rebuilt into service; when the
// fifth has them, the new stripe is initialised, verified and handed to the operating system.
TEST(ZmhpHotAdd, NewDimmsInEveryCartridgeBecomeMemory) {
  Harness h;
  for (int c = 0; c < 5; c++) {
    SCOPED_TRACE(c);
    replaceCartridge(h, c, {"256", "256", "256", "256"});
    EXPECT_EQ(gMhpInfo.cart[c].dimm[2].status, c < 4 ? 3u : 2u);
    EXPECT_EQ(h.cartState(c), CS_LRV);
  }
  h.advance(100);
  EXPECT_EQ(h.memState(), MS_C5);
  // The new 2 GB straddle the memory hole at 3 GB: two ranges, the second above 4 GB.
  EXPECT_EQ(h.host().hotAdds(), (std::vector<std::pair<uint32_t, uint32_t>>{{2048, 1024}, {4096, 1024}}));
  auto added = h.logged(7, 2);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(h.info(1701).u32(8), 4096u);
  // Every riser maps the new rows; the new DIMMs' SMBIOS records show both ranges (KB).
  EXPECT_EQ(h.readRegisters(0, 1, 64, 128), h.readRegisters(0, 4, 64, 128));
  auto ranges = h.smbiosAll(20, deviceHandle(1, 2), 12);
  ASSERT_EQ(ranges.size(), 2u);
  auto u32 = [](const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); };
  EXPECT_EQ(u32(ranges[0] + 4), 0x200000u);
  EXPECT_EQ(u32(ranges[0] + 8), 0x2FFFFFu);
  EXPECT_EQ(u32(ranges[1] + 4), 0x400000u);
  EXPECT_EQ(u32(ranges[1] + 8), 0x4FFFFFu);
}

} // namespace

namespace {

using namespace zmhptest;

// Larger DIMMs replace a bank pair cartridge by cartridge: an upgrade, added when the fifth has them.
TEST(ZmhpHotAdd, LargerDimmsInEveryCartridgeUpgradeTheMemory) {
  Harness h;
  for (int c = 0; c < 5; c++) {
    SCOPED_TRACE(c);
    replaceCartridge(h, c, {"512", "512"});
    EXPECT_EQ(gMhpInfo.cart[c].dimm[0].status, c < 4 ? 4u : 2u);
    EXPECT_EQ(h.cartState(c), CS_LRV);
  }
  h.advance(100);
  EXPECT_EQ(h.memState(), MS_C5);
  EXPECT_EQ(h.host().hotAdds(), (std::vector<std::pair<uint32_t, uint32_t>>{{2048, 1024}, {4096, 1024}}));
  EXPECT_EQ(h.info(1701).u32(8), 4096u);
}

} // namespace

namespace {

using namespace zmhptest;

// A caller whose record changes after each read of it: a second thread of the caller rewriting the
// operation between the node's capability check and the core's own copy.
class RewritingCaller : public zrv::glue::LocalMemory {
public:
  explicit RewritingCaller(uint32_t laterOp) : laterOp_(laterOp) {}
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    bool ok = LocalMemory::copyIn(addr, dst, len);
    reinterpret_cast<ZmhpOpFlags *>(addr)->op = laterOp_;
    return ok;
  }

private:
  uint32_t laterOp_;
};

// Without administrative capability the changing commands are refused and the queries answer; the
// decision and the core read the same record.
TEST(ZmhpNode, CapabilityGateHoldsTheRecordItChecked) {
  Harness h;
  zrv::glue::LocalMemory plain;
  uint32_t cart = 2, threshold = 5;
  ZmhpOpFlags set{1, 0x100};
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_OPEN_LEVER, reinterpret_cast<uint64_t>(&cart), plain, false), -EPERM);
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_SET_SBE_THRESHOLD, reinterpret_cast<uint64_t>(&threshold), plain, false), -EPERM);
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_REBUILD_RATE, reinterpret_cast<uint64_t>(&set), plain, false), -EPERM);
  EXPECT_EQ(h.readRegisters(0, 5, 229, 1), (std::vector<uint8_t>{7}));

  // A query that turns into a set after the check stays a query.
  RewritingCaller rewriting(1);
  ZmhpOpFlags query{0, 0x100};
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_REBUILD_RATE, reinterpret_cast<uint64_t>(&query), rewriting, false), 0);
  EXPECT_EQ(query.flags, 64u);
  EXPECT_EQ(h.readRegisters(0, 5, 229, 1), (std::vector<uint8_t>{7}));
  ZmhpOpFlags alarm{0, 0x10};
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_ALARM, reinterpret_cast<uint64_t>(&alarm), rewriting, false), 0);
  EXPECT_EQ(h.info(1700).u32(80), 0u); // not muted

  // With the capability the same set goes through.
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_REBUILD_RATE, reinterpret_cast<uint64_t>(&set), plain, true), 0);
  EXPECT_EQ(h.readRegisters(0, 5, 229, 1), (std::vector<uint8_t>{0}));
  EXPECT_EQ(nodeIoctl(ZMHP_IOCTL_REBUILD_RATE, 0, plain, true), -EFAULT);
}

} // namespace

namespace {

using namespace zmhptest;

// A reader state handed back by the firmware with an offset the reader never sets: the 8-byte
// transfer is not stored past the end of the DIMM's 256-byte image.
TEST(ZmhpSpd, ReaderStateFromTheFirmwareStaysInsideTheImage) {
  Harness h;
  for (uint32_t offset : {249u, 255u}) {
    SCOPED_TRACE(offset);
    h.hw->write(1, RISER(0) + R1_I2C_DATA0, 0xA5A5A5A5u, 4);
    h.hw->write(1, RISER(0) + R1_I2C_DATA0 + 4, 0xA5A5A5A5u, 4);
    zmhp_var_lock();
    MhpCartInfo &cart = gMhpInfo.cart[0];
    cart.spdState = (offset << 4) | (8u << 12); // socket 0
    MhpCartInfo before;
    std::memcpy(&before, &cart, sizeof before);
    EXPECT_EQ(ReadSPD(0, 1, &cart), 0);
    EXPECT_EQ(std::memcmp(&before, &cart, sizeof before), 0);
    zmhp_var_unlock();
  }
}

} // namespace

namespace {

using namespace zmhptest;

// An I2C engine that stays busy: the transfer fails after a bounded wait instead of hanging.
TEST(ZmhpI2c, StuckEngineFailsTheTransfer) {
  Harness h;
  h.hw->write(1, RISER(1) + R1_I2C_BUSY, 1, 1);
  uint8_t data[8] = {};
  uint32_t status = 0;
  zmhp_var_lock();
  EXPECT_EQ(SendI2cCommand(1, 1, 0xA00000u, data, 8, 1, &status), 0);
  zmhp_var_unlock();
  h.hw->write(1, RISER(1) + R1_I2C_BUSY, 0, 1);
}

} // namespace
