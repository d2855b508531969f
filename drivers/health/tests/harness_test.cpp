// The health driver core driven through its entry points on simulated health hardware.
#include "harness.h"

#include <sys/mman.h>

#include <chrono>
#include <thread>

namespace zasm_test {
namespace {

// ------------------------------------------------------------------------------------- loading

struct LoadCase {
  uint32_t id, board;
  bool loads;
  const char *message;
};

void PrintTo(const LoadCase &c, std::ostream *os) { *os << std::hex << c.id << "/" << c.board; }

class LoadTest : public Harness, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, SupportedServersOnly) {
  auto c = GetParam();
  auto section = defaultSection();
  section["controller"] = {{"id", c.id}, {"board_id", c.board}};
  EXPECT_EQ(load(section), c.loads);
  if (c.message) {
    EXPECT_TRUE(printed(c.message)) << c.message;
  }
}

std::string caseName(const ::testing::TestParamInfo<LoadCase> &info) {
  char name[40];
  std::snprintf(name, sizeof name, "id%08X_board%08X", info.param.id, info.param.board);
  return name;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, LoadTest,
    ::testing::Values(LoadCase{0x12345678, 0, false, "This server is not supported. Code: 0x12345678"},
                      LoadCase{0x7A3DA0F0, 0x01163D7A, false, "This server is not supported. Code: 0x1163d7a"},
                      LoadCase{0x7A3DA0F0, 0x02163D7A, false, "Code: 0x2163d7a"},
                      LoadCase{0x7A3DA0F0, 0, true, nullptr}, LoadCase{0x7A3DB203, 0, true, nullptr},
                      LoadCase{0x7A3D00D7, 0, true, nullptr}),
    caseName);

TEST_F(Harness, RomWithoutMakerIsRefused) {
  hw = std::make_unique<HealthServer>(defaultSection());
  std::memcpy(&hw->image()[zrv::sim::health::kMakerAt], "OTHERS", 6);
  EXPECT_FALSE(reload());
}

TEST_F(Harness, NewerPlatformWithoutVirtualEisaIdIsRefused) {
  hw = std::make_unique<HealthServer>(defaultSection());
  hw->image()[zrv::sim::health::kEisaId] = 0;
  EXPECT_FALSE(reload());
}

TEST_F(Harness, StartsOnDefaultServer) {
  ASSERT_TRUE(boot());
  auto &inst = host->instance();
  EXPECT_TRUE(inst.flags & ZASM_F_INITIALISED);
  EXPECT_TRUE(inst.flags & ZASM_F_FEATURES);
  auto &rt = zrv::glue::Runtime::instance();
  EXPECT_TRUE(rt.timerArmed(ZASM_TIMER_POLL));
  EXPECT_TRUE(rt.timerArmed(ZASM_TIMER_MINUTE));
  EXPECT_EQ(ctx()->family_count[FAM_FAN], 2);
  EXPECT_EQ(ctx()->family_count[FAM_TEMP], 2);
  EXPECT_FALSE(printed("Neither SMBIOS or SIT is present!"));
  // The controller was set up in I/O mode: ASR status cleared, then the enabled ASR switched its
  // NMI on.
  EXPECT_EQ(hw->reg(92), 0x04);
  host->stop();
  EXPECT_EQ(host->instance().ctx, nullptr);
}

TEST_F(Harness, TableThatIsNotAShaftStopsTheStart) {
  hw = std::make_unique<HealthServer>(defaultSection());
  std::memcpy(&hw->image()[zrv::sim::health::kShaftAt], "XXXX", 4);
  ASSERT_TRUE(reload());
  EXPECT_FALSE(host->start());
  EXPECT_TRUE(printed("There is no SHAFT Record in this ROM!\n"));
}

TEST_F(Harness, NodeCommandAfterTerminationFails) {
  ASSERT_TRUE(boot());
  uint8_t reply[4];
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x50, reply), 0);
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(zasmc_common_ioctl(ZASM_CW_TERMINATE, ZASM_NODE_EVENT, 0, 1, &host->instance()), 0);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x50, reply), 1);
}

TEST_F(Harness, OneMinuteTimerAdvancesTheHourMeter) {
  ASSERT_TRUE(boot());
  auto start = hw->variable("ZVPHOB");
  ASSERT_EQ(start.size(), 4u);
  EXPECT_EQ(get32(start.data()), 1u);
  zrv::glue::Runtime::instance().advance(60000);
  uint32_t now = 1;
  for (int i = 0; i < 3000 && now == 1; i++) { // a bound of 30 s for a loaded machine
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = get32(hw->variable("ZVPHOB").data());
  }
  EXPECT_EQ(now, 2u);
  EXPECT_TRUE(zrv::glue::Runtime::instance().timerArmed(ZASM_TIMER_MINUTE));
}

// ------------------------------------------------------------------------------------- event log

// A request of the event node: 16-byte header and a record.
struct EventRequest {
  std::vector<uint8_t> buf;
  EventRequest(uint32_t total, uint32_t op, uint32_t recordLength, uint32_t number = 0, uint32_t arg = 0)
      : buf(total + 64, 0xEE) {
    std::fill(buf.begin(), buf.begin() + total, 0);
    put32(&buf[0], total);
    put32(&buf[4], op);
    put32(&buf[8], arg);
    put32(&buf[12], number);
    put16(&buf[16], recordLength);
  }
  uint8_t *rec() { return &buf[16]; }
  uint32_t number() { return get32(&buf[18]); }
  uint8_t severity() { return buf[23]; }
};

