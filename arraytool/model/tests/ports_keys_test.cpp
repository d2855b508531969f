#include "array.h"
#include "drives/one_path_context.h"
#include "model/commands/glue.h"
#include "model_fixture.h"
#include "ports/identity_key.h"
#include "ports/port.h"
#include "ports/sub_slot_generator.h"

#include <vector>

namespace {

struct Holder : IKeyReceiver {
  KeyHandle key;
  void setKey(KeyHandle k) override { key = k; }
  std::uint16_t value() const { return key->get().value(); }
};

TEST(KeyGenerator, LowestKeyNobodyHolds) {
  // The list is process-wide: tests that ran before in this process may have left keys in it, held
  // or free. Holding as many keys as the list has takes every free one, so from here on every key
  // up to the list's size is held and new keys follow it.
  std::vector<Holder> earlier(KeyGenerator::listSize());
  for (Holder &h : earlier) KeyGenerator().generate(h);
  const auto base = static_cast<std::uint16_t>(KeyGenerator::listSize());
  auto a = std::make_unique<Holder>(), b = std::make_unique<Holder>();
  KeyGenerator().generate(*a);
  KeyGenerator().generate(*b);
  EXPECT_EQ(a->value(), base + 1);
  EXPECT_EQ(b->value(), base + 2);
  Holder copyOfA = *a;
  a.reset();
  Holder c;
  KeyGenerator().generate(c);
  EXPECT_EQ(c.value(), base + 3) << "the first key is still held by a copy";
  copyOfA.key = KeyHandle();
  Holder d;
  KeyGenerator().generate(d);
  EXPECT_EQ(d.value(), base + 1) << "handed out again once nobody holds it";
  EXPECT_EQ(KeyGenerator::listSize(), base + 3u);
}

TEST(SubSlotGenerator, NumbersFromTwoAndHolderCounts) {
  // The numbers are process-wide per slot: slots no controller of another test sits in, and every
  // number given back at the end, so that the test holds in any order and when repeated.
  constexpr std::uint16_t kSlot = 0xFFF3, kOtherSlot = 0xFFF4;
  SubSlotGenerator g(kSlot);
  EXPECT_EQ(g.allocate(), 2);
  EXPECT_EQ(g.allocate(), 3);
  g.release(2);
  EXPECT_EQ(g.allocate(), 2);
  g.release(7);
  g.release(0);
  EXPECT_TRUE(g.isUsed(0));
  g.retain(3);
  g.release(3);
  EXPECT_TRUE(g.isUsed(3)) << "a second holder keeps the number";
  EXPECT_EQ(g.allocate(), 4);
  SubSlotGenerator other(kOtherSlot);
  EXPECT_EQ(other.allocate(), 2) << "each slot counts on its own";
  for (std::int32_t n : {2, 3, 4}) g.release(n);
  other.release(2);
  EXPECT_FALSE(g.isUsed(2) || g.isUsed(3) || g.isUsed(4) || other.isUsed(2));
}

TEST(Ports, KeysPortsAndRanges) {
  EXPECT_EQ(QPortDevice::makeKey(3, 15), 63);
  EXPECT_EQ(QPortDevice::makeKey(224, 255), 3839);

  QContainer<QPhysicalDrive> drives;
  drives.insert(QPhysicalDrive(1, 4));
  drives.insert(QPhysicalDrive(1, 9));
  drives.insert(QPhysicalDrive(3, 0));
  EXPECT_FALSE(QPort(0, &drives).hasDrives());
  EXPECT_TRUE(QPort(1, &drives).hasDrives());
  EXPECT_FALSE(QPort(2, &drives).hasDrives());
  EXPECT_FALSE(QPort(0, nullptr).isValid());
  int onPort1 = 0;
  QPort port1(1, &drives);
  for (auto it = port1.drivesBegin(); it != port1.drivesEnd(); ++it)
    ++onPort1;
  EXPECT_EQ(onPort1, 2);
}

class PortRangeTest : public FakeSysTest {};

TEST_F(PortRangeTest, RangesFollowTheCachePortCount) {
  TestCapabilities caps;
  QContainer<QPhysicalDrive> drives;
  auto portsOf = [&](std::uint16_t portCount, IPortRange *range) {
    QCache cache(sys, 150, portCount, 16, 32, 32, &caps);
    OnePathContext context;
    context.setCache(&cache);
    PortAspect aspect(context, &drives, range);
    std::vector<int> ports;
    for (PortIterator it = aspect.begin(); it != aspect.end(); ++it)
      ports.push_back((*it).getPort());
    return ports;
  };
  EXPECT_EQ(portsOf(2, new SupportedPortsRange), (std::vector<int>{0, 1}));
  EXPECT_EQ(portsOf(2, new UnsupportedPortsRange), (std::vector<int>{2, 3}));
  EXPECT_EQ(portsOf(2, new AllPortsRange), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(portsOf(4, new UnsupportedPortsRange).empty());
}

TEST(Contexts, CloneAndVisit) {
  struct Recorder : Glue::Focus {};
  OnePathContext context;
  QArray array(5);
  context.setArray(&array);
  std::unique_ptr<OnePathContext> clone(context.clone());
  EXPECT_EQ(clone->array(), &array);
  clone->setArray(nullptr);
  EXPECT_EQ(context.array(), &array) << "changing the clone leaves the source";
  Recorder focus;
  EXPECT_FALSE(context.visit(focus));
  EXPECT_EQ(focus.id(Glue::Focus::Array), 5);
  EXPECT_EQ(focus.id(Glue::Focus::Controller), Glue::Focus::Absent);
  EXPECT_FALSE(context.isValid()) << "an array without cache, table or context is not valid";
  context.setArray(nullptr);
  EXPECT_TRUE(context.isValid());
}

} // namespace
