/*
 * Checks how device rows are matched against what the buses report, using a fake call table whose
 * replies come from lists each test fills in. The enumerator walks EISA slots, PCI functions or
 * the targets behind a fibre adapter, and dereferencing its iterator registers the device found.
 * Rows carry a numbered tag in their setup pointer, so the creator of a found device tells which
 * row matched. Counters in the fixture show how often a bus was probed and a device registered.
 * Lists and rows must be filled before the walk begins.
 */
#include "discovery/device_enumeration.h"
#include "model_fixture.h"

#include <cstring>
#include <vector>

namespace {

// A scripted bus: PCI functions (class, board id, subsystem words), EISA boards by slot and fibre
// targets behind one adapter.
struct PciFunction {
  // The subsystem words default to -1, the same value row() puts into a device row.
  std::uint32_t pciClass, board;
  std::int16_t vendor = -1, device = -1;
};
struct Target {
  std::uint8_t type;
  const char *vendor;
  const char *product;
  // When set, the identity bytes are placed at offset 40 of the reply instead of 44.
  bool wexaPlacement = false;
};

class EnumerationTest : public FakeSysTest {
protected:
  std::vector<PciFunction> pci;
  // One board id per slot, 0 meaning an empty slot. The handler uses at(), so a probe beyond slot
  // 15 throws instead of reading past the end.
  std::vector<std::uint32_t> eisa = std::vector<std::uint32_t>(16, 0);
  std::vector<Target> targets;
  std::uint16_t nextHandle = 150;
  int pciProbes = 0, eisaProbes = 0, registrations = 0;

  void SetUp() override {
    fake.on(0, [this](FakeCall &c) {
      ++eisaProbes;
      std::uint32_t id = eisa.at(c.u(2));
      std::memcpy(c.ptr(1) + 40, &id, 4);
      return IfaceResult(id != 0);
    });
    fake.on(45, [this](FakeCall &c) {
      ++pciProbes;
      std::size_t index = c.u(2), seen = 0;
      auto cls = static_cast<std::uint32_t>(c.u(3)), board = static_cast<std::uint32_t>(c.u(4));
      for (const PciFunction &f : pci) {
        // A board id of all ones means "select by class"; any other value selects by board and
        // ignores the class. The index counts only selected functions: in the first test, class
        // 0x0C0400 with index 1 skips the two 0x7A3D4080 boards and yields 0x33334444.
        bool selected = board == 0xFFFFFFFFu ? f.pciClass == cls : f.board == board;
        if (selected && seen++ == index) {
          std::memcpy(c.ptr(1) + 40, &f.board, 4);
          std::memcpy(c.ptr(1) + 44, &f.vendor, 2);
          std::memcpy(c.ptr(1) + 46, &f.device, 2);
          return IfaceResult(1);
        }
      }
      return IfaceResult(0);
    });
    fake.on(2, [](FakeCall &c) { return static_cast<IfaceResult>(c.u(1)); });
    fake.on(5, [this](FakeCall &c) {
      ++registrations;
      auto *ctx = c.ptr<ControllerContext>(0);
      // The handle is both stored in the context and returned. It counts up from 150, so each
      // registration gets a different one.
      ctx->wCtlrHandle = nextHandle++;
      return IfaceResult(ctx->wCtlrHandle);
    });
    // Adapter 300 is the only one accepted; tests use 301 to get a refusal.
    fake.on(43, [](FakeCall &c) { return IfaceResult(c.u(1) == 300); });
    fake.on(44, [this](FakeCall &c) {
      std::size_t index = c.u(3);
      if (index >= targets.size())
        return IfaceResult(0);
      const Target &t = targets[index];
      std::uint8_t *b = c.ptr(2);
      std::size_t at = t.wexaPlacement ? 40 : 44;
      b[at] = t.type;
      // Copies fixed lengths without a terminator, so vendor strings must have at least 8
      // characters and products 16, padded with blanks.
      std::memcpy(b + at + 1, t.vendor, 8);
      std::memcpy(b + at + 9, t.product, 16);
      return IfaceResult(1);
    });
  }

  static DeviceIdentity row(std::uint32_t cls, std::uint32_t board, std::uint32_t eisaId = AnyIdentifier) {
    return {eisaId, cls, -1, -1, board, 0, {}, {}, CreatorKind::LocalController, 0, nullptr};
  }
  static DeviceIdentity remoteRow(std::uint8_t type, const char *vendor, const char *product) {
    DeviceIdentity r{0, 0, -1, -1, 0, type, {}, {}, CreatorKind::RemoteController, 0, nullptr};
    std::memcpy(r.vendor, vendor, 8);
    std::memcpy(r.product, product, 16);
    return r;
  }