EventRequest nicEvent(uint32_t op, uint8_t severity, uint16_t code, uint32_t number = 0) {
  EventRequest r(49, op, 33, number);
  r.buf[22] = 1;
  r.buf[23] = severity;
  put16(&r.buf[24], 17);
  put16(&r.buf[26], code);
  put32(&r.buf[40], 1);
  r.buf[44] = 1;
  r.buf[46] = 2;
  r.buf[47] = 5;
  return r;
}

TEST_F(Harness, EventLogAddsUpdatesCountsAndReads) {
  ASSERT_TRUE(boot());
  auto first = nicEvent(1, 15, 2);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, first.buf.data()), 0);
  EXPECT_EQ(first.number(), 0u);
  EXPECT_EQ(first.buf[22], 1);
  EXPECT_NE(first.buf[28], 0) << "initial time filled";
  EXPECT_EQ(0, std::memcmp(&first.buf[28], &first.buf[34], 6)) << "update time copied";
  auto second = nicEvent(1, 9, 5);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, second.buf.data()), 0);
  EXPECT_EQ(second.number(), 1u);
  EXPECT_EQ(hw->logCount(), 2u);

  EventRequest count(16 + 28, 7, 28);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, count.buf.data()), 0);
  EXPECT_EQ(get32(&count.buf[12]), 2u);

  // Update the first: severity repaired.
  auto update = first;
  put32(&update.buf[4], 3);
  put32(&update.buf[12], 0);
  update.buf[23] = 6;
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, update.buf.data()), 0);

  EventRequest read(2104, 2, 2076, 0);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, read.buf.data()), 0);
  EXPECT_EQ(get16(&read.buf[16]), 33u) << "record length from the log";
  EXPECT_EQ(read.severity(), 6);
  EXPECT_EQ(get16(&read.buf[24]), 17u);
  EXPECT_EQ(read.buf[46], 2);
  EXPECT_EQ(read.buf[47], 5);

  // Status block: last number and count.
  uint8_t status[11];
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x53, status), 0);
  EXPECT_EQ(get32(status), 0u);
  EXPECT_EQ(status[9] & 0x5, 0x5);

  // Modify with check: the caller's record must name the same event.
  auto sever = second;
  put32(&sever.buf[4], 6);
  put32(&sever.buf[8], 2);
  put32(&sever.buf[12], 1);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, sever.buf.data()), 0);
  EXPECT_EQ(hw->logRecord(1)[7], 2);
  auto wrong = second;
  put32(&wrong.buf[4], 6);
  put32(&wrong.buf[8], 15);
  put32(&wrong.buf[12], 1);
  put16(&wrong.buf[26], 9); // another code
  ioctl(ZASM_NODE_EVENT, 0x51, wrong.buf.data());
  EXPECT_EQ(hw->logRecord(1)[7], 2) << "a record that names another event changes nothing";

  EventRequest clear(44, 5, 28);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, clear.buf.data()), 0);
  EXPECT_EQ(hw->logCount(), 0u);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x53, status), 0);
  EXPECT_EQ(get32(status), 0xFFFFFFFFu);
  EXPECT_EQ(get32(status + 5), 0u);
}

// Changes of the log reach the remote management board: log and clear, not reads or refusals.
TEST_F(Harness, LogChangesAreMirroredToTheRemoteBoard) {
  auto &rt = zrv::glue::Runtime::instance();
  ASSERT_TRUE(boot());
  EXPECT_EQ(rt.logRegistrations(), 1);
  hw->setLogCapacity(1);
  auto e = nicEvent(1, 15, 2);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, e.buf.data()), 0);
  EventRequest read(49, 2, 33, 0);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, read.buf.data()), 0);
  auto full = nicEvent(1, 15, 2);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, full.buf.data()), 2);
  EventRequest clear(44, 5, 28);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, clear.buf.data()), 0);
  auto sent = rt.remoteMessages();
  ASSERT_EQ(sent.size(), 2u);
  ASSERT_EQ(sent[0].size(), 16u + 33u);
  EXPECT_EQ(get32(&sent[0][0]), 1u);
  EXPECT_EQ(get32(&sent[0][4]), 1u) << "operation";
  EXPECT_EQ(0, std::memcmp(&sent[0][16], e.rec(), 33)) << "the record as logged";
  EXPECT_EQ(get32(&sent[1][4]), 0xE803u) << "clearing";
  host->stop();
  EXPECT_EQ(rt.logRegistrations(), 0);
}

TEST_F(Harness, EventLogTranslatesRomErrors) {
  ASSERT_TRUE(boot());
  hw->setLogCapacity(1);
  auto a = nicEvent(1, 15, 2);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, a.buf.data()), 0);
  auto full = nicEvent(1, 15, 2);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, full.buf.data()), 2) << "log full";
  EventRequest missing(49, 2, 33, 7);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, missing.buf.data()), 1) << "no such event (read)";
  auto update = nicEvent(3, 6, 2, 7);
  put32(&update.buf[18], 7);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, update.buf.data()), 4) << "no such event (update)";
  EventRequest unknown(44, 9, 28);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, unknown.buf.data()), 127);

  ctx()->dt[EVS_FLAGS] &= static_cast<uint8_t>(~EVS_ENABLED);
  auto disabled = nicEvent(1, 15, 2);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, disabled.buf.data()), 127) << "logging disabled";
  EXPECT_EQ(hw->logCount(), 1u);
}

