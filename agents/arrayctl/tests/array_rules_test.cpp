// The array-controller agent's value words, as tables of cases.
#include "array_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace zrv::arrayctl;

// The failed share is judged before the charging share. With {4, 0x3, 0x0} two batteries have
// failed and two are charging, so 50 % is charging as in the "Recharging." row, yet the answer is
// 4 because 50 % failed is already enough.
TEST(ArrayRules, BatteryFromCountFailedAndChargedMaps) {
  struct Case {
    unsigned count;
    // Bit maps with one bit per battery. A battery in neither map counts as charging: {4, 0x1,
    // 0x2} leaves 4 - 1 - 1 = 2 of 4.
    uint16_t failed, charged;
    int32_t battery;
    const char *text;
  } cases[] = {
      {0, 0, 0, 6, nullptr},         // not present: no trap text
      {1, 0, 1, 2, "OK."},           // one charged battery
      {4, 0, 0, 2, "OK."},           // none failed: OK even while charging
      {4, 0x1, 0x0, 5, "Degraded."}, // 1 failed of 4 (25 %), 3 charging: 75 % is not below 75
      {4, 0x1, 0x2, 3, "Recharging."}, // 2 of 4 charging: 50 %
      {4, 0x3, 0x0, 4, "Failed."},   // 50 % failed
      {1, 0x1, 0x0, 4, "Failed."},
      {3, 0x1, 0x6, 4, "Failed."},   // 1 of 3 (33 %) failed is 26 or more
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " " << c.failed << " " << c.charged);
    int32_t b = batteryStatus(c.count, c.failed, c.charged);
    EXPECT_EQ(b, c.battery);
    // The text is looked up from the value just computed, so each row checks both functions
    // together. Value 6 has no text, and a caller must expect the null pointer.
    if (c.text) EXPECT_STREQ(batteryText(b), c.text);
    else EXPECT_EQ(batteryText(b), nullptr);
  }
}

TEST(ArrayRules, AcceleratorStatusErrorCodeAndCondition) {
  struct Status {
    uint8_t bits;
    int32_t value;
    const char *text;
  } statuses[] = {{0x01, 3, "Enabled."}, {0x02, 4, "Temporarily disabled."}, {0x04, 5, "Permanently Disabled."},
                  {0x00, 2, "Disabled."}, {0x10, 2, "Unknown Status."}};
  // Both functions take the raw bits, since the text can't be recovered from the value: 0x00 and
  // 0x10 both give 2 but read "Disabled." and "Unknown Status.".
  for (const Status &s : statuses) {
    EXPECT_EQ(acceleratorStatus(s.bits), s.value);
    EXPECT_STREQ(acceleratorStatusText(s.bits), s.text);
  }
  // Error 5 alone would give 12, as in the table below; without a valid flag the error word is
  // ignored.
  EXPECT_EQ(acceleratorErrorCode(0, 5), 2) << "not valid without flag bit 1 or 2";
  const std::pair<uint16_t, int32_t> codes[] = {{0, 3},  {1, 4},  {2, 5},   {4, 7},   {5, 12},
                                                {0x10, 8}, {0x11, 9}, {0x12, 10}, {0x13, 11}, {3, 1}};
  for (auto [error, code] : codes) EXPECT_EQ(acceleratorErrorCode(0x02, error), code) << error;
  // status, battery, bad data, logical drives configured -> condition
  struct Cond {
    int32_t status, battery, badData;
    // Without a configured logical drive the condition is 1 whatever the other words say: battery
    // 4 gives condition 4 in the third row but 1 in the last.
    bool configured;
    int32_t condition;
  } conds[] = {{3, 2, 2, true, 2}, {2, 2, 2, true, 1}, {3, 4, 2, true, 4}, {5, 2, 2, true, 4},
               {3, 3, 2, true, 3}, {3, 5, 2, true, 3}, {3, 2, 3, true, 3}, {4, 2, 2, true, 3},
               {3, 4, 2, false, 1}};
  for (const Cond &c : conds)
    EXPECT_EQ(acceleratorCondition(c.status, c.battery, c.badData, c.configured), c.condition)
        << c.status << " " << c.battery << " " << c.badData << " " << c.configured;
  // Sizes by the unit byte: 10 megabytes (x 1,024), 0 kilobytes, 6 units of 64 KB; 16 and above
  // read as kilobytes; the largest word at the largest unit still fits.
  struct Size {
    uint16_t words;
    uint8_t unit;
    // The result is the word shifted left by the unit: 65,535 x 32,768 = 2,147,450,880, just
    // 32,767 below the int32_t limit. One more shift would overflow, so unit 16 must not be
    // applied as a shift.
    int32_t kb;
  } sizes[] = {{128, 10, 131072}, {512, 0, 512}, {2048, 6, 131072}, {300, 16, 300}, {0xFFFF, 15, 2147450880}};
  for (const Size &s : sizes) EXPECT_EQ(acceleratorSizeKb(s.words, s.unit), s.kb) << s.words << " " << int(s.unit);
}

