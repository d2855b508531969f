/*
 * Checks discovery and the controller object against a scripted call table, so that no real device
 * library is needed. The fixture describes a server as PCI functions and the targets behind them,
 * and its handlers answer the numbered library calls from these tables, handing out a handle when
 * a device is registered. Tests fill the tables first, then run an engine and compare its maps of
 * controllers, adapters and switches. A second group builds controller objects directly and checks
 * copying, aspects, the current-controller rule, errors and loading. Handlers are looked up by
 * call number, and a test changes one answer by setting that number again.
 */
#include "controller_fixture.h"
#include "discovery/discovery_engine.h"
#include "families/external_controllers.h"
#include "families/local_controllers.h"
#include "ports/port.h"

#include <map>
#include <string>
#include <utility>
#include <vector>
#include "controller/scsi_controller.h"

namespace {

// A scripted server behind the fake call table: PCI functions, fibre adapters with targets, and
// the world wide name and slot type of each registered device.
class DiscoveryTest : public FakeSysTest {
protected:
  // One PCI function of the scripted server. A search by class compares pciClass, and a search by
  // board id compares board.
  struct Function {
    std::uint32_t pciClass, board;
  };
  // One device behind a fibre adapter. The handler of call 44 copies exactly 8 bytes of vendor and
  // 16 of product, so shorter texts must be padded with blanks, as in "ZORVAN  ", or the copy
  // would run past the string.
  struct Target {
    std::uint8_t type;
    std::string vendor, product, wwn;
    std::uint32_t bus = 3; // the library's slot type: an array behind a fibre adapter
  };
  std::vector<Function> pci;
  std::map<std::uint16_t, std::vector<Target>> behind; // by index of the PCI function
  std::map<std::string, std::uint16_t> handles;        // device identity -> registered handle
  std::map<std::uint16_t, std::string> wwnOf;
  std::map<std::uint16_t, std::uint32_t> busOf;
  // The next handle to give out. Handles rise in the order of registration, and since the
  // controllers are kept in key order, this order decides which one a test finds first.
  std::uint16_t next = 150;
  FakeControllerImage image;

  // Gives 0 for a device that has no handle yet. The handlers pass this 0 on in the context, and
  // noteTargets skips such devices.
  std::uint16_t handleOf(const std::string &id) {
    auto it = handles.find(id);
    return it == handles.end() ? 0 : it->second;
  }
  // The device that calls 45 or 44 reported last. The registering call 5 is answered without
  // looking at any identity in its arguments, so it files the new handle under this name; a device
  // must be registered before the next one is enumerated.
  std::string lastIdentity;

  void SetUp() override {
    // The shared answers are set first and the fixture's own ones after them, so that the scripted
    // server has the last word where both serve the same call number.
    serveImage(fake, image);
    serveOtherCommands(fake);
    image.cache(0, 100, 0);
    fake.on(0, [](FakeCall &) { return IfaceResult(0); });
    fake.on(2, [](FakeCall &c) { return static_cast<IfaceResult>(c.u(1)); });
    // Enumerates PCI functions. The index counts matching functions and not positions in the list:
    // with classes 0x010400 and 0x0C0400 listed, index 0 for class 0x0C0400 skips entry 0 and
    // reports entry 1. A result of 0 means there are no more matches.
    fake.on(45, [this](FakeCall &c) {
      std::size_t index = c.u(2), seen = 0;
      auto cls = static_cast<std::uint32_t>(c.u(3)), board = static_cast<std::uint32_t>(c.u(4));
      for (std::size_t i = 0; i < pci.size(); ++i) {
        // A board argument of 0xFFFFFFFF means that no board is asked for, and the class decides;
        // with any other value the board decides and the class is ignored.
        bool selected = board == 0xFFFFFFFFu ? pci[i].pciClass == cls : pci[i].board == board;
        if (selected && seen++ == index) {
          auto *ctx = c.ptr<ControllerContext>(1);
          std::memcpy(c.ptr(1) + 40, &pci[i].board, 4);
          // The context carries the handle from an earlier registration, or 0 the first time. This
          // is how a rediscovery can recognise a device it has already registered.
          ctx->wCtlrHandle = handleOf("pci" + std::to_string(i));
          lastIdentity = "pci" + std::to_string(i);
          return IfaceResult(1);
        }
      }
      return IfaceResult(0);
    });
    // Registers the device enumerated last: it gets the next free handle, which goes into the
    // context, into the identity table and back as the result.
    fake.on(5, [this](FakeCall &c) {
      auto *ctx = c.ptr<ControllerContext>(0);
      ctx->wCtlrHandle = next++;
      handles[lastIdentity] = ctx->wCtlrHandle;
      return IfaceResult(ctx->wCtlrHandle);
    });
    // Answers 1 when the handle belongs to a PCI function that has an entry in `behind`, so only
    // such a function counts as an adapter with targets.
    fake.on(43, [this](FakeCall &c) {
      for (auto &[index, list] : behind)
        if (handleOf("pci" + std::to_string(index)) == c.u(1))
          return IfaceResult(1);
      return IfaceResult(0);
    });
    // Enumerates the targets behind one adapter: argument 1 is the adapter's handle and argument 3
    // the target's index. An index equal to the list's size already gives 0, which ends the
    // enumeration.
    fake.on(44, [this](FakeCall &c) {
      for (auto &[index, list] : behind)
        if (handleOf("pci" + std::to_string(index)) == c.u(1)) {
          std::size_t t = c.u(3);
          if (t >= list.size())
            return IfaceResult(0);
          // The answer holds the device type in byte 44, the vendor in bytes 45 to 52 and the
          // product in bytes 53 to 68, without a terminating zero between them.
          std::uint8_t *b = c.ptr(2);
          b[44] = list[t].type;
          std::memcpy(b + 45, list[t].vendor.data(), 8);
          std::memcpy(b + 53, list[t].product.data(), 16);
          lastIdentity = "fc" + std::to_string(index) + "." + std::to_string(t);
          c.ptr<ControllerContext>(2)->wCtlrHandle = handleOf(lastIdentity);
          return IfaceResult(1);
        }
      return IfaceResult(0);
    });
    // Names and slot types are kept by handle, known once a target is registered.
    fake.on(68, [this](FakeCall &c) {
      // Handles are given out after a target has been enumerated, so the tables by handle are
      // brought up to date at each query instead of once during set-up.
      noteTargets();
      auto h = static_cast<std::uint16_t>(c.u(0));
      std::string wwn = wwnOf.count(h) ? wwnOf[h] : "";
      // Copies the terminating zero too, so a name of 16 digits fills 17 bytes. A handle without a
      // name gets an empty text and the result 255.
      std::memcpy(c.ptr(1), wwn.c_str(), wwn.size() + 1);
      return IfaceResult(wwn.empty() ? 255 : 0);
    });
    fake.on(42, [this](FakeCall &c) {
      noteTargets();
      auto h = static_cast<std::uint16_t>(c.u(0));
      // A handle that belongs to no fibre target, such as that of a local controller, reports slot
      // type 2.
      return IfaceResult(busOf.count(h) ? busOf[h] : 2);
    });
    // Derives the slot number from the handle, so that each device has a slot of its own: handle
    // 150 is in slot 10 and handle 151 in slot 11.
    fake.on(40, [](FakeCall &c) { return static_cast<IfaceResult>(c.u(0) - 140); });
  }