TEST(EventLog, ErrorTranslationTable) {
  ASSERT_EQ(zasmevt_error_rows, 8u);
  EXPECT_EQ(zasmevt_error_table[0].function, UVL_LOG);
  EXPECT_EQ(zasmevt_error_table[0].ah, 0x87);
  EXPECT_EQ(zasmevt_error_table[0].result, 2) << "log full";
  EXPECT_EQ(zasmevt_error_table[7].function, UVL_COUNT);
  EXPECT_EQ(zasmevt_error_table[7].ah, 0x88);
  EXPECT_EQ(zasmevt_error_table[7].result, 3);
  struct { uint32_t function, ah, result; } cases[] = {
      {UVL_LOG, 0x88, 7},   {UVL_MODIFY, 0x87, 4}, {UVL_MODIFY, 0x88, 7}, {UVL_READ, 0x87, 1},
      {UVL_READ, 0x88, 3},  {UVL_COUNT, 135, 1},   {UVL_COUNT, 136, 3},   {UVL_COUNT, 134, 134},
      {UVL_LOG, 0x86, 0x86}, {UVL_CLEAR, 0x87, 0x87}, {UVL_LOG, 0, 0}};
  for (auto c : cases)
    EXPECT_EQ(zasmevt_translate(c.function, c.ah), c.result) << std::hex << c.function << " " << c.ah;
}

// A count the ROM refuses is a failure, not a count.
TEST_F(Harness, RefusedCountIsAFailure) {
  ASSERT_TRUE(boot());
  zrv::glue::Runtime::instance().addRomService(
      zrv::sim::health::kEvtEntry, [](hwio_rom_regs &r, zrv::glue::Memory &) -> long {
        r.eax = (r.eax & ~0xFF00ull) | 0x8600; // function not supported
        r.eflags |= 1;
        return 0;
      });
  EventRequest count(44, 7, 28, 0x5A5A);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, count.buf.data()), 1);
  EXPECT_EQ(get32(&count.buf[12]), 0x5A5Au) << "no count given";
}

// A count of 136 reads as the ROM's second error: the result is 0 and no count is given.
TEST_F(Harness, CountOf136ReadsAsAnError) {
  ASSERT_TRUE(boot());
  for (int i = 0; i < 136; i++) {
    auto e = nicEvent(1, 2, 2);
    ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, e.buf.data()), 0);
  }
  EventRequest count(44, 7, 28, 0x5A5A);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, count.buf.data()), 0);
  EXPECT_EQ(get32(&count.buf[12]), 0x5A5Au);
}

TEST_F(Harness, EventRequestLengthsAreChecked) {
  ASSERT_TRUE(boot());
  // The storage event daemon's records: record length equal to the total length.
  EventRequest daemon(284, 1, 284);
  daemon.buf[23] = 9;
  put16(&daemon.buf[24], 3);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, daemon.buf.data()), 0);
  EXPECT_EQ(daemon.buf[284], 0xEE) << "only the total length is copied back";
  EXPECT_EQ(hw->logRecord(0).size(), 284u);

  struct { uint32_t total, recordLength; } bad[] = {{10, 0}, {17, 0}, {9000, 28}, {100, 65000}};
  for (auto b : bad) {
    EventRequest r(b.total < 18 ? 18 : b.total, 1, b.recordLength);
    put32(&r.buf[0], b.total);
    EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, r.buf.data()), 1) << b.total << "/" << b.recordLength;
  }
  EXPECT_EQ(hw->logCount(), 1u);
  uint32_t v;
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x99, &v), 1);
  EXPECT_TRUE(printed(" Unknown EVENT Command: 0x99\n"));
}

TEST_F(Harness, HeaderOnlyRequestsCountAndClear) {
  ASSERT_TRUE(boot());
  auto e = nicEvent(1, 2, 2);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, e.buf.data()), 0);
  uint8_t count[16] = {};
  put32(count, 16);
  put32(count + 4, ZASM_EVT_OP_READ_ALL);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, count), 0);
  EXPECT_EQ(get32(count + 12), 1u);
  uint8_t clear[16] = {};
  put32(clear, 16);
  put32(clear + 4, ZASM_EVT_OP_CLEAR);
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, clear), 0);
  EXPECT_EQ(hw->logCount(), 0u);
  uint8_t log[16] = {};
  put32(log, 16);
  put32(log + 4, ZASM_EVT_OP_LOG);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, log), 1) << "a log request needs a record";
}

