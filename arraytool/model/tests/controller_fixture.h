// A fake controller behind the fake call table: the replies of the commands the controller
// families and the loader read, kept as byte images that tests change between reads.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_CONTROLLER_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_CONTROLLER_FIXTURE_H

#include "capabilities/capability_table.h"
#include "controller/scsi_controller.h"
#include "model_fixture.h"

#include <array>
#include <cstring>
#include <string>

struct FakeControllerImage {
  std::array<std::uint8_t, 512> identify{}, cacheStatus{}, subsystem{}, parameters{}, redundant{};

  FakeControllerImage() {
    for (auto *image : {&identify, &cacheStatus, &subsystem, &parameters, &redundant})
      (*image)[511] = 1; // a reply that holds data
    firmware("2.50");
  }
  void firmware(const std::string &text) {
    std::memset(identify.data() + 5, 0, 4);
    std::memcpy(identify.data() + 5, text.data(), text.size() < 4 ? text.size() : 4);
  }
  template <class T> static void put(std::array<std::uint8_t, 512> &image, std::size_t offset, T value) {
    std::memcpy(image.data() + offset, &value, sizeof value);
  }
  // Cache status code (36), total (38), in use (218).
  void cache(std::uint16_t code, std::uint16_t total, std::uint16_t inUse) {
    put(cacheStatus, 36, code);
    put(cacheStatus, 38, total);
    put(cacheStatus, 218, inUse);
  }
};

// Serves the image through the fake table: identify controller (8), controller parameters (17),
// cache status (20), subsystem information (47), redundant-controller parameters (85).
inline void serveImage(FakeCallTable &fake, FakeControllerImage &image) {
  auto copy = [](std::array<std::uint8_t, 512> &from) {
    return [&from](FakeCall &c) {
      std::memcpy(c.ptr(1), from.data(), 512);
      return IfaceResult(0);
    };
  };
  fake.on(8, copy(image.identify));
  fake.on(17, copy(image.parameters));
  fake.on(20, copy(image.cacheStatus));
  fake.on(47, copy(image.subsystem));
  fake.on(85, copy(image.redundant));
}

// Every other command the loader reads answers status 0 with its first 26 bytes zero: (place, index of
// its buffer argument).
inline void serveOtherCommands(FakeCallTable &fake) {
  const std::pair<int, int> places[] = {{7, 2},  {9, 2},  {13, 2},   {49, 1},  {51, 1}, {88, 1},
                                        {94, 1}, {110, 2}, {114, 1}, {22, 1}, {116, 3}, {117, 3}};
  for (auto [place, arg] : places)
    fake.on(place, fillWith(static_cast<std::size_t>(arg), 26, 0));
  fake.on(89, [](FakeCall &) { return IfaceResult(0); });
}

// A current cache over the fake controller; `reread` makes the next reads go to the image again.
class FakeControllerTest : public FakeSysTest {
protected:
  FakeControllerImage image;
  QCommandCapabilitySet caps;
  QCache cache{sys, 150, 4, 64, 32, 32, &caps};

  void SetUp() override {
    serveImage(fake, image);
    serveOtherCommands(fake);
    CacheUser::setCurrentCache(&cache);
  }
  void TearDown() override { CacheUser::setCurrentCache(nullptr); }
  void reread() { cache.discard(); }
  void firmware(const std::string &text) {
    image.firmware(text);
    reread();
  }
};

#endif
