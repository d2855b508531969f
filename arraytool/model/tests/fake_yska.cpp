// A stand-in device-access library for the system interface's loading tests: binds a table in
// which only host registration and the active test do anything, and counts what was called.
#include "lcalltbl.h"

#include <cstring>

namespace {
int gRegistered = 0;
int gUnregistered = 0;
HostContextRecord gLastRecord;
unsigned short gNextHandle = 1;

unsigned short registerHost(HostContextRecord *record) {
  ++gRegistered;
  std::memcpy(&gLastRecord, record, sizeof gLastRecord);
  record->wHostHandle = gNextHandle;
  return gNextHandle++;
}
void unregisterHost(unsigned short) { ++gUnregistered; }
uint32_t active(unsigned short) { return 0; }
} // namespace

extern "C" {
YSKA_API uint32_t LoadCallTable(uint16_t version, CallTable *table) {
  if (!table || (version != YSKA_VERSION_256 && version != YSKA_VERSION_512))
    return 0;
  std::memset(table, 0, sizeof *table);
  table->RegisterHostContext = &registerHost;
  table->UnRegisterHostContext = &unregisterHost;
  table->isActive = &active;
  return 1;
}
YSKA_API int fakeYskaRegistered() { return gRegistered; }
YSKA_API int fakeYskaUnregistered() { return gUnregistered; }
YSKA_API const HostContextRecord *fakeYskaLastRecord() { return &gLastRecord; }
}
