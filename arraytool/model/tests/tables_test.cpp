/*
 * Pins sampled rows of the model's static tables and checks the RAID rules. The identity,
 * command-load and capability tests read chosen rows by index, so a moved or dropped row tends to
 * show as a wrong count or value. The RAID tests cover two layers: tables that hold the supported
 * levels with their stripe sizes, and the level objects from createRaid, which judge drive counts
 * and report refusals through a QError.
 */
#include "capabilities/command_loader.h"
#include "discovery/device_identity.h"
#include "families/raid_table.h"
#include "raid/raid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Takes the length from the caller because vendor and product are compared at full width, padding
// included: "ZORVAN  " is six letters and two blanks.
std::string text(const char *chars, std::size_t n) { return std::string(chars, n); }

TEST(DeviceIdentityTable, CountsAndEdgeRows) {
  EXPECT_EQ(DeviceIdentityTable::remoteEnd() - DeviceIdentityTable::remoteBegin(), 8);
  EXPECT_EQ(DeviceIdentityTable::hostAdapterEnd() - DeviceIdentityTable::hostAdapterBegin(), 11);
  EXPECT_EQ(DeviceIdentityTable::localEnd() - DeviceIdentityTable::localBegin(), 18);

  const DeviceIdentity &firstRemote = DeviceIdentityTable::remoteBegin()[0];
  EXPECT_EQ(firstRemote.deviceType, 12);
  EXPECT_EQ(text(firstRemote.vendor, 8), "ZORVAN  ");
  EXPECT_EQ(text(firstRemote.product, 16), "ARRAY CONTROLLER");
  EXPECT_EQ(firstRemote.boardIdentifier, 0x7A3D4030u);
  const DeviceIdentity &switchRow = DeviceIdentityTable::remoteBegin()[3];
  EXPECT_EQ(switchRow.deviceType, 255);
  EXPECT_EQ(text(switchRow.vendor, 8), "Zorvan  ");
  EXPECT_EQ(switchRow.creator, CreatorKind::RemoteSwitch);
  EXPECT_EQ(switchRow.boardIdentifier, AnyIdentifier);
  const DeviceIdentity &lastRemote = DeviceIdentityTable::remoteEnd()[-1];
  EXPECT_EQ(text(lastRemote.product, 16), "RAID ARRAY 7300S");
  EXPECT_EQ(lastRemote.creatorClass, 18);

  const DeviceIdentity &eisaAdapter = DeviceIdentityTable::hostAdapterBegin()[0];
  EXPECT_EQ(eisaAdapter.identifier, 0x7A3D7200u);
  EXPECT_EQ(eisaAdapter.pciClass, AnyIdentifier);
  const DeviceIdentity &generic = DeviceIdentityTable::hostAdapterEnd()[-1];
  EXPECT_EQ(generic.pciClass, 0x0C0400u);
  EXPECT_EQ(generic.boardIdentifier, AnyIdentifier);
  EXPECT_EQ(generic.creatorClass, 10);
  EXPECT_EQ(DeviceIdentityTable::hostAdapterBegin()[5].deviceType, 14);
  // Host adapter row 5 and local row 11 carry the same board identifier, so a change to one must
  // be made in the other.
  EXPECT_EQ(DeviceIdentityTable::hostAdapterBegin()[5].boardIdentifier, DeviceIdentityTable::localBegin()[11].boardIdentifier);

  const DeviceIdentity &eisa = DeviceIdentityTable::localBegin()[0];
  EXPECT_EQ(eisa.identifier, 0x7A3D4030u);
  EXPECT_EQ(eisa.creatorClass, 2);
  const DeviceIdentity &halvestrom = DeviceIdentityTable::localEnd()[-1];
  EXPECT_EQ(halvestrom.pciClass, 0x010400u);
  EXPECT_EQ(halvestrom.boardIdentifier, 0x7A3D409Du);
  EXPECT_EQ(halvestrom.creatorClass, 22);
  // One walk from the first remote row to the end of the local rows needs both groups in a single
  // array, remote first; with separate arrays the pointer walk would be undefined.
  for (const DeviceIdentity *row = DeviceIdentityTable::remoteBegin(); row != DeviceIdentityTable::localEnd(); ++row)
    EXPECT_EQ(row->setup, nullptr) << "no creator outside a pass";
}