// A caller's memory that changes under the call: after the first read, reads see `patch` at
// `offset` of the request.
class ChangingMemory : public zrv::glue::LocalMemory {
public:
  ChangingMemory(uint64_t base, size_t offset, std::vector<uint8_t> patch)
      : base_(base), offset_(offset), patch_(std::move(patch)) {}
  bool copyIn(uint64_t addr, void *dst, size_t len) override {
    if (!LocalMemory::copyIn(addr, dst, len)) return false;
    if (reads_++ == 0) return true;
    for (size_t i = 0; i < patch_.size(); i++) {
      uint64_t at = base_ + offset_ + i;
      if (at >= addr && at < addr + len) static_cast<uint8_t *>(dst)[at - addr] = patch_[i];
    }
    return true;
  }

private:
  uint64_t base_;
  size_t offset_;
  std::vector<uint8_t> patch_;
  int reads_ = 0;
};

// The record's length word read again after the buffer was sized by it: the core neither hands
// the ROM nor mirrors to the remote board more than the buffer holds.
TEST_F(Harness, RecordLengthChangedDuringTheCallStaysInsideTheBuffer) {
  ASSERT_TRUE(boot());
  auto e = nicEvent(1, 15, 2);
  auto base = reinterpret_cast<uintptr_t>(e.buf.data());
  // The core's first read of the length word is the second read of the buffer.
  class LengthRace : public ChangingMemory {
  public:
    using ChangingMemory::ChangingMemory;
    bool copyIn(uint64_t addr, void *dst, size_t len) override {
      return len == 2 ? LocalMemory::copyIn(addr, dst, len) : ChangingMemory::copyIn(addr, dst, len);
    }
  } racing(base, 16, {0x04, 0x01}); // 260
  zrv::glue::UserCopyScope scope(&racing);
  ASSERT_EQ(zasmc_common_ioctl(ZASM_EVT_REQUEST, ZASM_NODE_EVENT, base, 0, &host->instance()), 0);
  ASSERT_EQ(hw->logCount(), 1u);
  EXPECT_EQ(hw->logRecord(0).size(), 33u);
}

// A caller that turns a count into a log request during the call: the permission is checked on
// the request the core carries out.
TEST_F(Harness, OperationChangedDuringTheCallIsCheckedAsCarriedOut) {
  ASSERT_TRUE(boot());
  hw->setAdmin(false);
  auto e = nicEvent(ZASM_EVT_OP_READ_ALL, 15, 2);
  auto base = reinterpret_cast<uintptr_t>(e.buf.data());
  ChangingMemory racing(base, 4, {ZASM_EVT_OP_LOG, 0, 0, 0});
  host->ioctl(ZASM_NODE_EVENT, ZASM_EVT_REQUEST, base, racing);
  EXPECT_EQ(hw->logCount(), 0u) << "no event logged without administrative capability";
}

TEST_F(Harness, ChangingCommandsNeedAdministrativeCapability) {
  ASSERT_TRUE(boot());
  hw->setAdmin(false);
  auto add = nicEvent(1, 15, 2);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, add.buf.data()), -EPERM);
  EventRequest count(44, 7, 28);
  EXPECT_EQ(ioctl(ZASM_NODE_EVENT, 0x51, count.buf.data()), 0);
  ZasmThresholdRecord record{0, 1, 0};
  ZasmThresholdRequest cmd{1, &record};
  EXPECT_EQ(ioctl(ZASM_NODE_DT, 0x47, &cmd), -EPERM);
  EXPECT_EQ(hw->logCount(), 0u);
}

// ------------------------------------------------------------------------------------- data table

class DataTable : public Harness {
protected:
  std::vector<uint8_t> item(uint16_t id, uint8_t index, uint32_t L, long *rc = nullptr) {
    std::vector<uint8_t> reply(L + 8, 0xAA);
    ZasmDtRequest r{};
    r.reply_length = L;
    r.item = id;
    r.index = index;
    r.reply = reply.data();
    long res = ioctl(ZASM_NODE_DT, 0x45, &r);
    if (rc) *rc = res;
    if (res) return {};
    EXPECT_EQ(reply[L], 0xAA) << "nothing past the wanted length";
    reply.resize(L);
    return reply;
  }
};

TEST_F(DataTable, ItemsAnswerExactBytes) {
  ASSERT_TRUE(boot());
  EXPECT_EQ(item(51, 0, 3), (std::vector<uint8_t>{2, 1, 1}));
  EXPECT_EQ(item(351, 0, 4), (std::vector<uint8_t>{2, 1, 0, 2})) << "count, present, controllers, highest";
  EXPECT_EQ(item(251, 0, 3), (std::vector<uint8_t>{2, 1, 2}));
  EXPECT_EQ(item(151, 0, 5), (std::vector<uint8_t>{1, 1, 0, 0, 1}));
  // Fan 2's common part: valid, status (present, and failed: it has no fault signal), handler
  // flags configured, initialised and enabled, number 2, type 1, zone 1.
  EXPECT_EQ(item(356, 1, 13), (std::vector<uint8_t>{1, 3, 0, 7, 0, 2, 1, 1, 0, 0, 0, 0, 0}));
  // Sensor 2 by number (index 1 = number 2): threshold 70 at byte 11 of the report.
  auto report = item(252, 1, 48);
  ASSERT_EQ(report.size(), 48u);
  EXPECT_EQ(report[1], 2);
  EXPECT_EQ(report[11], 70);
  // The table version block: SHAFT 1.0 present, revision 1.2 with its name.
  auto ver = item(1351, 0, 39);
  ASSERT_EQ(ver.size(), 39u);
  EXPECT_EQ(ver[0], 1);
  EXPECT_EQ(ver[3], 1);
  EXPECT_EQ(ver[4], 1);
  EXPECT_EQ(ver[5], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(&ver[6])), "Z23 11/30/2026");
  // A shorter wanted length gets the first bytes.
  EXPECT_EQ(item(51, 0, 2), (std::vector<uint8_t>{2, 1}));
}

