// The memory hot-plug core's device node as a user program reaches it: one command with arbitrary
// request bytes (operations, register blocks, offsets and lengths, cartridge and DIMM numbers,
// record types and lengths), served by the core itself through the user-space glue, on the
// simulated hot-plug controller with four cartridges of two DIMMs. The core is started once; its
// state carries over from one input to the next, as a driver's does between calls.
//
// Input: bytes 0-3 the command (little-endian), then the caller's memory from address
// CallerMemory::kBase, where the command's argument points.
#include "caller_memory.h"
#include "mhp_controller.h"
#include "mhp_smbios.h"
#include "zmhp_host.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace zrv::sim::mhp;

std::unique_ptr<Controller> gController;
std::vector<uint8_t> gImage;

void stopCore() { Host::instance().stop(); }

bool boot() {
  ControllerSetup setup;
  for (auto &c : setup.carts) c.dimms[0] = c.dimms[1] = "256";
  gController = std::make_unique<Controller>(setup);
  gImage.assign(1u << 20, 0);
  zrv::sim::SmbiosTable smbios;
  addSmbiosStructures(smbios);
  smbios.place(gImage.data(), gImage.size());
  if (Host::instance().start(gController.get(), gImage.data(), gImage.size()) != 0) return false;
  // Stopped before the glue runtime's statics go: the processing thread lives in the core.
  std::atexit(stopCore);
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool booted = boot();
  if (!booted) std::abort();
  if (size < 4) return 0;
  CallerMemory caller(data + 4, size - 4);
  Host::instance().ioctl(inputWord(data), reinterpret_cast<void *>(CallerMemory::kBase), &caller);
  zrv::glue::Runtime::instance().clearLines(); // the core's messages would pile up run after run
  return 0;
}
