// The recovery hardware of the simulated health controller: the ASR timer on the simulated clock,
// and the ROM's NMI source, correctable memory error and BINIT records (function 0xD8A3).
#include "health_host.h"
#include "health_server.h"

#include <map>
#include <stdexcept>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

namespace zrv::sim::health {

// ------------------------------------------------------------------------------- processors
struct SimCpu {
  // CPUID leaf 0 returns at most 12 bytes of this; a shorter name is padded with zero bytes.
  std::string vendor = "GenuineIntel";
  uint32_t banks = 5, threads = 1;
  uint8_t apic = 0;
  // One machine-check status word per bank, indexed by bank number. buildRecovery sizes it to the
  // bank count but to no more than 64, so bounds checks must use its size and not banks.
  std::vector<uint64_t> status;
};

// Holds the processors under a mutex of its own, so CPUID and MSR access does not take the
// server's mutex_. HealthServer's processor methods lock this same mutex before they touch cpus.
class SimProcessors : public zrv::glue::Processors {
public:
  std::mutex mutex;
  std::vector<SimCpu> cpus;
  // A processor number outside the list returns false and leaves out untouched. For a listed
  // processor an unhandled leaf still succeeds, with all four registers zero.
  bool cpuid(int cpu, uint32_t leaf, uint32_t out[4]) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (cpu < 0 || static_cast<size_t>(cpu) >= cpus.size()) return false;
    const SimCpu &c = cpus[cpu];
    out[0] = out[1] = out[2] = out[3] = 0;
    if (leaf == 0) {
      char v[12] = {};
      std::memcpy(v, c.vendor.data(), std::min<size_t>(12, c.vendor.size()));
      out[0] = 2;
      // CPUID spreads the vendor string over EBX, EDX, ECX in that order, while out is ordered
      // EAX, EBX, ECX, EDX. "GenuineIntel" therefore puts "Genu" in out[1], "ineI" in out[3] and
      // "ntel" in out[2].
      std::memcpy(&out[1], v, 4);
      std::memcpy(&out[3], v + 4, 4);
      std::memcpy(&out[2], v + 8, 4);
    } else if (leaf == 1) {
      out[0] = 0x6F2;
      // Bits 16-23 of EBX carry the number of logical processors: two threads give 0x00020000.
      out[1] = (c.threads & 0xFF) << 16;
      // MSR, machine-check exception, local APIC, machine-check architecture; hyper-threading.
      out[3] = (1u << 5) | (1u << 7) | (1u << 9) | (1u << 14) | (c.threads > 1 ? 1u << 28 : 0);
    }
    return true;
  }
  uint64_t readMsr(int cpu, uint32_t msr) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (cpu < 0 || static_cast<size_t>(cpu) >= cpus.size()) return 0;
    const SimCpu &c = cpus[cpu];
    if (msr == 0x179) return c.banks;
    // The APIC base register: the page that windowRead routes to apicRead, with bit 11 (APIC
    // enabled) and bit 8 (bootstrap processor) set.
    if (msr == 0x1B) return kApicBase | 0x900;
    // Bank n keeps its status at 0x401 + 4n, so 0x409 is bank 2. The lower bound has to be tested
    // first because the subtraction is unsigned. The other registers of a bank read as 0.
    if (msr >= 0x401 && (msr - 0x401) % 4 == 0 && (msr - 0x401) / 4 < c.status.size())
      return c.status[(msr - 0x401) / 4];
    return 0;
  }
  // Only the bank status registers can be written. A write to another register, or for an unknown
  // processor, is dropped silently.
  void writeMsr(int cpu, uint32_t msr, uint64_t value) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (cpu < 0 || static_cast<size_t>(cpu) >= cpus.size()) return;
    SimCpu &c = cpus[cpu];
    if (msr >= 0x401 && (msr - 0x401) % 4 == 0 && (msr - 0x401) / 4 < c.status.size())
      c.status[(msr - 0x401) / 4] = value;
  }
};

// The pointer stays owned by cpus_, so it must not be kept beyond the server or past another
// buildRecovery, which replaces the object.
zrv::glue::Processors *HealthServer::processors() { return cpus_.get(); }

