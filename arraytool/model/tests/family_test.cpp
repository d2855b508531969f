/*
 * Runs the controller families against a faked device and compares their type codes, firmware
 * gates, cache ratios, identity, slots and RAID tables with expected values. A test changes the
 * device image or scripts a place, and then questions a controller, often one built before the
 * change. This shows which answers follow the device and which are kept: an external family holds
 * on to its offered ratios until its cached state is reset. Cache figures are given as status
 * code, total and amount in use.
 */
#include "controller_fixture.h"
#include "families/external_controllers.h"
#include "families/local_controllers.h"
#include "model/commands/firmware_version.h"

#include <clocale>
#include <functional>
#include <vector>

namespace {

class FamilyTest : public FakeControllerTest {
protected:
  QHostControllerHandle adapter{QSystemBoardHostController()};

  template <class T> T local() {
    std::uint16_t h = 150;
    return T(sys, h);
  }
  QGlissomController glissom() {
    std::uint16_t h = 150;
    return QGlissomController(sys, h, adapter);
  }
  static std::vector<std::pair<int, int>> ratios(QAbstractController &c) {
    std::vector<std::pair<int, int>> out;
    for (const QCacheRatio *r = c.cacheRatiosBegin(); r != c.cacheRatiosEnd(); ++r)
      out.emplace_back(r->getRead(), r->getWrite());
    return out;
  }
};

using Pairs = std::vector<std::pair<int, int>>;
const Pairs kQuarters = {{0, 100}, {25, 75}, {50, 50}, {75, 25}, {100, 0}};

TEST_F(FamilyTest, TypeCodes) {
  std::uint16_t h = 150;
  std::vector<std::pair<std::unique_ptr<QAbstractController>, int>> families;
  families.emplace_back(new QDefaultController, 0);
  families.emplace_back(new QEisaPlimsorController(sys, h), 2);
  families.emplace_back(new QPciPlimsorController(sys, h), 3);
  families.emplace_back(new QPciPlimsor3Controller(sys, h), 4);
  families.emplace_back(new QGlissomController(sys, h, adapter), 5);
  families.emplace_back(new QTindleFayController(sys, h), 6);
  families.emplace_back(new QPciTrunelController(sys, h), 7);
  families.emplace_back(new QPciYothController(sys, h), 8);
  families.emplace_back(new QPciVibController(sys, h), 9);
  families.emplace_back(new QPciFrelwickController(sys, h), 10);
  families.emplace_back(new QPciBramblewispController(sys, h), 11);
  families.emplace_back(new QPciMerrowinController(sys, h), 12);
  families.emplace_back(new QPciDovraneController(sys, h), 13);
  families.emplace_back(new QPciVuntController(sys, h), 14);
  families.emplace_back(new QPciTalvaneController(sys, h), 15);
  families.emplace_back(new QTramontelELController(sys, h, adapter), 16);
  families.emplace_back(new QPciQuorralindController(sys, h), 17);
  families.emplace_back(new QTramontelCLController(sys, h, adapter), 18);
  families.emplace_back(new QPciGrimDolenController(sys, h), 19);
  families.emplace_back(new QPciSkewDolenController(sys, h), 20);
  families.emplace_back(new QPciUlvendController(sys, h), 21);
  families.emplace_back(new QPciHalvestromController(sys, h), 22);
  for (auto &[family, code] : families) {
    EXPECT_EQ(family->getControllerTypeCode(), code);
    // clone() hands over a new object, which the unique_ptr owns. It must keep the concrete
    // family, hence the repeated type code, and count as the same controller.
    std::unique_ptr<QAbstractController> clone(family->clone());
    EXPECT_EQ(clone->getControllerTypeCode(), code);
    EXPECT_TRUE(clone->isSameController(*family)) << code;
    if (!family->supportsControllerName()) {
      EXPECT_EQ(family->getMaxControllerNameLength(), 0) << code;
    }
  }
}

// Firmware gates: (family, firmware text, question, expected).
TEST_F(FamilyTest, FirmwareGates) {
  auto dovrane = local<QPciDovraneController>();
  auto plimsor3 = local<QPciPlimsor3Controller>();
  auto plimsor = local<QPciPlimsorController>();
  auto vunt = local<QPciVuntController>();
  auto merrowin = local<QPciMerrowinController>();
  auto gli = glissom();
  std::uint16_t h = 150;
  QTramontelCLController tcl(sys, h, adapter);
  QTramontelELController tel(sys, h, adapter);
  // Starts at -1 to show that a refused upgrade query writes 0: the 2.86 case is the first to use
  // it and would see the old value otherwise.
  float v = -1;
  struct Case {
    const char *firmware;
    std::function<bool()> ask;
    bool expected;
    const char *what;
  };
  // Several gates are tried on both sides of their limit, such as 2.70 and 2.69. Some compare the
  // firmware as text, where 10.0 comes before 3.00 because the digit 1 sorts before 3; others turn
  // it into a number, where abc becomes 0.
  const Case cases[] = {
      {"1.50", [&] { return plimsor.hasMinimumFirmware(); }, true, "text 1.50"},
      {"1.49", [&] { return plimsor.hasMinimumFirmware(); }, false, "text 1.49"},
      {"10.0", [&] { return plimsor3.supportsParameterFlag(); }, false, "10.0 sorts before 3.00"},
      {"2.86", [&] { return dovrane.getExtensionUpgradeVersion(v) || v != 0; }, false, "dovrane 2.86"},
      {"2.85", [&] { return dovrane.getExtensionUpgradeVersion(v) && v == 2.86f; }, true, "dovrane 2.85"},
      {"1.58", [&] { return dovrane.supportsNonDiskDevices(); }, false, "dovrane non-disk 1.58"},
      {"1.59", [&] { return dovrane.supportsNonDiskDevices(); }, true, "dovrane non-disk 1.59"},
      {"2.70", [&] { return plimsor3.supportsRaidMigration2() && plimsor3.supportsExtension2(); }, true, "p3 2.70"},
      {"2.69", [&] { return plimsor3.supportsStripeSizeMigration2(); }, false, "p3 2.69"},
      {"3.00", [&] { return plimsor3.supportsParameterFlag(); }, true, "p3 flag 3.00"},
      {"3.00", [&] { return plimsor3.supportsRedundantControllers(); }, false, "p3 redundancy 3.00"},
      {"3.14", [&] { return plimsor3.supportsRedundantControllers(); }, true, "p3 redundancy 3.14"},
      {"2.03", [&] { return vunt.getExtensionUpgradeVersion(v) && v == 2.04f; }, true, "vunt 2.03"},
      {"2.34", [&] { return vunt.hasFirmwareCapability(); }, true, "vunt 2.34"},
      {"2.33", [&] { return vunt.hasFirmwareCapability(); }, false, "vunt 2.33"},
      {"1.19", [&] { return merrowin.supportsRaidMigration2(); }, true, "merrowin 1.19"},
      {"1.18", [&] { return merrowin.supportsRaidMigration2(); }, false, "merrowin 1.18"},
      {"2.50", [&] { return gli.isVlpFirmwareTooOld() || gli.isVlpFirmwareTooNew(); }, false, "gli 2.50"},
      {"2.49", [&] { return gli.isVlpFirmwareTooOld(); }, true, "gli 2.49"},
      {"4.01", [&] { return gli.isVlpFirmwareTooNew(); }, true, "gli 4.01"},
      {"4.00", [&] { return gli.isVlpFirmwareTooNew(); }, false, "gli 4.00"},
      {"2.10", [&] { return gli.supportsRedundantControllers(); }, true, "gli 2.10"},
      {"2.09", [&] { return gli.supportsRedundantControllers(); }, false, "gli 2.09"},
      {"1.22", [&] { return gli.supportsRaidMigration2() && gli.supportsStripeSizeMigration2(); }, true, "gli 1.22"},
      {"1.21", [&] { return gli.supportsExtension2(); }, false, "gli 1.21"},
      {"1.50", [&] { return tcl.areFirmwareSettingsValid(); }, true, "tcl 1.50 without a name"},
      {"1.51", [&] { return tcl.areFirmwareSettingsValid() || tcl.supportsVlp2(); }, false, "tcl 1.51"},
      {"2.15", [&] { return tel.supportsHostModes(); }, true, "tel 2.15"},
      {"2.14", [&] { return tel.supportsHostModes(); }, false, "tel 2.14"},
      {"abc", [&] { return vunt.hasFirmwareCapability(); }, false, "not a number reads 0"},
  };
  for (const Case &c : cases) {
    // The controllers were built before this change, so each answer has to come from the current
    // firmware text and not from one kept at construction.
    firmware(c.firmware);
    EXPECT_EQ(c.ask(), c.expected) << c.what;
  }
}

TEST_F(FamilyTest, FirmwareNumbersIgnoreTheProcessLocale) {
  const char *previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because the string setlocale returns may be overwritten by the next call.
  std::string saved = previous ? previous : "C";
  // German and French numbers use a decimal comma, under which a locale-bound parse would stop at
  // the point and read 2.86 as 2. Where neither locale is installed, the current one stays in
  // force.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  EXPECT_DOUBLE_EQ(firmwareNumber("2.86"), 2.86);
  EXPECT_EQ(firmwareNumber("x.10"), 0.0);
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(FamilyTest, QuarterAndDefaultRatioRules) {
  struct Case {
    std::uint16_t read, write, total;
    std::pair<int, int> quarter, byDefault;
  };
  // The quarter rule rounds the write share to the nearest 25, halves upwards: 25 of 200 is 12.5
  // percent and gives 25, while 24 of 200 is 12 percent and gives 0; read takes the rest. The
  // default rule works in tens, write up and read down: 1 of 3 for each is 33.3 percent, giving 30
  // read and 40 write.
  const Case cases[] = {
      {0, 25, 200, {75, 25}, {0, 20}},   {0, 24, 200, {100, 0}, {0, 20}},  {0, 1, 8, {75, 25}, {0, 20}},
      {0, 0, 8, {100, 0}, {0, 0}},       {0, 8, 8, {0, 100}, {0, 100}},     {100, 100, 200, {50, 50}, {50, 50}},
      {150, 50, 200, {75, 25}, {70, 30}}, {1, 1, 3, {75, 25}, {30, 40}},
  };
  for (const Case &c : cases) {
    QCacheRatio q = quarterCacheRatio(c.write, c.total), d = defaultCacheRatio(c.read, c.write, c.total);
    EXPECT_EQ(std::make_pair(q.getRead(), q.getWrite()), c.quarter) << c.write << "/" << c.total;
    EXPECT_EQ(std::make_pair(d.getRead(), d.getWrite()), c.byDefault) << c.read << "," << c.write << "/" << c.total;
  }
}

TEST_F(FamilyTest, DefaultFitRule) {
  image.cache(0, 100, 0);
  reread();
  auto yoth = local<QPciYothController>();
  EXPECT_TRUE(yoth.fitsCacheRatio(0, 0, 5));
  EXPECT_TRUE(yoth.fitsCacheRatio(60, 40, 100));
  // With 70 of 100 in use only 30 are free, so 40 for write cannot fit. Unlike the external rule
  // tested further down, this one accepts ratios that leave cache unassigned, as 0 and 0 of 100
  // shows.
  image.cache(0, 100, 70);
  reread();
  EXPECT_FALSE(yoth.fitsCacheRatio(10, 40, 100)) << "more write than is free";
  EXPECT_TRUE(yoth.fitsCacheRatio(0, 0, 100));
}

TEST_F(FamilyTest, OfferedListsOfLocalFamilies) {
  auto frelwick = local<QPciFrelwickController>();
  auto yoth = local<QPciYothController>();
  auto vunt = local<QPciVuntController>();
  auto grim = local<QPciGrimDolenController>();
  QDefaultController none;
  EXPECT_EQ(ratios(frelwick), kQuarters);
  EXPECT_EQ(frelwick.getPreferredCacheRatio(), QCacheRatio(50, 50));
  EXPECT_EQ(ratios(yoth), (Pairs{{100, 0}}));
  EXPECT_TRUE(ratios(none).empty());
  EXPECT_EQ(none.getPreferredCacheRatio(), QCacheRatio(0, 0));

  // Vunt: all of the cache in use offers the all-read ratio alone, with the default rule.
  image.cache(0, 64, 64);
  reread();
  EXPECT_EQ(ratios(vunt), (Pairs{{100, 0}}));
  EXPECT_EQ(vunt.getPreferredCacheRatio(), QCacheRatio(100, 0));
  EXPECT_EQ(vunt.computeCacheRatio(150, 50, 200), QCacheRatio(70, 30));
  image.cache(0, 64, 0);
  reread();
  EXPECT_EQ(ratios(vunt), kQuarters);
  EXPECT_EQ(vunt.computeCacheRatio(150, 50, 200), QCacheRatio(75, 25));

  // GrimDolen: write cache while nothing is in use; the ratio is the stored percentages.
  FakeControllerImage::put(image.cacheStatus, 224, std::uint8_t(30));
  FakeControllerImage::put(image.cacheStatus, 225, std::uint8_t(70));
  image.cache(0, 64, 10);
  reread();
  EXPECT_EQ(ratios(grim), (Pairs{{100, 0}}));
  // The arguments have no bearing on the result, which is bytes 224 and 225 of the cache status as
  // read and write percentages.
  EXPECT_EQ(grim.computeCacheRatio(1, 2, 3), QCacheRatio(30, 70));
}

TEST_F(FamilyTest, PlimsorSixteenMegabyteRule) {
  auto plimsor = local<QEisaPlimsorController>();
  struct Case {
    std::uint16_t total;
    std::uint8_t shift;
    const char *firmware;
    bool bad;
  };
  // The size that counts is the total shifted left by byte 217: 4096 << 2 is 16384, so the last
  // case is affected just like an unshifted 16384. Firmware 1.50 lifts the restriction, and 8192
  // stays below it.
  const Case cases[] = {{8192, 0, "1.20", false}, {16384, 0, "1.20", true}, {16384, 0, "1.50", false},
                        {4096, 2, "1.00", true}};
  for (const Case &c : cases) {
    image.cache(0, c.total, 0);
    FakeControllerImage::put(image.cacheStatus, 217, c.shift);
    firmware(c.firmware);
    EXPECT_EQ(plimsor.hasBadFirmwareFor16MBCache(), c.bad) << c.total << " << " << int(c.shift) << " " << c.firmware;
  }
}

TEST_F(FamilyTest, ExternalOfferedListAndRatios) {
  struct Case {
    std::uint16_t inUse;
    Pairs offered;
    std::pair<int, int> preferred;
  };
  // The first entry gives write all that is free, 100 minus the amount in use. Steps of ten follow
  // as far as their write share fits, so 43 in use admits 50/50 but not 40/60. The pair of used
  // and free share is listed as well for 43, but not for 48. An even split is preferred while it
  // fits; at 60 in use only 40 are free and the first entry is preferred instead.
  const Case cases[] = {
      {0, {{0, 100}, {10, 90}, {20, 80}, {30, 70}, {40, 60}, {50, 50}, {60, 40}, {70, 30}, {80, 20}, {90, 10}, {100, 0}},
       {50, 50}},
      {43, {{0, 57}, {43, 57}, {50, 50}, {60, 40}, {70, 30}, {80, 20}, {90, 10}, {100, 0}}, {50, 50}},
      {48, {{0, 52}, {50, 50}, {60, 40}, {70, 30}, {80, 20}, {90, 10}, {100, 0}}, {50, 50}},
      {60, {{0, 40}, {60, 40}, {70, 30}, {80, 20}, {90, 10}, {100, 0}}, {0, 40}},
      {100, {{100, 0}}, {100, 0}},
  };
  for (const Case &c : cases) {
    image.cache(0, 100, c.inUse);
    reread();
    QGlissomController gli = glissom();
    EXPECT_EQ(ratios(gli), c.offered) << "in use " << c.inUse;
    QCacheRatio p = gli.getPreferredCacheRatio();
    EXPECT_EQ(std::make_pair(p.getRead(), p.getWrite()), c.preferred) << "in use " << c.inUse;
  }

  image.cache(0, 100, 43);
  reread();
  QGlissomController gli = glissom();
  EXPECT_EQ(gli.computeCacheRatio(0, 57, 100), QCacheRatio(0, 57));
  EXPECT_EQ(gli.computeCacheRatio(43, 57, 100), QCacheRatio(43, 57));
  EXPECT_EQ(gli.computeCacheRatio(20, 30, 100), QCacheRatio(20, 30));

  // The list stays until the cached state is reset.
  image.cache(0, 100, 60);
  reread();
  EXPECT_EQ(ratios(gli).front(), std::make_pair(0, 57));
  // Until here the list still starts with the 57 that were free at 43 in use; after the reset it
  // is worked out from 60 in use, leaving 40.
  gli.resetCachedState();
  EXPECT_EQ(ratios(gli).front(), std::make_pair(0, 40));

  // Status code 4: the all-read ratio alone, no write cache.
  image.cache(4, 100, 43);
  reread();
  gli.resetCachedState();
  EXPECT_EQ(ratios(gli), (Pairs{{100, 0}}));
  EXPECT_FALSE(gli.supportsWriteCache());
  EXPECT_EQ(gli.computeCacheRatio(0, 57, 100), QCacheRatio(100, 0));
}

TEST(FreeCache, PercentageDoesNotWrapIn16Bits) {
  // 1000 * 100 is 100000, which would wrap to 34464 in 16 bits and come out as 34 percent.
  EXPECT_EQ(freeCachePercentage(0, 1000, 0), 100) << "1,000 units all free";
  EXPECT_EQ(freeCachePercentage(0, 60000, 30000), 50);
  EXPECT_EQ(freeCachePercentage(0, 100, 43), 57);
  EXPECT_EQ(freeCachePercentage(4, 100, 0), 0);
  // A zero total gives 0 instead of a division by zero, and more in use than the total counts as
  // nothing free instead of a negative or wrapped share.
  EXPECT_EQ(freeCachePercentage(0, 0, 0), 0);
  EXPECT_EQ(freeCachePercentage(0, 10, 11), 0);
}

TEST_F(FamilyTest, ExternalFitAndPowerSupply) {
  image.cache(0, 100, 43);
  reread();
  QGlissomController gli = glissom();
  // At 43 in use, 57 is all that is free, so both ratios that give 57 to write leave nothing over;
  // 20 and 30 do not use it up.
  EXPECT_TRUE(gli.fitsCacheRatio(43, 57, 100));
  EXPECT_TRUE(gli.fitsCacheRatio(0, 57, 100));
  EXPECT_FALSE(gli.fitsCacheRatio(20, 30, 100)) << "leaves cache unassigned";

  struct Case {
    std::size_t offset;
    std::uint8_t a, b;
    bool valid;
  };
  // Two records 32 bytes apart each hold a revision pair at offset 26. The pair 6, 19 is refused
  // in either record; 6, 20 and 19, 6 pass, so both bytes count and so does their order.
  const Case cases[] = {{308 + 26, 6, 19, false}, {340 + 26, 6, 19, false}, {308 + 26, 6, 20, true},
                        {308 + 26, 19, 6, true}};
  for (const Case &c : cases) {
    image.subsystem.fill(0);
    image.subsystem[511] = 1;
    image.subsystem[c.offset] = c.a;
    image.subsystem[c.offset + 1] = c.b;
    reread();
    EXPECT_EQ(gli.isPowerSupplyRevisionValid(), c.valid) << c.offset << " " << int(c.a) << "," << int(c.b);
  }
}

TEST_F(FamilyTest, IdentityKeysAndSameness) {
  auto a = local<QPciGrimDolenController>();
  auto b = local<QPciGrimDolenController>();
  // Both were built from the same handle and slot, so sameness rests on the key that each
  // construction takes; a clone keeps the key of its source.
  EXPECT_NE(a.getKey(), b.getKey());
  EXPECT_FALSE(a.isSameController(b)) << "same slot, other key";
  std::unique_ptr<QAbstractController> clone(a.clone());
  EXPECT_EQ(clone->getKey(), a.getKey());
  EXPECT_TRUE(clone->isSameController(a));
  auto skew = local<QPciSkewDolenController>();
  EXPECT_FALSE(skew.isSameController(a));
  auto vunt = local<QPciVuntController>();
  EXPECT_FALSE(vunt.isSameController(a)) << "other family";

  QDefaultController d1, d2;
  EXPECT_TRUE(d1.isSameController(d2));
  EXPECT_TRUE(d1.isLocationUnknown());

  // Local lock: free until acquired; statuses other than 0 and 2 are not valid.
  EXPECT_EQ(a.getLockStatus(), LockFree);
  a.acquireLock();
  EXPECT_EQ(a.getLockStatus(), LockHeldHere);
  EXPECT_TRUE(a.isValid());
}

TEST_F(FamilyTest, SlotsAndSubSlots) {
  fake.on(40, [](FakeCall &) { return IfaceResult(7); });
  // on() replaces the handler set above, so this controller is built while place 40, the slot
  // query, answers 0, which means embedded without a slot number.
  auto embedded = [&] {
    fake.on(40, [](FakeCall &) { return IfaceResult(0); });
    return local<QPciTrunelController>();
  }();
  EXPECT_TRUE(embedded.isEmbedded());
  EXPECT_FALSE(embedded.hasSlotNumber());

  fake.on(40, [](FakeCall &) { return IfaceResult(9); });
  std::int32_t sub = -1;
  auto ulvend = local<QPciUlvendController>();
  EXPECT_TRUE(ulvend.getSubSlot(sub));
  EXPECT_EQ(sub, 1);
  {
    auto first = local<QPciHalvestromController>();
    auto second = local<QPciHalvestromController>();
    ASSERT_TRUE(first.getSubSlot(sub));
    EXPECT_EQ(sub, 2);
    {
      // A copy shares the number of its source, so the number is freed by the last holder and not
      // by whichever ends first.
      QPciHalvestromController copy(first);
      ASSERT_TRUE(copy.getSubSlot(sub));
      EXPECT_EQ(sub, 2);
    }
    ASSERT_TRUE(second.getSubSlot(sub));
    EXPECT_EQ(sub, 3);
    // The copy's end left the number with the first controller: a third is not given 2 again.
    auto third = local<QPciHalvestromController>();
    ASSERT_TRUE(third.getSubSlot(sub));
    EXPECT_EQ(sub, 4);
  }
  // The first, second and third controllers have ended with the block, so counting starts at 2
  // again.
  auto again = local<QPciHalvestromController>();
  ASSERT_TRUE(again.getSubSlot(sub));
  EXPECT_EQ(sub, 2) << "returned when the last holder went";

  fake.on(40, [](FakeCall &) { return IfaceResult(255); });
  // An answer of 255 gives no sub-slot, and the output is set to 0 instead of keeping the 2 from
  // the last query.
  auto unknown = local<QPciHalvestromController>();
  EXPECT_FALSE(unknown.getSubSlot(sub));
  EXPECT_EQ(sub, 0);
}

TEST_F(FamilyTest, RaidTablesHandedOut) {
  // The model columns are checked against createRaidTable and the offered ones against
  // getRaidTable, which may hold less: QPciVuntController has RAID 4 in the first but not in the
  // second. The ZPR answer agrees between the two in each row. supportsRaid takes a code and not a
  // level: 5 asks for ZPR, 1 for RAID 4, and code 3 is RAID 5.
  struct Case {
    std::unique_ptr<QAbstractController> family;
    bool modelZpr, modelRaid4, offeredZpr, offeredRaid4;
    std::uint16_t raid5Default;
  };
  std::uint16_t h = 150;
  Case cases[] = {
      {std::make_unique<QPciFrelwickController>(sys, h), false, true, false, true, 32},
      {std::make_unique<QPciVuntController>(sys, h), false, true, false, false, 32},
      {std::make_unique<QPciSkewDolenController>(sys, h), true, true, true, false, 32},
      {std::make_unique<QPciHalvestromController>(sys, h), true, true, true, false, 128},
      {std::make_unique<QPciDovraneController>(sys, h), true, true, true, false, 32},
      {std::make_unique<QPciQuorralindController>(sys, h), false, true, false, false, 32},
      {std::make_unique<QTramontelCLController>(sys, h, adapter), true, true, true, false, 32},
      {std::make_unique<QGlissomController>(sys, h, adapter), false, true, false, true, 32},
  };
  for (Case &c : cases) {
    std::unique_ptr<ControllerRaidTable> model(c.family->createRaidTable());
    auto offered = c.family->getRaidTable();
    int code = c.family->getControllerTypeCode();
    EXPECT_EQ(model->supportsRaid(5), c.modelZpr) << code;
    EXPECT_EQ(model->supportsRaid(1), c.modelRaid4) << code;
    EXPECT_EQ(offered->supportsRaid(5), c.offeredZpr) << code;
    EXPECT_EQ(offered->supportsRaid(1), c.offeredRaid4) << code;
    EXPECT_EQ(model->getDefaultStripeSize(3), c.raid5Default) << code;
  }
}

} // namespace
