// The SCSI agent's value tables and conversions.
#include "rom_env.h"
#include "scsi_tables.h"

#include <gtest/gtest.h>

namespace {

using namespace zrv::scsi;

// The scale is not a plain maximum: 1 (other) replaces 2 (ok) but never 3 or 4, and a following 2
// does not clear it. Hence {2, 1} gives 1 while {3, 1} stays 3.
TEST(ScsiTables, CombineKeepsTheWorseCondition) {
  struct Case {
    int current, next, result;
  };
  for (const Case &c : {Case{2, 2, 2}, Case{3, 2, 3}, Case{2, 3, 3}, Case{4, 3, 4}, Case{3, 4, 4}, Case{2, 1, 1},
                        Case{3, 1, 3}, Case{1, 2, 1}, Case{1, 4, 4}})
    EXPECT_EQ(combine(c.current, c.next), c.result) << c.current << " " << c.next;
}

TEST(ScsiTables, RotationalSpeedBins) {
  struct Case {
    int rpm, value;
  };
  // The lower bound of a bin is exclusive and the upper inclusive: 7100 falls out, 7299 is in,
  // 10100 is one past its bin. A rate of 0 gives 1.
  for (const Case &c : {Case{7200, 2}, Case{7100, 1}, Case{7299, 2}, Case{10025, 3}, Case{10100, 1}, Case{15000, 4},
                        Case{15099, 4}, Case{5400, 1}, Case{0, 1}})
    EXPECT_EQ(rotationalSpeed(c.rpm), c.value) << c.rpm;
}

TEST(ScsiTables, ModelCodesAndDiskConditions) {
  EXPECT_EQ(modelCode(0x1000, 0x000F), 8);
  EXPECT_EQ(modelCode(0x1000, 0x0030), 14);
  EXPECT_EQ(modelCode(0x9005, 0x00C0), 12);
  EXPECT_EQ(modelCode(0x1000, 0x0012), 10);
  EXPECT_EQ(modelCode(0x8086, 0x1234), 1);
  // A row added to kModels must be counted here too.
  EXPECT_EQ(std::size(kModels), 10u);
  struct Case {
    int status, condition;
  };
  // Status 13 is one past the last known one and gives 0, which leaves the condition alone.
  for (const Case &c : {Case{2, 2}, Case{3, 4}, Case{8, 3}, Case{12, 3}, Case{4, 1}, Case{11, 4}, Case{13, 0}})
    EXPECT_EQ(diskCondition(c.status), c.condition) << c.status;
  EXPECT_STREQ(statusText(kDiskStatus, 3), "Failed");
  EXPECT_STREQ(statusText(kDiskStatus, 12), "Hard Error");
  // 13 equals the table's length, so the bounds check returns an empty text instead of reading
  // past the end.
  EXPECT_STREQ(statusText(kDiskStatus, 13), "");
  EXPECT_STREQ(statusText(kFanStatus, 4), "No Fan Monitoring Support");
}

TEST(ScsiTables, LibraryStatusPageBits) {
  struct Case {
    uint8_t b0, b1, b2;
    LibraryStatus s;
  };
  // In the third row 0x10 has door bits 2, giving 2; 0x06 splits into state bits 2 and temperature
  // bits 1, both giving 3; 0x05 gives 3 and 3. Door bits 2 and 3 share the value 2.
  const Case cases[] = {
      {0x00, 0x00, 0x00, {4, 1, 2, 2, 2}},
      {0x08, 0x01, 0x00, {3, 2, 2, 2, 2}},
      {0x10, 0x06, 0x05, {2, 3, 3, 3, 3}},
      {0x18, 0x0F, 0x0E, {2, 4, 5, 4, 1}},
  };
  for (const Case &c : cases) {
    LibraryStatus s = libraryStatus(c.b0, c.b1, c.b2);
    EXPECT_EQ(s.door, c.s.door);
    EXPECT_EQ(s.state, c.s.state);
    EXPECT_EQ(s.temperature, c.s.temperature);
    EXPECT_EQ(s.redundancy, c.s.redundancy);
    EXPECT_EQ(s.hotSwap, c.s.hotSwap);
  }
}

TEST(ScsiTables, EnclosureStatusBits) {
  struct Case {
    uint8_t b3, b5, b6, b7;
    EnclosureStatus s;
  };
  // Byte 7 says what is monitored, so 0x0F enables all four readings. In the row with 0x01 the
  // panel bit in byte 3 is set but ignored: the panel reads 4 and the condition stays 2.
  const Case cases[] = {
      {0x00, 0x00, 0x00, 0x0F, {2, 2, 2, 2, 2}},
      {0x01, 0x00, 0x00, 0x0F, {3, 2, 2, 2, 4}},  // fan failed
      {0x00, 0x00, 0x01, 0x0F, {5, 2, 2, 2, 3}},  // fan degraded
      {0x00, 0x02, 0x00, 0x0F, {2, 4, 2, 2, 4}},  // temperature failed
      {0x04, 0x01, 0x00, 0x0F, {2, 3, 2, 3, 3}},  // temperature degraded, side panel removed
      {0x08, 0x00, 0x00, 0x0F, {2, 2, 3, 2, 3}},  // power supply degraded
      {0x04, 0x00, 0x00, 0x01, {2, 5, 5, 4, 2}},  // only the fans are monitored
      {0x01, 0x00, 0x00, 0x00, {3, 5, 5, 4, 4}},  // byte 7 zero: fans read anyway
  };
  for (const Case &c : cases) {
    EnclosureStatus s = enclosureStatus(c.b3, c.b5, c.b6, c.b7);
    EXPECT_EQ(s.fan, c.s.fan);
    EXPECT_EQ(s.temperature, c.s.temperature);
    EXPECT_EQ(s.powerSupply, c.s.powerSupply);
    EXPECT_EQ(s.sidePanel, c.s.sidePanel);
    EXPECT_EQ(s.condition, c.s.condition);
  }
}

TEST(ScsiTables, PortTableGivesTheBusIndex) {
  uint8_t table[255];
  std::fill(std::begin(table), std::end(table), 0xFF);
  // Records are three bytes: the bus index, then the two values to match, the last shifted left by
  // three, so 0x28 stands for 5 with function 0.
  const uint8_t records[] = {1, 3, 0x20, 2, 4, 0x28};
  std::copy(std::begin(records), std::end(records), table);
  EXPECT_EQ(zrv::agents::busIndexFromPortTable(table, 6, 4, 5, 0), 2);
  EXPECT_EQ(zrv::agents::busIndexFromPortTable(table, 6, 3, 4, 0), 1);
  EXPECT_EQ(zrv::agents::busIndexFromPortTable(table, 6, 3, 4, 1), 2) << "no match: function + 1";
  EXPECT_EQ(zrv::agents::busIndexFromPortTable(table, 3, 4, 5, 0), 1) << "only the first record counts";
  EXPECT_EQ(zrv::agents::busIndexFromPortTable(table, 60000, 9, 9, 0), 1) << "a length past the buffer is clamped";
}

} // namespace