unsigned HealthServer::processorCount() {
  std::lock_guard<std::mutex> lock(cpus_->mutex);
  return static_cast<unsigned>(cpus_->cpus.size());
}

// Stores the status word only and raises no NMI; a caller that wants the core to look must also
// call raiseNmi. Returns false for a processor or bank that has no status word.
bool HealthServer::setMcaStatus(unsigned cpu, unsigned bank, uint64_t status) {
  std::lock_guard<std::mutex> lock(cpus_->mutex);
  if (cpu >= cpus_->cpus.size() || bank >= cpus_->cpus[cpu].status.size()) return false;
  cpus_->cpus[cpu].status[bank] = status;
  return true;
}

// An unknown processor or bank gives 0, the same answer as a bank with a clear status.
uint64_t HealthServer::mcaStatus(unsigned cpu, unsigned bank) {
  std::lock_guard<std::mutex> lock(cpus_->mutex);
  if (cpu >= cpus_->cpus.size() || bank >= cpus_->cpus[cpu].status.size()) return 0;
  return cpus_->cpus[cpu].status[bank];
}

uint32_t HealthServer::apicRead(uint64_t offset) {
  // Only the local APIC ID register is modelled. It holds the ID in bits 24-31, so ID 3 reads as
  // 0x03000000, and the answer depends on the processor the caller is running on.
  if (offset != 0x20) return 0;
  std::lock_guard<std::mutex> lock(cpus_->mutex);
  size_t cpu = static_cast<size_t>(zrv::glue::Runtime::currentCpu());
  return cpu < cpus_->cpus.size() ? static_cast<uint32_t>(cpus_->cpus[cpu].apic) << 24 : 0;
}

std::vector<std::vector<uint32_t>> HealthServer::kvtCalls() {
  // The caller gets a copy taken under the lock, one entry of function, sub-function and EBX for
  // each kvt call so far.
  std::lock_guard<std::mutex> lock(mutex_);
  return kvtCalls_;
}

// An older ROM's system-information table ("!SIT"), found through the word at F000:8026:
//   "sit": { "processors": [ { "speed": 500, "bsp": true, "socket": 1 } ], "threshold": n,
//            "mca": true, "division_bytes": 8 }
// a processor record (type 13) of 13-byte descriptors and a system division record (type 15).
void HealthServer::buildSiTable(const nlohmann::json &sit) {
  // After the signature the table is a chain of records, each a type byte, a length byte and that
  // many data bytes, closed by a zero type and zero length.
  std::vector<uint8_t> t = {'!', 'S', 'I', 'T'};
  std::vector<uint8_t> procs;
  for (const auto &p : sit.value("processors", nlohmann::json::array())) {
    uint8_t d[13] = {};
    uint32_t speed = num(p, "speed", 500);
    // The speed is stored low byte first: 500 (0x01F4) becomes F4 01.
    d[0] = static_cast<uint8_t>(speed);
    d[1] = static_cast<uint8_t>(speed >> 8);
    d[2] = 100;
    d[5] = static_cast<uint8_t>(num(p, "family", 7) | (p.value("bsp", false) ? 0x80 : 0));
    // Slot in the low four bits, socket in the high four: slot 0 in socket 1 gives 0x10. The slot
    // is not masked, so it must stay below 16.
    d[12] = static_cast<uint8_t>(num(p, "slot", 0) | (num(p, "socket", 1) << 4));
    procs.insert(procs.end(), d, d + 13);
  }
  t.push_back(13);
  // The length is a single byte, so the record has room for at most 19 descriptors of 13 bytes
  // (247).
  t.push_back(static_cast<uint8_t>(procs.size()));
  t.insert(t.end(), procs.begin(), procs.end());
  uint32_t k = num(sit, "division_bytes", 8);
  std::vector<uint8_t> div(k, 0);
  // A shorter division record simply lacks its later fields: with 7 bytes it has the machine-check
  // flag in byte 6 but no threshold, and with 6 it has neither.
  if (k > 6 && sit.value("mca", true)) div[6] = 0x10;
  if (k > 7) div[7] = static_cast<uint8_t>(num(sit, "threshold", 0));
  t.push_back(15);
  t.push_back(static_cast<uint8_t>(k));
  t.insert(t.end(), div.begin(), div.end());
  t.push_back(0);
  t.push_back(0);
  constexpr uint32_t kSitAt = 0xF9000;
  std::memcpy(&image_[kSitAt], t.data(), t.size());
  // The pointer word is an offset within segment F000, low byte first: 0xF9000 - 0xF0000 = 0x9000
  // is stored as 00 90.
  image_[0xF8026] = static_cast<uint8_t>(kSitAt - 0xF0000);
  image_[0xF8027] = static_cast<uint8_t>((kSitAt - 0xF0000) >> 8);
}

