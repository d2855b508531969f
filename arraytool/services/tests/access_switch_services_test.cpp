// The selective storage presentation service (22) and the switch configuration service (36) over
// a shared controller of the model's stateful fake call table: one array of drives 0:0-0:2 with
// the logical drives each test lays out, and a fibre switch in the controller's switch list.
#include "services/focussable_vlp_service.h"
#include "services/switch_configuration_service.h"

#include "services/error_converter.h"
#include "model/sharedstorage/access_control_list.h"
#include "services/type_conversion.h"
#include "model/tests/shared_storage_fixture.h"
#include "model/switches/switch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Service::FocussableVlpService;
using Service::SwitchConfigurationService;
using VlpGet = Service::GetFocussableServiceInterface<FocussableVlpService>;
using VlpSet = Service::SetServiceInterface<FocussableVlpService>;
using SwitchGet = Service::GetFocussableServiceInterface<SwitchConfigurationService>;
using SwitchSet = Service::SetServiceInterface<SwitchConfigurationService>;
using K = FocussableVlpService::Key;
using C = FocussableVlpService::Command;

// The texts of narrowHost(1), narrowHost(2) and narrowHost(3): tests put the binary names into the
// fake's tables and expect these back.
const std::string Host1 = "20000A1122334401", Host2 = "20000A1122334402", Host3 = "20000A1122334403";

// Keeps what the request would be told: the codes and texts of the errors it receives.
struct Receiver : Service::JErrorReceiver {
  // codes and texts grow together, so the same index in both belongs to one error.
  std::vector<int> codes;
  std::vector<std::string> texts;
  // Commands reported through noticeNoValue, kept apart from the errors.
  std::vector<int> notices;
  void handleError(const Glue::JError &e) override {
    codes.push_back(e.code());
    texts.push_back(e.text());
  }
  void noticeNoValue(int command) override { notices.push_back(command); }
};

// Appends at the current count and raises the count last. The code goes in byte 0 and the name
// from byte 1 without its terminator, so the rest of the entry keeps what it held. There is no
// capacity check; the caller must leave room.
void modeEntry(ReportHostModesData &r, std::uint8_t code, const char *name) {
  std::uint32_t i = r.rawCount();
  r.entries[i][0] = code;
  std::memcpy(r.entries[i] + 1, name, std::strlen(name));
  r.setCount(i + 1);
}
// Gives a host a mode by code: byte 0 holds the code and bytes 2 to 9 the eight-byte name, while
// byte 1 is left alone. The code should match one entered with modeEntry if its name is to be
// looked up.
void attributeEntry(HostAttributesData &r, const WorldWideName &host, std::uint8_t code) {
  std::uint32_t i = r.rawCount();
  r.entries[i][0] = code;
  std::memcpy(r.entries[i] + 2, host.bytes().data(), 8);
  r.setCount(i + 1);
}

// Adds a host that is logged in, which is independent of whether a drive's access list names it.
void initiator(LoggedInDevices &list, const WorldWideName &host) {
  int i = int(list.rawCount());
  std::memcpy(list.entry(i), host.bytes().data(), host.size());
  list.setCount(std::uint32_t(i + 1));
}

// Each reader or writer owns a new service on its own clone of the drive's context. Tests lay out
// the fake's tables first, then call build, then create services. How long a writer lives matters:
// first-version list edits stay pending in it and reach the drive when it moves to another drive
// or is destroyed.
class AccessServiceTest : public SharedStorageTest {
protected:
  Service::ContextPtr contextFor(std::uint8_t n) { return Service::ContextPtr(contextOf(n).clone()); }
  // A new service per call, so a read made after a writer has gone shows what the model holds, not
  // what the writer had pending.
  std::unique_ptr<VlpGet> reader(std::uint8_t n) {
    return std::make_unique<VlpGet>(std::make_unique<FocussableVlpService>(contextFor(n)));
  }
  std::unique_ptr<VlpSet> writer(std::uint8_t n) {
    return std::make_unique<VlpSet>(std::make_unique<FocussableVlpService>(contextFor(n)));
  }
  // Asks the drive itself and bypasses the services, so pending edits do not show here.
  std::vector<std::string> hostsOf(std::uint8_t n) {
    std::vector<std::string> hosts;
    auto list = drive(n).getAccessControlList();
    for (const WorldWideName &h : *list)
      hosts.push_back(hostIdToText(h));
    return hosts;
  }
  std::string focusOf(std::uint8_t n) { return Service::TypeConversion::focusText(&contextOf(n)); }
  static std::vector<std::string> texts(const Service::TextList &list) { return {list.begin(), list.end()}; }
};