  // The handler set by this keeps a reference to `activeBit`, so the map must live as long as the
  // library may be called. Changing the map afterwards changes the next answer.
  void serveRedundantPair(std::map<std::string, std::uint8_t> &activeBit);

  // Records the name and slot type of each fibre target once it has a handle.
  void noteTargets() {
    // Targets are numbered by their place in the list, in the same "fc<function>.<target>" form
    // that call 44 uses. The two spellings must stay equal, or the names and slot types would not
    // be found.
    for (auto &[index, list] : behind)
      for (std::size_t t = 0; t < list.size(); ++t)
        if (std::uint16_t h = handleOf("fc" + std::to_string(index) + "." + std::to_string(t))) {
          wwnOf[h] = list[t].wwn;
          busOf[h] = list[t].bus;
        }
  }
};

TEST_F(DiscoveryTest, FindsControllersAdaptersAndSwitchesOnceAcrossRediscovery) {
  // The first function is a local array controller, the second a fibre adapter. The key of
  // `behind` is the position in this list, so the targets belong to the second function.
  pci = {{0x010400, 0x7A3D4080}, {0x0C0400, 0x55556666}};
  behind[1] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000BBB1"},
               {3, "Zorvan  ", "WRA Fabric Sw 6 ", "5000AAAA0000BBB9"}};

  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 2u);
  std::vector<int> types;
  for (auto it = engine.begin(); it != engine.end(); ++it)
    types.push_back(it->type);
  EXPECT_EQ(types, (std::vector<int>{14, 5})) << "Vunt local, Glissom behind the adapter, in key order";
  EXPECT_EQ(engine.hostAdapters().size(), 2u) << "the Vunt as adapter 7 and the generic fibre adapter";
  EXPECT_EQ(engine.switches().size(), 1u);

  // The map is ordered by key, and the type list above shows the Glissom second. That is why the
  // next entry after the first is taken here.
  const QScsiController &glissom = std::next(engine.controllers().begin())->second;
  EXPECT_EQ(std::distance(glissom.getSwitchesBegin(), glissom.getSwitchesEnd()), 1)
      << "same first seven bytes and high nibble of the eighth";
  EXPECT_EQ(glissom.getHostAdapters().size(), 1u);

  engine.discoverAll();
  EXPECT_EQ(engine.controllers().size(), 2u);
  EXPECT_EQ(engine.hostAdapters().size(), 2u) << "rediscovery lists no adapter twice";
  EXPECT_EQ(engine.switches().size(), 1u) << "rediscovery lists no switch twice";
  // Fetched anew because a discovery may replace the objects in the map, so the earlier reference
  // must not be relied on after it.
  const QScsiController &again = std::next(engine.controllers().begin())->second;
  EXPECT_EQ(std::distance(again.getSwitchesBegin(), again.getSwitchesEnd()), 1);
  EXPECT_EQ(again.getHostAdapters().size(), 1u);

  // Lookups hand out copies.
  Glue::Focus focus = Glue::Focus::makeControllerFocus(*engine.begin());
  auto copy = engine.getController(focus);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->getControllerTypeCode(), 14);
  EXPECT_TRUE(copy->isSameController(engine.controllers().begin()->second));
  Glue::Focus absent;
  // A default-constructed focus carries no discovery id, and the lookup answers with a null
  // pointer rather than with some first controller.
  EXPECT_EQ(engine.getController(absent), nullptr);

  // A changed copy goes back under the same key.
  copy->addError(777);
  // The error was added to a separate object, so the engine doesn't show it until the copy is
  // handed back. The count and the key checked below show that it replaced the entry instead of
  // adding one.
  engine.updateController(*copy);
  ASSERT_EQ(engine.controllers().size(), 2u);
  EXPECT_TRUE(engine.controllers().begin()->second.getErrors().containsCode(777));
  EXPECT_EQ(engine.controllers().begin()->first, focus.discoveryId());
}

