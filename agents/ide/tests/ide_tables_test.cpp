// The IDE agent's tables: drive places, controller texts, transfer modes, the SMART verdict and the
// IDE RAID driver's two record dialects.
#include "ide_tables.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zrv::ide;

TEST(IdeTables, DriveLettersGiveControllerDriveChannelAndUnit) {
  struct Case {
    char letter;
    DrivePlace p;
  };
  // For 'f', k is 5: controller 2, drive 5 % 4 + 1 = 2, channel 1 / 2 + 1 = 1 and unit 5 % 2 + 1 =
  // 2.
  for (const Case &c : {Case{'a', {1, 1, 1, 1}}, Case{'b', {1, 2, 1, 2}}, Case{'c', {1, 3, 2, 1}},
                        Case{'d', {1, 4, 2, 2}}, Case{'e', {2, 1, 1, 1}}, Case{'f', {2, 2, 1, 2}},
                        Case{'h', {2, 4, 2, 2}}}) {
    DrivePlace p = drivePlace(c.letter);
    EXPECT_EQ(p.controller, c.p.controller) << c.letter;
    EXPECT_EQ(p.drive, c.p.drive) << c.letter;
    EXPECT_EQ(p.channel, c.p.channel) << c.letter;
    EXPECT_EQ(p.unit, c.p.unit) << c.letter;
  }
}

TEST(IdeTables, SubsystemWordAndControllerTexts) {
  // Each 16-bit id is stored low byte first, so 3D 7A reads as vendor 7A3D and 7E 00 as subsystem
  // 007E.
  const uint8_t bytes[] = {0x3D, 0x7A, 0x7E, 0x00};
  EXPECT_EQ(subsystemWord(bytes), 0x7A3D007Eu);
  EXPECT_STREQ(controllerText(0x7A3D0045).firmware, "v 02");
  EXPECT_STREQ(controllerText(0x7A3D005D).model, "Integrated Ultra ATA/100 Dual Channel IDE Controller");
  // An id that is not in the table still gets a usable text instead of a null pointer.
  EXPECT_STREQ(controllerText(0x80861234).model, "Standard IDE Controller");
}

TEST(IdeTables, TransferModeFromIdentifyData) {
  struct Case {
    // Identify data is made of little-endian words, so byte 106 is the low byte of word 53, bytes
    // 176 and 177 are the two halves of word 88, and 126 and 127 those of word 63.
    uint8_t w53, udmaSupported, udmaActive, mwSupported, mwActive, pio64, pio103;
    int mode;
  };
  // Two active bits (0x03) match no code and give 1, with no fall back to the multiword mode that
  // would give 9. The fourth row clears bit 2 of word 53, so its Ultra DMA bytes are ignored and
  // multiword code 4 gives 7 + 2 = 9. In the last row a zero active multiword byte passes on to
  // PIO, where code 1 gives 2.
  const Case cases[] = {
      {4, 0x3F, 0x20, 7, 4, 3, 2, 15}, {4, 0x3F, 0x01, 7, 4, 3, 2, 10}, {4, 0x3F, 0x03, 7, 4, 3, 2, 1},
      {0, 0x3F, 0x20, 7, 4, 3, 2, 9},  {4, 0x00, 0x20, 7, 1, 3, 2, 7},  {0, 0, 0, 0, 0, 3, 16, 6},
      {0, 0, 0, 0, 0, 0, 2, 1},        {0, 0, 0, 7, 0, 3, 1, 2},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> id(512, 0);
    id[106] = c.w53;
    id[176] = c.udmaSupported;
    id[177] = c.udmaActive;
    id[126] = c.mwSupported;
    id[127] = c.mwActive;
    id[128] = c.pio64;
    id[103] = c.pio103;
    EXPECT_EQ(transferMode(id.data()), c.mode) << int(c.udmaActive) << " " << int(c.mwActive);
  }
}

TEST(IdeTables, SmartThresholdAtOrAboveTheValueFails) {
  std::vector<uint8_t> values(512, 0), thresholds(512, 0);
  // Entries of 12 bytes follow a 2-byte head, so entry 29 ends at byte 362 of the 512.
  auto entry = [](std::vector<uint8_t> &t, int i) { return &t[2 + 12 * i]; };
  // The current value is byte 3 of its entry, the threshold byte 1 of the entry at the same index;
  // 100 against 36 passes.
  entry(values, 0)[0] = 5, entry(values, 0)[3] = 100, entry(thresholds, 0)[0] = 5, entry(thresholds, 0)[1] = 36;
  entry(values, 29)[0] = 9, entry(values, 29)[3] = 40, entry(thresholds, 29)[0] = 9, entry(thresholds, 29)[1] = 0;
  EXPECT_EQ(smartStatus(values.data(), thresholds.data()), 2);
  entry(values, 0)[3] = 36;
  EXPECT_EQ(smartStatus(values.data(), thresholds.data()), 3) << "threshold = value";
  // Entries are paired by index and must carry the same id. This also silences entry 0, so the
  // last check can only be met by entry 29.
  entry(thresholds, 0)[0] = 6;
  EXPECT_EQ(smartStatus(values.data(), thresholds.data()), 2) << "ids differ";
  // A threshold of 0 still fails a value of 0, because the comparison includes equality.
  entry(values, 29)[3] = 0;
  EXPECT_EQ(smartStatus(values.data(), thresholds.data()), 3) << "the thirtieth entry counts";
}