// The processors (with their machine-check banks) and the memory boards the ROM utility reports.
void HealthServer::buildRecovery(const nlohmann::json &section) {
  // Created even when no processors are listed, because the accessors dereference cpus_ without a
  // null check. This runs from the constructor through buildImage and takes no lock.
  cpus_ = std::make_shared<SimProcessors>();
  const auto list = section.value("processors", nlohmann::json::array());
  // The limit of eight matches the one in addHealthSmbios, so the simulated processors and the
  // SMBIOS records describe the same set.
  for (size_t i = 0; i < list.size() && i < 8; i++) {
    const auto &p = list[i];
    SimCpu c;
    c.vendor = p.value("vendor", std::string("GenuineIntel"));
    c.banks = num(p, "banks", 5);
    c.threads = num(p, "threads", 1);
    c.apic = static_cast<uint8_t>(num(p, "apic", static_cast<uint32_t>(i)));
    // The status array stops at 64 banks while c.banks keeps the configured count, which is what
    // MSR 0x179 reports.
    c.status.assign(std::min<uint32_t>(c.banks, 64), 0);
    cpus_->cpus.push_back(c);
  }
  const auto memory = section.value("memory", nlohmann::json::object());
  memory_.mode = num(memory, "mode", 0);
  memory_.status = num(memory, "status", 2);
  memory_.capabilities = num(memory, "capabilities", 0x1D);
  memory_.options = num(memory, "options", 1);
  for (const auto &board : memory.value("boards", nlohmann::json::array())) {
    MemoryState::Board b;
    b.state = num(board, "state", 0);
    b.flags = static_cast<uint8_t>(num(board, "flags", 0));
    for (const auto &m : board.value("modules", nlohmann::json::array())) {
      // An explicit state wins. Otherwise a module with a non-zero size gets state 0 and one
      // without gets 2. State and role are pushed together because resilientMemory checks an index
      // against moduleState only and then uses it for role too.
      b.moduleState.push_back(num(m, "state", num(m, "size_mb", 0) ? 0 : 2));
      b.role.push_back(num(m, "role", 1));
    }
    memory_.boards.push_back(b);
  }
  if (section.contains("sit")) buildSiTable(section["sit"]);
  // addHealthSmbios tests the same ROM setting itself; testing it here as well also keeps place
  // from writing a table into the image.
  if (ownSmbios_ && section.value("rom", nlohmann::json::object()).value("smbios", true)) {
    zrv::sim::SmbiosTable table;
    addHealthSmbios(table, section);
    table.place(image_.data(), image_.size());
  }
}