// A focus finds a controller only by a DISC id that is present and fits a 16-bit key: neither an
// absent id (-1) nor a number beyond 0xFFFF reaches the controller under key 0xFFFF.
TEST_F(DiscoveryTest, OnlyAPresentSixteenBitDiscoveryIdFindsAController) {
  pci = {{0x010400, 0x7A3D4080}};
  // Makes the first registration return 0xFFFF. Cut down to 16 bits, both -1 and 0x1FFFF would
  // become this key, so a lookup that narrows the id before testing it would wrongly find the
  // controller.
  next = 0xFFFF;
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  ASSERT_EQ(engine.controllers().begin()->first, 0xFFFF);
  struct Case {
    const char *what;
    std::int32_t id;
    bool found;
  } cases[] = {{"absent", Glue::Focus::Absent, false},
               {"the key itself", 0xFFFF, true},
               {"one beyond 16 bits", 0x1FFFF, false},
               {"negative", -2, false}};
  for (const Case &c : cases) {
    Glue::Focus focus;
    // The absent case leaves the focus as constructed, so it tests an id that was not set and not
    // one that was set to the absent value.
    if (c.id != Glue::Focus::Absent)
      focus.setDiscoveryId(c.id);
    EXPECT_EQ(engine.getController(focus) != nullptr, c.found) << c.what;
  }
}

TEST_F(DiscoveryTest, ControllerInactiveAtTheStartIsDroppedBeforeThePasses) {
  pci = {{0x010400, 0x7A3D4080}};
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  std::uint16_t key = engine.controllers().begin()->first;
  QScsiController marked(engine.controllers().begin()->second);
  // Error 777 serves as a marker on the held object. It survives only as long as that object does,
  // so its absence later shows that the controller was built anew.
  marked.addError(777);
  engine.updateController(marked);
  ASSERT_TRUE(engine.controllers().at(key).getErrors().containsCode(777));

  // The library calls the controller gone once, when the next discovery starts; the local pass
  // then finds it again and builds it anew.
  bool first = true;
  // The exchange returns the old value of `first` and clears it: the first query gets 0 (gone),
  // and later ones get 1 (active). Answering 0 throughout would also make the new controller count
  // as gone.
  fake.on(60, [&first](FakeCall &) { return IfaceResult(std::exchange(first, false) ? 0 : 1); });
  engine.discoverAll();
  EXPECT_FALSE(first);
  ASSERT_EQ(engine.controllers().size(), 1u);
  EXPECT_FALSE(engine.controllers().begin()->second.getErrors().containsCode(777))
      << "the old object was erased before the pass built a new one";

  // With no PCI functions left, the passes have nothing to find, so the controller that now
  // reports itself inactive is dropped without a replacement.
  pci.clear();
  fake.on(60, [](FakeCall &) { return IfaceResult(0); });
  engine.discoverAll();
  EXPECT_TRUE(engine.controllers().empty());
  EXPECT_EQ(engine.begin(), engine.end());
}

TEST_F(DiscoveryTest, OnlyFibreSlotTypesAreMergedAsSecondPaths) {
  pci = {{0x0C0400, 0x55556666}, {0x0C0400, 0x77778888}};
  // Both targets carry the same world wide name, as two paths to one controller would. Only the
  // slot type, 5 instead of the default 3, differs from the case in which the second path is
  // removed.
  behind[0] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000CCC1", 5}};
  behind[1] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000CCC1", 5}};
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  EXPECT_EQ(engine.controllers().size(), 2u) << "slot type 5 takes no part in duplicate removal";
}

TEST_F(DiscoveryTest, SwitchGoesToTheFirstControllerOfItsNodeOnly) {
  pci = {{0x0C0400, 0x55556666}};
  // The node is compared up to the high nibble of the eighth byte. Names ending in B1, B2 and B9
  // share the nibble B, so the first switch matches both controllers; the one ending in C1 matches
  // neither, though the engine still lists it.
  behind[0] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000BBB1"},
               {12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000BBB2"},
               {3, "Zorvan  ", "WRA Fabric Sw 6 ", "5000AAAA0000BBB9"},
               {3, "Zorvan  ", "WRA Fabric Sw 6 ", "5000AAAA0000BBC1"}};
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 2u);
  EXPECT_EQ(engine.switches().size(), 2u);
  auto switchesOf = [](const QScsiController &c) { return std::distance(c.getSwitchesBegin(), c.getSwitchesEnd()); };
  const auto &first = engine.controllers().begin()->second;
  const auto &second = std::next(engine.controllers().begin())->second;
  EXPECT_EQ(first.getKey(), engine.controllers().at(handleOf("fc0.0")).getKey());
  EXPECT_EQ(switchesOf(first), 1) << "the matching switch goes to the lower key";
  EXPECT_EQ(switchesOf(second), 0) << "and to no other controller";
}