TEST_F(AccessServiceTest, FirstVersionReadsTheDrivesHostsAndState) {
  family.vlp1 = true;
  aclEntry(acl[0].record, narrowHost(1));
  aclEntry(acl[0].record, narrowHost(2));
  acl[0].enabled = 1;
  // Host 3 is logged in but in no access list, so it must appear among all host ids and not among
  // those with access.
  initiator(initiators, narrowHost(3));
  layDrive(0);
  layDrive(1);
  // Built as 1, 0 while the drive choices are expected as 0, 1, which makes the ordering visible.
  build({1, 0});
  auto get = reader(0);
  ASSERT_TRUE(get->isValid());
  EXPECT_EQ(Option::YES, get->getChoice(K::HAS_VLP));
  EXPECT_EQ(Option::YES, get->getChoice(K::HAS_VLPV1));
  EXPECT_EQ(Option::NO, get->getChoice(K::HAS_VLPV2));
  EXPECT_EQ(Option::ENABLE, get->getChoice(K::VLP_STATE));
  EXPECT_EQ(texts(get->getTextList(K::HBA_WW_IDS_WITH_ACCESS)), (std::vector<std::string>{Host1, Host2}));
  EXPECT_EQ(texts(get->getTextList(K::HBA_WW_IDS)), (std::vector<std::string>{Host1, Host2, Host3}));
  EXPECT_EQ(texts(get->getTextList(K::VLP_LDRIVE_CHOICES)), (std::vector<std::string>{focusOf(0), focusOf(1)}));
  EXPECT_EQ(focusOf(0), get->getText(K::FOCUS));
  EXPECT_EQ(Option::NO, get->getChoice(K::HAS_HOST_MODE_SUPPORT));

  // Hosts compare as exact texts: a lower-case name is no host; a host not listed is unknown.
  struct Case {
    // The focused host and the three answers expected for it. Only Host3, the logged-in one, has a
    // known location and status 92; having access, as Host1 does, does not make a host online.
    std::string host;
    Option::EnChoice access, location, status;
  } cases[] = {
      {Host1, Option::YES, Option::UNKNOWN_CHOICE, Option::EnChoice(93)},
      {"20000a1122334401", Option::NO, Option::UNKNOWN_CHOICE, Option::EnChoice(93)},
      {Host3, Option::NO, Option::EnChoice(134), Option::EnChoice(92)}, // REMOTE, ONLINE
      {"20000A11223344FF", Option::NO, Option::UNKNOWN_CHOICE, Option::EnChoice(93)},
  };
  for (const Case &c : cases) {
    get->setFocus(c.host);
    EXPECT_EQ(c.access, get->getChoice(K::HAS_ACCESS)) << c.host;
    EXPECT_EQ(c.location, get->getChoice(K::LOCATION)) << c.host;
    EXPECT_EQ(c.status, get->getChoice(K::STATUS)) << c.host;
    EXPECT_EQ("", get->getText(K::CONN_NAME)) << c.host;
  }
  // Four hosts have been focused by now, the last one unlisted, yet getFocus still gives the one
  // set first.
  EXPECT_EQ(Host1, get->getFocus()) << "the first host named";
}

TEST_F(AccessServiceTest, GrantAccessToRevokesEveryHostThenGrantsInOrder) {
  family.vlp1 = true;
  aclEntry(acl[0].record, narrowHost(1));
  aclEntry(acl[0].record, narrowHost(2));
  acl[0].enabled = 1;
  layDrive(0);
  build({0});
  {
    // The writer sits in its own block because its destruction is what saves the list; the checks
    // after the block depend on that.
    auto set = writer(0);
    Receiver receiver;
    // An empty list grants nobody, so both existing hosts lose access and one warning is raised
    // for the drive, not one per host.
    set->setTextList(C::GRANT_ACCESS_TO, {}, receiver);
    EXPECT_EQ(receiver.codes, std::vector<int>{1096}) << "access taken away is a warning";
    EXPECT_EQ(receiver.texts, std::vector<std::string>{focusOf(0)});
    EXPECT_EQ(hostsOf(0).size(), 2u) << "pending until the service is done";
  }
  EXPECT_TRUE(hostsOf(0).empty());
  EXPECT_EQ(Option::YES, reader(0)->getChoice(K::HAS_REMOVED_ACCESS));
  {
    auto set = writer(0);
    Receiver receiver;
    // Passed as Host3, Host1 but read back as Host1, Host3: the order of the request does not
    // survive into the drive's list.
    set->setTextList(C::GRANT_ACCESS_TO, {Host3, Host1}, receiver);
  }
  EXPECT_EQ(hostsOf(0), (std::vector<std::string>{Host1, Host3}));
  EXPECT_EQ(texts(reader(0)->getTextList(K::HBA_WW_IDS_WITH_ACCESS)), (std::vector<std::string>{Host1, Host3}));
}

