// The configuration save over the fake call table: which commands a save sends for each kind of
// difference between a working copy and its baseline, in which order, and what it reports.
//
// Every case starts from one controller with an array of three members (port 0, targets 0-2)
// holding logical drives 0, 1 and 2 (RAID 0, stripe 32, one head of 32 sectors, so a drive of
// space s per member has size 3s) laid out on [0, 100u), [100u, 200u) and [200u, 300u) with
// u = 32 sectors. A case changes the working copy, saves it against the baseline and compares the
// trace of sent commands and the errors the save added.
#include "controller/controller_parameters.h"
#include "drive_fixture.h"

#include "array.h"
#include "controller/system_controller.h"
#include "families/local_controllers.h"
#include "rules/logical_drive_attribute_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

namespace {

// Spaces in multiples of 32 keep the cylinder count whole, since a cylinder is one head of 32
// sectors.
constexpr std::uint32_t U = 32;
using ReorderBuffer = QCachedStructureDataAtom<STRUCT, 32, QCmdReorderLogicalDrives, 0>;
using Vlp2AccessList = QCachedNumericDataAtom<Vlp2ACLEntriesData, QCmdVlp2ACL, 0>;

// A host adapter with a name of its own.
class NamedAdapter : public QSystemBoardHostController {
public:
  explicit NamedAdapter(const std::string &name) : name_(name) {}
  QHostController *clone() const override { return new NamedAdapter(*this); }
  // An empty name gives a world wide name without bytes, which is how a case sets up an adapter
  // that matches no access entry.
  WorldWideName getWorldWideName() const override {
    WorldWideName name;
    for (char c : name_)
      name.append(static_cast<std::uint8_t>(c));
    return name;
  }

private:
  std::string name_;
};

// The family answers a save depends on: the lock (0 = held here) and, with a host adapter name,
// the second selective-presentation version through that adapter.
class SaveFamily : public QDefaultController {
public:
  std::int32_t lock = 0;
  // Null switches the second version off. An empty string switches it on with an adapter that has
  // no name, so the two are not interchangeable.
  const char *hostName = nullptr;
  std::int32_t getLockStatus() override { return lock; }
  // Answers the same as getLockStatus(), so refreshing the lock during a save cannot change the
  // outcome of a case.
  std::int32_t refreshLock() override { return lock; }
  bool supportsVlp2() const override { return hostName != nullptr; }
  QHostControllerHandle getHostAdapter() const override {
    return QHostControllerHandle(NamedAdapter(hostName ? hostName : ""));
  }
  // The copy constructor carries the lock and the host name into the clone.
  QAbstractController *clone() const override { return new SaveFamily(*this); }
};

// A selective-presentation list of hosts, each granted the drives named.
Vlp2ACLEntriesData accessList(std::initializer_list<std::pair<const char *, std::initializer_list<int>>> hosts) {
  Vlp2ACLEntriesData data{};
  for (const auto &[name, drives] : hosts) {
    // An entry is 16 bytes of host name followed by one grant byte for each drive: HOST with
    // drives 0 and 2 sets bytes 16 and 18. A name longer than 16 characters would run into the
    // grants.
    std::uint8_t *entry = data.entries[data.count++];
    std::memcpy(entry, name, std::strlen(name));
    for (int d : drives)
      entry[16 + d] = 1;
  }
  return data;
}

// "unreg a,unreg a+1,...,unreg b" without the numbers in `skip`.
std::string unregistered(int a, int b, std::initializer_list<int> skip = {}) {
  // Builds the expected trace text for a run of unregistrations: 0 to 31 without 0 and 2 starts
  // with "unreg 1,unreg 3" and has 30 parts.
  std::string text;
  for (int n = a; n <= b; ++n)
    if (std::find(skip.begin(), skip.end(), n) == skip.end())
      text += (text.empty() ? "" : ",") + std::string("unreg ") + std::to_string(n);
  return text;
}

// Holds the baseline controller and the fake's answers for one case. SetUp() installs answers that
// let each command succeed, a case may then replace some, and build() reads the baseline through
// them. After the save, trace() turns the recorded calls into text.
class SaveTest : public FakeDriveController {
protected:
  std::unique_ptr<QScsiController> baseline;
  OnePathContext own;
  // The handler of place 99 reads this member when it is called, so a case can still change the
  // list after SetUp().
  Vlp2ACLEntriesData savedAccess{};