// Per processor a processor structure (4) with its second-level cache (7) and the maker's
// processor record (197); the memory arrays (16) of section "memory" and their devices (17).
void addHealthSmbios(zrv::sim::SmbiosTable &w, const nlohmann::json &section) {
  if (!section.value("rom", nlohmann::json::object()).value("smbios", true)) return;
  const auto list = section.value("processors", nlohmann::json::array());
  for (size_t i = 0; i < list.size() && i < 8; i++) {
    const auto &p = list[i];
    std::string vendor = p.value("vendor", std::string("GenuineIntel"));
    uint8_t apic = static_cast<uint8_t>(num(p, "apic", static_cast<uint32_t>(i)));
    // The records refer to each other by handle: the third processor is 0x402 and its cache 0x702.
    // The processor structure names the cache at 0x1C, and record 197 names the processor
    // structure at byte 4, so these numbers must change together.
    uint16_t h4 = static_cast<uint16_t>(0x400 + i), h7 = static_cast<uint16_t>(0x700 + i);
    std::string maker = vendor == "GenuineIntel" ? "Intel" : vendor == "AuthenticAMD" ? "AMD" : vendor;
    size_t a4 = w.add(4, 0x20, h4, {"Proc " + std::to_string(i + 1), maker});
    // SMBIOS string fields hold a string's number counted from 1, so this is "Proc n" and the 2 at
    // offset 7 is the maker.
    w[a4 + 4] = 1;
    w[a4 + 5] = 3;
    w[a4 + 6] = static_cast<uint8_t>(num(p, "family", 17));
    w[a4 + 7] = 2;
    w.put16(a4 + 0x12, num(p, "clock", 133));
    w.put16(a4 + 0x14, num(p, "speed", 1000));
    w.put16(a4 + 0x16, num(p, "speed", 1000));
    // 0x41 is a populated socket (bit 6) with the processor enabled (low bits 1); 0 is an empty
    // socket.
    w[a4 + 0x18] = p.value("populated", true) ? 0x41 : 0x00;
    w.put16(a4 + 0x1C, h7);
    // 0xFFFF in the third-level cache handle says there is no such cache.
    w.put16(a4 + 0x1E, 0xFFFF);
    size_t a7 = w.add(7, 0x13, h7);
    w.put16(a7 + 5, 0x0180 | 0x01); // enabled, write-back, level 2
    w.put16(a7 + 7, num(p, "cache_kb", 256));
    w.put16(a7 + 9, num(p, "cache_kb", 256));
    w[a7 + 0x0F] = 10;
    size_t a197 = w.add(197, 10, static_cast<uint16_t>(0xC500 + i));
    w.put16(a197 + 4, h4);
    w[a197 + 6] = apic;
    w[a197 + 7] = p.value("bsp", i == 0) ? 1 : 0;
    w[a197 + 8] = static_cast<uint8_t>(num(p, "slot", 0));
    w[a197 + 9] = static_cast<uint8_t>(num(p, "socket", static_cast<uint32_t>(i + 1)));
  }
  const auto memory = section.value("memory", nlohmann::json::object());
  const auto boards = memory.value("boards", nlohmann::json::array());
  for (size_t b = 0; b < boards.size() && b < 16; b++) {
    const auto &board = boards[b];
    const auto modules = board.value("modules", nlohmann::json::array());
    // A board may have more sockets than listed modules: with 4 sockets and 2 modules the last two
    // devices are written with size 0, which means empty. Modules beyond the socket count get no
    // device. The cap of 16 keeps the device handles of neighbouring boards apart.
    uint32_t sockets = std::min<uint32_t>(num(board, "sockets", static_cast<uint32_t>(modules.size())), 16);
    size_t a16 = w.add(16, 15, static_cast<uint16_t>(0x1600 + b));
    w[a16 + 4] = static_cast<uint8_t>(num(memory, "location", 1)); // 3 would be the system board
    w.put32(a16 + 7, num(board, "max_kb", 4u << 20));
    w.put16(a16 + 13, sockets);
    for (uint32_t s = 0; s < sockets; s++) {
      nlohmann::json m = s < modules.size() ? modules[s] : nlohmann::json::object();
      // Each board owns a run of 16 handles: the third socket of the second board is
      // kBoardModuleHandles + 18.
      size_t a17 = w.add(17, 0x1B, static_cast<uint16_t>(kBoardModuleHandles + b * 16 + s),
                         {"Board " + std::to_string(b + 1) + " DIMM " + std::to_string(s + 1)});
      w.put16(a17 + 4, 0x1600 + static_cast<uint32_t>(b));
      w.put16(a17 + 0x0C, num(m, "size_mb", 0));
      w[a17 + 0x0E] = 9;
      w[a17 + 0x0F] = static_cast<uint8_t>(num(m, "set", 0));
      w[a17 + 0x10] = 1;
      w[a17 + 0x12] = 15;
      w.put16(a17 + 0x15, num(m, "speed", 133));
    }
  }
}