TEST_F(AccessServiceTest, AChangeIsSavedForItsDriveBeforeTheServiceMoves) {
  family.vlp1 = true;
  layDrive(0);
  layDrive(1);
  build({0, 1});
  {
    auto set = writer(0);
    Receiver receiver;
    set->setText(C::ADD_ACCESS_FOR, Host1, receiver);
    // Moving the focus to drive 1 first writes the pending grant to drive 0. Without that the
    // grant would be lost or land on the wrong drive.
    set->setText(C::LDRIVE_FOCUS, focusOf(1), receiver);
    EXPECT_EQ(hostsOf(0), std::vector<std::string>{Host1}) << "saved on the move";
    EXPECT_TRUE(hostsOf(1).empty());
    EXPECT_EQ(focusOf(1), set->service().focus());
    set->setText(C::ADD_ACCESS_FOR, Host2, receiver);
    EXPECT_TRUE(receiver.codes.empty());
  }
  // Drive 1's grant had no later move to trigger its save, so it arrives with the end of the
  // writer. Drive 0 must not have picked it up.
  EXPECT_EQ(hostsOf(0), std::vector<std::string>{Host1});
  EXPECT_EQ(hostsOf(1), std::vector<std::string>{Host2});
}

TEST_F(AccessServiceTest, RefusedGrantReachesTheRequest) {
  family.vlp1 = true;
  // 32 hosts with last bytes 0x00 to 0x1F. The host added below ends in 0xF0, so it is a new 33rd
  // name and not a duplicate.
  for (int i = 0; i < 32; ++i)
    aclEntry(acl[0].record, narrowHost(std::uint8_t(i)));
  layDrive(0);
  build({0});
  auto set = writer(0);
  Receiver receiver;
  set->setText(C::ADD_ACCESS_FOR, "20000A11223344F0", receiver);
  EXPECT_EQ(receiver.codes, std::vector<int>{1094});
  EXPECT_EQ(receiver.texts, std::vector<std::string>{focusOf(0)});
}

TEST_F(AccessServiceTest, SecondVersionDisableEmptiesEveryListAtOnce) {
  family.vlp2 = true;
  // The table is keyed by host: host 1 gets drives 0 and 1, host 2 only drive 1. Seen from the
  // drives, drive 0 has one host and drive 1 has two.
  vlp2Entry(vlp2, narrowHost(1), {0, 1});
  vlp2Entry(vlp2, narrowHost(2), {1});
  layDrive(0);
  layDrive(1);
  build({0, 1});
  EXPECT_EQ(Option::YES, reader(0)->getChoice(K::HAS_VLPV2));
  EXPECT_EQ(texts(reader(0)->getTextList(K::VLP_LDRIVE_CHOICES)), (std::vector<std::string>{focusOf(0), focusOf(1)}));
  // The table gives hosts drives: presentation is on, whichever drive is asked.
  EXPECT_EQ(Option::ENABLE, reader(0)->getChoice(K::VLP_STATE));
  EXPECT_EQ(Option::ENABLE, reader(1)->getChoice(K::VLP_STATE));
  // This writer stays alive through the checks below, so whatever they see was written by the
  // command itself and not by the service's destruction.
  auto set = writer(0);
  Receiver receiver;
  set->setChoice(C::VLP_STATE, Option::ENABLE, receiver);
  EXPECT_EQ(hostsOf(1).size(), 2u) << "ENABLE changes nothing on the second version";
  // Sent through drive 0's service, yet drive 1's list is emptied too, because the setting covers
  // the whole table.
  set->setChoice(C::VLP_STATE, Option::DISABLE, receiver);
  EXPECT_TRUE(hostsOf(0).empty());
  EXPECT_TRUE(hostsOf(1).empty());
  EXPECT_EQ(Option::DISABLE, reader(0)->getChoice(K::VLP_STATE)) << "no host is given a drive";
  EXPECT_EQ(0, set->service().pendingChanges()) << "straight to the lists, no pending change";
  // An emptied second-version table is open to every host again: no access is taken away.
  EXPECT_TRUE(receiver.codes.empty());
  EXPECT_EQ(Option::NO, reader(1)->getChoice(K::HAS_REMOVED_ACCESS));
}