TEST(ArrayRules, StorageBoxFromItsBusAnswer) {
  struct Case {
    const char *code;
    // Raw answer bytes, which are translated and not passed on: fan 0, 1, 2 and 3 become 2, 3, 5
    // and 4.
    uint8_t fan, temperature, panel, power;
    BoxValues v;
  } cases[] = {
      {"1-CI-DT", 0, 0, 0, 0, {2, 12, 2, 3, 2, 2, 2, 2, 2}},
      {"0-7E-DB", 0, 0, 0, 0, {1, 7, 3, 4, 2, 2, 2, 2, 2}},
      {"2-FX-  ", 1, 0, 0, 0, {3, 15, 1, 2, 3, 2, 2, 2, 4}}, // a failed fan fails the box
      {"2-FX-ZZ", 2, 0, 0, 0, {3, 15, 1, 1, 5, 2, 2, 2, 3}}, // a redundant fan degrades it
      {"2-FX-ZZ", 3, 2, 0, 0, {3, 15, 1, 1, 4, 4, 2, 2, 4}}, // temperature warning
      {"2-FX-ZZ", 0, 1, 0, 0, {3, 15, 1, 1, 2, 3, 2, 2, 3}}, // over temperature
      {"2-FX-ZZ", 0, 3, 1, 2, {3, 15, 1, 1, 2, 5, 3, 4, 3}}, // side panel fault
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<uint8_t> bus(536, 0);
    // Exactly seven characters are copied, without the terminator. Each code in the table must be
    // that long, which is why the one without a last pair is padded with two blanks; a shorter
    // literal would be read past its end.
    std::memcpy(bus.data() + boxans::kCode, c.code, 7);
    bus[boxans::kFan] = c.fan, bus[boxans::kTemperature] = c.temperature;
    bus[boxans::kPanel] = c.panel, bus[boxans::kPower] = c.power;
    BoxValues v = boxValues(bus.data());
    EXPECT_EQ(v.backplaneVersion, c.v.backplaneVersion);
    EXPECT_EQ(v.totalBays, c.v.totalBays);
    EXPECT_EQ(v.placement, c.v.placement);
    EXPECT_EQ(v.duplex, c.v.duplex);
    EXPECT_EQ(v.fan, c.v.fan);
    EXPECT_EQ(v.temperature, c.v.temperature);
    EXPECT_EQ(v.panel, c.v.panel);
    EXPECT_EQ(v.power, c.v.power);
    EXPECT_EQ(v.condition, c.v.condition);
  }
}

