// A system interface bound to a fake call table, for the model's unit tests.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_MODEL_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_MODEL_FIXTURE_H

#include "model/commands/command_cache.h"
#include "fake_call_table.h"
#include "model/commands/sys_interface.h"

#include <gtest/gtest.h>

#include <cstring>

// Handlers that fill the buffer a place was given.
inline FakeCallTable::Handler fillWith(std::size_t bufArg, int n, std::uint8_t value, IfaceResult status = 0) {
  return [=](FakeCall &c) {
    std::memset(c.ptr(bufArg), value, static_cast<std::size_t>(n));
    return status;
  };
}

class FakeSysTest : public ::testing::Test {
protected:
  FakeCallTable fake;
  QHostContext host;
  QSysInterface sys{host, fake.table()};
};

// A capability set that is always valid.
class TestCapabilities : public ICommandCapabilitySet {
public:
  bool isValid() const override { return true; }
  ICommandCapabilitySet *clone() const override { return new TestCapabilities; }
};

// A controller cache (handle 150, 4 buses x 64 targets, 32 logical drives, 32 bus addresses) over
// the fake table; no cache is current after the test.
class FakeCacheTest : public FakeSysTest {
protected:
  TestCapabilities caps;
  QCache cache{sys, 150, 4, 64, 32, 32, &caps};
  void TearDown() override { CacheUser::setCurrentCache(nullptr); }
};

#endif