namespace {
constexpr uint32_t kAsrCount = 88, kAsrHold = 91, kAsrStatus = 92;
// Length of one timer tick in simulated milliseconds; the 16-bit count therefore reaches at most
// 65535 * 128 = 8388480 ms.
constexpr uint64_t kTickMs = 128;

// Puts the result code in AH, keeps the rest of EAX, and reports failure in the carry flag (bit
// 0). EAX 0xD8A3 with code 0x86 becomes 0x86A3.
void setCarry(hwio_rom_regs &r, uint8_t ah, bool carry) {
  r.eax = (r.eax & ~0xFF00ull) | (static_cast<uint64_t>(ah) << 8);
  r.eflags = carry ? (r.eflags | 1u) : (r.eflags & ~1ull);
}
} // namespace

// Writing 1 to the hold register stops the timer; the count register takes the low byte, then
// the high byte, and the second write starts the timer with that count. Status bit 2 switches
// the ASR NMI on, bit 3 off.
void HealthServer::asrWrite(uint32_t offset, uint8_t value) {
  if (offset == kAsrHold) {
    if (value & 1) asr_.running = false;
    // Any write to the hold register drops a half-written count, so the next count byte is taken
    // as the low one. The caller, writeByte, already runs under mutex_.
    asrHaveLow_ = false;
  } else if (offset == kAsrCount) {
    if (!asrHaveLow_) {
      asrLow_ = value;
      asrHaveLow_ = true;
      return;
    }
    asrHaveLow_ = false;
    // Bytes 0x58 then 0x02 give 0x0258 = 600 ticks, due 76800 ms from now. A count of 0 is due at
    // the next advanceClock. Starting the timer does not clear nmiRaised, so an expiry after the
    // NMI still counts as the second one.
    asr_.ticks = static_cast<uint16_t>(asrLow_ | (value << 8));
    asr_.running = true;
    asr_.startMs = asr_.nowMs;
    asr_.dueMs = asr_.nowMs + kTickMs * asr_.ticks;
    asr_.starts++;
  } else if (offset == kAsrStatus) {
    if (value & 0x04) asr_.nmiEnabled = true;
    // Tested last, so a value with both bits set leaves the NMI off.
    if (value & 0x08) asr_.nmiEnabled = false;
  }
}

// The date fields of an NMI source record for now: hour, day, month and two-digit year.
std::vector<uint8_t> HealthServer::nmiDate() {
  time_t t = static_cast<time_t>(zrv::glue::Runtime::instance().utcSeconds());
  struct tm tm {};
  gmtime_r(&t, &tm);
  unsigned hour = static_cast<unsigned>(tm.tm_hour), day = static_cast<unsigned>(tm.tm_mday);
  unsigned month = static_cast<unsigned>(tm.tm_mon + 1), year = static_cast<unsigned>(tm.tm_year % 100);
  // Day and year are split across bytes. Hour 17 on day 23 of month 11, year 26, packs to F1 AE
  // 06: the day's low three bits sit above the hour, its high two start the second byte, and the
  // year's low two bits end it.
  return {static_cast<uint8_t>((hour & 0x1F) | ((day & 7) << 5)),
          static_cast<uint8_t>(((day >> 3) & 3) | ((month & 0xF) << 2) | ((year & 3) << 6)),
          static_cast<uint8_t>((year >> 2) & 0x1F)};
}

void HealthServer::advanceClock(uint64_t nowMs) {
  // Decisions are made under the lock but the handlers are called after it is released: mutex_ is
  // not recursive, and a handler that reads a register through portRead would block on it.
  bool raise = false, nmi = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Limits the core wrote since the last look may have moved a chip's alarm output.
    updateChipAlarms();
    raise = pendingInterrupt_;
    pendingInterrupt_ = false;
    // The simulated clock never runs backwards; an older time leaves it where it is.
    asr_.nowMs = std::max(asr_.nowMs, nowMs);
    if (asr_.running && asr_.nowMs >= asr_.dueMs) {
      // The timer is one-shot: after an expiry it stays stopped until a new count is written.
      asr_.running = false;
      if (asr_.nmiEnabled && !asr_.nmiRaised) {
        asr_.nmiRaised = true;
        auto date = nmiDate();
        // The record is queued before nmi_ is called, so a handler that asks nmiSource finds it.
        nmiSources_.push_back({27, date[0], date[1], date[2], 0, 0, 0, 0});
        nmi = true;
      } else {
        // The second expiry (or the first with the NMI off) resets the server.
        asr_.resets++;
        asr_.nmiRaised = false;
      }
    }
  }
  if (raise && interrupt_) interrupt_();
  if (nmi && nmi_) nmi_();
}