  void SetUp() override {
    FakeDriveController::SetUp();
    fake.on(17, fillWith(1, 512, 0)); // controller parameters
    // These are mostly the commands that trace() reports, and they succeed unless a case gives
    // other statuses.
    for (int place : {12, 14, 15, 16, 19, 93, 97, 100, 101, 108, 115, 119})
      fake.on(place, [](FakeCall &) { return IfaceResult(0); });
    fake.on(92, [](FakeCall &c) { // one connection name
      std::memset(c.ptr(1), 0, 2048);
      c.ptr(1)[0] = 1;
      std::memcpy(c.ptr(1) + 2, "HOSTNAME", 8);
      return IfaceResult(0);
    });
    fake.on(99, [this](FakeCall &c) { // the selective-presentation list as last saved
      *c.ptr(2) = savedAccess.count;
      std::memcpy(c.ptr(3), savedAccess.entries, sizeof savedAccess.entries);
      return IfaceResult(0);
    });
    // The test runs many cases on one fixture object, so a list left by an earlier case has to be
    // cleared here.
    savedAccess = Vlp2ACLEntriesData{};
    for (int n = 0; n < 3; ++n)
      layDrive(n, n * 100 * U, 100 * U);
  }
  void TearDown() override {
    // The baseline was built on the fake's interface, so it goes before the base class takes that
    // down.
    baseline.reset();
    FakeDriveController::TearDown();
  }

  // Logical drive n as the controller holds it: [start, start + space) on each member.
  void layDrive(int n, std::uint32_t start, std::uint32_t space) {
    // The size is the total over three members. A space of 100u is 3200 sectors for each member,
    // which gives 9600 sectors in all and 300 cylinders of 32. The mask 0x7 has one bit for each
    // of the three members.
    configure(n, 0, 3, 0x7, space, start, 3 * space, 1, 32, static_cast<std::uint16_t>(3 * space / 32));
  }

  // Builds the baseline from the outside in: family, cache, physical drives, logical drives and
  // then the array that joins them. The fake's records must be final before this runs, because the
  // drives are read from them here.
  void build(std::int32_t lock, const char *hostName) {
    SaveFamily family;
    family.lock = lock;
    family.hostName = hostName;
    baseline = std::make_unique<QScsiController>(sys, 150, caps);
    baseline->setBehaviour(family);
    baseline->family().supportsLogicalDriveReorder = true;
    baseline->makeCurrent();
    // The drives and the array below are created on this context, so it has to point at the
    // baseline's cache first.
    own.setCache(&baseline->cache());
    for (int t = 0; t < 3; ++t) {
      physicalDrive(128 + t, 512, 100000, "X");
      baseline->physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, false));
    }
    QLabelledContainer<QLogicalDrive> lds;
    for (std::uint8_t n : {0, 1, 2})
      lds.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), n, false, true));
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    for (int t = 0; t < 3; ++t)
      members.set(0, t);
    // The array takes the physical drives, the member bitmap and the logical drives as arguments,
    // so all three are filled before this line.
    baseline->arrays().insert(QArray(own, 7, members, baseline->physicalDrives(), lds, ControllerRaidTable(), false));
    baseline->adoptContext(own);
  }

  // The commands the fake saw that change the controller, in order.
  std::string trace() const {
    std::ostringstream out;
    // Puts a comma before each word except the first: the write position is still 0 while the text
    // is empty.
    auto word = [&](const std::string &text) { out << (out.tellp() > 0 ? "," : "") << text; };
    for (const FakeCall &c : fake.calls) {
      switch (c.place) {
      case 119: word("unreg " + std::to_string(c.u(1))); break;
      // One command serves two purposes here. A zero 16-bit word at byte 10 of the data sent is
      // shown as "zero", which ends a drive's removal, and other values as "set".
      case 14: word((getLE<std::uint16_t>(c.sent, 10) == 0 ? "zero " : "set ") + std::to_string(c.u(1))); break;
      case 15: word("change " + std::to_string(c.u(1))); break;
      // Argument 2 tells the two apart: 0 is shown as "mbr" and other values as "sector".
      case 12: word((c.u(2) == 0 ? "mbr " : "sector ") + std::to_string(c.u(1))); break;
      case 108: word("reorder"); break;
      case 16: word("params"); break;
      case 19: word("cache"); break;
      case 97: word("rescan"); break;
      case 115: word("delay"); break;
      case 93: word("names"); break;
      case 100: word("vlp2"); break;
      case 101: word("vlp2off"); break;
      // Calls that only read fall through here and stay out of the trace. A new command that
      // changes the controller needs a case of its own, or the tests will not see it.
      default: break;
      }
    }
    return out.str();
  }
};