// A controller's refresh reloads its switches: each reads its configuration record again, and the
// copy a later lookup hands out shows the switch as it is now.
TEST_F(DiscoveryTest, RefreshReloadsTheControllersSwitches) {
  pci = {{0x0C0400, 0x55556666}};
  behind[0] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000BBB1"},
               {3, "Zorvan  ", "WRA Fabric Sw 6 ", "5000AAAA0000BBB9"}};
  std::uint8_t address = 5;
  // Serves the switch's configuration record of 352 bytes with the IP address 10.0.0.x in bytes 4
  // to 7. The last part is read from `address` at each call, so changing that variable changes the
  // switch.
  fake.on(105, [&address](FakeCall &c) {
    std::uint8_t *record = c.ptr(1);
    std::memset(record, 0, 352);
    record[4] = 10, record[7] = address;
    return IfaceResult(0);
  });
  // Returns the last part of the IP address: it reads four bytes from offset 4 of a copy of the
  // record, so the read position of the switch's own record stays where it was.
  auto ipOf = [](const Switch &s) {
    QCmdSwitchConfiguration record = s.readCopy();
    std::uint8_t ip[4] = {};
    record.seek(4);
    record.readBytes(ip, 4);
    return int(ip[3]);
  };
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  // A copy is refreshed here, so that the engine's own controller can show at the end whether the
  // two share their switches.
  QScsiController controller(engine.controllers().begin()->second);
  ASSERT_EQ(std::distance(controller.getSwitchesBegin(), controller.getSwitchesEnd()), 1);
  EXPECT_EQ(ipOf(*controller.getSwitchesBegin()), 5);

  address = 6;
  // Discovery has already read the record, so the check compares with the count at this point and
  // not with zero.
  int reads = fake.count(105);
  controller.refresh();
  EXPECT_EQ(fake.count(105), reads + 1) << "one read per switch";
  EXPECT_EQ(ipOf(*controller.getSwitchesBegin()), 6);
  EXPECT_FALSE(controller.getSwitchesBegin()->executor().hasErrors());
  EXPECT_EQ(ipOf(*engine.controllers().begin()->second.getSwitchesBegin()), 5)
      << "the engine's controller keeps the record it read";
}

// A refresh first sends the background-task mode; when that write does not reach the controller
// (sent and failed, or not sent at all since the controller no longer reports itself active),
// the refresh records 290 and builds nothing.
TEST_F(DiscoveryTest, RefreshStopsWhenTheBackgroundTaskWriteFails) {
  pci = {{0x010400, 0x7A3D4080}};
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  const QScsiController &held = engine.controllers().begin()->second;
  ASSERT_FALSE(held.getErrors().containsCode(290));

  // `write` is the result of the mode write (call 89), `active` the answer to the activity query
  // (call 60), and `sent` tells whether the write is expected to reach the library at all.
  struct Case {
    const char *name;
    IfaceResult write, active;
    bool sent;
  };
  for (const Case &c : {Case{"write fails", 1, 1, true}, Case{"controller inactive", 0, 0, false}}) {
    // Each case starts from a fresh copy of the held controller, which carries no 290, so the
    // first case can't make the second one pass.
    QScsiController controller(held);
    fake.on(89, [&c](FakeCall &) { return c.write; });
    fake.on(60, [&c](FakeCall &) { return c.active; });
    int writes = fake.count(89);
    controller.reload();
    // The number of writes tells the two failures apart. Both leave 290, but an inactive
    // controller must not be sent the write.
    EXPECT_EQ(fake.count(89) > writes, c.sent) << c.name;
    EXPECT_TRUE(controller.getErrors().containsCode(290)) << c.name;
    EXPECT_EQ(controller.physicalDrives().count(), 0u) << c.name;
  }
}

TEST_F(DiscoveryTest, SecondPathToAControllerIsRemoved) {
  pci = {{0x0C0400, 0x55556666}, {0x0C0400, 0x77778888}};
  // Both adapters show a target with the same name and the default slot type 3. The target behind
  // the first adapter is expected to have the lower key, so it is the one that stays.
  behind[0] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000CCC1"}};
  behind[1] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000CCC1"}};
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  const auto &[key, kept] = *engine.controllers().begin();
  EXPECT_EQ(key, handleOf("fc0.0")) << "the lower key stays";
  EXPECT_EQ(kept.getHostAdapters().size(), 2u) << "and carries both adapters";
}

TEST_F(DiscoveryTest, LibraryThatAnswersNothing) {
  // The PCI list is left empty, so each enumeration ends at once. An empty server is a normal
  // result and leaves no errors in the engine.
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  EXPECT_TRUE(engine.controllers().empty());
  EXPECT_EQ(engine.begin(), engine.end());
  EXPECT_EQ(engine.errorsBegin(), engine.errorsEnd());
}

TEST_F(DiscoveryTest, CreatorsBuildIntoTheEngineCollections) {
  ControllerMap map;
  HostAdapterList adapters;
  OnePathContext prototype;
  LocalControllerCreator<QPciVuntController> local(&sys, &map, prototype);
  // The first call fills the map. The recorded calls are then cleared, so that the test after the
  // second call sees just what the repeated set-up did.
  local.setup(150);
  fake.clearCalls();
  local.setup(150);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_TRUE(fake.calls.empty()) << "a handle already in the map builds nothing";

  QHostControllerHandle adapter{QGenericHostController(&sys, 160)};
  RemoteControllerCreator<QGlissomController> remote(&sys, &map, adapter, prototype);
  // The activity answer is switched between the two remote set-ups: with 0, handle 151 is built
  // but not kept; with 1, handle 152 joins the map beside 150.
  fake.on(60, [](FakeCall &) { return IfaceResult(0); }); // the library reports the controller gone
  remote.setup(151);
  EXPECT_EQ(map.size(), 1u) << "a dropped remote controller is not added";
  fake.on(60, [](FakeCall &) { return IfaceResult(1); });
  remote.setup(152);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(152).getHostAdapter().getHandle(), 160) << "the family keeps the adapter";

  LocalHostBusAdapterCreator<QGenericHostController> adapterCreator(&sys, &adapters);
  adapterCreator.setup(160);
  // Two calls with one handle give two list entries. Whoever uses this creator has to filter out
  // known adapters first, as the engine's rediscovery must.
  adapterCreator.setup(160);
  EXPECT_EQ(adapters.size(), 2u) << "the creator itself has no duplicate test";
  EXPECT_TRUE(local.isValid());
}