TEST_F(AccessServiceTest, HostModeDefaultRules) {
  family.vlp1 = true;
  family.hostModes = true;
  modeEntry(modes, 4, "Linux");
  modeEntry(modes, 3, "Windows");
  // Host 1 starts with code 4, which is Linux; host 2 has no entry and so no mode.
  attributeEntry(attributes, narrowHost(1), 4);
  layDrive(0);
  build({0});
  auto set = writer(0);
  FocussableVlpService &service = set->service();
  Receiver receiver;
  EXPECT_EQ(Option::YES, service.hasHostModeSupport());
  // Codes 4 and 3 were entered in that order and the names come back likewise, so they are not
  // sorted by code.
  EXPECT_EQ(texts(service.possibleHostModes()), (std::vector<std::string>{"Linux", "Windows"}));

  // HOST_MODE acts on the host focused here, so the focus has to be set before each group of mode
  // commands.
  set->setText(C::HBA_FOCUS, Host2, receiver);
  EXPECT_EQ(Option::YES, service.hasDefaultHostMode()) << "a host without a mode";
  set->setText(C::HOST_MODE, "Default", receiver);
  EXPECT_EQ(0, service.pendingChanges()) << "Default for a host without a mode sets no flag";
  set->setText(C::HOST_MODE, "Windows", receiver);
  // Naming a real mode sets the flag, and the service shows the new mode at once, before anything
  // is saved.
  EXPECT_EQ(FocussableVlpService::HostModeChange, service.pendingChanges());
  EXPECT_EQ("Windows", service.currentHostMode());

  set->setText(C::HBA_FOCUS, Host1, receiver);
  EXPECT_EQ("Linux", service.currentHostMode());
  // Still YES although host 1 has a mode of its own, so this answer does not tell whether the
  // current mode is the default.
  EXPECT_EQ(Option::YES, service.hasDefaultHostMode());
  set->setText(C::HOST_MODE, "Default", receiver);
  EXPECT_EQ("", service.currentHostMode()) << "reset to the default";
  EXPECT_TRUE(receiver.codes.empty());
}

TEST_F(AccessServiceTest, RefusedHostModeReachesTheRequestAndSetsTheFlag) {
  family.vlp1 = true;
  family.hostModes = true;
  modeEntry(modes, 1, "A");
  // 126 hosts with last bytes 0x00 to 0x7D already have a mode. The host focused below ends in
  // 0xF0, so setting its mode would need one more entry, and that is refused with 1119.
  for (int i = 0; i < 126; ++i)
    attributeEntry(attributes, narrowHost(std::uint8_t(i)), 1);
  layDrive(0);
  build({0});
  auto set = writer(0);
  Receiver receiver;
  set->setText(C::HBA_FOCUS, "20000A11223344F0", receiver);
  set->setText(C::HOST_MODE, "A", receiver);
  EXPECT_EQ(receiver.codes, std::vector<int>{1119});
  // The flag is set even though the model refused the mode, so a set flag does not prove that a
  // mode was changed.
  EXPECT_EQ(FocussableVlpService::HostModeChange, set->service().pendingChanges());
}

