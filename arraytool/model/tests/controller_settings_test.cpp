// Controller settings over a fake controller: cache sizes in sectors, the cache ratio, batteries
// and the surface-scan delay.
#include "drive_fixture.h"

#include "controller/scsi_controller.h"

#include <gtest/gtest.h>

namespace {

// Puts one controller over the fixture's faked buffers. The tests edit raw bytes and read them
// back through the settings object, so the offsets used here are part of what is checked.
class ControllerSettingsTest : public FakeDriveController {
protected:
  QScsiController controller{sys, 150, caps};

  void SetUp() override {
    FakeDriveController::SetUp();
    // Done after the base set-up, because several tests compare other controllers with this one as
    // the current controller.
    controller.makeCurrent();
  }
  void sizes(std::uint16_t read, std::uint16_t write, std::uint16_t total, std::uint16_t inUse, std::uint8_t shift) {
    putLE<std::uint16_t>(cacheStatus, 4, read);
    putLE<std::uint16_t>(cacheStatus, 6, write);
    putLE<std::uint16_t>(cacheStatus, 38, total);
    putLE<std::uint16_t>(cacheStatus, 218, inUse);
    cacheStatus[217] = shift;
    // Without this the controller could go on answering from the status it sensed for the previous
    // case.
    controller.cache().discard();
  }
  template <class T> T readAt(std::uint16_t offset) {
    // Goes through the controller's cache without discarding it, so a value a setter has just left
    // there is what comes back.
    QCmdSenseCacheStatus status;
    controller.cache().get(status);
    T value{};
    status.seek(offset);
    status >> value;
    return value;
  }
};

TEST_F(ControllerSettingsTest, CacheSizesInSectorsSaturateAndNeverWrap) {
  // A size counts units of two sectors shifted left by the shift: 100 with shift 6 gives 100 x 2 x
  // 64 = 12,800. Free space is the total less what is in use, (200 - 10) x 128 = 24,320, and stops
  // at 0.
  struct Case {
    std::uint16_t read, write, total, inUse;
    std::uint8_t shift;
    std::uint32_t readSectors, totalSectors, freeSectors;
  } cases[] = {
      {100, 50, 200, 10, 6, 12800, 25600, 24320},
      {100, 50, 200, 300, 6, 12800, 25600, 0},               // more in use than there is
      {1, 1, 200, 0, 40, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, // beyond 32 bits: saturated
  };
  for (const Case &c : cases) {
    sizes(c.read, c.write, c.total, c.inUse, c.shift);
    // The free size starts at 1 so that the expected 0 proves the getter wrote it.
    std::uint32_t read = 0, total = 0, free = 1;
    controller.settings().getReadCacheSectors(read).getTotalCacheSectors(total).getFreeCacheSectors(free);
    EXPECT_EQ(read, c.readSectors) << int(c.shift);
    EXPECT_EQ(total, c.totalSectors) << int(c.shift);
    EXPECT_EQ(free, c.freeSectors) << c.inUse;
  }
}

TEST_F(ControllerSettingsTest, CacheRatioSplitsTheTotal) {
  // Rounding the write share down and the read share up keeps their sum at the total: 2 + 8 = 10.
  sizes(5, 5, 10, 0, 0);
  controller.settings().setCacheRatio(QCacheRatio(75, 25));
  EXPECT_EQ(readAt<std::uint8_t>(224), 75);
  EXPECT_EQ(readAt<std::uint8_t>(225), 25);
  EXPECT_EQ(readAt<std::uint16_t>(6), 2) << "floor(2.5)";
  EXPECT_EQ(readAt<std::uint16_t>(4), 8) << "ceil(7.5)";

  // With a total of 0 there is nothing to split, so neither the caller's ratio nor the stored
  // sizes may change.
  sizes(5, 5, 0, 0, 0);
  QCacheRatio ratio(33, 66);
  controller.settings().getCacheRatio(ratio);
  EXPECT_EQ(ratio.getRead(), 33) << "no cache: the ratio stays";
  controller.settings().setCacheRatio(QCacheRatio(75, 25));
  EXPECT_EQ(readAt<std::uint16_t>(4), 5) << "no cache: nothing written";
}

TEST_F(ControllerSettingsTest, BatteriesFromTheFirstPosition) {
  // With two batteries, 0x0C (bits 2 and 3) counts as charged and 0x04 (bit 2 alone) does not.
  // With a count of zero the accelerator byte decides: 0x01 is charged, 0x00 is not.
  struct Case {
    std::uint8_t accelerator;
    std::uint16_t count, status;
    bool charged;
  } cases[] = {{0x04, 2, 0x0C, true}, {0x04, 2, 0x04, false}, {0x00, 0, 0, false}, {0x01, 0, 0, true}};
  for (const Case &c : cases) {
    cacheStatus[210] = c.accelerator;
    putLE<std::uint16_t>(cacheStatus, 40, c.count);
    putLE<std::uint16_t>(cacheStatus, 42, c.status);
    controller.cache().discard();
    EXPECT_EQ(controller.settings().areBatteriesCharged(), c.charged) << int(c.accelerator) << " " << c.status;
  }
}

TEST_F(ControllerSettingsTest, SurfaceDelayWrittenWinsOverTheSensedOne) {
  // The sensed field is in tenths of the unit the getter returns, so 30 reads as 3.
  putLE<std::uint16_t>(surface, 100, 30);
  EXPECT_EQ(controller.settings().getSurfaceScanDelay(), 3);
  controller.settings().setSurfaceScanDelay(7);
  EXPECT_EQ(controller.settings().getSurfaceScanDelay(), 7);
  EXPECT_EQ(QScsiController::current(), &controller);
}

// The settings of a controller that is not current read and write its own cache and leave the
// current controller, its cache and the selection generation as they are.
TEST_F(ControllerSettingsTest, ANonCurrentControllersSettingsUseItsOwnCache) {
  putLE<std::uint16_t>(surface, 100, 30);
  QScsiController other{sys, 150, caps};
  // Taken after the second controller is built, so only the settings calls below could change it.
  const std::uint16_t generation = QScsiController::selectionGeneration();
  other.settings().setSurfaceScanDelay(9);
  EXPECT_EQ(other.settings().getSurfaceScanDelay(), 9);
  EXPECT_EQ(controller.settings().getSurfaceScanDelay(), 3) << "the current controller's cache is untouched";
  EXPECT_EQ(QScsiController::current(), &controller);
  EXPECT_EQ(CacheUser::cache(), &controller.cache());
  EXPECT_EQ(QScsiController::selectionGeneration(), generation);

  QScsiController empty;
  EXPECT_EQ(empty.settings().getSurfaceScanDelay(), 0) << "no cache of its own: nothing read";
  empty.settings().setSurfaceScanDelay(5);
  EXPECT_EQ(controller.settings().getSurfaceScanDelay(), 3) << "nor written elsewhere";
}

} // namespace