TEST(CommandLoadTable, Rows) {
  EXPECT_EQ(kFullLoadMainRows[0].kind, 1);
  EXPECT_EQ(kFullLoadMainRows[0].functor, &kIdCtlrLoadFunctor);
  EXPECT_EQ(kBasicStatusMainRows[0].functor, &kIdCtlrLoadFunctor);
  EXPECT_EQ(kFullLoadMainRows[1].functor, nullptr);
  EXPECT_EQ(kFullLoadMainRows[21].kind, 23);
  EXPECT_EQ(kFullLoadMainRows[21].requiredFlags, IdentifyLoaded);
  EXPECT_EQ(kFullLoadMainRows[2].kind, 9);
  EXPECT_EQ(std::string(kFullLoadMainRows[2].entries[0].minimum), "3.14");
  EXPECT_EQ(kBasicStatusMainRows[0].kind, 1);
  EXPECT_EQ(kBasicStatusMainRows[5].kind, 20);
  EXPECT_EQ(kHostRows[2].kind, 25);
  EXPECT_EQ(kHostRows[2].entries[0].code, 16);
  EXPECT_EQ(kBootRecordRows[0].kind, 27);
  EXPECT_EQ(kDriveParameterRows[0].kind, 38);
  int codes = 0;
  // Entries with a negative code are not counted, so the array may have more slots than codes.
  // Codes 2 to 23 make 23 - 2 + 1 = 22.
  for (const CommandLoadEntry &e : kFullLoadMainRows[0].entries)
    codes += e.code >= 0;
  EXPECT_EQ(codes, 22) << "all codes 2-23";
  EXPECT_EQ(kCommandLoadSelections[1].mainRows.count, 1u);
  EXPECT_EQ(kCommandLoadSelections[2].mainRows.count, 6u);
}

TEST(CapabilityTable, EdgeRows) {
  EXPECT_EQ(kControllerCapabilityTableSize, 66u);
  const CapabilityRow &first = kControllerCapabilityTable[0];
  EXPECT_EQ(first.kind, 6);
  EXPECT_EQ(first.codes, codeRange(2, 23));
  EXPECT_EQ(first.values[0].length, 221);
  const CapabilityRow &last = kControllerCapabilityTable[kControllerCapabilityTableSize - 1];
  EXPECT_EQ(last.kind, 34);
  EXPECT_EQ(last.codes, codeBit(0));
  EXPECT_EQ(last.values[1].length, 26);
  for (std::size_t i = 0; i < kControllerCapabilityTableSize; ++i) {
    const CapabilityRow &row = kControllerCapabilityTable[i];
    // The last value sits at valueCount - 1, so a row needs at least one value, and that one must
    // have version 999.99. A new row has to close its list the same way.
    EXPECT_EQ(std::string(row.values[row.valueCount - 1].version), "999.99") << "row " << i;
  }
}