// Writes the error codes after the first `from`, each with its drives in brackets: a 268 that
// names drives 0 and 1 becomes "268(0,1)", and two without drives become "268 268".
std::string describe(const QErrorList &errors, std::size_t from) {
  std::ostringstream out;
  std::size_t i = 0;
  for (const QError &e : errors) {
    if (i++ < from)
      continue;
    out << (out.tellp() > 0 ? " " : "") << e.code();
    std::string drives;
    for (std::uint16_t n : e.logicalDrives())
      drives += (drives.empty() ? "" : ",") + std::to_string(n);
    if (!drives.empty())
      out << "(" << drives << ")";
  }
  return out.str();
}

QLogicalDrive &drive(QScsiController &c, std::uint8_t n) { return *c.arrays().get(0)->logicalDrives().get(n); }
// The requested size counts all three members, so growing to 150u for each member, 4800 sectors,
// asks for 14400.
void grow(QScsiController &c, std::uint8_t n, std::uint32_t space) { drive(c, n).setRequestedSize(3 * space); }
// Writes the start straight into the cached record without any check for overlap, which lets a
// case set up layouts that collide.
void moveTo(QScsiController &c, std::uint8_t n, std::uint32_t start) { ldfield::StartOffset(n, &c.cache()).write(start); }
// Changes a field that affects neither place nor size, so the save answers with "set" and not with
// "change".
void modify(QScsiController &c, std::uint8_t n) { ldfield::SystemModel(n, &c.cache()).write(0xFE00); }
// Removal goes by drive number, and the remaining drives keep theirs: after drive 0 is removed,
// drive 2 is still number 2.
void removeDrive(QScsiController &c, std::uint8_t n) { c.arrays().get(0)->logicalDrives().removeAt(n); }

// One row of the table. `before` adjusts the fake ahead of reading the baseline, `change` edits
// the working copy, and either may be null. The last fields are the expected trace and the
// expected errors.
struct SaveCase {
  const char *name;
  // The controller's records as it is read, and the fake's answers.
  std::function<void(FakeCallTable &fake, std::array<Image, 32> &configs, Vlp2ACLEntriesData &savedAccess)> before;
  std::function<void(QScsiController &)> change;
  std::int32_t lock;
  std::string trace;
  const char *errors;
  const char *hostName = nullptr; // with the second selective-presentation version
};

