// Machine checks on the simulated processors, and the SMBIOS and SI-table readers.
#include "harness.h"

namespace zasm_test {
namespace {

using zrv::glue::Runtime;
using zrv::sim::health::kSmbiosEntry;
using zrv::sim::health::kSmbiosTableAt;

// Bit 63 says that the rest of a bank's status holds an error. Without it the code is ignored:
// status 3 alone is not taken for a BINIT in the exception test below.
constexpr uint64_t kValid = 1ull << 63;

nlohmann::json cpus(nlohmann::json list) {
  return {{"features", nlohmann::json::array()}, {"variables", {{"ZVHSTS", "1"}}}, {"processors", list}};
}

// The APIC ids are 0 and 2 rather than 0 and 1, so a processor matched by its index instead of its
// id would show up. Only the second entry has a slot, which tells the two halves of descriptor
// byte 12 apart.
nlohmann::json twoIntel() {
  return cpus({{{"banks", 4}, {"apic", 0}, {"bsp", true}, {"socket", 1}},
               {{"banks", 4}, {"apic", 2}, {"socket", 2}, {"slot", 1}}});
}

class Mca : public Harness {
protected:
  // Looked up from the current instance at each call, because some tests drop the host and load it
  // again; a pointer kept across that would refer to the old block.
  McaBlock *block() { return reinterpret_cast<McaBlock *>(host->instance().mca_block); }
  // One machine-check round on every processor: the one-minute wake-up.
  void round() {
    auto &rt = Runtime::instance();
    // Moving the clock wakes the processor threads but does not show that they have finished, so
    // error() waits for the bank to be cleared afterwards.
    rt.advance(60000);
  }
  // `minutes` on, raises `status` in bank 1 of processor 0 and waits until a round cleared it. The
  // status is raised only once processor 0's thread has finished the rounds the clock started so
  // far, so the round of the last minute reads it (at its time), never a late one a minute early.
  void error(uint64_t status, uint64_t minutes = 1) {
    // The last minute is left to round(). With minutes = 12 this moves 660 s and round() adds 60
    // s, so two such errors are 720 s apart; with the default of 1 it moves nothing.
    Runtime::instance().advance(60000 * (minutes - 1));
    ASSERT_TRUE(waitUntil([] { return zrv::glue::mcaThreadIdle(0); }, [] {}));
    ASSERT_TRUE(hw->setMcaStatus(0, 1, status));
    round();
    // A status of 0 means the round has read and cleared the error, so a following call cannot
    // overwrite one that was not counted yet.
    ASSERT_TRUE(waitUntil([&] { return hw->mcaStatus(0, 1) == 0; }, [] {}));
  }
  // Counts the recorded calls that begin with 4 and 1. The whole list is scanned each time, so the
  // result is a running total and not the number since the last look.
  int processorReports() {
    int n = 0;
    for (auto &c : hw->kvtCalls())
      if (c[0] == 4 && c[1] == 1) n++;
    return n;
  }
};

TEST_F(Mca, ProcessorsAreDescribedFromSmbiosAndPolledOnTheirThreads) {
  ASSERT_TRUE(boot(twoIntel()));
  McaBlock *b = block();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->threshold, 6) << "SMBIOS gives no threshold: the default";
  EXPECT_EQ(b->described, 2);
  EXPECT_TRUE(b->by_smbios);
  const uint8_t *d = b->desc[0];
  EXPECT_EQ(get16(d), 1000u);
  EXPECT_EQ(get16(d + 2), 133u);
  EXPECT_EQ(d[4], 0) << "Intel";
  // 0x87 is 0x80 for the bootstrap processor plus the family code 7 in the low bits.
  EXPECT_EQ(d[5], 0x87) << "family 17 gives code 7, bootstrap bit";
  // Each cache takes three descriptor bytes: flags, the low byte of its size and one byte copied
  // from its structure. Write-back adds bit 2 here: the write-through cache in the Smbios test
  // below gives 0x21.
  EXPECT_EQ(d[6], 0x25) << "second-level cache present, write-back, bit 5";
  // 256 is 0x0100, so the low byte alone reads 0 although a cache is present; the flags byte is
  // what tells the two apart.
  EXPECT_EQ(d[7], 0) << "256 KB, low byte";
  EXPECT_EQ(d[8], 10);
  EXPECT_EQ(d[9] | d[10] | d[11], 0) << "no third-level cache";
  // The socket is in the high half and the slot in the low half: socket 1 without a slot gives
  // 0x10, socket 2 with slot 1 gives 0x21.
  EXPECT_EQ(d[12], 0x10);
  EXPECT_EQ(b->desc[1][12], 0x21);
  EXPECT_EQ(b->apic[0], 0);
  EXPECT_EQ(b->apic[1], 2);
  // Entries past the last processor keep the fill value 0xFF, which cannot be mistaken for APIC id
  // 0.
  EXPECT_EQ(b->apic[2], 0xFF);
  // The proc entries are filled in by the processors' own threads, unlike the descriptors checked
  // above, so they may be read only after both have hooked.
  ASSERT_TRUE(waitUntil([&] { return b->proc[0].hooked && b->proc[1].hooked; }, [] {}));
  EXPECT_EQ(b->proc[0].banks, 4);
  EXPECT_EQ(b->proc[1].desc, 1) << "matched by its APIC id";
  EXPECT_EQ(b->proc[1].apic, 2);
  EXPECT_TRUE(b->proc[0].polling);
}

TEST_F(Mca, SixCacheErrorsWithinAnHourAreReportedOnce) {
  ASSERT_TRUE(boot(twoIntel()));
  ASSERT_TRUE(waitUntil([&] { return block()->proc[0].hooked; }, [] {}));
  // Six errors one minute apart span 300 s, well within the hour, and the sixth reaches the
  // default threshold of 6.
  for (int i = 0; i < 6; i++) error(kValid | 0x0100);
  EXPECT_EQ(processorReports(), 1);
  EXPECT_EQ(hw->kvtCalls().back()[2], 1u) << "socket 1 in BX";
  EXPECT_EQ(block()->proc[0].window_count, 0) << "the window count restarts";
  // Reporting restarts the window count but leaves the overall total alone.
  EXPECT_EQ(block()->proc[0].total, 6);
}

TEST_F(Mca, CacheErrorsSpreadOverAnHourAndOtherCodesNeverEscalate) {
  ASSERT_TRUE(boot(twoIntel()));
  ASSERT_TRUE(waitUntil([&] { return block()->proc[0].hooked; }, [] {}));
  error(kValid | 0x0100);
  // Five steps of 12 minutes are 5 * 720 = 3,600 s. An error exactly that long after the first no
  // longer counts together with it, so the threshold of 6 is not reached.
  for (int i = 0; i < 5; i++) error(kValid | 0x0100, 12); // the sixth lands 3,600 s after the first
  EXPECT_EQ(processorReports(), 0);
  // Seven errors at one-minute steps would be enough to pass the threshold if this code went into
  // the window.
  for (int i = 0; i < 7; i++) error(kValid | 0x0201);
  EXPECT_EQ(processorReports(), 0) << "code 0x0201 is counted, never escalated";
  // The total takes both codes: 6 cache errors and 7 others.
  EXPECT_EQ(block()->proc[0].total, 13);
}

// Banks that keep reporting errors: a status stays valid until `pending` writes of 0 cleared it.
class QueuedBanks : public zrv::glue::Processors {
public:
  explicit QueuedBanks(std::vector<int> pending) : pending_(std::move(pending)) {}
  bool cpuid(int, uint32_t, uint32_t out[4]) override {
    out[0] = out[1] = out[2] = out[3] = 0;
    return true;
  }
  uint64_t readMsr(int, uint32_t msr) override {
    // The status register of bank n is 0x401 + 4n, so 0x409 belongs to bank 2. For lower numbers
    // the unsigned subtraction wraps, so the index is used only after the checks on the next line.
    size_t bank = (msr - 0x401) / 4;
    if (msr < 0x401 || (msr - 0x401) % 4 || bank >= pending_.size()) return 0;
    return pending_[bank] ? kValid | 0x0200 : 0;
  }
  void writeMsr(int, uint32_t msr, uint64_t) override {
    size_t bank = (msr - 0x401) / 4;
    // The check on the count keeps it from falling below 0, which readMsr would take for one more
    // error.
    if (msr >= 0x401 && bank < pending_.size() && pending_[bank]) pending_[bank]--;
  }
  std::vector<int> pending_;
};

TEST_F(Mca, OneRoundTakesAtMostTenErrorsInARowOverAllBanks) {
  ASSERT_TRUE(boot(twoIntel()));
  // Both processors' threads have made their first round and now wait for the next wake-up.
  ASSERT_TRUE(waitUntil([&] { return block()->proc[0].polls && block()->proc[1].polls; }, [] {}));
  QueuedBanks banks({6, 6, 3});
  // The runtime now holds a pointer to a local object. It has to be set back before the test ends,
  // and the poll is called directly on this thread so that no wake-up is needed meanwhile.
  Runtime::instance().setProcessors(&banks);
  McaProc p{};
  p.banks = 3;
  // Bank 0 gives 6 errors and bank 1 gives 4 before the limit of ten stops it with 2 left. Bank 2
  // still has one handled, leaving 2 of its 3.
  EXPECT_EQ(zasmmca_poll(&p, &host->instance()), 0);
  Runtime::instance().setProcessors(hw->processors());
  EXPECT_EQ(banks.pending_, (std::vector<int>{0, 2, 2})) << "bank 1 stops at the tenth error; bank 2 "
                                                            "still has its first one handled";
  // 6 + 4 + 1: the error handled in bank 2 after the limit is counted too.
  EXPECT_EQ(p.total, 11);
}

TEST_F(Mca, NonIntelProcessorIsNeverHooked) {
  ASSERT_TRUE(boot(cpus({{{"banks", 4}, {"apic", 0}, {"bsp", true}},
                         {{"vendor", "AuthenticAMD"}, {"banks", 4}, {"apic", 1}}})));
  // The second processor is waited for by its initialised flag, since its hooked flag stays clear
  // and waiting for that would time out.
  ASSERT_TRUE(waitUntil([&] { return block()->proc[0].hooked && block()->proc[1].initialised; }, [] {}));
  EXPECT_EQ(zasmmca_this_proc_init(&host->instance(), 1), 0) << "already initialised";
  EXPECT_FALSE(block()->proc[1].hooked);
  // The bank count stays 0, so setup ended before it was filled in.
  EXPECT_EQ(block()->proc[1].banks, 0);
}

TEST_F(Mca, BootstrapProcessorIsTheFirstFlaggedOrElseTheLast) {
  // With two flags set the lower index wins, as in the second case, where processors 1 and 2 are
  // flagged and 1 is expected. With none set the last index, 2, is assumed.
  struct Case {
    bool bsp0, bsp1, bsp2;
    uint8_t first;
  } cases[] = {{true, true, false, 0}, {false, true, true, 1}, {false, false, false, 2}};
  for (auto c : cases) {
    ASSERT_TRUE(load(cpus({{{"apic", 0}, {"bsp", c.bsp0}, {"socket", 1}},
                           {{"apic", 1}, {"bsp", c.bsp1}, {"socket", 2}},
                           {{"apic", 2}, {"bsp", c.bsp2}, {"socket", 3}}})));
    ASSERT_TRUE(host->start(ZASM_OPT_DEBUG));
    // Each processor's own thread later matches it by its APIC id: the assignment is looked at
    // once those are done, built again.
    ASSERT_TRUE(waitUntil([&] { return block()->proc[2].hooked; }, [] {}));
    // 7 is no valid index among three processors, so finding the expected one afterwards proves
    // that zasmmca_init_structs wrote the field.
    block()->proc[0].desc = 7;
    ASSERT_EQ(zasmmca_init_structs(&host->instance()), 0);
    EXPECT_EQ(block()->proc[0].desc, c.first);
    if (!c.bsp0 && !c.bsp1 && !c.bsp2) {
      EXPECT_TRUE(printed("BSP not identified by SIT, assuming processor 2 - 0 based."));
    }
    host.reset();
  }
}

TEST_F(Mca, BinitIsSeenInTheMachineCheckException) {
  ASSERT_TRUE(boot(twoIntel()));
  // Processor 1's own thread clears its banks when it starts and polls them once: the statuses
  // below are raised only after that first poll, so the thread cannot clear them under the test.
  ASSERT_TRUE(waitUntil([&] { return block()->proc[1].hooked && block()->proc[1].polls > 0; }, [] {}));
  // Code 3 counts as a BINIT by itself, while 0x0800 needs bit 35 as well. The last case has the
  // right code but lacks the valid bit.
  struct Case {
    uint64_t status;
    bool binit;
  } cases[] = {{kValid | 3, true}, {kValid | 0x0800 | (1ull << 35), true}, {kValid | 0x0800, false},
               {kValid | 0x0100, false}, {3, false}};
  Runtime::bindCpu(1); // the exception runs on processor 1
  for (auto c : cases) {
    hw->setMcaStatus(1, 2, c.status);
    EXPECT_EQ(zasmmca_BInit_error(&host->instance()), c.binit) << std::hex << c.status;
  }
  // The loop left bank 2 with a status that is not valid, so a BINIT has to be raised again before
  // the handler runs.
  hw->setMcaStatus(1, 2, kValid | 3);
  hw->setBinitRecord({4, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(zasmc_common_mca_hndlr(&host->instance()), 2);
  EXPECT_TRUE(printed("(MCA) Processor BINIT in progress!"));
  auto log = eventLog(*hw);
  // The emptiness check comes first because back() on an empty vector is undefined.
  EXPECT_TRUE(!log.empty() && log.back() == (Ev{7, 3, 15})) << "the ROM's record is logged";
  // The binding would otherwise stay with this thread, and later tests would run as processor 1.
  Runtime::bindCpu(0);
}

// ------------------------------------------------------------------------------------- SMBIOS
class Smbios : public Harness {
protected:
  // Puts `table` in place of the server's SMBIOS table and loads the core with it.
  void install(const std::vector<uint8_t> &table) {
    // A fresh server without processors of its own, so the descriptors can come only from the
    // table put in below.
    hw = std::make_unique<HealthServer>(cpus(nlohmann::json::array()));
    auto &img = hw->image();
    std::memcpy(&img[kSmbiosTableAt], table.data(), table.size());
    // The entry point holds the table's length as a little-endian word at offset 22. It has to
    // match the new table, since the walks use it as their limit.
    img[kSmbiosEntry + 22] = uint8_t(table.size());
    img[kSmbiosEntry + 23] = uint8_t(table.size() >> 8);
    ASSERT_TRUE(reload());
    ASSERT_EQ(zasmsmb_init_SMB_table(&host->instance()), 1);
  }
  ZasmInstance *inst() { return &host->instance(); }
};

// `len` covers the formatted part with its four header bytes, so it must be at least 4. Type 4
// with length 0x20 and the strings "P1" and "Intel" takes 32 + 3 + 6 + 1 = 42 bytes.
std::vector<uint8_t> structure(uint8_t type, uint8_t len, uint16_t handle, std::vector<std::string> strings = {}) {
  std::vector<uint8_t> s(len, 0);
  s[0] = type;
  s[1] = len;
  s[2] = uint8_t(handle);
  s[3] = uint8_t(handle >> 8);
  for (auto &t : strings) {
    s.insert(s.end(), t.begin(), t.end());
    s.push_back(0);
  }
  // A structure without strings still ends in two zero bytes; this one stands in for the end of
  // the last string.
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

std::vector<uint8_t> joinBytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(Smbios, WalkLookupsCountsAndStrings) {
  std::vector<std::vector<uint8_t>> many;
  for (int i = 0; i < 12; i++) many.push_back(structure(17, 0x1B, uint16_t(0x100 + i)));
  std::vector<uint8_t> t = joinBytes({structure(4, 0x20, 0x40, {"P1", "Intel"}), structure(7, 0x13, 0x70)});
  for (auto &m : many) t.insert(t.end(), m.begin(), m.end());
  install(t);
  EXPECT_EQ(zasmsmb_count_records_by_type(17, inst()), 9) << "counts stop at 9";
  EXPECT_EQ(zasmsmb_count_records_by_type(4, inst()), 1);
  const uint8_t *s;
  // The index starts at 0 and runs within one type, so 11 is the twelfth record. The lookup
  // reaches it although the count stops at 9.
  ASSERT_TRUE(zasmsmb_get_record_by_type(17, 11, &s, inst()));
  EXPECT_EQ(get16(s + 2), 0x10Bu);
  EXPECT_FALSE(zasmsmb_get_record_by_type(17, 12, &s, inst()));
  ASSERT_TRUE(zasmsmb_get_record_by_handle(0x70, &s, inst()));
  EXPECT_EQ(s[0], 7);
  // Here the number runs over the whole table whatever the type: 0 is the type 4 structure and 1
  // the type 7.
  ASSERT_TRUE(zasmsmb_get_record_by_number(0, &s, inst()));
  EXPECT_STREQ(zasmsmb_get_string_by_number(s, 0, inst()), "");
  EXPECT_STREQ(zasmsmb_get_string_by_number(s, 1, inst()), "P1");
  const char *second = zasmsmb_get_string_by_number(s, 2, inst());
  EXPECT_STREQ(second, "Intel");
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(second) - s, 0x20 + 3) << "three bytes after the formatted part";
  EXPECT_STREQ(zasmsmb_get_string_by_number(s, 3, inst()), "");
  ASSERT_TRUE(zasmsmb_get_record_by_number(1, &s, inst()));
  EXPECT_STREQ(zasmsmb_get_string_by_number(s, 1, inst()), "") << "a structure without strings";
}

TEST_F(Smbios, WalksStopAtAStructureThatWouldPassTheTable) {
  // The first case claims 64 bytes where six are left. In the other two the faulty structure is of
  // type 4 as well, so accepting it would raise the count; in the last one even the good structure
  // behind it is not reached.
  struct Case {
    const char *what;
    std::vector<uint8_t> table;
    uint8_t count4;
  } cases[] = {
      {"formatted part past the end", joinBytes({structure(4, 0x20, 1), {17, 0x40, 2, 0, 0, 0}}), 1},
      {"strings without their end", joinBytes({structure(4, 0x20, 1), structure(4, 0x20, 2), {4, 4, 3, 0, 'a', 'b'}}), 2},
      {"formatted length below the header", joinBytes({structure(4, 0x20, 1), {4, 2, 0, 0, 0, 0}, structure(4, 0x20, 2)}), 1},
  };
  for (auto &c : cases) {
    install(c.table);
    EXPECT_EQ(zasmsmb_count_records_by_type(4, inst()), c.count4) << c.what;
    host.reset();
  }
}

TEST_F(Smbios, ProcessorDescriptorsFollowTheirStructures) {
  // The two cache arguments are handles of type 7 structures, with 0xFFFF for no cache. Status
  // 0x41 stands for a filled socket and 0x00 for an empty one.
  auto type4 = [](uint16_t handle, uint8_t status, uint16_t l2, uint16_t l3, uint8_t family) {
    auto s = structure(4, 0x20, handle, {"S", "AMD"});
    s[6] = family;
    s[7] = 2;
    s[0x16] = 0xF4; s[0x17] = 0x01; // 500 MHz
    s[0x18] = status;
    s[0x1C] = uint8_t(l2); s[0x1D] = uint8_t(l2 >> 8);
    s[0x1E] = uint8_t(l3); s[0x1F] = uint8_t(l3 >> 8);
    return s;
  };
  // `handle` goes into the body and names the type 4 structure this record belongs to; the
  // record's own handle is 0xC5 for both processors.
  auto type197 = [](uint16_t handle, uint8_t apic, uint8_t socket) {
    auto s = structure(197, 10, 0xC5);
    s[4] = uint8_t(handle); s[5] = uint8_t(handle >> 8);
    s[6] = apic;
    s[9] = socket;
    return s;
  };
  auto type7 = [](uint16_t handle, uint16_t size, uint16_t cfg) {
    auto s = structure(7, 0x13, handle);
    s[5] = uint8_t(cfg); s[6] = uint8_t(cfg >> 8);
    s[9] = uint8_t(size); s[10] = uint8_t(size >> 8);
    s[0x0F] = 7;
    return s;
  };
  // The cache structure comes after the processor that refers to it, so it has to be found by
  // handle and not by position.
  install(joinBytes({type197(0x40, 4, 1), type4(0x40, 0x41, 0xFFFF, 0x71, 176), type7(0x71, 0x8200, 0x0000),
                type197(0x41, 6, 2), type4(0x41, 0x00, 0xFFFF, 0xFFFF, 6)}));
  McaBlock b{};
  std::memset(b.apic, 0xFF, sizeof b.apic);
  EXPECT_EQ(zasmsmb_get_SMBIOS_processor_info(inst(), &b), 1);
  EXPECT_EQ(b.desc[0][4], 1) << "AMD";
  EXPECT_EQ(b.desc[0][5], 8) << "family 176";
  EXPECT_EQ(b.desc[0][6] | b.desc[0][7], 0) << "no second-level cache";
  EXPECT_EQ(b.desc[0][9], 0x21) << "third-level cache, write-through, size's bit 15 ignored";
  EXPECT_EQ(b.desc[0][10], 0x00);
  EXPECT_EQ(b.desc[0][11], 7);
  uint8_t zero[13] = {};
  EXPECT_EQ(std::memcmp(b.desc[1], zero, 13), 0) << "an empty socket keeps its descriptor";
  EXPECT_EQ(b.apic[1], 6) << "but its APIC id is recorded";
  // A processor record whose structure is missing stops the pass.
  host.reset();
  // Handle 0x0077 matches no structure in the table. Unlike 0xFFFF, which means no cache, that is
  // an error: the call returns 0 and prints the message.
  install(joinBytes({type197(0x40, 4, 1), type4(0x40, 0x41, 0x0077, 0xFFFF, 6)}));
  McaBlock c{};
  EXPECT_EQ(zasmsmb_get_SMBIOS_processor_info(inst(), &c), 0);
  EXPECT_TRUE(printed("Missing pType7Record (Processor L2 Cache) in SMBIOS!"));
}

TEST(FamilyCodes, SmbiosFamiliesMapToDescriptorCodes) {
  // Families without a code of their own, such as 1 and 177, give 15.
  std::pair<uint8_t, uint8_t> cases[] = {{5, 0}, {6, 1}, {11, 2}, {12, 3}, {13, 4}, {16, 5},
                                         {17, 7}, {176, 8}, {1, 15}, {177, 15}, {15, 15}};
  for (auto [family, code] : cases) EXPECT_EQ(zasmsmb_family_code(family), code) << int(family);
}

TEST_F(Harness, SiTableDescribesProcessorsAndTheMachineCheckThreshold) {
  // A threshold of 0 in a full record falls back to the default 6, and 4 is taken as it is. In the
  // 7-byte record the configured 9 is ignored and the block is not ready.
  struct Case {
    int bytes, threshold;
    uint16_t expect;
    uint8_t ready;
  } cases[] = {{8, 0, 6, 1}, {8, 4, 4, 1}, {7, 9, 0, 0}};
  for (auto c : cases) {
    nlohmann::json s = nlohmann::json::parse(R"({"features": [],
        "sit": {"processors": [{"speed": 550, "bsp": true, "socket": 2}]}})");
    s["sit"]["threshold"] = c.threshold;
    s["sit"]["division_bytes"] = c.bytes;
    ASSERT_TRUE(boot(s));
    auto *b = reinterpret_cast<McaBlock *>(host->instance().mca_block);
    EXPECT_EQ(get16(b->desc[0]), 550u);
    EXPECT_EQ(b->desc[0][12], 0x20);
    EXPECT_EQ(b->threshold, c.expect) << c.bytes;
    EXPECT_EQ(b->ready, c.ready) << "a division record of 7 bytes is ignored: no threshold";
    host.reset();
  }
}

} // namespace
} // namespace zasm_test