HealthServer::AsrTimer HealthServer::asrTimer() {
  std::lock_guard<std::mutex> lock(mutex_);
  return asr_;
}

void HealthServer::raiseNmi(const std::vector<uint8_t> &source) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> rec(8, 0);
    // Short records are filled with zeros and long ones cut, so that each queued source has the 8
    // bytes nmiSource copies out.
    std::copy_n(source.begin(), std::min<size_t>(source.size(), 8), rec.begin());
    nmiSources_.push_back(rec);
  }
  if (nmi_) nmi_();
}

// Queues count identical records, padded or cut to 16 bytes. It raises no interrupt or NMI; the
// records wait until nmiSource is asked with BL 1.
void HealthServer::queueEccError(const std::vector<uint8_t> &record, unsigned count) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint8_t> rec(16, 0);
  std::copy_n(record.begin(), std::min<size_t>(record.size(), rec.size()), rec.begin());
  for (unsigned i = 0; i < count; i++) eccErrors_.push_back(rec);
}

size_t HealthServer::pendingEccErrors() {
  std::lock_guard<std::mutex> lock(mutex_);
  return eccErrors_.size();
}

void HealthServer::setBinitRecord(const std::vector<uint8_t> &record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept exactly as given and copied out at its own length, so the caller should pass 8 bytes. An
  // empty record withdraws the current one.
  binit_ = record;
}

// Function 0xD8A3, ESI the caller's record: BL 0 with BH bit 5 the NMI source (8 bytes, oldest
// first); BL 1 the next correctable memory error (16 bytes; byte 0 non-zero when there is one);
// BH 0x30 the machine-check error of a BINIT (8 bytes). Carry when there is nothing to report.
long HealthServer::nmiSource(hwio_rom_regs &r, zrv::glue::Memory &m) {
  // Takes mutex_ itself, so environment has to call it before taking its own lock.
  std::vector<uint8_t> out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint8_t bl = static_cast<uint8_t>(r.ebx), bh = static_cast<uint8_t>(r.ebx >> 8);
    if (bl == 1) {
      // An empty queue is not an error here: the caller gets 16 zero bytes with carry clear, and
      // byte 0 tells that there was no record.
      out.assign(16, 0);
      if (!eccErrors_.empty()) {
        out = eccErrors_.front();
        eccErrors_.erase(eccErrors_.begin());
      }
    } else if (bl == 0 && (bh & 0x10) && !binit_.empty()) {
      // Tested before the NMI sources, so BH 0x30 gets this record while one is set. Unlike the
      // two queues it is not removed by reading.
      out = binit_;
    } else if (bl == 0 && (bh & 0x20) && !nmiSources_.empty()) {
      out = nmiSources_.front();
      nmiSources_.erase(nmiSources_.begin());
    } else {
      setCarry(r, 0x86, true);
      return 0;
    }
  }
  if (!m.copyOut(r.esi, out.data(), out.size())) {
    setCarry(r, 0x88, true);
    return 0;
  }
  setCarry(r, 0, false);
  return 0;
}