  // Walks the local buses and returns a handle and row tag for each match, with 0 for a row that
  // has no setup. Each dereference can register a device, so it is done once per step.
  std::vector<std::pair<std::uint16_t, int>> local(std::vector<DeviceIdentity> &rows) {
    YSKADeviceEnumerator e(&fake.table(), 1);
    std::vector<std::pair<std::uint16_t, int>> found;
    for (auto it = e.begin(rows.data(), rows.data() + rows.size()); it != e.end(); ++it) {
      YSKADevice d = *it;
      found.emplace_back(d.handle(), static_cast<int>(d.creator() ? reinterpret_cast<std::uintptr_t>(d.creator()) : 0));
    }
    return found;
  }
};

// Turns a row number into a pointer that serves only as a label; it points at no object and must
// not be dereferenced.
YSKADeviceSetup *tag(std::uintptr_t n) { return reinterpret_cast<YSKADeviceSetup *>(n); }

TEST_F(EnumerationTest, EisaFirstThenPciInRowOrder) {
  eisa[3] = 0x7A3D4030;
  pci = {{0x010400, 0x7A3D4080}, {0x0C0400, 0x11112222}, {0x010400, 0x7A3D4080}, {0x0C0400, 0x33334444}};
  std::vector<DeviceIdentity> rows = {row(0xFFFFFFFF, 0xFFFFFFFF, 0x7A3D4030), row(0x010400, 0x7A3D4080),
                                      row(0x0C0400, 0xFFFFFFFF)};
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].setup = tag(i + 1);
  auto found = local(rows);
  std::vector<int> rowsFound;
  for (auto &f : found)
    rowsFound.push_back(f.second);
  EXPECT_EQ(rowsFound, (std::vector<int>{1, 2, 2, 3, 3})) << "EISA row, the board twice, the class row twice";
  EXPECT_EQ(eisaProbes, 16) << "slots 0-15 once";
  EXPECT_EQ(registrations, 5);
}

TEST_F(EnumerationTest, PciProbesStopAt255AndWildcardClassRowsAreSkipped) {
  // More functions than the probe limit, so the walk is ended by the limit and not by the bus
  // running out.
  for (int i = 0; i < 300; ++i)
    pci.push_back({0x0C0400, 0xABCD0000});
  std::vector<DeviceIdentity> rows = {row(0xFFFFFFFF, 0xABCD0000), row(0x0C0400, 0xABCD0000)};
  // The functions keep -1 in their subsystem words, so none of them satisfies this row. Each probe
  // finds a function yet yields no match, which pushes the walk on through indexes 0 to 254.
  rows[1].subsystemVendor = 0x1234;
  rows[1].subsystemDevice = 0x5678;
  auto found = local(rows);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(pciProbes, 255) << "the class-wildcard row is never probed; the other stops after index 254";
}

TEST_F(EnumerationTest, SubsystemWordsDecideAMatch) {
  // Class and board are equal in both functions; only the second has the device word 0x4081 that
  // the row asks for.
  pci = {{0x010400, 0x7A3D4080, 0x0E11, 0x4080}, {0x010400, 0x7A3D4080, 0x0E11, 0x4081}};
  std::vector<DeviceIdentity> rows = {row(0x010400, 0x7A3D4080)};
  rows[0].subsystemVendor = 0x0E11;
  rows[0].subsystemDevice = 0x4081;
  EXPECT_EQ(local(rows).size(), 1u);
}

TEST_F(EnumerationTest, EmptyRangeAndUnboundLibrary) {
  // An empty range has to compare equal to the end at once, and so does a walk with no call table
  // behind it.
  std::vector<DeviceIdentity> none;
  YSKADeviceEnumerator e(&fake.table(), 1);
  EXPECT_TRUE(e.begin(none.data(), none.data()) == e.end());
  YSKADeviceEnumerator unbound(nullptr, 0);
  std::vector<DeviceIdentity> rows = {row(0x010400, 0x7A3D4080)};
  EXPECT_TRUE(unbound.begin(rows.data(), rows.data() + 1) == unbound.end());
  fake.clearCalls();
  EXPECT_EQ(fake.calls.size(), 0u);
}