// Uses the same scripted library but builds controllers directly from a handle and a family
// object, without an engine. The PCI tables can therefore stay empty.
class ControllerObjectTest : public DiscoveryTest {};

TEST_F(ControllerObjectTest, LoadCopyAndCurrentRule) {
  // A fixed slot number replaces the one derived from the handle, which would be 10 for handle
  // 150.
  fake.on(40, [](FakeCall &) { return IfaceResult(4); });
  OnePathContext prototype;
  std::uint16_t h = 150;
  QPciVuntController vunt(sys, h);
  QScsiController controller(prototype, sys, h, vunt);
  EXPECT_TRUE(controller.isValid());
  EXPECT_TRUE(controller.areRedundantCommandsLoaded());
  EXPECT_FALSE(controller.getErrors().hasErrors());
  EXPECT_EQ(controller.getKey(), vunt.getKey()) << "the behaviour clone shares the key";
  EXPECT_EQ(controller.getSlotNumber(), 4);
  EXPECT_EQ(controller.cache().portCount(), 2) << "identify byte 44 of 0 reads as two buses";

  QScsiController copy(controller);
  EXPECT_TRUE(copy.isValid());
  // Each copy owns a cache of its own, so a change to one object's data doesn't reach the other,
  // although both stand for the same controller.
  EXPECT_NE(&copy.cache(), &controller.cache());
  EXPECT_TRUE(copy.isSameController(controller));
  EXPECT_FALSE(copy.hasPortAspect());
  // The aspect is created on the first request and must be held in a variable here: an aspect
  // lives as long as someone holds it, and a released one could not be compared with the next.
  auto aspect = copy.getPortAspect();
  EXPECT_TRUE(copy.hasPortAspect());
  EXPECT_EQ(copy.getPortAspect().get(), aspect.get());

  {
    // Both handles end with this block. The check after it depends on that, since a handle kept
    // longer would keep the aspect alive.
    auto first = controller.getRedundantControllerAspect();
    auto second = controller.getRedundantControllerAspect();
    EXPECT_EQ(first.get(), second.get()) << "shared while held";
    EXPECT_TRUE(controller.hasRedundantControllerAspect());
    QScsiController copyWithout(controller);
    EXPECT_FALSE(copyWithout.hasRedundantControllerAspect()) << "a copy starts without aspects";
  }
  EXPECT_FALSE(controller.hasRedundantControllerAspect()) << "gone with its last handle";
  EXPECT_TRUE(controller.getRedundantControllerDataAccessAspect()->cache() == &controller.cache());

  // A default-constructed controller has no cache and carries error 514. Copying and assigning
  // must test for the missing cache before they duplicate it.
  QScsiController empty;
  EXPECT_FALSE(empty.isValid());
  EXPECT_TRUE(empty.getErrors().containsCode(514));
  QScsiController emptyCopy(empty);
  EXPECT_FALSE(emptyCopy.hasCache());
  QScsiController assigned(controller);
  // Assigning an empty controller takes the cache away again, and assigning a loaded one
  // afterwards has to build it anew. Both directions are checked because the target's old state
  // differs.
  assigned = empty;
  EXPECT_FALSE(assigned.hasCache()) << "assignment checks the source as the copy does";
  assigned = controller;
  EXPECT_TRUE(assigned.hasCache());
  // Self-assignment must leave the object usable: releasing the old contents before copying the
  // source would destroy what is about to be copied.
  assigned = assigned;
  EXPECT_TRUE(assigned.isValid());

  copy.makeCurrent();
  EXPECT_EQ(QArray::currentControllerId, copy.getKey());
  {
    // The order matters here. `gone` is current when the guard is made, so the guard remembers it
    // as the one to restore; it is then freed while the guard is still active. Restoring must
    // notice this and leave `copy` current instead of bringing back a dangling pointer.
    auto gone = std::make_unique<QScsiController>(controller);
    gone->makeCurrent();
    CurrentScope guard(controller);
    gone.reset();
    copy.makeCurrent();
    guard.restore();
    EXPECT_EQ(QScsiController::current(), &copy) << "a freed controller is not made current again";
  }
}

