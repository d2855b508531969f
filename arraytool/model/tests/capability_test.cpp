/*
 * Checks the two tables that decide what is read from a controller: the data length per controller
 * code, firmware and command kind, and the load rows that say which kinds a loader may read. A
 * lookup turns the first into a capability set; CommandLoader walks the second, reads through the
 * cache and notes loaded kinds and flags. loadAll() has to come before the other passes, because
 * it loads the identify data whose flag some rows require. One test crosses both tables, so a
 * change to either has to fit the other.
 */
#include "capabilities/command_loader.h"
#include "controller_fixture.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

int lengthOf(int code, const char *firmware, int kind) {
  return ControllerCommandCapabilityMap::lookup(code, firmware, {kind}).dataLength(kind);
}

TEST(CapabilityLookup, ExactValues) {
  struct Case {
    int code;
    const char *firmware;
    int kind;
    int length;
  };
  // Neighbouring firmwares pin the steps: for code 3, kind 5 the length is 120 at 2.07, 125 at
  // 2.08 and 126 at 2.74; for code 2, kind 36 it goes from 105 at 1.85 to 106 at 1.86.
  const Case cases[] = {
      {3, "2.07", 5, 120},  {3, "2.08", 5, 125},  {3, "2.74", 5, 126},  {3, "1.00", 5, 120},
      {5, "2.50", 1, 109},  {5, "0.00", 1, 109},  {2, "0.00", 1, 104},  {13, "0.00", 1, 129},
      {22, "1.00", 1, 129}, {6, "0.00", 1, 104},  {13, "1.50", 42, 120}, {4, "3.13", 9, 124},
      {4, "3.14", 9, 124},  {4, "0.00", 9, 124},  {18, "1.58", 28, 1002}, {18, "1.57", 28, 1002},
      {16, "2.14", 24, 2197}, {2, "1.86", 36, 106}, {2, "1.85", 36, 105}, {0, "1.00", 23, 512},
      {7, "1.00", 23, 512}, {7, "1.00", 34, 26},
  };
  for (const Case &c : cases)
    EXPECT_EQ(lengthOf(c.code, c.firmware, c.kind), c.length)
        << "code " << c.code << " firmware " << c.firmware << " kind " << c.kind;
  EXPECT_EQ(lengthOf(5, "1.00", 14), 2048) << "the first value above the firmware applies";
  EXPECT_EQ(lengthOf(19, "1.00", 24), -1) << "no entry";
}

TEST(CapabilityLookup, FirstSetOfANewCache) {
  for (int code : {2, 3, 4, 5, 6, 13, 19, 23}) {
    QCommandCapabilitySet set = ControllerCommandCapabilityMap::lookup(code, "0.00", {1});
    EXPECT_EQ(set.lengths().size(), 1u) << code;
  }
  QCommandCapabilitySet set = ControllerCommandCapabilityMap::lookup(4, "0.00", {1, 3});
  QCmdLockManagement lock;
  EXPECT_FALSE(set.isSupported(lock)) << "data length 0";
  QCmdIdController id;
  // Code 6 has the value 104 for kind 1. A range of 5 from offset 100 ends at 104 and is accepted;
  // a range of 6 ends at 105 and is refused.
  set = ControllerCommandCapabilityMap::lookup(6, "0.00", {1});
  EXPECT_TRUE(set.isRangeSupported(100, 5, id));
  EXPECT_FALSE(set.isRangeSupported(100, 6, id));
  EXPECT_TRUE(set.isRangeSupported(0, 0, id));
}

TEST(CapabilityLookup, IdentifyLengthOfTheFirstSetPerCode) {
  const std::pair<std::vector<int>, int> groups[] = {
      {{2, 3}, 104},
      {{4, 5, 7, 10, 11, 16, 18, 23}, 109},
      {{6, 8, 9, 12, 14, 15, 17}, 104},
      {{13, 19, 20, 21, 22}, 129},
  };
  for (const auto &[codes, length] : groups)
    for (int code : codes) {
      QCommandCapabilitySet set = ControllerCommandCapabilityMap::lookup(code, "0.00", {1});
      // The whole map is compared, so a kind that was not asked for would fail the test too.
      EXPECT_EQ(set.lengths(), (std::map<int, int>{{1, length}})) << "code " << code;
    }
}