TEST(RaidTable, StandardAndFamilyTables) {
  ControllerRaidTable standard;
  std::vector<int> order;
  for (const Raid &level : standard)
    order.push_back(level.getCode());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3})) << "ascending code";
  EXPECT_EQ(standard.getDefaultStripeSize(0), 256);
  EXPECT_EQ(standard.getDefaultStripeSize(2), 256);
  EXPECT_EQ(standard.getDefaultStripeSize(1), 32);
  EXPECT_EQ(standard.getDefaultStripeSize(3), 32);
  EXPECT_TRUE(standard.supportsStripeSize(0, 512));
  EXPECT_FALSE(standard.supportsStripeSize(3, 256));
  EXPECT_FALSE(standard.supportsRaid(4));

  UlvendRaidTable ulvend;
  EXPECT_EQ(ulvend.getDefaultStripeSize(3), 128);
  EXPECT_EQ(ulvend.getStripeSizes(3), (std::set<std::uint16_t>{16, 32, 64, 128}));
  EXPECT_TRUE(ulvend.supportsRaid(5));

  FullySupportedUlvendRaidTable full;
  // The clone is held through the base type yet must keep the family's levels and stripe defaults.
  // The caller owns it.
  std::unique_ptr<ControllerRaidTable> clone(full.clone());
  EXPECT_FALSE(clone->supportsRaid(1));
  EXPECT_TRUE(clone->supportsRaid(5));
  EXPECT_EQ(clone->getDefaultStripeSize(3), 128);

  VuntRaidTable vunt;
  EXPECT_FALSE(vunt.supportsRaid(1));
  // Level codes are not RAID numbers: code 1 is the level held in raid4, and code 3 the one held
  // in raid5 in the next test.
  std::unique_ptr<Raid> raid4(createRaid(1));
  vunt.removeRaid(*raid4);
  EXPECT_EQ(vunt.size(), 3u) << "removing an absent level changes nothing";

  std::unique_ptr<Raid> raid0(createRaid(0));
  const std::uint16_t sizes[] = {64, 128};
  // Code 0 is already in the table, so adding it replaces its entry: the size stays 4, the default
  // drops from 256 to 64 and the earlier stripe size 512 is gone.
  standard.addRaid(*raid0, sizes, 2, 64);
  EXPECT_EQ(standard.size(), 4u);
  EXPECT_EQ(standard.getStripeSizes(0), (std::set<std::uint16_t>{64, 128}));
  EXPECT_EQ(standard.getDefaultStripeSize(0), 64);
}

TEST(RaidLevels, Rules) {
  struct Case {
    int code;
    std::uint32_t drives;
    bool ok;
    std::uint32_t data;
    int error;
  };
  // Code 2 with four drives keeps two for data, and code 3 with three drives also keeps two. A
  // refused count must give 0 data drives, as code 5 does with three.
  const Case cases[] = {
      {2, 3, false, 0, 1052}, {2, 4, true, 2, 0}, {2, 0, false, 0, 1052}, {0, 0, false, 0, 1067},
      {0, 1, true, 1, 0},     {5, 3, false, 0, 1100}, {5, 4, true, 2, 0}, {3, 3, true, 2, 0},
      {1, 2, false, 0, 1051},
  };
  for (const Case &c : cases) {
    std::unique_ptr<Raid> level(createRaid(c.code));
    // Starts at 7, which is none of the expected errors, so a write on success would show.
    QError error(7);
    EXPECT_EQ(level->checkDriveCount(c.drives, error), c.ok) << c.code << " x " << c.drives;
    EXPECT_EQ(error.code(), c.ok ? 7 : c.error) << "success leaves the error alone";
    EXPECT_EQ(level->getDataDriveCount(c.drives), c.data);
  }
  QError error;
  std::unique_ptr<Raid> raid5(createRaid(3)), raid4(createRaid(1)), raid0(createRaid(0));
  EXPECT_FALSE(raid5->hasTooManyDrives(14, error));
  EXPECT_TRUE(raid5->hasTooManyDrives(15, error));
  EXPECT_EQ(error.code(), 1069);
  EXPECT_TRUE(raid4->hasTooManyDrives(15, error));
  EXPECT_EQ(error.code(), 1070);
  EXPECT_FALSE(raid0->hasTooManyDrives(32767, error));
  EXPECT_TRUE(raid0->hasTooManyDrives(32768, error));

  // 99 is what normalizeRaidCode gives for a code it does not know, and createRaid answers it with
  // null, so callers have to test the pointer.
  for (int code : {4, 6, 99})
    EXPECT_EQ(createRaid(code), nullptr);
  EXPECT_EQ(normalizeRaidCode(6), 99);
  EXPECT_EQ(normalizeRaidCode(255), 99);
  // Just the low byte counts: 0x105 is reduced to 0x05, a known code, and does not become 99.
  EXPECT_EQ(normalizeRaidCode(0x105), 5);
  EXPECT_TRUE(hasMoreThanThreeDrives(4));
  EXPECT_FALSE(hasMoreThanThreeDrives(3));
}

} // namespace
