/*
 * Checks host controller objects, world wide names, the keyed controller container and the
 * discovery engine against a fake driver interface. The fake answers numbered calls, and the
 * controller image it serves supplies the firmware text and parameter bytes that decide whether an
 * adapter has a name. Tests change the image first and then construct the adapters, because a
 * handle carries the name stored in its adapter. The container tests go by the controllers' 16-bit
 * keys, and the last test runs the engine with a library path that does not exist.
 */
#include "controller_fixture.h"
#include "discovery/controller_set.h"
#include "discovery/discovery_engine.h"
#include "hostadapters/host_controller.h"

#include <cstring>

namespace {

class HostAdapterTest : public FakeSysTest {
protected:
  FakeControllerImage image;
  void SetUp() override {
    serveImage(fake, image);
    // Call 40 answers slot 5 for handle 150 and 6 for another handle; call 66 below answers the
    // same bus address for each handle.
    fake.on(40, [](FakeCall &c) { return IfaceResult(c.u(0) == 150 ? 5 : 6); });
    fake.on(66, [](FakeCall &) { return IfaceResult(0x010203); });
  }
};

TEST_F(HostAdapterTest, SystemBoardAndValidity) {
  // The system board needs neither interface nor handle to be valid; 255 and 0xFFFFFFFF are what
  // it returns for having no slot and no bus address.
  QSystemBoardHostController board;
  EXPECT_TRUE(board.isValid());
  EXPECT_EQ(board.getType(), QHostControllerType::SystemBoard);
  EXPECT_FALSE(board.hasSlotNumber());
  EXPECT_EQ(board.getSlotNumber(), 255);
  EXPECT_FALSE(board.hasBusAddress());
  EXPECT_EQ(board.getBusAddress(), 0xFFFFFFFFu);
  EXPECT_TRUE(board.getWorldWideName().isEmpty());
  EXPECT_FALSE(QGenericHostController(&sys, 0).isValid()) << "an interface without a handle";
  EXPECT_FALSE(QGenericHostController(nullptr, 150).isValid()) << "a handle without an interface";
  QGenericHostController generic(&sys, 150);
  EXPECT_TRUE(generic.isValid());
  EXPECT_EQ(generic.getSlotNumber(), 5);
  EXPECT_EQ(generic.getBusAddress(), 0x010203u);
}

TEST_F(HostAdapterTest, WexaNameFromTheFirmwareOn) {
  // Bytes 140 to 155 of the parameters are the sixteen name bytes, here the letters a to p, which
  // the copied handle returns at the end.
  for (int i = 0; i < 16; ++i)
    image.parameters[140 + i] = static_cast<std::uint8_t>('a' + i);
  struct Case {
    const char *firmware;
    bool named7, named12;
  };
  const Case cases[] = {{"2.33", false, true}, {"2.34", true, true}, {"abcd", false, true}, {"-1.0", false, false}};
  for (const Case &c : cases) {
    image.firmware(c.firmware);
    // The <9> type has a name from firmware 2.34 on, and text that is no number does not reach
    // that. The <12> type accepts even such text and goes without a name only at -1.0. The column
    // named7 is checked against the <9> type.
    QPciWexaHostController<9> nine(&sys, 150);
    QPciWexaHostController<12> twelve(&sys, 150);
    EXPECT_EQ(!nine.getWorldWideName().isEmpty(), c.named7) << c.firmware;
    EXPECT_EQ(!twelve.getWorldWideName().isEmpty(), c.named12) << c.firmware;
    EXPECT_FALSE(nine.isDedicatedAdapter());
    EXPECT_FALSE(nine.hasBusAddress());
  }
  image.firmware("2.50");
  QHostControllerHandle handle{QPciWexaHostController<7>(&sys, 150)};
  QHostControllerHandle copy(handle);
  EXPECT_EQ(hostIdToText(copy.getWorldWideName()), "abcdefghijklmnop") << "copies carry the stored name";
}

TEST_F(HostAdapterTest, NameTextWithoutEndIsCutAtSixteen) {
  fake.on(68, [](FakeCall &c) {
    // All 17 bytes are overwritten, so the readers cannot rely on a terminating zero and must stop
    // at sixteen characters themselves.
    std::memset(c.ptr(1), 'F', 17); // fills the whole buffer, no terminating zero
    return IfaceResult(0);
  });
  EXPECT_EQ(hostIdToText(readHostIdText(sys, 150, false)), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(hostIdToText(readHostIdText(sys, 150, true)), "FFFFFFFFFFFFFFFF");
  TestCapabilities caps;
  QScsiController controller(sys, 150, caps);
  EXPECT_EQ(controller.getWorldWideNameText(), "FFFFFFFFFFFFFFFF");
}

TEST_F(HostAdapterTest, SamenessAndOrder) {
  QHostControllerHandle a{QGenericHostController(&sys, 150)}, b{QGenericHostController(&sys, 151)};
  QHostControllerHandle a2{QGenericHostController(&sys, 150)};
  // Two adapters are the same when both the type and the handle agree; each of the two failing
  // cases below changes just one of them.
  EXPECT_TRUE(a.isSameAdapter(a2));
  EXPECT_FALSE(a.isSameAdapter(b)) << "other handle";
  EXPECT_TRUE(a.isBefore(b));
  EXPECT_FALSE(b.isBefore(a));
  QHostControllerHandle emulex{QPciEmulexHostController(&sys, 150)};
  EXPECT_FALSE(a.isSameAdapter(emulex)) << "other type";
  QHostControllerHandle empty, emptyCopy(empty);
  EXPECT_TRUE(emptyCopy.isEmpty());
  // An empty handle counts as valid, so a caller that needs an adapter has to ask isEmpty() as
  // well.
  EXPECT_TRUE(emptyCopy.isValid());
  emptyCopy = a;
  EXPECT_FALSE(emptyCopy.isEmpty());
}

TEST(WorldWideNames, TextForms) {
  // Narrow text is hexadecimal, two digits to a byte, so 16 digits make 8 bytes. Wide text is
  // taken as characters into a fixed 16 bytes, and reading it back gives only the eight characters
  // of "host-one".
  WorldWideName narrow = textToHostId("5000AAAA0000BBB1", false);
  EXPECT_EQ(narrow.size(), 8u);
  EXPECT_EQ(hostIdToText(narrow), "5000AAAA0000BBB1");
  EXPECT_TRUE(textToHostId("0a0B", false).isEmpty()) << "a narrow text is 16 digits or names no host";
  WorldWideName wide = textToHostId("host-one", true);
  EXPECT_EQ(wide.size(), 16u);
  EXPECT_EQ(hostIdToText(wide), "host-one");
}

class ControllerSetTest : public FakeSysTest {
protected:
  TestCapabilities caps;
  QScsiController keyed(std::uint16_t key) {
    QScsiController c(sys, 150, caps);
    c.setDKey(key);
    return c;
  }
  // The current cache is kept outside the test object, so it is cleared to stop one test's cache
  // from reaching the next.
  void TearDown() override { CacheUser::setCurrentCache(nullptr); }
};

TEST_F(ControllerSetTest, KeyedByIdentityInUnsignedOrder) {
  QBigContainerOf<QScsiController> set;
  // As a signed 16-bit number 0x8000 would be negative and sort before 0x7FFF; the expected order
  // shows that keys compare unsigned.
  set.insert(keyed(0x8000));
  set.insert(keyed(0x7FFF));
  set.insert(keyed(0x8000));
  EXPECT_EQ(set.size(), 2u) << "the same key replaces";
  std::vector<std::uint16_t> order;
  for (QScsiController &c : set)
    order.push_back(c.getKey());
  EXPECT_EQ(order, (std::vector<std::uint16_t>{0x7FFF, 0x8000}));
  // Removing a key that is not in the set changes nothing.
  set.remove(std::uint16_t(5));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(0x7FFF));
  // A lookup with at() inserts when the key is missing, so contains() is the way to ask without
  // changing the set. The empty controller stored here carries error 514.
  set.at(std::uint16_t(9));
  EXPECT_TRUE(set.contains(9)) << "at stores an empty controller";
  EXPECT_TRUE(set.at(std::uint16_t(9)).getErrors().containsCode(514));
  set.remove(keyed(0x7FFF));
  EXPECT_FALSE(set.contains(0x7FFF));
}

TEST(DiscoveryFacade, WithoutTheLibrary) {
  // A library that cannot be loaded leaves the engine valid with no controllers and no errors, so
  // callers see an empty result and not a failure.
  DiscoveryEngine::useLibrary("/nonexistent/libYSKA.so");
  DiscoveryEngine &engine = DiscoveryEngine::instance();
  EXPECT_TRUE(engine.isValid());
  engine.discover();
  EXPECT_EQ(engine.begin(), engine.end());
  EXPECT_EQ(engine.errorsBegin(), engine.errorsEnd());
  QScsiController nothing;
  engine.updateController(nothing);
  EXPECT_EQ(engine.begin(), engine.end()) << "an unknown controller changes nothing";
  EXPECT_EQ(engine.getController(nothing), nullptr);
  Glue::LIFOReleaseable::releaseAll();
}

} // namespace