// The two tables must agree: whatever the loader may read for a controller type and firmware has a
// non-zero data length in the capability set built for that type and firmware, at every step of
// the length tables that falls inside the firmware range the loader admits.
TEST(CapabilityLookup, EveryLoadableKindHasALengthWhereverItLoads) {
  // The set keeps each version text once, however many table entries list it.
  std::set<std::string> steps;
  for (std::size_t i = 0; i < kControllerCapabilityTableSize; ++i)
    for (int v = 0; v < kControllerCapabilityTable[i].valueCount; ++v)
      steps.insert(kControllerCapabilityTable[i].values[v].version);
  // Versions are compared as numbers, since as text "10.00" would sort before "2.50".
  auto number = [](const char *text) { return std::stod(text); };
  int checked = 0;
  for (const CommandLoadSelection &selection : kCommandLoadSelections)
    for (const CommandLoadTableRange &range :
         {selection.mainRows, selection.bootRecordRows, selection.driveParameterRows, selection.hostRows})
      for (std::size_t r = 0; r < range.count; ++r) {
        const CommandLoadRow &row = range.first[r];
        for (const CommandLoadEntry &entry : row.entries) {
          // A negative code marks an entry that names no controller, so there is nothing to look
          // up.
          if (entry.code < 0)
            continue;
          double low = number(entry.minimum);
          // A maximum of "0.00" stands for no upper limit; 999.98 then closes the range for the
          // comparison but is not itself looked up.
          bool bounded = std::string(entry.maximum) != "0.00";
          double high = bounded ? number(entry.maximum) : 999.98;
          // The limits are tested even where no length step falls on them.
          std::set<std::string> firmwares{entry.minimum};
          if (bounded)
            firmwares.insert(entry.maximum);
          for (const std::string &step : steps)
            if (number(step.c_str()) >= low && number(step.c_str()) <= high)
              firmwares.insert(step);
          for (const std::string &firmware : firmwares) {
            // Zero and -1 both fail here: the first marks a kind as unsupported, the second means
            // the table has no entry.
            EXPECT_GT(lengthOf(entry.code, firmware.c_str(), row.kind), 0)
                << "selection " << selection.key << " kind " << row.kind << " code " << entry.code
                << " firmware " << firmware;
            ++checked;
          }
        }
      }
  // Keeps empty tables from passing without a single check.
  EXPECT_GT(checked, 0);
}

class LoaderTest : public FakeControllerTest {
protected:
  std::set<int> loadedBy(int selection, int code, const char *fw,
                         void (CommandLoader::*pass)() = &CommandLoader::loadAll) {
    firmware(fw);
    // A recorded failure keeps the loader from installing its capability set, so errors of an
    // earlier run must go first.
    cache.clearErrors();
    CommandLoader loader(selection, code, &cache);
    if (pass != &CommandLoader::loadAll)
      loader.loadAll(); // the identify-controller row comes first
    (loader.*pass)();
    return loader.loadedKinds();
  }
};

TEST_F(LoaderTest, FirmwareRangesOfTheLoadTable) {
  struct Case {
    int code;
    const char *firmware;
    int kind;
    bool loaded;
  };
  // Pairs of firmwares bracket the limits, which are inclusive at both ends: code 5, kind 15 loads
  // at 2.50 and 4.00 but not at 2.49 or 4.01.
  const Case cases[] = {
      {4, "3.14", 9, true}, {4, "3.13", 9, false}, {5, "2.18", 9, true}, {5, "2.17", 9, false},
      {5, "2.50", 15, true}, {5, "2.49", 15, false}, {5, "4.00", 15, true}, {5, "4.01", 15, false},
      {4, "2.60", 4, true}, {4, "2.59", 4, false}, {19, "1.00", 4, false}, {3, "1.49", 2, false},
      {3, "1.50", 2, true}, {13, "1.00", 19, true}, {12, "1.00", 19, false},
  };
  for (const Case &c : cases) {
    std::set<int> kinds = loadedBy(FullLoad, c.code, c.firmware);
    EXPECT_EQ(kinds.count(c.kind) != 0, c.loaded) << "code " << c.code << " fw " << c.firmware << " kind " << c.kind;
  }
  EXPECT_EQ(loadedBy(FullLoad, 0, "2.50"), std::set<int>{}) << "the default family loads nothing";
}

