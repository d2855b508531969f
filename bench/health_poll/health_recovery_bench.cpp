// The health core's recovery paths under load, on the simulated health hardware in this process:
//  - one machine-check round over 8 processors of 32 banks each, every bank holding a logged
//    error (each is read, handled, cleared and read again);
//  - an ECC storm: 1,000 correctable-error records spread over 40 modules, taken one per dispatch
//    of the polling list that holds the ASR and ECC features (the ASR timer is kept alive on each).
// Measures CPU time, ROM calls and MSR accesses. The peer of each is a bare loop of the same seam
// calls (MSR reads and writes through the processor seams; ROM calls through the ROM-call
// trampoline with the registers the core used last), and the ratio says what the core's work
// costs over its own hardware accesses.
#include "bench_core.h"
#include "glue_runtime.h"
#include "health_host.h"
#include "health_server.h"

extern "C" {
#include "zasm_context.h"
#include "zasm_glue.h"
}
#include "zasm_ioctl.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

using zrv::glue::Runtime;
using zrv::sim::health::HealthHost;
using zrv::sim::health::HealthServer;

namespace {

constexpr int kCpus = 8, kBanks = 32, kEccRecords = 1000;

class CountingProcessors : public zrv::glue::Processors {
public:
  explicit CountingProcessors(Processors &inner) : inner_(inner) {}
  bool cpuid(int cpu, uint32_t leaf, uint32_t out[4]) override { return inner_.cpuid(cpu, leaf, out); }
  uint64_t readMsr(int cpu, uint32_t msr) override {
    reads++;
    return inner_.readMsr(cpu, msr);
  }
  void writeMsr(int cpu, uint32_t msr, uint64_t value) override {
    writes++;
    inner_.writeMsr(cpu, msr, value);
  }
  uint64_t reads = 0, writes = 0;

private:
  Processors &inner_;
};

double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

nlohmann::json server() {
  nlohmann::json procs = nlohmann::json::array();
  for (int i = 0; i < kCpus; i++)
    procs.push_back({{"banks", kBanks}, {"apic", i}, {"bsp", i == 0}, {"socket", i + 1}});
  nlohmann::json features = nlohmann::json::array(
      {{{"kind", "asr"}, {"number", 1}, {"type", 1}, {"poll", 1}},
       {{"kind", "ecc"}, {"number", 1}, {"type", 1}, {"poll", 1}}});
  return {{"features", features}, {"variables", {{"ZVHSTS", "1"}}}, {"processors", procs}};
}

} // namespace

