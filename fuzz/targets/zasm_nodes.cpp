// The health driver core's device nodes as a user program reaches them: one node command with
// arbitrary request bytes (item ids, indexes, lengths, operations, record lengths, buffer
// addresses), served by the core itself through the user-space glue, on the simulated health
// hardware of the demo's server (fans on signals and on a fan controller, sensors on I2C chips,
// basic and intelligent supplies). The core is booted once; commands run with the administrator's
// rights, so changing commands run too (but those that hand caller registers to the ROM, below);
// the core's state carries over from one input to the next, as a driver's does between calls.
//
// Input: byte 0 the node (modulo the seven nodes: event, data table, ROM, ASR, ECC, shutdown
// manager, machine check), bytes 1-4 the command (little-endian; the driver's control words
// 0x5A5256xx are skipped: they hand the caller's thread to the core), then the caller's memory
// from address CallerMemory::kBase, where the command's argument points.
#include "caller_memory.h"
#include "health_host.h"
#include "health_server.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

namespace {

using zrv::sim::health::HealthHost;
using zrv::sim::health::HealthServer;

std::unique_ptr<HealthServer> gHardware;
std::unique_ptr<HealthHost> gHost;

void stopCore() {
  if (gHost) gHost->stop();
  gHost.reset();
  gHardware.reset();
}

bool boot() {
  zrv::glue::Runtime::instance().reset();
  std::ifstream in(ZRV_DEFAULT_SERVER);
  gHardware = std::make_unique<HealthServer>(nlohmann::json::parse(in)["health"]);
  gHost = std::make_unique<HealthHost>(*gHardware, gHardware->image().data());
  if (!gHost->load() || !gHost->start()) return false;
  // Stopped before the glue runtime's statics go: the request thread lives in the core.
  std::atexit(stopCore);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool booted = boot();
  if (!booted) std::abort();
  if (size < 5) return 0;
  using zrv::sim::health::kNodes;
  const uint32_t node = kNodes[data[0] % (sizeof kNodes / sizeof kNodes[0])].type;
  const uint32_t cmd = inputWord(data + 1);
  if ((cmd & 0xFFFFFF00u) == 0x5A525600u) return 0;
  CallerMemory caller(data + 5, size - 5);
  // The ROM node's calls and the KVT pass-through item hand the caller's registers to the system
  // ROM as they stand, addresses included: they are root's alone, and a ROM reads whatever a
  // register names, on a server as here. They are tried as a caller without that right (the
  // host refuses them), every other command as root.
  const uint16_t item = cmd == ZASM_DT_ITEM ? uint16_t(size > 10 ? data[9] | data[10] << 8 : 0)
                        : cmd == ZASM_DT_BUFFER ? uint16_t(size > 6 ? data[5] | data[6] << 8 : 0) : 0;
  const bool romRegisters = (node == ZASM_NODE_ROM && cmd >= ZASM_ROM_KVT && cmd <= ZASM_ROM_INT15) ||
                            (node == ZASM_NODE_DT && item == 1504);
  gHardware->setAdmin(!romRegisters);
  gHost->ioctl(node, cmd, CallerMemory::kBase, caller);
  zrv::glue::Runtime::instance().clearLines(); // the core's messages would pile up run after run
  return 0;
}
