// Redundant-controller parameter blocks and the redundant-pair decision, over controllers whose
// blocks a fake call table serves per controller handle.
#include "controller_fixture.h"
#include "drives/one_path_context.h"
#include "families/local_controllers.h"
#include "redundancy/redundant_predicate.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kSenseRedundant = 85, kDeviceSlot = 40, kIdentifyPhysical = 83;
// Bits of byte 2 of the block, so a redundant, active controller without slot information has the
// value 6.
enum PairBits : std::uint8_t { SlotValid = 1, Redundant = 2, Active = 4 };

using Block = std::array<std::uint8_t, 512>;

// A block: capability flag 0, the pair bits, status, own key (32 bytes of `own`), partner key.
Block block(std::uint8_t bits, std::uint8_t status, std::uint8_t own, std::uint8_t partner) {
  // The partner key lies before the own key in the block, the reverse of the parameter order: own
  // 3 and partner 5 put 5 into bytes 16 to 47 and 3 into bytes 48 to 79.
  Block b{};
  b[0] = 1;
  b[2] = bits;
  b[3] = status;
  std::memset(b.data() + 16, partner, 32);
  std::memset(b.data() + 48, own, 32);
  b[511] = 1;
  return b;
}

// Records slots and names in one list and drops addresses, so comparing the list with a single
// slot entry also proves that no name was reported.
struct Identity : IControllerIdentityReceiver {
  std::vector<std::string> got;
  void receiveSlot(const std::string &s) override { got.push_back("slot " + s); }
  void receiveAddress(const std::string &, const std::string &, const std::string &) override {}
  void receiveName(const std::string &n) override { got.push_back("name " + n); }
};

// Serves a separate block and slot for each controller handle. A bystander that takes part in no
// pairing is current between operations, so a pair operation that switches controllers and does
// not switch back is noticed.
class RedundancyTest : public FakeSysTest {
protected:
  FakeControllerImage image;
  TestCapabilities caps;
  std::map<std::uint16_t, Block> blocks;
  std::map<std::uint16_t, std::uint16_t> slots;
  std::vector<std::unique_ptr<QScsiController>> made;
  std::unique_ptr<QScsiController> bystander; // current before every operation, and after it

  void SetUp() override {
    serveImage(fake, image);
    serveOtherCommands(fake);
    // The block is looked up when the command runs, not when the controller is made. A test can
    // therefore edit it later, but a controller that has read it keeps its cached copy until that
    // is invalidated or read through.
    fake.on(kSenseRedundant, [this](FakeCall &c) {
      std::memcpy(c.ptr(1), blocks[std::uint16_t(c.u(0))].data(), 512);
      return IfaceResult(0);
    });
    // The slot comes back as the command's result, not in a buffer. A handle without an entry
    // gives slot 0, because the map's index operator inserts a zero.
    fake.on(kDeviceSlot, [this](FakeCall &c) { return IfaceResult(slots[std::uint16_t(c.u(0))]); });
    bystander = std::make_unique<QScsiController>(sys, 99, caps);
    bystander->setDKey(99);
  }
  // The current cache is process-wide and would outlive the fixture's controllers, so it is
  // cleared before they are destroyed.
  void TearDown() override { CacheUser::setCurrentCache(nullptr); }