// Every item that answers a place of the table as it stands: its offset and length, by entry
// number for the entry families and by sub-index where an entry holds several; and the item
// requests that are refused. The table is filled with a pattern (entries valid and numbered 1, 2,
// ...) so that a wrong place shows.
TEST_F(DataTable, ItemsAnswerTheirPlaceInTheTable) {
  ASSERT_TRUE(boot());
  uint8_t *dt = ctx()->dt;
  for (uint32_t i = 0; i < DT_SIZE; ++i) dt[i] = uint8_t(i * 7 + 3);
  const struct Family {
    uint32_t first, size, count;
  } families[] = {{DT_PS(0), 395, MAX_PS},       {DT_TEMP(0), 23, MAX_TEMP}, {DT_FAN(0), 43, MAX_FAN},
                  {DT_VRM(0), 23, MAX_VRM},      {DT_NVRAM(0), 277, MAX_NVRAM}, {DT_ECC, 16, 1},
                  {DT_ASR, 15, 1},               {DT_INDC(0), 18, MAX_INDC}};
  for (const Family &f : families)
    for (uint32_t k = 0; k < f.count; ++k) {
      dt[f.first + f.size * k + CE_VALID] = 1;
      dt[f.first + f.size * k + CE_NUMBER] = uint8_t(k + 1);
    }
  const uint32_t ps = DT_PS(1), temp = DT_TEMP(1), fan = DT_FAN(1), vrm = DT_VRM(1), nv = DT_NVRAM(1),
                 indc = DT_INDC(1);
  const struct Case {
    uint16_t id;
    uint8_t index, sub;
    uint32_t at, length;
  } cases[] = {
      {51, 0, 0, 0, 3},                 {52, 0, 0, 3, 11},                 {151, 0, 0, DT_PS_HDR, 5},
      {152, 2, 1, ps + 157, 9},         {152, 2, 4, ps + 157 + 27, 9},     {153, 2, 3, ps + 193 + 92, 46},
      {154, 2, 4, ps + 377 + 9, 3},     {155, 2, 2, ps + 389 + 3, 3},      {158, 2, 0, ps + 16, 5},
      {159, 2, 0, ps + 13, 3},          {162, 2, 0, ps, 13},               {251, 0, 0, DT_TEMP_HDR, 3},
      {253, 2, 0, temp + 13, 4},        {254, 2, 0, temp + 17, 6},         {256, 2, 0, temp, 13},
      {351, 0, 0, DT_FAN_HDR, 4},       {353, 2, 0, fan + 13, 11},         {356, 2, 0, fan, 13},
      {453, 2, 0, vrm + 13, 6},         {753, 0, 0, DT_NVRAM_HDR, 3},      {754, 2, 0, nv + 13, 7},
      {755, 2, 0, nv, 13},              {1051, 0, 0, DT_PSW_HDR, 2},       {1052, 0, 0, DT_PSW, 10},
      {1071, 0, 0, DT_PSW2_HDR, 2},     {1072, 0, 0, DT_PSW2, 9},          {1151, 0, 0, DT_ECC_HDR, 4},
      {1152, 1, 0, DT_ECC + 13, 3},     {1153, 1, 0, DT_ECC, 13},          {1251, 0, 0, DT_ASR_HDR, 3},
      {1252, 1, 0, DT_ASR + 13, 2},     {1253, 1, 0, DT_ASR, 13},          {1351, 0, 0, DT_VERSION, 39},
      {1500, 0, 0, DT_INDC_HDR, 3},     {1500, 2, 0, DT_INDC_HDR, 3},      {1501, 2, 0, indc + 13, 5},
      {1502, 2, 0, indc, 13},           {1901, 0, 0, DT_CPU_HDR, 4},       {2001, 0, 0, DT_SYS_HDR, 4},
      {2002, 1, 0, DT_BLADE(0), 4},     {2002, 4, 0, DT_BLADE(3), 4},
  };
  auto request = [](uint16_t id, uint8_t index, uint8_t sub, uint16_t want) {
    std::vector<uint8_t> req(16, 0);
    put16(&req[0], id);
    put16(&req[2], want);
    req[8] = index;
    req[9] = sub;
    return req;
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> req = request(c.id, c.index, c.sub, uint16_t(c.length));
    std::vector<uint8_t> reply(2 + c.length, 0);
    ASSERT_EQ(DtAcquireBuffer(ctx(), req.data(), uint32_t(req.size()), reply.data(), uint32_t(reply.size())), 0)
        << "item " << c.id << " index " << int(c.index) << " sub " << int(c.sub);
    EXPECT_EQ(get16(reply.data()), c.length) << "item " << c.id;
    EXPECT_EQ(std::vector<uint8_t>(reply.begin() + 2, reply.end()),
              std::vector<uint8_t>(dt + c.at, dt + c.at + c.length))
        << "item " << c.id << " index " << int(c.index) << " sub " << int(c.sub);
  }
  const struct Refused {
    uint16_t id;
    uint8_t index, sub;
  } refused[] = {{152, 2, 0}, {152, 2, 5}, {153, 2, 5}, {154, 2, 0}, {155, 2, 3}, {162, 5, 0},
                 {1152, 2, 0}, {1253, 2, 0}, {1500, 5, 0}, {1902, 2, 0}, {2002, 0, 0}, {2002, 5, 0},
                 {4102, 1, 1}, {9999, 0, 0}};
  for (const Refused &r : refused) {
    std::vector<uint8_t> req = request(r.id, r.index, r.sub, 64), reply(66, 0);
    EXPECT_EQ(DtAcquireBuffer(ctx(), req.data(), uint32_t(req.size()), reply.data(), uint32_t(reply.size())), 1)
        << "item " << r.id << " index " << int(r.index) << " sub " << int(r.sub);
  }
}