int main(int argc, char **argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
  auto &rt = Runtime::instance();
  rt.reset();
  HealthServer hw(server());
  HealthHost host(hw, hw.image().data());
  if (!startCore(host)) return 1;
  ZasmInstance &inst = host.instance();
  if (zasmc_common_ioctl(ZASM_CW_MCA_INIT, ZASM_NODE_MCA, 0, 1, &inst))
    return std::fprintf(stderr, "the machine-check structures were not built\n"), 1;
  rt.setDelayScale(0);
  for (int cpu = 0; cpu < kCpus; cpu++) {
    Runtime::bindCpu(cpu);
    zasmc_common_mca_init(&inst, static_cast<uint32_t>(cpu));
  }

  // ROM calls: every service counted, the last call kept for the peer.
  uint64_t romCalls = 0;
  uint32_t lastEntry = 0;
  hwio_rom_regs lastRegs{};
  hw.forEachRomService([&](uint32_t entry, zrv::glue::RomService s) {
    rt.addRomService(entry, [s, &romCalls, &lastEntry, &lastRegs](hwio_rom_regs &r, zrv::glue::Memory &m) {
      romCalls++;
      lastEntry = static_cast<uint32_t>(r.entry);
      lastRegs = r;
      return s(r, m);
    });
  });
  CountingProcessors cpus(*hw.processors());
  rt.setProcessors(&cpus);

  // ---- machine-check rounds
  double coreMca = 0;
  uint64_t reads = 0, writes = 0, mcaRom = 0;
  for (int r = 0; r < rounds; r++) {
    for (int cpu = 0; cpu < kCpus; cpu++)
      for (int bank = 0; bank < kBanks; bank++)
        hw.setMcaStatus(static_cast<unsigned>(cpu), static_cast<unsigned>(bank), (1ull << 63) | 0x0010);
    uint64_t r0 = cpus.reads, w0 = cpus.writes, c0 = romCalls;
    double s = cpuSeconds();
    for (int cpu = 0; cpu < kCpus; cpu++) {
      Runtime::bindCpu(cpu);
      zasmc_common_mca_poll(&inst, static_cast<uint32_t>(cpu));
    }
    coreMca += cpuSeconds() - s;
    reads += cpus.reads - r0;
    writes += cpus.writes - w0;
    mcaRom += romCalls - c0;
  }
  // The peer: the same MSR reads and writes straight through the seams.
  double s = cpuSeconds();
  uint64_t perRoundReads = reads / rounds, perRoundWrites = writes / rounds;
  for (int r = 0; r < rounds; r++) {
    for (uint64_t i = 0; i < perRoundReads; i++) {
      Runtime::bindCpu(static_cast<int>(i % kCpus));
      uint32_t lo, hi;
      zasmpent_ReadMSR(0x401 + 4 * static_cast<uint32_t>(i % kBanks), &lo, &hi);
    }
    for (uint64_t i = 0; i < perRoundWrites; i++) zasmpent_WriteMSR(0x401 + 4 * static_cast<uint32_t>(i % kBanks), 0, 0);
  }
  double bareMca = cpuSeconds() - s;
  std::printf("== machine-check round: %d processors x %d banks (%d rounds)\n", kCpus, kBanks, rounds);
  std::printf("CPU time per round:              %10.2f us\n", coreMca * 1e6 / rounds);
  std::printf("MSR reads / writes per round:    %10.1f / %.1f\n", double(reads) / rounds, double(writes) / rounds);
  std::printf("ROM calls per round:             %10.1f\n", double(mcaRom) / rounds);
  std::printf("bare seam calls per round:       %10.2f us\n", bareMca * 1e6 / rounds);
  std::printf("ratio machine-check round / bare MSR seam calls: %.2f\n", bareMca > 0 ? coreMca / bareMca : 0.0);

  // ---- ECC storm with the ASR feature on the same polling list
  Runtime::bindCpu(0);
  HealthContext *ctx = inst.ctx;
  for (int k = 0; k < kEccRecords; k++)
    hw.queueEccError({1, 0, 0, 0, static_cast<uint8_t>(k % 5), static_cast<uint8_t>((k / 5) % 8), 0, 0}, 1);
  uint64_t c0 = romCalls, dispatches = 0, passes = 0;
  uint32_t asrStarts = hw.asrTimer().starts;
  s = cpuSeconds();
  while (hw.pendingEccErrors() && passes < 10u * kEccRecords) {
    for (FeatureHandler *h = ctx->ctrl.poll_list; h; h = h->next) {
      if (!h->enabled) continue;
      FeatureDispatch d;
      zasmc_dispatch_one(ctx, h, FS_NEW, 0, &d);
      dispatches++;
    }
    passes++;
  }
  double coreEcc = cpuSeconds() - s;
  uint64_t eccRom = romCalls - c0;
  // The peer: the same number of ROM calls through the trampoline, with the last registers.
  uint8_t *entry = hw.image().data() + lastEntry;
  s = cpuSeconds();
  for (uint64_t i = 0; i < eccRom; i++) {
    RomRegs regs{lastRegs.eax, lastRegs.ebx, lastRegs.ecx, lastRegs.edx, lastRegs.esi, lastRegs.edi, 0, 0, 0};
    zasma_rom_call(&regs, entry, 0);
  }
  double bareEcc = cpuSeconds() - s;
  std::printf("== ECC storm: %d records over 40 modules, with the ASR feature\n", kEccRecords);
  std::printf("polling passes / dispatches:     %10llu / %llu\n", static_cast<unsigned long long>(passes),
              static_cast<unsigned long long>(dispatches));
  std::printf("CPU time:                        %10.2f ms (%.2f us per record)\n", coreEcc * 1e3,
              coreEcc * 1e6 / kEccRecords);
  std::printf("ROM calls:                       %10llu (%.2f per record)\n", static_cast<unsigned long long>(eccRom),
              double(eccRom) / kEccRecords);
  std::printf("ASR timer restarts:              %10u\n", hw.asrTimer().starts - asrStarts);
  std::printf("management-log events:           %10zu\n", hw.logCount());
  std::printf("bare ROM calls:                  %10.2f ms\n", bareEcc * 1e3);
  std::printf("ratio ECC storm / bare ROM calls: %.2f\n", bareEcc > 0 ? coreEcc / bareEcc : 0.0);
  rt.setProcessors(hw.processors());
  host.stop();
  return 0;
}