// Runs each row on a freshly built pair of controllers. The expected traces show the general
// order: removals, moves, and then the controller's own settings, with the rescan last. Failures
// in the drive steps do not hold back the settings.
TEST_F(SaveTest, SendsWhatTheDifferencesNeedInTheirOrder) {
  const SaveCase cases[] = {
      {"no difference", nullptr, nullptr, 0, "", ""},
      {"configuration gate closed (lock free)", nullptr, [](QScsiController &c) { removeDrive(c, 1); }, 2, "",
       "290"},
      {"logical-drive order alone",
       nullptr,
       [](QScsiController &c) {
         STRUCT order(32);
         for (int i = 0; i < 32; ++i)
           order.data()[i] = static_cast<std::uint8_t>(i);
         // A pending order with no other difference sends the reorder command alone, without the
         // cache, parameter and rescan steps that the other kinds of change bring.
         std::swap(order.data()[1], order.data()[2]);
         ReorderBuffer(&c.cache()).write(order);
       },
       0, "reorder", ""},
      {"controller parameters", nullptr, [](QScsiController &c) { RebuildPriorityAtom(&c.cache()).write(4); }, 0,
       "cache,params,rescan", ""},
      {"two removals: the one that sorts last goes first",
       nullptr,
       [](QScsiController &c) {
         // Removed in the order 0, 2 but sent as 2, 0, so the order of the edits does not matter.
         // Each drive's three commands are finished before the next drive starts.
         removeDrive(c, 0);
         removeDrive(c, 2);
       },
       0, "unreg 2,mbr 2,zero 2,unreg 0,mbr 0,zero 0,cache,params,rescan", ""},
      {"A grows into B's place while B moves on: B first, then A",
       nullptr,
       [](QScsiController &c) {
         // Frees [200u, 300u), which B needs below.
         removeDrive(c, 2);
         // A now wants [0, 150u), which overlaps B's current [100u, 200u). B's target [150u, 250u)
         // in turn reaches into the place of the removed drive 2, so only the order 2, 1, 0 works.
         grow(c, 0, 150 * U);
         moveTo(c, 1, 150 * U);
       },
       0, "unreg 2,mbr 2,zero 2,change 1,change 0,cache,params,rescan", ""},
      {"A moved to end on B's current first sector waits for B",
       nullptr,
       [](QScsiController &c) {
         removeDrive(c, 2);
         // A's target is [1, 3201), whose last sector 3200 is the first one B holds now. This
         // single shared sector must be enough to make A wait. B's target [3201, 6401) likewise
         // takes the first sector of the removed drive 2.
         moveTo(c, 0, 1);
         moveTo(c, 1, 100 * U + 1);
       },
       0, "unreg 2,mbr 2,zero 2,change 1,change 0,cache,params,rescan", ""},
      {"drives that trade places can never move: 268 names them",
       nullptr,
       [](QScsiController &c) {
         // Each target is the place the other drive holds now, so both wait for each other.
         moveTo(c, 0, 100 * U);
         moveTo(c, 1, 0);
         // Drive 2 is not part of the deadlock, yet the expected trace has no "set 2" and the
         // error names only 0 and 1.
         modify(c, 2);
       },
       0, "cache,params,rescan", "268(0,1)"},
      {"changed drives 0, 1, 2 are configured in array order",
       nullptr,
       [](QScsiController &c) {
         // Edited in the order 2, 0, 1, to show that the sending order comes from the array.
         modify(c, 2);
         modify(c, 0);
         modify(c, 1);
       },
       0, "set 0,set 1,set 2,cache,params,rescan", ""},
      {"a resource volume before its source drive forms a cycle: neither is sent",
       [](FakeCallTable &, std::array<Image, 32> &configs, Vlp2ACLEntriesData &) {
         configs[0][228] = 1; // resource volume
         configs[0][130] = 1; // of drive 1
       },
       [](QScsiController &c) {
         // Without the two volume fields these edits would give "set 0,set 1", as the case above
         // shows. Array order puts drive 0 first, while its source is drive 1, and neither can
         // then go ahead.
         modify(c, 0);
         modify(c, 1);
       },
       0, "cache,params,rescan", "268(0,1)"},
      {"a 517 while removing stops the drive steps, not the controller's",
       [](FakeCallTable &fake, std::array<Image, 32> &, Vlp2ACLEntriesData &) { fake.statuses(119, {240, 0}); },
       [](QScsiController &c) {
         // The first unregistration is answered with 240, so drive 2's remaining two commands and
         // the configuration of drive 0 are all missing from the trace.
         removeDrive(c, 2);
         modify(c, 0);
       },
       0, "unreg 2,cache,params,rescan", "268"},
      {"a 517 while configuring stops the configurations",
       [](FakeCallTable &fake, std::array<Image, 32> &, Vlp2ACLEntriesData &) { fake.statuses(14, {240, 0}); },
       [](QScsiController &c) {
         // The failing command for drive 0 is in the trace because it was sent. Drive 1 is not
         // tried after it.
         modify(c, 0);
         modify(c, 1);
       },
       0, "set 0,cache,params,rescan", "268"},
      {"another failure lets the save go on and reports 268 once",
       [](FakeCallTable &fake, std::array<Image, 32> &, Vlp2ACLEntriesData &) { fake.statuses(14, {255, 0}); },
       [](QScsiController &c) {
         // Status 255 in place of 240 lets drive 1 follow the failed drive 0, and the one failure
         // still leaves a single 268.
         modify(c, 0);
         modify(c, 1);
         RebuildPriorityAtom(&c.cache()).write(4);
       },
       0, "set 0,set 1,cache,params,rescan", "268"},
      {"a list whose entries grant no drive switches selective presentation off", nullptr,
       [](QScsiController &c) { Vlp2AccessList(&c.cache()).write(accessList({{"OTHER", {}}})); }, 0,
       "cache,params,names,vlp2off,rescan", "", "HOST"},
      {"an emptied list switches it off",
       [](FakeCallTable &, std::array<Image, 32> &, Vlp2ACLEntriesData &saved) {
         // The controller has to report a list with a grant first, or the empty list written below
         // would be no difference.
         saved = accessList({{"HOST", {0}}});
       },
       [](QScsiController &c) { Vlp2AccessList(&c.cache()).write(Vlp2ACLEntriesData{}); }, 0,
       "cache,params,names,vlp2off,rescan", "", "HOST"},
      {"this host in no entry: all 32 drives are unregistered before the list goes", nullptr,
       [](QScsiController &c) { Vlp2AccessList(&c.cache()).write(accessList({{"OTHER", {0}}})); }, 0,
       "cache,params,names," + unregistered(0, 31) + ",vlp2,rescan", "", "HOST"},
      {"this host keeps the drives its entry grants", nullptr,
       [](QScsiController &c) {
         // The grant of drive 1 belongs to another host and does not help this one, so drive 1 is
         // among the 30 that are unregistered.
         Vlp2AccessList(&c.cache()).write(accessList({{"OTHER", {1}}, {"HOST", {0, 2}}}));
       },
       0, "cache,params,names," + unregistered(0, 31, {0, 2}) + ",vlp2,rescan", "", "HOST"},
      {"an adapter without a name matches no entry", nullptr,
       [](QScsiController &c) { Vlp2AccessList(&c.cache()).write(accessList({{"OTHER", {0}}})); }, 0,
       "cache,params,names," + unregistered(0, 31) + ",vlp2,rescan", "", ""},
      {"a failed unregistration keeps the list back and adds its own 268",
       [](FakeCallTable &fake, std::array<Image, 32> &, Vlp2ACLEntriesData &) { fake.statuses(119, {240, 0}); },
       [](QScsiController &c) { Vlp2AccessList(&c.cache()).write(accessList({{"OTHER", {0}}})); }, 0,
       "cache,params,names,unreg 0,rescan", "268 268", "HOST"},
  };
  for (const SaveCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Runs again for each row, because rows replace handlers, records and the saved list. The
    // row's own answers come after it, so they win, and before build(), which reads them.
    SetUp();
    if (c.before)
      c.before(fake, configs, savedAccess);
    build(c.lock, c.hostName);
    QSystemController working(*baseline);
    working.makeCurrent();
    if (c.change)
      c.change(working);
    // The working copy may bring errors from its baseline. Counting them here lets describe()
    // report only what the save added.
    std::size_t before = 0;
    for ([[maybe_unused]] const QError &e : working.getErrors())
      ++before;
    // Forgets the calls made while building and editing, so the trace holds only those of the
    // save.
    fake.clearCalls();
    // Makes the baseline current so that the check after the save can tell whether the save put
    // the caller's controller back.
    baseline->makeCurrent();
    working.save(*baseline);
    EXPECT_EQ(trace(), c.trace);
    EXPECT_EQ(describe(working.getErrors(), before), c.errors);
    EXPECT_EQ(QScsiController::current(), baseline.get()) << "the caller's controller stays current";
    EXPECT_FALSE(working.cache().hasErrors()) << "the recorded failures are emptied";
    TearDown();
  }
}

} // namespace