TEST_F(AccessServiceTest, WithoutTheFeatureOrADriveCommandsChangeNothing) {
  layDrive(0);
  // One host is listed although no access-control feature is switched on, so a command that got
  // through would alter a record that can be checked at the end.
  aclEntry(acl[0].record, narrowHost(1));
  build({0});
  for (bool withDrive : {true, false}) {
    SCOPED_TRACE(withDrive);
    // Starts as the controller's own context, which names no drive; the first round replaces it
    // with drive 0's.
    OnePathContext context = own;
    if (withDrive)
      context = *dynamic_cast<const OnePathContext *>(&contextOf(0));
    Service::ContextPtr copy(context.clone());
    VlpSet set(std::make_unique<FocussableVlpService>(std::move(copy)));
    Receiver receiver;
    set.setTextList(C::GRANT_ACCESS_TO, {}, receiver);
    set.setText(C::ADD_ACCESS_FOR, Host2, receiver);
    set.setChoice(C::VLP_STATE, Option::DISABLE, receiver);
    set.setText(C::CONN_NAME, "name", receiver);
    set.setText(C::HOST_MODE, "A", receiver);
    EXPECT_TRUE(receiver.codes.empty());
    EXPECT_EQ(0, set.service().pendingChanges());
    // Having no feature or no drive does not make the service invalid; it just answers NO, NONE
    // and empty lists.
    EXPECT_TRUE(set.isValid());
    FocussableVlpService &s = set.service();
    EXPECT_EQ(Option::NO, s.hasVlp());
    EXPECT_EQ(Option::EnChoice(87), s.vlpState()); // NONE
    EXPECT_TRUE(s.hostIds().empty());
    EXPECT_TRUE(s.vlpLogicalDriveChoices().empty());
  }
  using PendingAcl = QLogicalDriveDataAtom<ACLEntriesData, QCmdACL, 0>;
  // Read straight from the controller's cache, since the services report no hosts here. Both
  // writers are destroyed by now, so a save on destruction would show as well.
  EXPECT_EQ(1, PendingAcl(0, &controller->cache()).get().count) << "the drive's record as it was";
}

// The switch: link up, address 10.0.0.5, name "fabric-a", community "public" for reading.
class SwitchServiceTest : public SharedStorageTest {
protected:
  // The 352 bytes the fake switch holds: reads copy them out, and an accepted write replaces them.
  // Tests edit them to change what the switch reports next.
  std::vector<std::uint8_t> record = std::vector<std::uint8_t>(352, 0);
  // Every record sent, refused ones included, so its size counts attempts and not successes.
  std::vector<std::vector<std::uint8_t>> writes;
  IfaceResult writeStatus = 0;
  std::string switchFocus;

  // The record and the three call handlers are in place before the Switch is constructed, so what
  // it reads comes from them. The switch is added after build, which provides the controller, and
  // the focus is made last because it needs the switch's id.
  void SetUp() override {
    SharedStorageTest::SetUp();
    record[3] = 0x80;
    std::memcpy(record.data() + 4, "\x0A\x00\x00\x05", 4);
    std::memcpy(record.data() + 32, "fabric-a", 8);
    std::memcpy(record.data() + 288, "public", 6);
    fake.on(68, [](FakeCall &c) {
      std::strcpy(c.ptr<char>(1), "1000000A11223308");
      return IfaceResult(0);
    });
    fake.on(105, [this](FakeCall &c) {
      std::memcpy(c.ptr(1), record.data(), 352);
      return IfaceResult(0);
    });
    // Logs the record first and stores it only on status 0, so after a failed write the switch
    // still reads back its old contents.
    fake.on(106, [this](FakeCall &c) {
      writes.emplace_back(c.ptr(1), c.ptr(1) + 352);
      if (writeStatus == 0)
        record = writes.back();
      return writeStatus;
    });
    layDrive(0);
    build({0});
    controller->addSwitch(Switch(sys, 40, QHostControllerHandle(QSystemBoardHostController())));
    // The controller's focus with the switch's id added; a service selects the switch only when
    // its focus carries that id.
    Glue::Focus focus = Service::TypeConversion::focusOf(*controller);
    focus.setSwitchId(controller->getSwitchesBegin()->getId());
    switchFocus = focus.asText();
  }
  Service::ContextPtr controllerContext() { return Service::ContextPtr(own.clone()); }
  // Adapter is SwitchGet or SwitchSet. The service starts on the controller's context, and the
  // switch is selected through the focus afterwards.
  template <class Adapter> std::unique_ptr<Adapter> focused() {
    auto adapter = std::make_unique<Adapter>(std::make_unique<SwitchConfigurationService>(controllerContext()));
    adapter->service().setFocus(switchFocus);
    return adapter;
  }
  const Switch &theSwitch() { return *controller->getSwitchesBegin(); }
};