// The ROM utility's resilient-memory functions (AH 2): AL 1 mode, 2 switch over, 3 subsystem
// status, 4 board status (BL board 1-5), 5 module status (BL board, BH module 1-8), 6 an SPD
// byte, 8 the next event, 9 capabilities, 15 options. Boards are numbered from 1.
long HealthServer::resilientMemory(hwio_rom_regs &r) {
  // Called by kvt with mutex_ held, so it must not lock. Success replaces the whole of EAX;
  // failure changes only AH, to 3, and sets carry.
  uint8_t sub = static_cast<uint8_t>(r.eax);
  auto ok = [&r](uint32_t eax) {
    r.eax = eax;
    r.eflags &= ~1ull;
    return 0L;
  };
  auto fail = [&r] {
    r.eax = (r.eax & ~0xFF00ull) | 0x0300;
    r.eflags |= 1u;
    return 0L;
  };
  // Without configured boards every sub-function fails, including the event query.
  if (memory_.boards.empty()) return fail();
  uint8_t bl = static_cast<uint8_t>(r.ebx), bh = static_cast<uint8_t>(r.ebx >> 8);
  auto *board = bl >= 1 && bl <= memory_.boards.size() ? &memory_.boards[bl - 1] : nullptr;
  switch (sub) {
  case 1: return ok(memory_.mode);
  case 2:
    // A switch-over needs mode 0 and status 2 and leaves status 3, so a second request fails until
    // setMemoryStatus puts 2 back.
    if (memory_.mode != 0 || memory_.status != 2) return fail();
    memory_.switchovers++;
    memory_.lastSwitch = static_cast<uint32_t>(r.ebx);
    memory_.status = 3;
    return ok(0);
  case 3: return ok(memory_.status);
  case 4:
    if (!board) return fail();
    // The flags are reported only for a board in state 0; in another state BL reads 0.
    r.ebx = (r.ebx & ~0xFFull) | (board->state == 0 ? board->flags : 0);
    return ok(board->state);
  case 5:
  case 6: {
    if (!board || bh < 1 || bh > board->moduleState.size()) return fail();
    if (sub == 6) {
      // The byte offset comes in the upper half of EBX and the answer goes to BL: EBX 0x00110201
      // asks board 1, module 2 for byte 17 and returns 0x00110204. Offsets other than 14, 17 and
      // 18 read 0.
      uint32_t offset = static_cast<uint32_t>(r.ebx >> 16);
      r.ebx = (r.ebx & ~0xFFull) | (offset == 14 ? 0x10 : offset == 17 ? 4 : offset == 18 ? 0x0E : 0);
      return ok(0);
    }
    r.ebx = (r.ebx & ~0xFF00ull) | (static_cast<uint64_t>(board->role[bh - 1]) << 8);
    return ok(board->moduleState[bh - 1]);
  }
  case 8: {
    if (memory_.events.empty()) return fail();
    auto e = memory_.events.front();
    memory_.events.erase(memory_.events.begin());
    // One event fills four registers, stored in the order EAX, EBX, ECX, EDX by queueMemoryEvent,
    // and is delivered once.
    r.ebx = e[1];
    r.ecx = e[2];
    r.edx = e[3];
    return ok(e[0]);
  }
  case 9: return ok(memory_.capabilities);
  case 15:
    r.ebx = memory_.options;
    return ok(0);
  default:
    return fail();
  }
}

HealthServer::MemoryState HealthServer::memory() {
  std::lock_guard<std::mutex> lock(mutex_);
  return memory_;
}

void HealthServer::queueMemoryEvent(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  std::lock_guard<std::mutex> lock(mutex_);
  memory_.events.push_back({eax, ebx, ecx, edx});
}

void HealthServer::setMemoryStatus(uint32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  memory_.status = status;
}

bool HealthServer::setInput(const std::string &kind, unsigned value) {
  bool raise;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    FeatureState *f = nullptr;
    for (auto &x : features_)
      if (x.kind == kind) f = &x;
    if (!f || f->monitor.gpi < 0) return false;
    // The value is the raw input level, not good or bad as in setFeature, so the signal's active
    // polarity is not applied.
    setLevel(static_cast<unsigned>(f->monitor.gpi), value != 0);
    // setLevel leaves this set only if the level really changed on an enabled input. It is taken
    // and cleared under the lock, and the handler is called afterwards.
    raise = pendingInterrupt_;
    pendingInterrupt_ = false;
  }
  if (raise && interrupt_) interrupt_();
  return true;
}

std::string statusText(int kind) {
  std::vector<char> page(4096);
  int eof = 0;
  int n = zasmproc_get_data(kind, page.data(), nullptr, 0, static_cast<int>(page.size()), &eof);
  // A negative return gives an empty string instead of a reversed range.
  return std::string(page.data(), page.data() + std::max(n, 0));
}