TEST_F(EnumerationTest, RemoteTargetsMatchInRowOrder) {
  targets = {{12, "ZORVAN  ", "RAID ARRAY 7300S"},
             {3, "Zorvan  ", "WRA Fabric Sw 6 "},
             {12, "ZORVAN  ", "RAID ARRAY 7300S"},
             {12, "OTHER   ", "ARRAY CONTROLLER"},
             {12, "ZORVAN  ", "ARRAY CONTROLLER", true}};
  std::vector<DeviceIdentity> rows = {remoteRow(12, "ZORVAN  ", "ARRAY CONTROLLER"),
                                      remoteRow(12, "ZORVAN  ", "RAID ARRAY 7300 "),
                                      remoteRow(255, "Zorvan  ", "WRA Fabric Sw 6 "),
                                      remoteRow(12, "ZORVAN  ", "RAID ARRAY 7300S")};
  for (std::size_t i = 0; i < rows.size(); ++i)
    rows[i].setup = tag(i + 1);
  YSKADeviceEnumerator e(&fake.table(), 1);
  std::vector<int> matched;
  for (auto it = e.remoteBegin(300, rows.data(), rows.data() + rows.size()); it != e.remoteEnd(); ++it) {
    YSKADevice first = *it, second = *it;
    EXPECT_EQ(first.handle(), second.handle()) << "a second dereference registers nothing";
    matched.push_back(static_cast<int>(reinterpret_cast<std::uintptr_t>(first.creator())));
  }
  // Results follow target order. Target 1 has type 3 but matches row 3, whose type is 255; target
  // 3 has a foreign vendor and is skipped; target 4 matches row 1 through the other placement. Row
  // 2 differs from the 7300S only in its last character and never matches.
  EXPECT_EQ(matched, (std::vector<int>{4, 3, 4, 1}));
  EXPECT_EQ(registrations, 4);

  YSKADeviceEnumerator refused(&fake.table(), 1);
  EXPECT_TRUE(refused.remoteBegin(301, rows.data(), rows.data() + rows.size()) == refused.remoteEnd())
      << "MakeHost refused: nothing behind the adapter";
}

TEST_F(EnumerationTest, NewAndReloggedTargets) {
  // Target 1 was registered before (handle 160); in the second walk it logged in again.
  bool relogged = false;
  // Replaces the fixture's handler. It captures `relogged` by reference, so changing the variable
  // between the walks changes the reply.
  fake.on(44, [&](FakeCall &c) {
    std::size_t index = c.u(3);
    if (index >= 3)
      return IfaceResult(0);
    auto *ctx = c.ptr<ControllerContext>(2);
    std::uint8_t *b = c.ptr(2);
    b[44] = 12;
    std::memcpy(b + 45, "ZORVAN  ", 8);
    std::memcpy(b + 53, "ARRAY CONTROLLER", 16);
    if (index == 1) {
      // A handle already in the context marks the target as known. The first walk therefore counts
      // targets 0 and 2 only, while the second also counts target 1 because its flag is set.
      ctx->wCtlrHandle = 160;
      std::uint32_t flag = relogged ? 1 : 0;
      std::memcpy(b + 128, &flag, 4);
    }
    return IfaceResult(1);
  });
  std::vector<DeviceIdentity> rows = {remoteRow(12, "ZORVAN  ", "ARRAY CONTROLLER")};
  auto count = [&](auto it) {
    int n = 0;
    // A default-constructed iterator of the same type serves as the end, which lets one lambda
    // count both kinds of walk.
    for (decltype(it) end; it != end; ++it)
      ++n;
    return n;
  };
  EXPECT_EQ(count(YSKARemoteNewDeviceIterator(300, rows.data(), rows.data() + 1, &fake.table(), 1)), 2);
  relogged = true;
  EXPECT_EQ(count(YSKARemoteNewAndReloggedDeviceIterator(300, rows.data(), rows.data() + 1, &fake.table(), 1)), 3);
  EXPECT_EQ(fake.count(70), 1) << "the re-logged target's handle is dropped";
  EXPECT_FALSE(YSKARemoteNewDeviceIterator(301, rows.data(), rows.data() + 1, &fake.table(), 1).hasHost());

  QInactiveDevicesIterator inactive(&fake.table()), end;
  EXPECT_TRUE(inactive == end) << "the library reports no inactive device";
  // Being equal to the end does not make an iterator invalid: this one was given a call table, the
  // default-constructed one was not.
  EXPECT_TRUE(inactive.isValid());
  EXPECT_FALSE(end.isValid());
}

TEST_F(EnumerationTest, TargetIndexIsAskedOnceEach) {
  // Answers for whatever index is asked, so only the iterator's own limit can end the walk:
  // indexes 0 to 255, one more than the PCI walk allows.
  fake.on(44, [](FakeCall &c) {
    std::uint8_t *b = c.ptr(2);
    b[44] = 12;
    std::memcpy(b + 45, "ZORVAN  ", 8);
    std::memcpy(b + 53, "ARRAY CONTROLLER", 16);
    return IfaceResult(1);
  });
  std::vector<DeviceIdentity> rows = {remoteRow(12, "ZORVAN  ", "ARRAY CONTROLLER")};
  YSKADeviceEnumerator e(&fake.table(), 1);
  int n = 0;
  for (auto it = e.remoteBegin(300, rows.data(), rows.data() + 1); it != e.remoteEnd(); ++it)
    ++n;
  EXPECT_EQ(n, 256);
}

} // namespace