// The items whose reply command 0x45 fixes up after the fetch, each with its fix-up in force,
// cut to every shorter length: each answer is the first bytes of the whole one, and no fix-up
// touches a byte past the wanted length (under the sanitizers an overrun of the core's reply
// allocation ends the test).
TEST_F(DataTable, FixedUpItemsCutShortAnswerTheirFirstBytes) {
  ASSERT_TRUE(boot());
  uint8_t *dt = ctx()->dt;
  dt[DT_TEMP(0) + 19] = 0x80;  // item 254 answers 255 in its byte 2
  dt[DT_TEMP(0) + 21] = 0x80;  // the threshold: item 252 answers 255 in its byte 11
  dt[DT_FAN(0) + CE_STATUS] |= 0x4;  // item 352's byte 45
  dt[DT_PS(0) + CE_STATUS] |= 0x1;   // present: items 156 and 158 answer 1 in their byte 0
  const struct Case {
    uint16_t id;
    uint32_t length, fixed;  // the item's length; the byte its fix-up sets
  } cases[] = {{156, 136, 0}, {158, 5, 0}, {252, 48, 11}, {254, 6, 2}, {352, 47, 45}};
  for (const Case &c : cases) {
    std::vector<uint8_t> whole = item(c.id, 0, c.length);
    ASSERT_EQ(whole.size(), c.length) << "item " << c.id;
    EXPECT_EQ(whole[c.fixed], c.id == 352 ? 1 : c.id < 200 ? 1 : 255) << "item " << c.id;
    for (uint32_t L = 1; L < c.length + 2; ++L) {
      long rc = -1;
      std::vector<uint8_t> part = item(c.id, 0, L, &rc);
      ASSERT_EQ(rc, 0) << "item " << c.id << " L " << L;
      whole.resize(std::max<size_t>(whole.size(), L), 0);
      EXPECT_EQ(part, std::vector<uint8_t>(whole.begin(), whole.begin() + L)) << "item " << c.id << " L " << L;
    }
  }
}

TEST_F(DataTable, RefusalsAndTheThresholdCommand) {
  ASSERT_TRUE(boot());
  long rc = 0;
  item(4101, 0, 16, &rc);
  EXPECT_EQ(rc, 1) << "SMBIOS records are not served";
  item(352, 12, 47, &rc);
  EXPECT_EQ(rc, 1) << "an index past the fan table";
  item(356, 255, 13, &rc);
  EXPECT_EQ(rc, 1) << "index 255 does not wrap to the first fan";

  uint8_t reply[8];
  ZasmDtRequest zero{0, 51, 0, 0, 0, 0, {}, reply}, huge{1026, 51, 0, 0, 0, 0, {}, reply};
  EXPECT_EQ(ioctl(ZASM_NODE_DT, 0x45, &zero), 1);
  EXPECT_EQ(ioctl(ZASM_NODE_DT, 0x45, &huge), 1);

  // Command 0x46 answers the full item length in the length word.
  std::vector<uint8_t> buf(ZASM_DT46_SIZE, 0);
  put16(&buf[0], 1351);
  put16(&buf[2], 4);
  buf[8] = 1;
  buf[9] = 1;
  ASSERT_EQ(ioctl(ZASM_NODE_DT, 0x46, buf.data()), 0);
  EXPECT_EQ(get16(&buf[16]), 39u);
  EXPECT_EQ(buf[18], 1);
  EXPECT_EQ(buf[22], 0) << "only the wanted bytes";

  // Threshold change of sensor index 0: the old value comes back; -128 reads as 255.
  ZasmThresholdRecord record{0, 0x80, 0};
  ZasmThresholdRequest cmd{1, &record};
  ASSERT_EQ(ioctl(ZASM_NODE_DT, 0x47, &cmd), 0);
  EXPECT_EQ(record.value, 60);
  auto report = item(252, 0, 48);
  ASSERT_EQ(report.size(), 48u);
  EXPECT_EQ(report[11], 255);
  ZasmThresholdRecord outside{32, 1, 0};
  ZasmThresholdRequest bad{1, &outside};
  EXPECT_EQ(ioctl(ZASM_NODE_DT, 0x47, &bad), 1);
}

// ------------------------------------------------------------------------------------- ROM node

