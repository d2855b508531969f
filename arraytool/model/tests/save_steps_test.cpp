// Two steps of a save over the fake call table: the removal of a logical drive (registration,
// boot sector, ZUZO sectors, GPT headers, a configuration without members) and the system-model
// version stamp of changed drives.
#include "loaded_controller_fixture.h"

#include "rules/efi_disk.h"
#include "rules/logical_drive_wiper.h"
#include "rules/sysmodel_version_handler.h"
#include "rules/zuzo_sector_scanner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace {

// Drive 3 of the fake controller, 3 members, size 30,000 sectors; sector images by block number.
class WipeTest : public FakeDriveController {
protected:
  std::map<std::uint32_t, Image> blocks;

  void SetUp() override {
    FakeDriveController::SetUp();
    // Three members of 10,000 sectors give the size 30,000, so the last sector is 29,999; at 32
    // sectors a unit that makes 937 whole units.
    configure(3, 0, 3, 0x7, 10000, 0, 30000, 1, 32, 937);
    // A block with no entry reads as 512 zero bytes, so a test lays only the sectors that carry a
    // mark.
    fake.on(11, [this](FakeCall &c) {
      auto it = blocks.find(static_cast<std::uint32_t>(c.u(2)));
      Image sector = it == blocks.end() ? Image(512, 0) : it->second;
      std::memcpy(c.ptr(3), sector.data(), 512);
      return IfaceResult(0);
    });
    // These calls succeed and store nothing: a sector read after a write still shows the image the
    // test laid. What was written is visible only in the recorded calls.
    for (int place : {12, 14, 119})
      fake.on(place, [](FakeCall &) { return IfaceResult(0); });
  }
  // Replaces the whole sector: zeros, with the mark at byte 0 and no terminator. The reference
  // lets a test set further bytes in the stored image.
  Image &sector(std::uint32_t block, const char *mark) {
    Image image(512, 0);
    std::memcpy(image.data(), mark, std::strlen(mark));
    return blocks[block] = image;
  }
  // What the wipe wrote: "unreg", "block B: first bytes" and the configuration's member count.
  std::string trace() const {
    // Reads are left out, and the order is that of the calls. The first 8 bytes go through
    // c_str(), which stops at the first zero byte: a sector starting with zeros prints as "block
    // 0:;", one starting with DBlk and a zero as "block 1:DBlk;".
    std::ostringstream out;
    for (const FakeCall &c : fake.calls) {
      if (c.place == 119)
        out << "unreg;";
      else if (c.place == 12)
        out << "block " << c.u(2) << ":" << std::string(c.sent.begin(), c.sent.begin() + 8).c_str() << ";";
      else if (c.place == 14)
        out << "members " << getLE<std::uint16_t>(c.sent, 10) << ";";
    }
    return out.str();
  }
  // The first write of block 0, or null when there was none. The pointer leads into the recorded
  // calls, so it must not be used after they are cleared.
  const FakeCall *bootSectorWrite() const {
    for (const FakeCall &c : fake.calls)
      if (c.place == 12 && c.u(2) == 0)
        return &c;
    return nullptr;
  }
};

TEST_F(WipeTest, AUsableDriveLosesItsSignaturesAndItsMembers) {
  putLE<std::uint16_t>(configs[3], 62, 515);
  Image &bootSector = sector(0, "");
  // Byte 450 is the type of the first partition entry (the table starts at 446, the type is byte 4
  // of an entry), and bytes 510 and 511 hold the boot signature.
  bootSector[450] = 7;
  putLE<std::uint16_t>(bootSector, 510, 0xAA55);
  sector(1, "HBlk");
  // Sector 1 carries the ZUZO mark here, so the only GPT header is the one in the last sector.
  sector(29999, "EFI PART");

  LogicalDriveWiper(&cache, 3).wipe();
  EXPECT_EQ(trace(), "unreg;block 0:;block 1:DBlk;block 29999:DEADDEAD;members 0;");
  const FakeCall *boot = bootSectorWrite();
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(getLE<std::uint16_t>(boot->sent, 510), 0xADDE) << "bytes 0xDE, 0xAD";
  EXPECT_EQ(boot->sent[450], 0) << "model 515 also loses its partition types";
  EXPECT_EQ((QLogicalDriveDataAtom<std::uint16_t, QCmdSetLogDrvConfig, 10>(3, &cache).get()), 3)
      << "the cached member count is put back";
}

TEST_F(WipeTest, Model517KeepsItsPartitionTypes) {
  putLE<std::uint16_t>(configs[3], 62, 517);
  // No 0xAA55 is laid this time: the signature bytes are overwritten whatever they held.
  sector(0, "")[450] = 7;
  LogicalDriveWiper(&cache, 3).wipe();
  const FakeCall *boot = bootSectorWrite();
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(getLE<std::uint16_t>(boot->sent, 510), 0xADDE);
  EXPECT_EQ(boot->sent[450], 7);
}

TEST_F(WipeTest, AnUnreadableDriveOrAFailedUnregistrationTouchesNoSector) {
  // A mark that would be rewritten if the wipe got as far as the sectors; without it the traces
  // below would prove less.
  sector(1, "HBlk");
  statuses[3][0] = 7;
  LogicalDriveWiper(&cache, 3).wipe();
  EXPECT_EQ(trace(), "unreg;members 0;") << "status 7: registration and members only";

  // The status goes back to 0 so that the failed unregistration alone accounts for the shorter
  // trace, which now lacks the member step too.
  statuses[3][0] = 0;
  fake.clearCalls();
  fake.statuses(119, {240});
  LogicalDriveWiper(&cache, 3).wipe();
  EXPECT_EQ(trace(), "unreg;") << "a failure after the registration stops the wipe";
}

