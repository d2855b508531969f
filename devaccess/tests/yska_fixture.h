// Test fixture: a scripted information manager behind the call table of a fresh load of
// libYSKA.so. The library keeps its controllers, handles and caches while it is loaded, so each test
// loads it and unloads it after, whatever ran before it in the process.
#ifndef ZRV_DEVACCESS_TESTS_YSKA_FIXTURE_H
#define ZRV_DEVACCESS_TESTS_YSKA_FIXTURE_H

#include "fake_imgr.h"
#include "lcalltbl.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace yskatest {

using fakeimgr::Bytes;

constexpr uint32_t kRaidClassCode = 0x010400;

Bytes hostDeviceInfo(uint16_t slot, uint32_t subsystem, uint32_t classCode = kRaidClassCode);
Bytes fibreDeviceInfo(uint8_t nodeFirst, uint8_t portFirst, uint8_t domain, uint8_t area,
                      uint8_t port);
uint32_t big32(const uint8_t *p);

// libYSKA.so loaded for the object's life (from the build's library directory); `loaded` is false
// when it could not be.
class YskaLibrary {
public:
  YskaLibrary();
  ~YskaLibrary();
  YskaLibrary(const YskaLibrary &) = delete;
  YskaLibrary &operator=(const YskaLibrary &) = delete;

  bool loaded() const { return handle_ != nullptr; }
  void load();
  void unload();
  // The address the library exports under the name; null when it exports none.
  void *symbol(const char *name) const;
  uint32_t loadCallTable(uint16_t version, CallTable *table) const;

private:
  void *handle_ = nullptr;
};

// Whether libYSKA.so is still loaded in the process.
bool yskaLoaded();

class YskaTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // The array class answers both of its ids; the fibre class is added only where a test asks.
  uint32_t addArrayClass();
  uint32_t addFibreClass();
  // A local controller under a class root.
  uint32_t addController(uint32_t classRoot, uint16_t slot, uint32_t subsystem,
                         uint32_t classCode = kRaidClassCode);
  unsigned short registerHost();
  // FindPciIdX for the index-th controller matching subsystem (or class code with 0xFFFFFFFF),
  // then RegisterCtlrContext when it is new; 0 when none was found.
  unsigned short discover(unsigned char index, uint32_t subsystem = 0xFFFFFFFF,
                          uint32_t classCode = kRaidClassCode);
  // A host with one array controller (slot 3) registered: the usual start of a command test.
  unsigned short oneController();
  // Leaves crLastError at `word` by a scripted command on controller h.
  void setLastError(unsigned short h, COMMANDRESULT word);
  const fakeimgr::Control &lastControl();

  YskaLibrary library;
  CallTable t = {};
  uint32_t arrayRoot = 0;
  uint32_t fibreRoot = 0;
  uint32_t controllerObject = 0; // of oneController()
  unsigned short hostHandle = 0;
};

} // namespace yskatest

#endif