TEST_F(SwitchServiceTest, ReadsTheSelectedSwitchWithoutShowingCommunities) {
  auto get = focused<SwitchGet>();
  using SK = SwitchConfigurationService::Key;
  ASSERT_TRUE(get->isValid());
  EXPECT_EQ(switchFocus, get->getText(SK::FOCUS));
  EXPECT_EQ(get->getNumberList(SK::IP_ADDRESS), (Service::NumberList{10, 0, 0, 5}));
  EXPECT_EQ(get->getChoiceList(SK::SWITCH_CONFIGURATION_TASKS),
            (Service::ChoiceList{Option::EnChoice(161), Option::EnChoice(162)}));
  EXPECT_EQ(Option::EnChoice(1), get->getChoice(SK::LINK_STATE)); // ACTIVE
  EXPECT_EQ(Option::EnChoice(67), get->getChoice(SK::POSITION));  // LEFT
  EXPECT_EQ("fabric-a", get->getText(SK::NAME));
  // The name ends in 0x08, which has bit 3 set, hence slot 2.
  EXPECT_EQ("2", get->getText(SK::SLOT)); // bit 3 of the name's last byte
  EXPECT_EQ(32u, get->getNumber(SK::MAX_COMMUNITY_STRING_LENGTH));
  // The same key answers in two ways: as text it is empty and as a choice it says whether a
  // community is set. The write community is NO because the record holds none.
  EXPECT_EQ("", get->getText(SK::READ_COMMUNITY_STRING));
  EXPECT_EQ(Option::YES, get->getChoice(SK::READ_COMMUNITY_STRING));
  EXPECT_EQ(Option::NO, get->getChoice(SK::WRITE_COMMUNITY_STRING));

  // Link down: the configuration task alone. A focus without the switch's key selects none.
  record[3] = 0;
  // Changing record alone is not enough, as the switch keeps what it last read; load() fetches it
  // again. The cast is needed because theSwitch() returns a const reference.
  const_cast<Switch &>(theSwitch()).load();
  EXPECT_EQ(get->getChoiceList(SK::SWITCH_CONFIGURATION_TASKS), Service::ChoiceList{Option::EnChoice(161)});
  EXPECT_EQ(Option::EnChoice(59), get->getChoice(SK::LINK_STATE)); // INACTIVE
  // No switch has this id, so none is selected and the focus read back falls to the controller's.
  get->setFocus(Service::TypeConversion::focusOf(*controller).asText() + "SWTH9999-");
  EXPECT_EQ(nullptr, get->service().selectedSwitch());
  EXPECT_TRUE(get->getNumberList(SK::IP_ADDRESS).empty());
  EXPECT_EQ(Service::TypeConversion::focusOf(*controller).asText(), get->getText(SK::FOCUS));
}

TEST_F(SwitchServiceTest, SaveSendsTheEditedRecordOnlyWhenItChanged) {
  using SC = SwitchConfigurationService::Command;
  auto set = focused<SwitchSet>();
  Receiver receiver;
  set->setNoValue(SC::SAVE, receiver);
  EXPECT_TRUE(writes.empty()) << "nothing changed, nothing sent";
  set->setNumberList(SC::IP_ADDRESS, {10, 0, 0, 7}, receiver);
  set->setNoValue(SC::SAVE, receiver);
  ASSERT_EQ(1u, writes.size());
  // The address occupies bytes 4 to 7 in reading order.
  EXPECT_EQ((std::vector<std::uint8_t>{10, 0, 0, 7}), std::vector<std::uint8_t>(writes[0].begin() + 4, writes[0].begin() + 8));
  // Seven bytes compare the six letters and the zero after them, so a longer community would fail
  // too.
  EXPECT_EQ(0, std::memcmp(writes[0].data() + 288, "public", 7)) << "the community kept";
  EXPECT_TRUE(receiver.codes.empty());
  // BLINK and UNBLINK each send a record at once, without a SAVE: one write from the save above
  // plus these two makes three.
  set->setNoValue(SC::BLINK, receiver);
  set->setNoValue(SC::UNBLINK, receiver);
  ASSERT_EQ(3u, writes.size());
  // A little-endian value: 1000 is 0xE8 in byte 16 and 0x03 in byte 17, so 232 + 3 * 256. UNBLINK
  // sends 0 in the same place.
  EXPECT_EQ(1000, writes[1][16] | writes[1][17] << 8);
  EXPECT_EQ(0, writes[2][16] | writes[2][17] << 8);
  EXPECT_EQ(7, writes[1][7]) << "blinks carry the saved record";
}