std::optional<std::string> recoveryCommand(HealthServer &hw, HealthHost &host,
                                           const std::vector<std::string> &args) {
  auto usage = [](const char *u) -> std::string { throw std::runtime_error(u); };
  auto number = [](const std::string &s) { return static_cast<uint64_t>(std::stoull(s, nullptr, 0)); };
  // nullopt means the words match no command here, an empty string means done with nothing to
  // print, and wrong arguments to a recognised command throw the usage text.
  if (args.empty()) return std::nullopt;
  const std::string &cmd = args[0];
  auto &inst = host.instance();
  if (cmd == "asr" && args.size() == 1) {
    auto t = hw.asrTimer();
    return "ticks " + std::to_string(t.ticks) + " " + (t.running ? "running" : "held") + " started " +
           std::to_string(t.startMs) + " nmi " + (t.nmiEnabled ? "on" : "off") + " resets " +
           std::to_string(t.resets) + "\n";
  }
  if ((cmd == "pause" || cmd == "resume") && args.size() == 1) {
    zasmc_common_ioctl(cmd == "pause" ? ZASM_CW_PAUSE : ZASM_CW_RESUME, ZASM_NODE_EVENT, 0, 1, &inst);
    return std::string();
  }
  if (cmd == "nmi" && args.size() >= 2) {
    std::vector<uint8_t> src(8, 0);
    src[0] = static_cast<uint8_t>(number(args[1]));
    for (size_t i = 2; i < args.size() && i < 9; i++) src[i + 2] = static_cast<uint8_t>(number(args[i]));
    hw.raiseNmi(src);
    return std::string();
  }
  if (cmd == "mce" && args.size() == 4) {
    if (!hw.setMcaStatus(static_cast<unsigned>(number(args[1])), static_cast<unsigned>(number(args[2])),
                         number(args[3])))
      return usage("usage: health mce <cpu> <bank> <status> (a bank of a simulated processor)");
    return std::string();
  }
  if (cmd == "ecc" && (args.size() == 4 || args.size() == 5)) {
    // Byte 0 is 1 because that marks a record as present; the three arguments go to bytes 4-6.
    // queueEccError pads the record to 16 bytes, and an optional fourth argument repeats it.
    std::vector<uint8_t> rec = {1, 0, 0, 0, static_cast<uint8_t>(number(args[1])),
                                static_cast<uint8_t>(number(args[2])), static_cast<uint8_t>(number(args[3])), 0};
    hw.queueEccError(rec, args.size() == 5 ? static_cast<unsigned>(number(args[4])) : 1);
    return std::string();
  }
  if (cmd == "input" && args.size() == 3) {
    static const std::map<std::string, std::string> kinds = {
        {"shutdown", "shutdown"}, {"health", "health"}, {"power", "power"}, {"crash", "crash"}};
    auto k = kinds.find(args[1]);
    if (k == kinds.end() || !hw.setInput(k->second, static_cast<unsigned>(number(args[2]))))
      return usage("usage: health input shutdown|health|power|crash 0|1 (an input of this server)");
    return std::string();
  }
  if (cmd == "resmem" && args.size() == 1) {
    auto m = hw.memory();
    char last[16];
    std::snprintf(last, sizeof last, "0x%x", m.lastSwitch);
    return "mode " + std::to_string(m.mode) + " status " + std::to_string(m.status) + " switchovers " +
           std::to_string(m.switchovers) + (m.switchovers ? std::string(" last ") + last : std::string()) + "\n";
  }
  if (cmd == "resmem" && args.size() >= 4 && args.size() <= 6 && args[1] == "event") {
    // ECX and EDX may be left out and are then queued as 0.
    uint32_t r[4] = {};
    for (size_t i = 2; i < args.size(); i++) r[i - 2] = static_cast<uint32_t>(number(args[i]));
    hw.queueMemoryEvent(r[0], r[1], r[2], r[3]);
    return std::string();
  }
  // Must stay after the two valid forms, since it catches every other use of the word.
  if (cmd == "resmem") return usage("usage: health resmem [event <eax> <ebx> [<ecx> [<edx>]]]");
  if (cmd == "text" && args.size() == 2) {
    for (const auto &t : kStatusTexts)
      if (args[1] == t.name) return statusText(t.kind);
    return usage("usage: health text temp|fans|power|pci|debug");
  }
  return std::nullopt;
}

} // namespace zrv::sim::health