// The probes read sectors through their own copy of the executor: a sector that cannot be read
// counts as no mark and leaves no failure in the cache.
TEST_F(WipeTest, ZuzoPlacesComputedFromTheDriveSize) {
  // With 2,048 sectors to a megabyte, 16,064 holds 7 whole megabytes, and 7 * 2,048 = 14,336.
  putLE<std::uint32_t>(configs[3], 74, 16064); // cylinder-aligned size 0; megabyte-aligned 14,336
  struct Case {
    std::uint32_t block;
    // 77 and 78 are the two sectors of one place; 76 and 79 pin its edges on both sides.
    bool found;
  } cases[] = {{77, true}, {78, true}, {76, false}, {79, false}, {2, true}};
  for (const Case &c : cases) {
    blocks.clear();
    sector(c.block, "HBlk");
    cache.discard();
    EXPECT_EQ(ZuzoSectorScanner(3, &cache).hasZuzoSectors(), c.found) << c.block;
  }
  blocks.clear();
  sector(78, "HBlk");
  fake.clearCalls();
  ZuzoSectorScanner(3, &cache).clearZuzoSectors();
  // Only the sector that carries the mark is rewritten; 77, which is blank, gets no write.
  EXPECT_EQ(trace(), "block 78:DBlk;") << "the pair is found by its second sector";

  // Sector 78 still carries its mark, as the faked write stored nothing, so the false answer comes
  // from the failed read and not from a blank drive.
  fake.statuses(11, {240});
  EXPECT_FALSE(ZuzoSectorScanner(3, &cache).hasZuzoSectors());
  EXPECT_FALSE(cache.hasErrors());
}

TEST_F(WipeTest, GptCopiesAtTheAlternateOrTheLastSector) {
  // Bytes 32 to 39 of a GPT header hold the sector number of its other copy, little-endian.
  auto withAlternate = [&](std::uint32_t block, std::uint64_t alternate) {
    putLE<std::uint64_t>(sector(block, "EFI PART"), 32, alternate);
  };
  // An alternate of 30,000 is one past the last sector, so the last sector is tried instead.
  // 0x100000005 cut to 32 bits would be 5, which is why sector 5 carries a header: it must stay
  // untouched.
  struct Case {
    const char *name;
    std::function<void()> place;
    std::string erased;
  } cases[] = {
      {"alternate 0: the last sector", [&] { withAlternate(1, 0), sector(29999, "EFI PART"); },
       "block 1:DEADDEAD;block 29999:DEADDEAD;"},
      {"alternate inside the drive", [&] { withAlternate(1, 20000), sector(20000, "EFI PART"); },
       "block 1:DEADDEAD;block 20000:DEADDEAD;"},
      {"alternate at the drive's size", [&] { withAlternate(1, 30000), sector(29999, "EFI PART"); },
       "block 1:DEADDEAD;block 29999:DEADDEAD;"},
      {"alternate beyond 32 bits", [&] { withAlternate(1, 0x100000005ull), sector(5, "EFI PART"); },
       "block 1:DEADDEAD;"},
      {"only the last sector", [&] { sector(29999, "EFI PART"); }, "block 29999:DEADDEAD;"},
  };
  for (const Case &c : cases) {
    blocks.clear();
    c.place();
    fake.clearCalls();
    EFIDisk disk(3, &cache);
    ASSERT_TRUE(disk.hasGptHeader()) << c.name;
    disk.eraseGptHeaders();
    EXPECT_EQ(trace(), c.erased) << c.name;
  }
}

// Drives 0 (RAID 5) and 1 (RAID 0) of the loaded controller.
class StampTest : public LoadedControllerTest {
protected:
  QLogicalDrive &drive(std::uint8_t n) { return *controller.arrays().get(0)->logicalDrives().get(n); }
  std::uint8_t version(std::uint8_t n) { return ldfield::ConfigVersion(n, &controller.cache()).get(); }
  // Replaces the drive's whole spare set with the given targets on bus 1; it does not add to the
  // earlier set.
  void spares(std::uint8_t n, std::initializer_list<int> targets) {
    QDriveBitmap map = drive(n).createEmptyDriveMap();
    for (int t : targets)
      map.set(1, t);
    drive(n).setSpareDrives(map);
  }
};

TEST_F(StampTest, ChangedDrivesGetTheVersionTheirFeaturesNeed) {
  // The two bytes start out different, 0 and 3, so a pass that stamped both drives alike could not
  // go unnoticed.
  ldfield::ConfigVersion(1, &controller.cache()).write(3);
  SysmodelVersionHandler(controller).stampChangedDrives();
  EXPECT_EQ(version(0), 0) << "an unchanged drive keeps its byte, even 0";
  EXPECT_EQ(version(1), 3);

  spares(0, {0, 1});
  ldfield::BigSizeFlag(0, &controller.cache()).write(1);
  spares(1, {0});
  // A nonzero second version byte, to show that the stamp clears it.
  ldfield::ConfigVersion2(1, &controller.cache()).write(9);
  SysmodelVersionHandler(controller).stampChangedDrives();
  EXPECT_EQ(version(0), 7) << "two spares before a large drive";
  EXPECT_EQ(version(1), 4) << "one spare, small";
  EXPECT_EQ(ldfield::ConfigVersion2(1, &controller.cache()).get(), 0);

  // The large-size flag of drive 0 is still set, so only the spare count differs from the pass
  // before: 7 falls to 5, which shows that a stamp can also lower the version.
  spares(0, {0});
  SysmodelVersionHandler(controller).stampChangedDrives();
  EXPECT_EQ(version(0), 5) << "one spare, large";
}

} // namespace