TEST_F(LoaderTest, HostCommandsAndSelections) {
  EXPECT_TRUE(loadedBy(FullLoad, 16, "2.15", &CommandLoader::loadHostCommands).count(24));
  EXPECT_FALSE(loadedBy(FullLoad, 16, "2.14", &CommandLoader::loadHostCommands).count(25));
  EXPECT_FALSE(loadedBy(FullLoad, 18, "2.15", &CommandLoader::loadHostCommands).count(24));
  EXPECT_EQ(loadedBy(IdentifyOnly, 14, "2.50"), std::set<int>{1});
  EXPECT_TRUE(loadedBy(BasicStatus, 14, "2.50").count(13));
  EXPECT_FALSE(loadedBy(FullLoad, 14, "2.50").count(13)) << "full load never reads the background mode";

  // Identify-only installs a set that holds kind 1 alone.
  loadedBy(IdentifyOnly, 14, "2.50");
  auto *set = dynamic_cast<const QCommandCapabilitySet *>(cache.capabilities());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->lengths().size(), 1u);
  EXPECT_EQ(set->dataLength(1), 104);
}

TEST_F(LoaderTest, FailedIdentifySkipsGatedRowsAndKeepsTheSet) {
  fake.on(8, [](FakeCall &) { return IfaceResult(255); });
  reread();
  // Installs a known empty set, so that the last check can tell that loadAll() did not replace it.
  cache.setCapabilities(&caps);
  CommandLoader loader(FullLoad, 14, &cache);
  loader.loadAll();
  EXPECT_TRUE(loader.hasErrors());
  EXPECT_EQ(loader.flags() & IdentifyLoaded, 0u);
  EXPECT_TRUE(loader.loadedKinds().count(5)) << "rows without required flags still load";
  // The row for kind 4 requires the identify flag, which stays unset because place 8 answered 255.
  EXPECT_FALSE(loader.loadedKinds().count(4));
  EXPECT_EQ(cache.capabilities()->isValid(), true);
  EXPECT_TRUE(dynamic_cast<const QCommandCapabilitySet *>(cache.capabilities())->lengths().empty())
      << "no set installed while a failure is recorded";
}

// The pieces a pass is made of: the identify rows' action, the can-load test through the
// loader, and the row predicate that asks the code, the kind filter and the test in that order.
TEST_F(LoaderTest, RowPredicateAndIdentifyAction) {
  unsigned flags = 0;
  kIdCtlrLoadFunctor.apply(&flags);
  EXPECT_EQ(flags, IdentifyLoaded);
  EXPECT_TRUE(kIdCtlrLoadFunctor.isValid());

  firmware("2.50");
  CommandLoader loader(FullLoad, 5, &cache);
  CanLoadCommandPredicateFunctor canLoad(&loader);
  EXPECT_TRUE(canLoad.isValid());
  EXPECT_FALSE(CanLoadCommandPredicateFunctor(nullptr).isValid());
  // The row is picked by its position, so inserting a row before it in the table breaks this test.
  const CommandLoadRow &acl = kFullLoadMainRows[16]; // kind 32, code 5 from 2.50, needs identify
  EXPECT_FALSE(canLoad(acl)) << "identify not loaded yet";
  CommandRowPredicate logicalDrives(5, canLoad, [](int kind) { return kind >= 26 && kind <= 35; });
  CommandRowPredicate copy = logicalDrives;
  // The predicates ask the loader at the time of the call, so the row refused above passes once
  // this has set the identify flag.
  loader.loadAll();
  EXPECT_TRUE(copy(acl)) << "a copy asks the same loader";
  EXPECT_FALSE(CommandRowPredicate(4, canLoad, [](int) { return true; })(acl)) << "code 4 is not listed";
  EXPECT_FALSE(CommandRowPredicate(5, canLoad, [](int kind) { return kind <= 25; })(acl)) << "kind filtered";
}

TEST_F(LoaderTest, LogicalDrivePassStopsAtTheFirstFailedNumber) {
  firmware("2.50");
  int asked = 0;
  // Drives 0 to 2 succeed and drive 3 answers 255. Kind 28 is then missing from the loaded kinds
  // altogether, although three drives were read.
  fake.on(9, [&](FakeCall &c) {
    ++asked;
    // Zeros are enough to count as data, because an untouched buffer holds a different fill byte.
    std::memset(c.ptr(2), 0, 26);
    return IfaceResult(c.u(1) == 3 ? 255 : 0);
  });
  CommandLoader loader(FullLoad, 14, &cache);
  loader.loadAll();
  loader.loadLogicalDriveCommands();
  EXPECT_FALSE(loader.loadedKinds().count(28));
  EXPECT_EQ(asked, 4) << "numbers 0-3, then the row stops";
  EXPECT_TRUE(loader.loadedKinds().count(26)) << "other rows are still tried";
}

} // namespace
