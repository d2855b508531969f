// A fake controller for the drive model's tests: the replies of the commands the drives read
// (identify controller, cache and surface status, each logical drive's configuration, status and
// sector 0, each physical drive's identify data) kept as byte images behind the fake call table,
// and a current cache over it. The controller has extended identity (16 targets per port) unless
// a test clears it before the first read.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_DRIVE_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_DRIVE_FIXTURE_H

#include "drives/number_source.h"
#include "drives/one_path_context.h"
#include "model_fixture.h"

#include <array>
#include <cstring>
#include <map>
#include <vector>

using Image = std::vector<std::uint8_t>;

template <class T> void putLE(Image &image, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    image[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}
template <class T> T getLE(const Image &image, std::size_t offset) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= std::uint64_t(image[offset + i]) << (8 * i);
  return static_cast<T>(v);
}

class FakeDriveController : public FakeSysTest {
protected:
  Image identify = Image(512, 0), cacheStatus = Image(512, 0), surface = Image(1536, 0);
  std::array<Image, 32> configs, statuses, sectors0;
  std::map<int, Image> physical; // by controller drive index
  TestCapabilities caps;
  QCache cache{sys, 150, 4, 64, 32, 32, &caps};
  OnePathContext context;

  void SetUp() override {
    identify[41] = 0x88; // large maps, extended identity
    identify[53] = 16;
    cacheStatus[210] = 1;
    for (int n = 0; n < 32; ++n) {
      configs[n] = Image(512, 0);
      statuses[n] = Image(1024, 0);
      sectors0[n] = Image(512, 0);
    }
    auto copy = [](Image &from, std::size_t arg) {
      return [&from, arg](FakeCall &c) {
        std::memcpy(c.ptr(arg), from.data(), from.size());
        return IfaceResult(0);
      };
    };
    auto perDrive = [](std::array<Image, 32> &images, std::size_t arg) {
      return [&images, arg](FakeCall &c) {
        std::size_t n = c.u(1);
        if (n >= 32)
          return IfaceResult(255);
        std::memcpy(c.ptr(arg), images[n].data(), images[n].size());
        return IfaceResult(0);
      };
    };
    fake.on(8, copy(identify, 1));
    fake.on(20, copy(cacheStatus, 1));
    fake.on(49, copy(surface, 1));
    fake.on(13, perDrive(configs, 2));
    fake.on(9, perDrive(statuses, 2));
    fake.on(11, perDrive(sectors0, 3));
    fake.on(83, [this](FakeCall &c) {
      auto it = physical.find(static_cast<int>(c.u(1)));
      if (it == physical.end())
        return IfaceResult(255);
      std::memcpy(c.ptr(2), it->second.data(), 116);
      return IfaceResult(0);
    });
    fake.on(14, [](FakeCall &) { return IfaceResult(0); });
    context.setCache(&cache);
    CacheUser::setCurrentCache(&cache);
  }
  void TearDown() override {
    setCurrentLogicalDriveNumberSource(nullptr);
    CacheUser::setCurrentCache(nullptr);
  }

  // A configured logical drive as the controller stores it.
  void configure(int n, std::uint8_t raid, std::uint16_t members, std::uint32_t memberBits, std::uint32_t perDrive,
                 std::uint32_t start, std::uint32_t size, std::uint8_t heads, std::uint8_t sectors,
                 std::uint16_t cylinders) {
    Image &c = configs[n];
    putLE<std::uint32_t>(c, 0, 0xA0000000u | n);
    putLE<std::uint16_t>(c, 10, members);
    c[12] = raid;
    putLE<std::uint16_t>(c, 30, cylinders);
    c[32] = heads;
    c[44] = sectors;
    putLE<std::uint16_t>(c, 50, 32);
    putLE<std::uint16_t>(c, 62, 0xFD00);
    putLE<std::uint32_t>(c, 66, start);
    putLE<std::uint32_t>(c, 74, size);
    putLE<std::uint32_t>(c, 78, perDrive);
    // Long member map: bit i of byte i/8.
    putLE<std::uint32_t>(c, 98, memberBits);
  }
  // Identify data of a physical drive at a controller index.
  Image &physicalDrive(int index, std::uint16_t blockSize, std::uint32_t blocks, const char *model) {
    Image image(116, 0);
    putLE<std::uint16_t>(image, 2, blockSize);
    putLE<std::uint32_t>(image, 4, blocks);
    std::memcpy(image.data() + 12, model, std::strlen(model));
    image[115] = 1; // a reply that holds data
    return physical[index] = image;
  }
};

#endif