TEST(IdeTables, RaidRecordDialects) {
  // The buffer has the larger record's size and a non-zero fill, so the two bytes past the new
  // record show any write beyond its 4114.
  std::vector<uint8_t> record(kOldDialect.size, 0xEE);
  buildRecord(record.data(), kNewDialect, kRaidInfo, kRaidInfoLength);
  // Copying avoids a misaligned read: offsets such as 18, 26 and 34 are not multiples of 4.
  auto word = [&](int at) {
    int32_t v;
    std::memcpy(&v, &record[at], 4);
    return v;
  };
  // Both leading words hold the answer length plus the 20-byte header: 2579 + 20.
  EXPECT_EQ(word(0), 2599);
  EXPECT_EQ(word(4), 2599);
  EXPECT_EQ(record[8], 0xE0);
  EXPECT_EQ(word(18), 20);
  EXPECT_EQ(word(26), 2);
  EXPECT_EQ(word(34), 2579);
  EXPECT_EQ(record[kNewDialect.size - 1], 0) << "the whole new record is cleared";
  EXPECT_EQ(record[kNewDialect.size], 0xEE) << "and no more";
  buildRecord(record.data(), kOldDialect, kSparePool, kSpareLength);
  EXPECT_EQ(record[8], 0x80);
  EXPECT_EQ(word(20), 20);
  EXPECT_EQ(word(28), 19);
  EXPECT_EQ(word(36), 620);
  EXPECT_EQ(kNewDialect.size, 4114);
  EXPECT_EQ(kOldDialect.size, 4116);
  // Four array records of 644 bytes follow 3 leading bytes, and four spare records of 154 follow a
  // 4-byte count. Changing a record size means changing the matching answer length.
  EXPECT_EQ(3 + 4 * kArrayRecord, kRaidInfoLength);
  EXPECT_EQ(4 + 4 * kDriveRecord, kSpareLength);
}

TEST(IdeTables, RaidStatusScales) {
  // Raw states 13 and 1 are the two whose result depends on whether the drive is being discovered.
  EXPECT_EQ(raidDiskStatus(13, true), 2);
  EXPECT_EQ(raidDiskStatus(13, false), 1);
  EXPECT_EQ(raidDiskStatus(1, true), 4);
  EXPECT_EQ(raidDiskStatus(1, false), 3);
  EXPECT_EQ(raidDiskStatus(15, false), 4);
  EXPECT_EQ(raidDiskStatus(14, false), 2);
  struct Case {
    uint32_t raw;
    int status, condition;
  };
  for (const Case &c : {Case{0, 2, 2}, Case{1, 5, 4}, Case{2, 3, 3}, Case{3, 5, 4}, Case{14, 4, 3}}) {
    EXPECT_EQ(logicalDriveStatus(c.raw), c.status) << c.raw;
    EXPECT_EQ(logicalDriveCondition(logicalDriveStatus(c.raw)), c.condition) << c.raw;
  }
  EXPECT_EQ(raidCondition(1), 4);
  EXPECT_EQ(raidCondition(2), 3);
  // An unlisted raw status leaves the controller condition at 2, although logicalDriveStatus gives
  // 1 for it.
  EXPECT_EQ(raidCondition(7), 2);
}

// The driver's answers are device data: counts beyond the four records and drive numbers beyond
// 0-3 are not followed.
TEST(IdeTables, RaidAnswersAreClampedToTheirRecords) {
  std::vector<uint8_t> info(kRaidInfoLength, 0);
  info[0] = 200;
  auto put = [](std::vector<uint8_t> &b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  // An array's member count is the word at offset 16 of its record, here byte 19 of the answer.
  put(info, arrayAt(0) + 16, 99);
  put(info, memberAt(0, 0), 16);
  put(info, memberAt(0, 1), 3);
  put(info, memberAt(3, 3), 255);
  EXPECT_EQ(arrayCount(info.data(), info.size()), 4);
  EXPECT_EQ(memberCount(info.data(), info.size(), 0), 4);
  EXPECT_EQ(driveNumber(info.data(), info.size(), memberAt(0, 0)), -1) << "16 passed the old 'below 17' check";
  EXPECT_EQ(driveNumber(info.data(), info.size(), memberAt(0, 1)), 3);
  EXPECT_EQ(driveNumber(info.data(), info.size(), memberAt(3, 3)), -1);
  // memberAt(3, 3) is 3 + 1932 + 28 + 462 = 2425, and 154 more bytes end exactly at 2579.
  EXPECT_LE(memberAt(3, 3) + kDriveRecord, static_cast<size_t>(kRaidInfoLength)) << "the last record fits the answer";
  // With size 0 the count byte must not be read at all.
  EXPECT_EQ(arrayCount(info.data(), 0), 0);

  std::vector<uint8_t> spares(kSpareLength, 0);
  // The count is compared unsigned; as a signed number this would be -1 and slip under the limit
  // of 4.
  put(spares, 0, 0xFFFFFFFF);
  EXPECT_EQ(spareCount(spares.data(), spares.size()), 4);
  EXPECT_LE(spareAt(3) + kDriveRecord, static_cast<size_t>(kSpareLength));

  std::vector<uint8_t> controllers(kControllerLength, 0);
  put(controllers, 0, 1000);
  EXPECT_EQ(controllerRecords(controllers.data(), controllers.size()), 4) << "160 bytes hold four records of 39";
  // The stored word is 1000, but 3 bytes cannot hold it, so nothing is copied.
  EXPECT_EQ(answerWord(controllers.data(), 3, 0), 0u) << "a short answer reads as zero";
}

} // namespace