struct RomRecord {
  uint8_t b[63] = {};
  void slot(int i, uint32_t value, uint8_t flag = 0, uint32_t len = 0) {
    put32(b + 9 * i, value);
    b[9 * i + 4] = flag;
    put32(b + 9 * i + 5, len);
  }
};

TEST_F(Harness, RomNodeCallsTheRomWithCallerBuffers) {
  ASSERT_TRUE(boot());
  RomRecord low;
  low.slot(0, 0x7F);
  low.b[54] = 0x5A;
  RomRecord before = low;
  EXPECT_EQ(ioctl(ZASM_NODE_ROM, 0x4507, low.b), 1);
  EXPECT_EQ(0, std::memcmp(low.b, before.b, 63)) << "nothing copied back";

  // The record carries 32-bit caller addresses: the buffers live in a page below 4 GiB.
  void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  char *name = static_cast<char *>(page);
  uint8_t *value = static_cast<uint8_t *>(page) + 64;
  std::strcpy(name, "ZVHSTS");
  value[0] = 0xFF;
  RomRecord get;
  get.slot(0, 0xD8A4);
  get.slot(2, 1);
  get.slot(4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)), 1, 1); // EDI: data
  get.slot(5, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)), 1, 7);  // ESI: name
  ASSERT_EQ(ioctl(ZASM_NODE_ROM, 0x4507, get.b), 0);
  EXPECT_EQ(value[0], '1');
  EXPECT_EQ(get.b[1], 0) << "AH";
  EXPECT_EQ(get.b[54] & 1, 0) << "carry";

  // A flagged buffer of no bytes, the only one: nothing to allocate, the register carries no
  // address, the call is made.
  RomRecord empty;
  empty.slot(0, 0xD8A4);
  empty.slot(1, 0x1234, 1, 0);
  EXPECT_EQ(ioctl(ZASM_NODE_ROM, 0x4507, empty.b), 0);
  EXPECT_EQ(get32(empty.b + 9), 0x1234u) << "the caller's address stays in the record";

  RomRecord big;
  big.slot(0, 0xD8A4);
  big.slot(4, 0x1000, 1, 100000);
  EXPECT_EQ(ioctl(ZASM_NODE_ROM, 0x4507, big.b), 1) << "a flagged length over the limit";

  // INT 15h-style calls with no entry to take them (not routed through the environment-variable
  // service, and no INT 15h entry on this ROM): a failure, nothing copied back.
  host->instance().rom_info->rom_env[1] &= static_cast<uint8_t>(~0x10);
  value[0] = 0xFF;
  RomRecord refused;
  refused.slot(0, 0xD8A4);
  refused.slot(2, 1);
  refused.slot(4, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value)), 1, 1);
  refused.slot(5, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(name)), 1, 7);
  RomRecord sent = refused;
  EXPECT_EQ(ioctl(ZASM_NODE_ROM, 0x4507, refused.b), 1);
  EXPECT_EQ(0, std::memcmp(refused.b, sent.b, 63));
  EXPECT_EQ(value[0], 0xFF);
  munmap(page, 4096);
}

} // namespace
} // namespace zasm_test

