// Logical-drive wipe benchmark: the removal step of a save (`LogicalDriveWiper::wipe`) run on 32
// logical drives of an in-process controller, counting the device calls it makes by kind. Each
// drive holds what the wipe must destroy: a boot sector with a partition, a ZUZO sector at block 2
// and GPT headers at block 1 (alternate location 0) and at its last block. The peer is the least
// any wipe can send for such a drive: one configuration without members and one write per block
// it must change (boot sector, ZUZO sector, two GPT headers). Not a test: counts only, no timing.
#include "model/tests/fake_call_table.h"

#include "model/commands/command_cache.h"
#include "model/commands/data_atoms.h"
#include "model/rules/logical_drive_wiper.h"
#include "model/commands/sys_interface.h"
#include "lcalltbl.h"

#include "../arraytool_bench_support.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kDrives = 32;
constexpr std::uint32_t kSize = 30000; // sectors per logical drive
constexpr int kBlocksChanged = 4;      // boot sector, ZUZO sector, two GPT headers

using Sector = std::array<std::uint8_t, 512>;

const std::map<int, std::string> &placeNames() {
  static const std::map<int, std::string> names = {
#define ZRV_PLACE_NAME(n, result, name, args) {n, #name},
      YSKA_PLACES(ZRV_PLACE_NAME)
#undef ZRV_PLACE_NAME
  };
  return names;
}

template <class T> void put(std::uint8_t *buffer, std::size_t offset, T value) { std::memcpy(buffer + offset, &value, sizeof value); }

} // namespace

int main() {
  FakeCallTable fake;
  QHostContext host;
  QSysInterface sys(host, fake.table());
  BenchCapabilities caps;
  QCache cache(sys, 150, 4, 64, 32, 32, &caps);
  CacheUser::setCurrentCache(&cache);

  std::map<std::pair<int, std::uint32_t>, Sector> sectors; // (drive, block)
  for (int n = 0; n < kDrives; ++n) {
    Sector boot{};
    boot[450] = 0x07;
    boot[510] = 0x55, boot[511] = 0xAA;
    sectors[{n, 0}] = boot;
    Sector zuzo{}, gpt{};
    std::memcpy(zuzo.data(), "HBlk", 4);
    std::memcpy(gpt.data(), "EFI PART", 8);
    sectors[{n, 2}] = zuzo;
    sectors[{n, 1}] = gpt;
    sectors[{n, kSize - 1}] = gpt;
  }

  fake.on(8, [](FakeCall &c) {
    std::memset(c.ptr(1), 0, 512);
    c.ptr(1)[41] = 0x88; // large maps, extended identity
    c.ptr(1)[53] = 16;
    return IfaceResult(0);
  });
  fake.on(13, [](FakeCall &c) { // each drive: RAID 5 over three members, system model 515
    std::uint8_t *b = c.ptr(2);
    std::memset(b, 0, 512);
    put<std::uint32_t>(b, 0, 0xA0000000u | std::uint32_t(c.u(1)));
    put<std::uint16_t>(b, 10, 3);
    b[12] = 3;
    put<std::uint16_t>(b, 62, 515);
    put<std::uint32_t>(b, 74, kSize);
    put<std::uint32_t>(b, 78, kSize / 2);
    return IfaceResult(0);
  });
  fake.on(9, [](FakeCall &c) {
    std::memset(c.ptr(2), 0, 1024);
    return IfaceResult(0);
  });
  fake.on(11, [&](FakeCall &c) { // sector reads
    auto found = sectors.find({int(c.u(1)), std::uint32_t(c.u(2))});
    if (found == sectors.end())
      std::memset(c.ptr(3), 0, 512);
    else
      std::memcpy(c.ptr(3), found->second.data(), 512);
    return IfaceResult(0);
  });
  fake.on(12, [&](FakeCall &c) { // sector writes
    std::memcpy(sectors[{int(c.u(1)), std::uint32_t(c.u(2))}].data(), c.sent.data(), 512);
    return IfaceResult(0);
  });
  for (int place : {14, 96, 119})
    fake.on(place, [](FakeCall &) { return IfaceResult(0); });

  fake.clearCalls();
  for (int n = 0; n < kDrives; ++n)
    LogicalDriveWiper(&cache, n).wipe();

  std::map<int, int> byPlace;
  for (const FakeCall &call : fake.calls)
    ++byPlace[call.place];
  int total = 0, writes = 0;
  std::printf("device calls of wiping %d logical drives:\n", kDrives);
  for (const auto &[place, count] : byPlace) {
    auto name = placeNames().find(place);
    std::printf("  %-28s (place %3d) %6d\n", name == placeNames().end() ? "?" : name->second.c_str(), place, count);
    total += count;
    if (place == 12 || place == 96)
      writes += count;
  }
  bool complete = true;
  for (int n = 0; n < kDrives; ++n)
    for (std::uint32_t block : {1u, 2u, kSize - 1})
      complete = complete && std::memcmp(sectors[{n, block}].data(), block == 2 ? "DBlk" : "DEADDEAD", block == 2 ? 4 : 8) == 0;
  const int least = kDrives * (1 + kBlocksChanged);
  std::printf("total %d, block writes %d, every mark destroyed: %s\n", total, writes, complete ? "yes" : "no");
  std::printf("least possible %d (one configuration and %d block writes per drive)\n", least, kBlocksChanged);
  std::printf("ratio calls/least %.2f\n", double(total) / least);
  CacheUser::setCurrentCache(nullptr);
  return complete ? 0 : 1;
}