  // A redundancy-capable controller (a Bramblewisp's answers) with its key, handle and block.
  QScsiController &make(std::uint16_t key, const Block &b, std::uint16_t slot = 0) {
    // Handles are 100 + key, so key 3 has handle 103 and does not meet the bystander's 99. Making
    // the same key again replaces its block and slot.
    std::uint16_t handle = std::uint16_t(100 + key);
    blocks[handle] = b;
    slots[handle] = slot;
    auto controller = std::make_unique<QScsiController>(sys, handle, caps);
    controller->setDKey(key);
    controller->setBehaviour(QPciBramblewispController(sys, handle));
    // The redundant commands are loaded while their own controller is current; afterwards the
    // bystander takes over again, which is the state the tests start from.
    controller->makeCurrent();
    controller->loadRedundantCommands();
    bystander->makeCurrent();
    // The vector owns the controllers through pointers, so returned references stay good while it
    // grows. They end when a test clears the vector.
    made.push_back(std::move(controller));
    return *made.back();
  }
  // The current controller and the current cache are two settings, and an operation has to restore
  // both.
  void expectBystanderCurrent(const char *what) {
    EXPECT_EQ(QScsiController::current(), bystander.get()) << what;
    EXPECT_EQ(CacheUser::cache(), &bystander->cache()) << what;
  }
  static std::vector<int> keysOf(QBigContainerOf<QScsiController> &set) {
    std::vector<int> keys;
    for (QScsiController &c : set)
      keys.push_back(c.getKey());
    return keys;
  }
  // Gives false for a key that is not in the set as well as for an unmarked controller, so tests
  // check the set's keys separately.
  static bool marked(QBigContainerOf<QScsiController> &set, std::uint16_t key) {
    QScsiController *c = set.find(key);
    return c && c->getStatusErrors().containsCode(298);
  }
};

// ---- the block ----

TEST_F(RedundancyTest, StatusByteToError) {
  // Statuses 1 to 7 give 290 plus the status, and 8 shares 297 with 7. The codes then jump to 302
  // for 9 and 303 for 10, and both 11 and 255 give 304.
  const std::pair<int, int> cases[] = {{0, 0},     {1, 291},   {2, 292},  {3, 293},   {4, 294},   {5, 295},
                                       {6, 296},   {7, 297},   {8, 297},  {9, 302},   {10, 303},  {11, 304},
                                       {255, 304}};
  for (auto [status, code] : cases) {
    EXPECT_EQ(redundantStatusError(std::uint8_t(status)), code) << status;
    // Adding 1 gives each status its own key and handle and avoids key 0; status 255 becomes key
    // 256, handle 356.
    QScsiController &c = make(std::uint16_t(status + 1), block(Redundant, std::uint8_t(status), 1, 2));
    // Starts with a code that is not in the table, so status 0 must actively write 0 rather than
    // leave the error as it was. Status 9 names no drives here because these controllers have
    // none.
    QError out(777);
    EXPECT_EQ(c.getRedundantControllerAspect()->checkStatus(out), code != 0) << status;
    EXPECT_EQ(out.code(), code) << status;
    EXPECT_FALSE(out.hasPhysicalDrives()) << status;
  }
}

TEST_F(RedundancyTest, FieldsAsRead) {
  Block b = block(SlotValid | Active, 0, 0, 0);
  // The value 2 sets the second capability flag and clears the first, which shows that the two
  // bits are read separately.
  b[0] = 2;
  b[1] = 3; // not a listed pair mode
  b[4] = 1;
  b[8] = 1; // bit 0 set reads false, bit 1 clear reads true
  std::memcpy(b.data() + 80, "PAIR", 4);
  b[112] = 0x80;
  b[113] = 0x33;
  b[120] = 2;
  b[121] = 4;
  b[122] = 9;
  QScsiController &c = make(3, b);
  auto block = c.getRedundantControllerDataAccessAspect();
  EXPECT_TRUE(block->isValid());
  EXPECT_FALSE(block->getCapabilityFlag0());
  EXPECT_TRUE(block->getCapabilityFlag1());
  EXPECT_EQ(block->getPairMode(), 0);
  EXPECT_TRUE(block->isSlotInfoValid());
  EXPECT_FALSE(block->isRedundant());
  EXPECT_TRUE(block->isActiveMember());
  EXPECT_TRUE(block->getFlag4Bit0());
  EXPECT_FALSE(block->getFlag4Bit1());
  EXPECT_FALSE(block->getInvertedFlag8Bit0());
  EXPECT_TRUE(block->getInvertedFlag8Bit1());
  EXPECT_EQ(block->getOwnKey(), RedundantControllerKey{}) << "a zero key is an ordinary 32-byte key";
  EXPECT_EQ(block->getPairText(), "PAIR");
  EXPECT_EQ(block->getCode112(), 4);
  EXPECT_EQ(block->getCode113(), 0);
  EXPECT_EQ(block->getSlotA(), 2);
  EXPECT_EQ(block->getSlotB(), 4);
  EXPECT_EQ(block->getByte122(), 9);
  EXPECT_EQ(CacheUser::cache(), &c.cache()) << "an accessor leaves its controller's cache current";
  // Byte 112 reads as 5 when it is zero, unlike the unlisted 0x33 in byte 113, which gives 0. The
  // edit becomes visible once the cached block is invalidated.
  blocks[c.handle()][112] = 0;
  c.cache().invalidate(QCmdSenseRedCtlrParameters::Kind);
  EXPECT_EQ(block->getCode112(), 5);
  // Mode 3 was read as 0 above, so the controller counts as having no pair mode.
  EXPECT_FALSE(c.getRedundantControllerAspect()->hasPairMode());
}