TEST_F(ControllerObjectTest, DeviceTextsAreBoundedAndDriveChecks) {
  OnePathContext prototype;
  std::uint16_t h = 150;
  QPciTrunelController family(sys, h);
  QScsiController controller(prototype, sys, h, family);
  // A name text that fills the whole 17-byte buffer without an end.
  fake.on(68, [](FakeCall &c) {
    // Fills all 17 bytes, so no terminating zero is left. The reader must stop by itself after 16
    // characters instead of running past the buffer.
    std::memset(c.ptr(1), 'A', 17);
    return IfaceResult(0);
  });
  EXPECT_EQ(controller.getWorldWideNameText(), std::string(16, 'A'));

  EXPECT_FALSE(controller.isParameterFlagSet());
  controller.setParameterFlag();
  EXPECT_TRUE(controller.isParameterFlagSet());
  controller.clearParameterFlag();
  EXPECT_FALSE(controller.isParameterFlagSet());

  // Drives 0 and 2 of bus 0 lack a write cache, drive 1 has one: the last lacking one is named.
  fake.on(83, [](FakeCall &c) {
    std::memset(c.ptr(2), 0, 116);
    // Bit 0x80 of byte 106 marks a drive with a write cache. Argument 1 is the drive's number, so
    // drive 1 alone has it.
    c.ptr(2)[106] = c.u(1) == 1 ? 0x80 : 0;
    return IfaceResult(0);
  });
  for (std::uint8_t t : {0, 1, 2})
    controller.physicalDrives().insert(QPhysicalDrive(0, t));
  controller.makeCurrent();
  QError error;
  // The result is true when there is something to report, and the code tells what: 289 when some
  // drives lack the cache and 288 when none of them has it.
  EXPECT_TRUE(controller.checkPhysicalDrivesWriteCache(error));
  EXPECT_EQ(error.code(), 289);
  EXPECT_EQ(std::vector<std::uint16_t>(error.physicalDrives().begin(), error.physicalDrives().end()),
            std::vector<std::uint16_t>{2});
  // Takes out the one drive with a write cache, leaving drives 0 and 2, which both lack it. The
  // finding changes from 289 to 288.
  controller.physicalDrives().removeAt(1);
  EXPECT_TRUE(controller.checkPhysicalDrivesWriteCache(error));
  EXPECT_EQ(error.code(), 288);
}

TEST_F(ControllerObjectTest, RaidSupportAsksTheControllersTables) {
  OnePathContext prototype;
  std::uint16_t h = 150;
  QPciVuntController vunt(sys, h);
  QPciGrimDolenController grim(sys, h);
  QScsiController withoutZpr(prototype, sys, h, vunt), withZpr(prototype, sys, h, grim);
  // The arguments are level codes: 5 is the ZPR level, 1 is RAID 4 and 3 is RAID 5.
  std::unique_ptr<Raid> zpr(createRaid(5)), raid4(createRaid(1)), raid5(createRaid(3));
  withoutZpr.makeCurrent();
  // Starts with an arbitrary code to show that a successful check leaves the error untouched. A
  // caller can't read success from the error and must use the result.
  QError error(7);
  EXPECT_TRUE(zpr->isSupportedBy(withZpr, error));
  EXPECT_EQ(error.code(), 7);
  EXPECT_FALSE(zpr->isSupportedBy(withoutZpr, error));
  EXPECT_EQ(error.code(), 1100);
  // The checks above concern a controller other than the current one as well, so they have to
  // switch to it for a while and switch back afterwards.
  EXPECT_EQ(QScsiController::current(), &withoutZpr) << "the check restores the current controller";
  EXPECT_FALSE(raid4->isSupportedBy(withoutZpr, error)) << "the Vunt offers no RAID 4";
  EXPECT_EQ(error.code(), 1051);
  EXPECT_TRUE(raid5->isSupportedBy(withoutZpr, error));
}

// A controller's world wide name is read from the library's text as hexadecimal digit pairs
// when the controller has a name of its own, else as the raw characters of a wide name.
TEST_F(ControllerObjectTest, WorldWideNameFormFollowsTheModel) {
  fake.on(68, [](FakeCall &c) {
    // Copies 17 bytes: the 16 digits and the terminating zero.
    std::memcpy(c.ptr(1), "5000AAAA0000BBB1", 17);
    return IfaceResult(0);
  });
  OnePathContext prototype;
  std::uint16_t h = 150;
  QHostControllerHandle adapter{QSystemBoardHostController()};
  QGlissomController glissom(sys, h, adapter);
  QPciFrelwickController frelwick(sys, h);
  QScsiController external(prototype, sys, h, glissom), local(prototype, sys, h, frelwick);
  // Both controllers get the same text. The external one reads "50" as the single byte 0x50 and so
  // ends with 8 bytes, while the local one keeps the characters themselves; turned back into text,
  // the two forms agree.
  WorldWideName narrow = external.getWorldWideName(), wide = local.getWorldWideName();
  EXPECT_EQ(narrow.size(), 8u);
  EXPECT_FALSE(narrow.isWide());
  EXPECT_EQ(hostIdToText(narrow), "5000AAAA0000BBB1");
  EXPECT_TRUE(wide.isWide());
  EXPECT_EQ(hostIdToText(wide), "5000AAAA0000BBB1");
}

// The host's fail-safe words concern controllers by their slot number: an embedded controller
// (slot 0) has none, so bit 0 neither enables fail-safe for it nor makes it misconfigured (269).
TEST_F(ControllerObjectTest, FailSafeBitsFollowTheControllersSlotNumber) {
  struct Case {
    std::uint32_t slot;
    bool enabled;
  } cases[] = {{3, true}, {0, false}};
  for (const Case &c : cases) {
    fake.on(40, [&c](FakeCall &) { return IfaceResult(c.slot); });
    fake.on(38, [&c](FakeCall &call) {
      // Sets just the bit of the controller's own slot: slot 3 gives 8 and slot 0 gives 1. The bit
      // is thus set in both cases, and the different outcome comes from the slot number alone.
      std::uint32_t words[2] = {1u << c.slot, 0};
      std::memcpy(call.ptr(1), words, sizeof words);
      return IfaceResult(0);
    });
    OnePathContext prototype;
    std::uint16_t h = 150;
    QPciFrelwickController family(sys, h);
    QScsiController controller(prototype, sys, h, family);
    controller.makeCurrent();
    EXPECT_EQ(controller.isFailSafeMisconfigured(), c.enabled) << "slot " << c.slot;
    EXPECT_EQ(controller.hasFailSafeSetting(), c.enabled) << "slot " << c.slot;
  }
}