TEST_F(SwitchServiceTest, FailedSaveReports1104AndKeepsTheEdits) {
  using SC = SwitchConfigurationService::Command;
  auto set = focused<SwitchSet>();
  Receiver receiver;
  set->setText(SC::WRITE_COMMUNITY_STRING, "secret", receiver);
  // From here the fake logs the record but refuses it.
  writeStatus = 255;
  set->setNoValue(SC::SAVE, receiver);
  EXPECT_EQ(receiver.codes, std::vector<int>{1104});
  // The command is also reported through noticeNoValue, besides the error.
  EXPECT_EQ(receiver.notices.back(), SC::SAVE);
  EXPECT_EQ("secret", theSwitch().writeCommunity()) << "the edits stay";
  EXPECT_TRUE(theSwitch().workingCopy().isLoaded());
  writeStatus = 0;
  // A second receiver, so the 1104 of the failed save cannot hide in the check of the retry.
  Receiver again;
  set->setNoValue(SC::SAVE, again);
  EXPECT_TRUE(again.codes.empty());
  EXPECT_EQ(2u, writes.size()) << "a later save tries again";
  // After a successful save the edits are the saved state, so UNDO has nothing to take back and
  // the community stays.
  set->setNoValue(SC::UNDO, again);
  EXPECT_EQ("secret", theSwitch().writeCommunity());
}

TEST_F(SwitchServiceTest, ValuesThatDoNotFitTheirFieldAreRefused) {
  using SC = SwitchConfigurationService::Command;
  auto set = focused<SwitchSet>();
  // One part short, one part too many, a part above 255 and no parts at all. Each must be refused
  // whole, with the error naming the switch.
  const Service::NumberList bad[] = {{10, 0, 0}, {10, 0, 0, 7, 1}, {10, 0, 256, 1}, {}};
  for (const Service::NumberList &value : bad) {
    Receiver receiver;
    set->setNumberList(SC::IP_SUBNET_MASK, value, receiver);
    EXPECT_EQ(receiver.codes, std::vector<int>{2561});
    EXPECT_EQ(receiver.texts, std::vector<std::string>{switchFocus});
  }
  Receiver receiver;
  // One character more than the 32 that MAX_COMMUNITY_STRING_LENGTH reports; the same length less
  // one is accepted below.
  set->setText(SC::READ_COMMUNITY_STRING, std::string(33, 'c'), receiver);
  EXPECT_EQ(receiver.codes, std::vector<int>{2561});
  set->setText(SC::READ_COMMUNITY_STRING, "", receiver);
  EXPECT_EQ("public", theSwitch().readCommunity()) << "an empty value keeps the field";
  // Neither the refused values nor the empty one left an edit behind, so a SAVE here would send
  // nothing.
  EXPECT_FALSE(theSwitch().isModified());
  Receiver fits;
  set->setText(SC::READ_COMMUNITY_STRING, std::string(32, 'c'), fits);
  // 255 is the largest part that fits a byte, next to the 256 refused above.
  set->setNumberList(SC::IP_GATEWAY_ADDRESS, {10, 0, 0, 255}, fits);
  EXPECT_TRUE(fits.codes.empty());
  EXPECT_EQ(std::string(32, 'c'), theSwitch().readCommunity());
  // These edits were never saved, so UNDO does drop them.
  set->setNoValue(SC::UNDO, fits);
  EXPECT_FALSE(theSwitch().isModified());
}

TEST_F(SwitchServiceTest, WithoutASwitchCommandsChangeNothing) {
  using SC = SwitchConfigurationService::Command;
  // Built without focused(), so no switch is selected although the controller has one; the
  // commands must not fall back to it.
  SwitchSet set(std::make_unique<SwitchConfigurationService>(controllerContext()));
  Receiver receiver;
  set.setNumberList(SC::IP_ADDRESS, {1, 2, 3, 4}, receiver);
  set.setText(SC::READ_COMMUNITY_STRING, "x", receiver);
  set.setNoValue(SC::SAVE, receiver);
  set.setNoValue(SC::BLINK, receiver);
  EXPECT_TRUE(receiver.codes.empty());
  EXPECT_TRUE(writes.empty());
  EXPECT_FALSE(theSwitch().isModified());
}

} // namespace