TEST(ArrayRules, DriveAndLogicalDriveWords) {
  // The cases probe the edges of each band: up to 99 rpm from 7,200, 10,000 or 15,000 still
  // counts, while 7,100, 7,300 and 15,100 fall outside and give 1.
  const std::pair<unsigned, int32_t> speeds[] = {{7100, 1},  {7101, 2},  {7200, 2},  {7299, 2},  {7300, 1},
                                                 {9901, 3},  {10000, 3}, {10099, 3}, {14901, 4}, {15000, 4},
                                                 {15099, 4}, {15100, 1}, {0, 1}};
  for (auto [rpm, speed] : speeds) EXPECT_EQ(rotationalSpeed(rpm), speed) << rpm;
  // 71,132,000 blocks of 512 bytes are 34,732.4 MB, cut to 34,732. The byte count, about 36
  // billion, doesn't fit in 32 bits, so the product must not be formed in that width.
  EXPECT_EQ(driveSizeMb(512, 71132000), 34732u);
  EXPECT_EQ(driveSizeMb(512, 18432000), 9000u) << "a 9000 MB drive";
  EXPECT_EQ(driveSizeMb(0, 100), 0u);
  EXPECT_EQ(physicalDriveCondition(3, true, false), 4);
  EXPECT_EQ(physicalDriveCondition(4, true, false), 3);
  EXPECT_EQ(physicalDriveCondition(2, false, false), 1);
  EXPECT_EQ(physicalDriveCondition(2, true, false), 2);
  EXPECT_EQ(physicalDriveCondition(2, true, true), 3) << "a passed threshold";
  EXPECT_STREQ(physicalDriveConditionText(4), "FAILED.");
  EXPECT_STREQ(physicalDriveConditionText(1), "Unconfigured.");
  uint8_t page[256] = {};
  // Monitor page values have their low byte first: 7 at 0x48 followed by zeros reads as 7. Log
  // page parameters, tested further down, are the other way round.
  page[0x96] = 0xFF, page[0x97] = 0xFF, page[0x48] = 7;
  EXPECT_EQ(monitorCounter(page, 0x96, true), -1) << "0xFFFF is not available";
  EXPECT_EQ(monitorCounter(page, 0x48, false), 7);

  const std::pair<uint8_t, int32_t> levels[] = {{0, 2}, {1, 4}, {2, 3}, {3, 5}, {5, 7}, {4, 1}};
  for (auto [raid, tolerance] : levels) EXPECT_EQ(faultTolerance(raid), tolerance) << int(raid);
  // The value is not the raw byte: 0 gives 2 and 12 gives 14. The text function below takes the
  // raw byte, so passing it the converted value would pick the wrong text.
  EXPECT_EQ(logicalDriveStatus(0), 2);
  EXPECT_EQ(logicalDriveStatus(12), 14);
  EXPECT_EQ(logicalDriveStatus(13), 1);
  EXPECT_STREQ(logicalDriveStatusText(5), "Rebuilding.");
  EXPECT_STREQ(logicalDriveStatusText(4), "Ready for rebuilt.");
  EXPECT_STREQ(logicalDriveStatusText(12), "QueuedForExpansion.");
  EXPECT_STREQ(logicalDriveStatusText(13), "Unknown status.");
  // The percentage is taken from the finished part and rounded down: 1 of 3 remaining is 2 x 100 /
  // 3 = 66, where 100 minus a rounded-down 33 would give 67. More remaining than the total gives
  // 0, not a negative number, and a total of 0 is answered without dividing.
  const struct {
    uint32_t remaining, total;
    int32_t percent;
  } rebuilds[] = {{100, 100, 0}, {50, 100, 50}, {0, 100, 100}, {1, 3, 66}, {595, 1000, 40}, {200, 100, 0}, {5, 0, 0}};
  for (const auto &r : rebuilds) EXPECT_EQ(percentRebuilt(r.remaining, r.total), r.percent) << r.remaining;
}

TEST(ArrayRules, LogPageParameters) {
  // Page length 25: parameter 2 of two bytes, parameter 3 of eight (low four read), parameter 5 of
  // three bytes.
  const uint8_t page[] = {0x02, 0, 0, 25,
                          0, 2, 0x40, 2, 0x01, 0x02,
                          0, 3, 0x40, 8, 9, 9, 9, 9, 0, 0, 1, 0,
                          0, 5, 0x40, 3, 1, 0, 0};
  int32_t v = 0;
  // The search steps from header to header by four bytes plus the length in the header's last
  // byte: parameter 2 is at offset 4, 3 at 10 and 5 at 22, ending at 29, the page length plus its
  // own header.
  ASSERT_TRUE(readLogParam(page, sizeof page, 2, v));
  EXPECT_EQ(v, 0x0102);
  // The first four value bytes, all 9, are dropped; the last four, 0 0 1 0, are read high byte
  // first as 0x100.
  ASSERT_TRUE(readLogParam(page, sizeof page, 3, v));
  EXPECT_EQ(v, 0x100);
  ASSERT_TRUE(readLogParam(page, sizeof page, 5, v));
  EXPECT_EQ(v, 0x10000);
  EXPECT_FALSE(readLogParam(page, sizeof page, 6, v)) << "missing";
  const uint8_t odd[] = {0x02, 0, 0, 9, 0, 1, 0x40, 5, 1, 2, 3, 4, 5};
  EXPECT_FALSE(readLogParam(odd, sizeof odd, 1, v)) << "a five-byte value";
  // The page claims 4,096 bytes and the parameter four, but the buffer ends after one value byte.
  // The size passed in must bound the read, not the lengths inside the page.
  const uint8_t cut[] = {0x02, 0, 0x10, 0, 0, 1, 0x40, 4, 1};
  EXPECT_FALSE(readLogParam(cut, sizeof cut, 1, v)) << "a parameter beyond the answer";
}

} // namespace