// A model with a transformation buffer keeps one state byte per logical drive (expansion
// configuration byte 8 + n): a drive whose byte is not 0 is loaded as not transformable, the
// others as the controller's transformation capability allows.
TEST_F(ControllerObjectTest, ADriveInATransformationStateIsNotTransformable) {
  // Copies the value byte by byte, since the offsets used below, such as 66 and 78, are not
  // multiples of four and a direct 32-bit store there could be misaligned.
  auto put32 = [](std::uint8_t *b, std::size_t at, std::uint32_t v) { std::memcpy(b + at, &v, 4); };
  image.identify[0] = 2;     // two logical drives
  image.identify[18] = 0x07; // drives 0:0-0:2 present
  image.identify[44] = 1;    // one bus
  image.cacheStatus[210] = 1;
  fake.on(13, [&](FakeCall &c) { // logical drives 0 and 1: RAID 5 over 0:0-0:2, one after the other
    std::uint8_t *b = c.ptr(2);
    std::memset(b, 0, 512);
    auto n = static_cast<std::uint32_t>(c.u(1));
    // Numbers above 1 get a record of zeros. For the two real drives, offset 66 holds n * 1000 and
    // offset 78 holds 1000, so drive 1 starts at 1000, just where drive 0 ends.
    if (n < 2) {
      b[10] = 3, b[12] = 3, b[46] = 0x07, b[50] = 32;
      put32(b, 66, n * 1000);
      put32(b, 78, 1000);
    }
    return IfaceResult(0);
  });
  fake.on(88, [&](FakeCall &c) { // every transformation, a buffer, drive 1 failed for them
    std::uint8_t *b = c.ptr(1);
    std::memset(b, 0, 40);
    b[0] = 0x0F;
    put32(b, 4, 1024);
    // State bytes start at offset 8, one for each logical drive. Drive 0 keeps 0 from the clearing
    // above, and drive 1 gets 2, which is the single difference the test relies on.
    b[8 + 1] = 2;
    return IfaceResult(0);
  });
  fake.on(83, [](FakeCall &c) { // each physical drive: 65,536 blocks of 512 bytes
    std::uint8_t *b = c.ptr(2);
    std::memset(b, 0, 116);
    // Numbers are stored with the low byte first: a 2 in byte 3 makes the block size 0x0200 = 512,
    // and a 1 in byte 6 makes the block count that starts at byte 4 0x10000 = 65,536.
    b[3] = 2, b[6] = 1, b[115] = 1;
    return IfaceResult(0);
  });
  for (int place : {11, 95}) // sector reads of a logical drive
    fake.on(place, fillWith(3, 512, 0));
  OnePathContext prototype;
  std::uint16_t h = 150;
  QPciVuntController vunt(sys, h);
  QScsiController controller(prototype, sys, h, vunt);
  controller.acquireLock();
  controller.refresh();
  ASSERT_FALSE(controller.getErrors().containsCode(290));
  // The counts are asserted before use, because the code below dereferences the first array and
  // both of its logical drives.
  ASSERT_EQ(controller.arrays().count(), 1u);
  QArray &array = *controller.arrays().begin();
  ASSERT_EQ(array.logicalDrives().count(), 2u);
  EXPECT_TRUE(array.logicalDrives().get(0)->isTransformable());
  EXPECT_FALSE(array.logicalDrives().get(1)->isTransformable()) << "its state byte is 2";
}

TEST_F(ControllerObjectTest, UnansweringControllerCarries290) {
  // Must be set before the controller is constructed, since the constructor itself loads the data.
  // Error 290 is expected there without any refresh.
  fake.on(8, [](FakeCall &) { return IfaceResult(255); });
  OnePathContext prototype;
  std::uint16_t h = 150;
  QPciFrelwickController family(sys, h);
  QScsiController controller(prototype, sys, h, family);
  EXPECT_TRUE(controller.getErrors().containsCode(290));
  EXPECT_FALSE(controller.areRedundantCommandsLoaded());
}

TEST_F(ControllerObjectTest, PartnerIdentityTexts) {
  // Records each report as one line of text in the order of arrival, so a single comparison checks
  // both the contents and the order.
  struct Receiver : IControllerIdentityReceiver {
    std::vector<std::string> got;
    void receiveSlot(const std::string &s) override { got.push_back("slot " + s); }
    void receiveAddress(const std::string &a, const std::string &b, const std::string &c) override {
      got.push_back(a + "," + b + "," + c);
    }
    void receiveName(const std::string &n) override { got.push_back("name " + n); }
  };
  // The three parts of the address are packed into one number, one byte each: 0x030102 is reported
  // as 3, 1 and 2.
  fake.on(66, [](FakeCall &) { return IfaceResult(0x030102); });
  OnePathContext prototype;
  std::uint16_t h = 150;
  QHostControllerHandle adapter{QSystemBoardHostController()};
  QGlissomController family(sys, h, adapter);
  QScsiController a(prototype, sys, h, family), b(prototype, sys, h, family);
  Receiver before;
  // Nothing has been published to `b` yet, so the receiver must not be called at all, not even
  // with empty texts.
  b.reportRedundantControllerIdentity(before);
  EXPECT_TRUE(before.got.empty());
  a.makeCurrent();
  a.settings().setControllerName(STRING("Left box"));
  // Hands the identity of `a` to `b`, which then reports it as that of its partner. The name has
  // to be set before this call to be part of it.
  a.publishIdentityTo(b);
  Receiver after;
  b.reportRedundantControllerIdentity(after);
  EXPECT_EQ(after.got, (std::vector<std::string>{"name Left box", "3,1,2"})) << "the name set on the partner";
}