namespace zasm_test {
namespace {

TEST_F(Harness, FeatureEventsAreLoggedOnceAndRepairedInPlace) {
  ASSERT_TRUE(boot());
  EventDescriptor failure{32, 4, 0, 0, 0};
  EventDescriptor repair{32, 4, 0, 0, 0x20};
  OsuvlLogEvent(ctx(), &repair, 1, 0);
  EXPECT_EQ(hw->logCount(), 0u) << "a repair with no failure before it";
  OsuvlLogEvent(ctx(), &failure, 0, 0);
  OsuvlLogEvent(ctx(), &failure, 0, 0);
  ASSERT_EQ(hw->logCount(), 1u) << "a second failure before a repair";
  auto rec = hw->logRecord(0);
  EXPECT_EQ(rec[7], 15);
  EXPECT_EQ(get16(&rec[8]), 2u);
  EXPECT_EQ(get16(&rec[10]), 2u);
  EXPECT_EQ(rec[31], 1) << "fan number";
  OsuvlLogEvent(ctx(), &repair, 0, 0);
  ASSERT_EQ(hw->logCount(), 1u) << "the repair modifies the failure's event";
  EXPECT_EQ(hw->logRecord(0)[7], 6);
  OsuvlLogEvent(ctx(), &repair, 0, 0);
  EXPECT_EQ(hw->logCount(), 1u);
  uint8_t status[11];
  ASSERT_EQ(ioctl(ZASM_NODE_EVENT, 0x53, status), 0);
  EXPECT_EQ(status[4], 6) << "last severity";
}

// Voltage regulators of one redundancy group share their redundancy event.
TEST_F(Harness, RegulatorGroupLogsItsRedundancyEventOnce) {
  auto section = defaultSection();
  // Group 1, two needed, redundancy supported: 1 << 6 | 2 << 1 | 1.
  section["features"].push_back({{"kind", "vrm"}, {"number", 1}, {"type", 1}, {"group", 0x45}});
  section["features"].push_back({{"kind", "vrm"}, {"number", 2}, {"type", 1}, {"group", 0x45}});
  section["features"].push_back({{"kind", "vrm"}, {"number", 3}, {"type", 1}});
  ASSERT_TRUE(boot(section));
  ASSERT_EQ(ctx()->family_count[FAM_VRM], 3);
  EventDescriptor lost{67, 3, 0, 0, 0}, back{67, 3, 0, 0, 0x20};
  OsuvlLogEvent(ctx(), &lost, 0, 0);
  OsuvlLogEvent(ctx(), &lost, 1, 0);
  ASSERT_EQ(hw->logCount(), 1u) << "the second member's loss is the group's event already";
  EXPECT_EQ(get16(&hw->logRecord(0)[10]), 7u);
  OsuvlLogEvent(ctx(), &lost, 2, 0);
  EXPECT_EQ(hw->logCount(), 2u) << "a regulator outside the group logs its own";
  OsuvlLogEvent(ctx(), &back, 1, 0);
  ASSERT_EQ(hw->logCount(), 2u) << "a member's repair modifies the group's event";
  EXPECT_EQ(hw->logRecord(0)[7], 6);
}

// A power supply's temperature events and its own failures are told apart: each is logged once
// and each repair modifies its own event.
TEST_F(Harness, SupplyTemperatureAndSupplyFailureAreSeparateEvents) {
  ASSERT_TRUE(boot());
  EventDescriptor hot{50, 4, 0, 0, 0}, cooled{50, 4, 0, 0, 0x20};
  EventDescriptor failed{64, 4, 0, 0, 0}, repaired{64, 4, 0, 0, 0x20};
  OsuvlLogEvent(ctx(), &hot, 0, 0);
  OsuvlLogEvent(ctx(), &failed, 0, 7);
  ASSERT_EQ(hw->logCount(), 2u) << "the failure is not a duplicate of the temperature event";
  EXPECT_EQ(get16(&hw->logRecord(0)[10]), 1u) << "temperature code";
  EXPECT_EQ(get16(&hw->logRecord(1)[8]), 11u) << "power-supply class";
  OsuvlLogEvent(ctx(), &hot, 0, 0);
  OsuvlLogEvent(ctx(), &failed, 0, 7);
  EXPECT_EQ(hw->logCount(), 2u) << "second failures before a repair";
  OsuvlLogEvent(ctx(), &cooled, 0, 0);
  OsuvlLogEvent(ctx(), &repaired, 0, 7);
  ASSERT_EQ(hw->logCount(), 2u) << "repairs modify their events";
  EXPECT_EQ(hw->logRecord(0)[7], 6);
  EXPECT_EQ(hw->logRecord(1)[7], 6);
}

} // namespace
} // namespace zasm_test

#include <fstream>

namespace zasm_test {
namespace {

TEST_F(Harness, StartsOnTheDemoServer) {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json");
  ASSERT_TRUE(in);
  auto server = nlohmann::json::parse(in);
  ASSERT_TRUE(server.contains("health"));
  ASSERT_TRUE(boot(server["health"]));
  EXPECT_EQ(ctx()->family_count[FAM_FAN], 6) << "four signal fans and two on the fan controller";
  EXPECT_EQ(ctx()->family_count[FAM_TEMP], 6) << "three signal sensors and three on I2C chips";
  EXPECT_EQ(ctx()->family_count[FAM_PS], 4) << "a basic supply and three intelligent ones";
  EXPECT_EQ(ctx()->family_count[FAM_FANCTL], 1);
  EXPECT_FALSE(printed("SHAFT Parsing failed"));
}

} // namespace
} // namespace zasm_test

namespace zasm_test {
namespace {

TEST_F(Harness, InterruptsBeforeFeaturesAreNotTaken) {
  ASSERT_TRUE(load());
  EXPECT_EQ(zasmc_common_intr(&host->instance()), 1);
  EXPECT_EQ(gulInterruptCounter > 0, true);
}

TEST_F(Harness, GpiBitsArrivingWhilePendingAreDeferred) {
  ASSERT_TRUE(boot());
  auto &inst = host->instance();
  uint32_t base = hw->ioBase();
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_PAUSE, ZASM_NODE_EVENT, 0, 1, &inst), 0);
  hw->portWrite(base + 68, (1u << 3) | (1u << 4), 4); // enable GPIs 3 and 4
  hw->raiseGpi(3);
  EXPECT_EQ(inst.pending_a, 1u << 3);
  EXPECT_EQ(hw->portRead(base + 72, 4) & (1u << 3), 0u) << "status acknowledged";
  EXPECT_EQ(hw->portRead(base + 68, 4) & (1u << 3), 0u) << "source masked";
  hw->raiseGpi(4);
  EXPECT_EQ(inst.pending_a, 1u << 3);
  EXPECT_EQ(inst.deferred_a, 1u << 4);
  ASSERT_EQ(zasmc_common_ioctl(ZASM_CW_RESUME, ZASM_NODE_EVENT, 0, 1, &inst), 0);
  for (int i = 0; i < 3000 && (inst.pending_a || inst.deferred_a || inst.request); i++) // at most 30 s
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  zasmw_lock_queue(&inst);
  EXPECT_EQ(inst.pending_a, 0u);
  EXPECT_EQ(inst.deferred_a, 0u);
  EXPECT_EQ(inst.request & ZASM_REQ_GPI, 0u);
  zasmw_unlock_queue(&inst);
}

} // namespace
} // namespace zasm_test
