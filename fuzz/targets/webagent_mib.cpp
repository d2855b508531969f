// A compiled MIB file ("*mib.bin") as the web agent reads it at start-up: its node records into a
// tree, the nodes classified and turned into tags; then every tag's access output.
#include <cstdint>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "targets/scratch.h"

#include "mib_node.h"
#include "tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The file lies in a scratch directory; the reader takes its directory as a host path, which
  // fuzz/run.sh puts under its own ZRV_ROOT, so an absolute scratch path is read as it stands.
  static const std::string dir = [] {
    unsetenv("ZRV_ROOT");
    return fuzzScratchDir("webmib") + "/";
  }();
  {
    std::ofstream f(dir + "fuzzmib.bin", std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  }
  try {
    MIBNode::ProcessMIBFile(dir, "fuzzmib.bin");
  } catch (const std::exception &) {
    // a damaged file is a read error (file_error 203)
  }
  std::ostringstream sink;
  for (ZorvanTagAbstract *t = ZorvanTagAbstract::FirstTag(); t != nullptr; t = ZorvanTagAbstract::NextTag(t->Tag()))
    t->Emit(sink, ZorvanTagAbstract::Access);
  ZorvanTagAbstract::DeleteAllTags();
  return 0;
}