// Two controllers of one storage system behind a fibre adapter, the first (fc0.0) naming the
// second (fc0.1) as its partner; each one's active bit (4) is read from `activeBit` at every read.
void DiscoveryTest::serveRedundantPair(std::map<std::string, std::uint8_t> &activeBit) {
  pci = {{0x0C0400, 0x55556666}};
  behind[0] = {{12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000CCC1"},
               {12, "ZORVAN  ", "ARRAY CONTROLLER", "5000AAAA0000DDD1"}};
  fake.on(85, [this, &activeBit](FakeCall &c) {
    std::uint8_t *b = c.ptr(1);
    std::memset(b, 0, 512);
    // Any handle other than that of fc0.0 is answered as the second controller. The handle is
    // looked up at each call because it doesn't exist yet when the handler is set.
    bool first = c.u(0) == handleOf("fc0.0");
    b[0] = 1;
    // Bit 2 is set for both controllers, and the active bit is added: the byte is 6 for an active
    // member and 2 for one that stands by.
    b[2] = std::uint8_t(2 | activeBit[first ? "fc0.0" : "fc0.1"]);
    // The keys cross over: the first controller owns 32 bytes of 0xA and names 0xB as its partner,
    // the second the reverse. Discovery can pair the two because each one's partner key equals the
    // other's own key.
    std::memset(b + 16, first ? 0xB : 0xA, 32); // partner key
    std::memset(b + 48, first ? 0xA : 0xB, 32); // own key
    b[511] = 1;
    return IfaceResult(0);
  });
}

// Discovery shows one controller of the pair and holds the other back for the image refresh.
TEST_F(DiscoveryTest, RedundantPairShowsOneControllerAndHoldsItsPartner) {
  std::map<std::string, std::uint8_t> activeBit = {{"fc0.0", 0}, {"fc0.1", 4}};
  serveRedundantPair(activeBit);
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  const QScsiController &shown = engine.controllers().begin()->second;
  // The second target has the higher key, so its being shown proves that the active bit decides
  // here and not the order of the keys.
  EXPECT_EQ(shown.handle(), handleOf("fc0.1")) << "the active member stays";
  EXPECT_FALSE(shown.getStatusErrors().containsCode(298));
  ASSERT_TRUE(engine.isRedundantPartner(shown));
  EXPECT_EQ(engine.getRedundantPartner(shown).handle(), handleOf("fc0.0"));

  // Neither active on the next discovery: the held one comes back first, the controller with the
  // lower key is shown and marked not editable.
  activeBit["fc0.1"] = 0;
  // Discovery reads the active bits again, and both are 0 now. With no active member to prefer,
  // the lower key decides, and status error 298 marks the result.
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  const QScsiController &lower = engine.controllers().begin()->second;
  ASSERT_TRUE(engine.isRedundantPartner(lower));
  EXPECT_LT(std::uint16_t(lower.getKey()), std::uint16_t(engine.getRedundantPartner(lower).getKey()));
  EXPECT_TRUE(lower.getStatusErrors().containsCode(298));
  EXPECT_EQ(engine.begin()->type, 5);
}

// The image refresh of a pair whose held partner has taken over: the update pairs the two again,
// holds the one that now stands by and stores no controller the map did not hold; the next full
// discovery shows the partner that took over.
TEST_F(DiscoveryTest, AnUpdateStoresNoControllerTheMapDidNotHold) {
  std::map<std::string, std::uint8_t> activeBit = {{"fc0.0", 0}, {"fc0.1", 4}};
  serveRedundantPair(activeBit);
  DiscoveryEngineImpl engine(fake.table());
  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  ASSERT_EQ(engine.controllers().begin()->first, handleOf("fc0.1"));

  // Assigns new contents to the same map object, which the handler refers to, so the next read
  // already sees the roles exchanged. Nothing in the engine changes until the states are read
  // again.
  activeBit = {{"fc0.0", 4}, {"fc0.1", 0}};
  QScsiController shown(engine.controllers().begin()->second);
  ASSERT_TRUE(engine.isRedundantPartner(shown));
  QScsiController partner = engine.getRedundantPartner(shown);
  // Both copies still hold the state from discovery. Each has to read its own again before the
  // update, which otherwise would pair them by their old roles.
  shown.refreshRedundantState();
  partner.refreshRedundantState();
  engine.updateControllers(shown, partner);
  // After the update the map holds neither member: the one it held now stands by, and the one that
  // took over was not in it. The pair is still reachable through the partner lookup until the next
  // full discovery.
  EXPECT_EQ(engine.controllers().count(handleOf("fc0.0")), 0u) << "the partner was not in the map";
  EXPECT_EQ(engine.controllers().count(handleOf("fc0.1")), 0u) << "it stands by now: held";
  ASSERT_TRUE(engine.isRedundantPartner(partner));
  EXPECT_EQ(engine.getRedundantPartner(partner).handle(), handleOf("fc0.1"));

  engine.discoverAll();
  ASSERT_EQ(engine.controllers().size(), 1u);
  EXPECT_EQ(engine.controllers().begin()->second.handle(), handleOf("fc0.0")) << "the member that took over";
  // The engine's iterator and its controller map must name the same controller, so that a focus
  // taken from the iterator can find the new active member.
  ASSERT_EQ(engine.begin()->focus.discoveryId(), engine.controllers().begin()->first);
}

} // namespace