TEST_F(RedundancyTest, ReadThroughReadsTheWholeBlockAgain) {
  QScsiController &c = make(3, block(Redundant, 0, 1, 2));
  auto block = c.getRedundantControllerDataAccessAspect();
  EXPECT_FALSE(block->isActiveMember());
  // Two bytes change, but just the active bit is read through. If the status then shows 302 from
  // the cache, the whole block was replaced and not one field.
  blocks[c.handle()][2] = Redundant | Active;
  blocks[c.handle()][3] = 9;
  EXPECT_FALSE(block->isActiveMember()) << "the cached block is still the old one";
  bool active = false, ok = false;
  block->readActiveMember(active, ok);
  EXPECT_TRUE(ok);
  EXPECT_TRUE(active);
  EXPECT_EQ(block->getStatusError(), 302) << "the fresh block is the cached one now";

  // Without a usable cache nothing is read and the value stays.
  fake.answer(kSenseRedundant, 255);
  // With the cached block gone and the command failing, the two ways of reading differ: the plain
  // getter falls back to 0, which looks like no problem, while the read-through clears ok and
  // leaves the caller's 1234 alone. ok was true from the earlier call, so it has to be written.
  c.cache().invalidate(QCmdSenseRedCtlrParameters::Kind);
  EXPECT_EQ(block->getStatusError(), 0) << "an unreadable block reads status 0";
  std::int32_t code = 1234;
  block->readStatusError(code, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(code, 1234);
}

// Status 9 with three drives: the first failed (and flagged), the second flagged, the third not.
TEST_F(RedundancyTest, InvalidDriveNamesOnlyWorkingFlaggedDrives) {
  fake.on(kIdentifyPhysical, [](FakeCall &c) {
    std::memset(c.ptr(2), 0, 116);
    c.ptr(2)[106] = c.u(1) <= 1 ? 0x20 : 0x00;
    return IfaceResult(0);
  });
  for (bool anyFlagged : {true, false}) {
    QScsiController &c = make(anyFlagged ? 3 : 4, block(Redundant | Active, 9, 1, 2));
    for (std::uint8_t t : {0, 1, 2}) {
      // The second round leaves out drive 1, the working and flagged one. What remains is a failed
      // drive 0 and an unflagged drive 2, so error 302 is still reported but names neither a drive
      // nor a controller.
      if (!anyFlagged && t == 1)
        continue;
      // The drive is built while its own controller is current. The bystander is put back before
      // the check, so checkStatus must find the right cache by itself.
      c.makeCurrent();
      OnePathContext context;
      c.physicalDrives().insert(QPhysicalDrive(context, 0, t, c.getKey(), false, t == 0)); // drive 0 failed
      bystander->makeCurrent();
    }
    QError out;
    EXPECT_TRUE(c.getRedundantControllerAspect()->checkStatus(out));
    EXPECT_EQ(out.code(), 302);
    std::vector<std::uint16_t> drives(out.physicalDrives().begin(), out.physicalDrives().end());
    std::vector<std::uint16_t> controllers(out.controllers().begin(), out.controllers().end());
    if (anyFlagged) {
      EXPECT_EQ(drives, std::vector<std::uint16_t>{1});
      EXPECT_EQ(controllers, std::vector<std::uint16_t>{3});
    } else {
      EXPECT_TRUE(drives.empty());
      EXPECT_TRUE(controllers.empty());
    }
  }
}

// ---- the pair decision ----

struct PairCase {
  const char *name;
  std::uint8_t bits3, bits5; // pair bits of keys 3 and 5; 3 names 5 as its partner
  int shown, held;
  bool marked;
};

// If exactly one of the pair is active, it is shown unmarked. If both or neither are, activity
// decides nothing: the lower key is shown and carries error 298, so keys 3 and 5 both active give
// 3, marked.
TEST_F(RedundancyTest, PairKeepsTheActiveMemberElseTheLowerKey) {
  const PairCase cases[] = {
      {"only 5 active", Redundant, Redundant | Active, 5, 3, false},
      {"only 3 active", Redundant | Active, Redundant, 3, 5, false},
      {"neither active", Redundant, Redundant, 3, 5, true},
      {"both active", Redundant | Active, Redundant | Active, 3, 5, true},
  };
  for (const PairCase &p : cases) {
    // Destroys the previous row's controllers along with what they cached, so the new ones read
    // this row's blocks.
    made.clear();
    QScsiController &three = make(3, block(p.bits3, 0, 3, 5), 1);
    // Key 5 names 7, which nobody has, so the pair is found from 3's side alone. One controller
    // naming the other is enough.
    QScsiController &five = make(5, block(p.bits5, 0, 5, 7), 2);
    QBigContainerOf<QScsiController> R, W;
    R.insert(three);
    R.insert(five);
    W = R;
    RedundantControllerExtractor extractor;
    extractor.extractAll(R, W);
    expectBystanderCurrent(p.name);
    EXPECT_EQ(keysOf(R), std::vector<int>{p.shown}) << p.name;
    EXPECT_EQ(keysOf(W), std::vector<int>{p.shown}) << p.name;
    EXPECT_EQ(marked(R, std::uint16_t(p.shown)), p.marked) << p.name;
    EXPECT_EQ(marked(W, std::uint16_t(p.shown)), p.marked) << p.name;
    ASSERT_EQ(extractor.heldCount(), 1u) << p.name;
    QScsiController held = extractor.getHeldPartner(*R.find(std::uint16_t(p.shown)));
    // The shown one names the held one only when it is key 3 (5 names key 7).
    if (p.shown == 3) {
      EXPECT_EQ(int(held.getKey()), p.held) << p.name;
    }
    Identity shownKnows;
    R.find(std::uint16_t(p.shown))->reportRedundantControllerIdentity(shownKnows);
    // Controller 3 sits in slot 1 and 5 in slot 2, and each must report the other's slot. When 5
    // is shown it therefore reports slot 1.
    EXPECT_EQ(shownKnows.got, std::vector<std::string>{"slot " + std::string(p.held == 3 ? "1" : "2")}) << p.name;
    QBigContainerOf<QScsiController> back;
    extractor.collectHeldPartners(back);
    ASSERT_EQ(keysOf(back), std::vector<int>{p.held}) << p.name;
    Identity heldKnows;
    back.find(std::uint16_t(p.held))->reportRedundantControllerIdentity(heldKnows);
    EXPECT_EQ(heldKnows.got, std::vector<std::string>{"slot " + std::string(p.shown == 3 ? "1" : "2")})
        << p.name << ": identities were exchanged";
    // Error 298 goes to the shown controller; the held one stays unmarked even when neither or
    // both are active.
    EXPECT_FALSE(back.find(std::uint16_t(p.held))->getStatusErrors().containsCode(298)) << p.name;
  }
}

TEST_F(RedundancyTest, PairingBySlots) {
  // Controller a sits in slot 2 and b in slot 4. One of the block's two slots must be the
  // controller's own, and the other is then the partner's: 2 and 4 in either order give partner 4,
  // while 3 and 4 do not contain 2 and give 0.
  struct Case {
    std::uint8_t slotA, slotB;
    bool paired;
  } cases[] = {{2, 4, true}, {4, 2, true}, {3, 4, false}};
  for (const Case &c : cases) {
    made.clear();
    Block first = block(SlotValid | Redundant | Active, 0, 1, 9); // names nobody by key
    first[120] = c.slotA;
    first[121] = c.slotB;
    QScsiController &a = make(3, first, 2);
    QScsiController &b = make(5, block(SlotValid | Redundant, 0, 2, 9), 4);
    RedundantControllerIdentity identity = RedundantControllerExtractor::identityOf(a);
    EXPECT_EQ(identity.partnerSlot, c.paired ? 4 : 0) << int(c.slotA);
    EXPECT_EQ(RedundantControllerExtractor::matches(identity, b), c.paired) << int(c.slotA);
    EXPECT_FALSE(RedundantControllerExtractor::matches(RedundantControllerExtractor::identityOf(b), a))
        << "one way: only the first names a partner";
    expectBystanderCurrent("identity and match");
  }
  made.clear();
  // The same slot numbers that paired above, but without the bit that declares them valid.
  Block noSlots = block(Redundant | Active, 0, 1, 9);
  noSlots[120] = 2;
  noSlots[121] = 4;
  QScsiController &a = make(3, noSlots, 2);
  QScsiController &b = make(5, block(SlotValid | Redundant, 0, 2, 9), 4);
  EXPECT_FALSE(RedundantControllerExtractor::matches(RedundantControllerExtractor::identityOf(a), b))
      << "without valid slot information slots are not compared";
}

TEST_F(RedundancyTest, UnpairedCandidates) {
  // An unpaired candidate is marked if it is not active, or if it is active with status 3 and no
  // slot information. With valid slots, or with status 4 instead, the active one stays unmarked.
  // It remains in both sets, and nothing is held.
  struct Case {
    const char *name;
    std::uint8_t bits, status;
    bool marked;
  } cases[] = {
      {"not active", Redundant, 0, true},
      {"active, link not established, no slot information", Redundant | Active, 3, true},
      {"active, link not established, slot information", Redundant | Active | SlotValid, 3, false},
      {"active, firmware mismatch", Redundant | Active, 4, false},
      {"active, no problem", Redundant | Active, 0, false},
  };
  for (const Case &c : cases) {
    made.clear();
    QScsiController &alone = make(3, block(c.bits, c.status, 3, 8));
    QBigContainerOf<QScsiController> R, W;
    R.insert(alone);
    W = R;
    RedundantControllerExtractor extractor;
    extractor.extractOne(alone, R, W);
    EXPECT_EQ(marked(R, 3), c.marked) << c.name;
    EXPECT_EQ(marked(W, 3), c.marked) << c.name;
    EXPECT_EQ(extractor.heldCount(), 0u) << c.name;
    expectBystanderCurrent(c.name);
  }
}

TEST_F(RedundancyTest, NonCandidatesAreLeftAlone) {
  Block plain = block(Active, 0, 3, 5); // not redundant
  QScsiController &three = make(3, plain);
  QScsiController &five = make(5, block(Redundant | Active, 0, 5, 3));
  // This one has the Redundant bit and names 5, but without a capability flag it is no candidate
  // either.
  Block noFlags = block(Redundant, 0, 6, 5);
  noFlags[0] = 0;
  QScsiController &six = make(6, noFlags);
  QBigContainerOf<QScsiController> R, W;
  for (QScsiController *c : {&three, &five, &six})
    R.insert(*c);
  W = R;
  RedundantControllerExtractor extractor;
  extractor.extractOne(three, R, W);
  extractor.extractOne(six, R, W);
  EXPECT_EQ(keysOf(R), (std::vector<int>{3, 5, 6}));
  EXPECT_FALSE(marked(R, 3) || marked(R, 6));
  extractor.extractAll(R, W);
  EXPECT_EQ(keysOf(R), (std::vector<int>{3, 5, 6})) << "5 names 3, which is no candidate";
  EXPECT_EQ(extractor.heldCount(), 0u);
  EXPECT_FALSE(extractor.hasHeldPartner(three));
  QScsiController none = extractor.getHeldPartner(five);
  EXPECT_FALSE(none.isValid()) << "no match: the empty controller";
  expectBystanderCurrent("non-candidates");
}

// A names E, B names A: A pairs with E, the first match after it in the queue; B is unpaired.
TEST_F(RedundancyTest, QueueOrderDecidesAmongThree) {
  QScsiController &A = make(1, block(Redundant | Active, 0, 1, 9));
  QScsiController &B = make(2, block(Redundant, 0, 2, 1));
  // Its controller key is 5, but the key in its block is 9, the one A names. Pairing compares the
  // 32-byte block keys, not the controllers' numbers.
  QScsiController &E = make(5, block(Redundant, 0, 9, 7));
  QBigContainerOf<QScsiController> R, W;
  for (QScsiController *c : {&A, &B, &E})
    R.insert(*c);
  W = R;
  RedundantControllerExtractor extractor;
  extractor.extractAll(R, W);
  EXPECT_EQ(keysOf(R), (std::vector<int>{1, 2}));
  EXPECT_FALSE(marked(R, 1)) << "A is the active member";
  EXPECT_TRUE(marked(R, 2)) << "B, unpaired and not active";
  QBigContainerOf<QScsiController> held;
  extractor.collectHeldPartners(held);
  EXPECT_EQ(keysOf(held), std::vector<int>{5});
  expectBystanderCurrent("three");
}

TEST_F(RedundancyTest, HeldPartnersComeBackAndAreReadmitted) {
  QScsiController &three = make(3, block(Redundant, 0, 3, 5));
  QScsiController &five = make(5, block(Redundant | Active, 0, 5, 3));
  QBigContainerOf<QScsiController> R, W;
  R.insert(three);
  R.insert(five);
  W = R;
  RedundantControllerExtractor extractor;
  extractor.extractAll(R, W);
  EXPECT_EQ(keysOf(R), std::vector<int>{5});
  EXPECT_TRUE(extractor.hasHeldPartner(five));
  EXPECT_EQ(int(extractor.getHeldPartner(five).getKey()), 3);

  // The next full pass: the held one is in both sets again before pairing; now 3 is active.
  blocks[three.handle()][2] = Redundant | Active;
  blocks[five.handle()][2] = Redundant;
  QBigContainerOf<QScsiController> R2, W2;
  // Just 5 goes into the new sets, while 3 is known to the extractor alone. The reset drops it, so
  // 3 cannot come back even though its block now says active.
  R2.insert(*R.find(5));
  W2 = R2;
  extractor.reset();
  EXPECT_EQ(extractor.heldCount(), 0u);
  extractor.extractAll(R2, W2);
  EXPECT_EQ(keysOf(R2), std::vector<int>{5}) << "after reset nothing was held to return";

  // Two refreshed controllers: the held one (5's partner 3) is re-admitted and the pair decided
  // again on fresh blocks.
  RedundantControllerExtractor second;
  QBigContainerOf<QScsiController> R3, W3;
  R3.insert(three);
  R3.insert(five);
  W3 = R3;
  blocks[three.handle()][2] = Redundant;
  blocks[five.handle()][2] = Redundant | Active;
  // Both controllers were read earlier in the test, so their cached blocks must go before the
  // edited ones can count.
  for (QScsiController *c : {&three, &five})
    c->cache().invalidate(QCmdSenseRedCtlrParameters::Kind);
  second.extractAll(R3, W3);
  ASSERT_EQ(keysOf(R3), std::vector<int>{5});
  QScsiController heldThree = second.getHeldPartner(five);
  // The roles are swapped and both caches invalidated; with either left in place, the pair could
  // be decided on an old active bit. extractTwo then has to put 3 back into the sets and move 5
  // out to be held.
  blocks[three.handle()][2] = Redundant | Active;
  blocks[five.handle()][2] = Redundant;
  heldThree.cache().invalidate(QCmdSenseRedCtlrParameters::Kind);
  five.cache().invalidate(QCmdSenseRedCtlrParameters::Kind);
  second.extractTwo(five, heldThree, R3, W3);
  EXPECT_EQ(keysOf(R3), std::vector<int>{3}) << "3 is active now: shown, 5 held";
  QBigContainerOf<QScsiController> held;
  second.collectHeldPartners(held);
  EXPECT_EQ(keysOf(held), std::vector<int>{5});
  expectBystanderCurrent("readmitted");
}

} // namespace
