// The daemon's parts against the scripted information manager: draining, the fibre targets it
// asks, the event texts, the management-log entries and the syslog record.
#include "eventd.h"
#include "fake_infomgr.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Every event carries the same fixed time, so tests can compare the time bytes made from it. The
// bytes of data are stored from index 0 on and must fit the event's data array; the ones not given
// stay zero.
controller_event makeEvent(uint16_t cls, uint16_t code, uint16_t detail,
                           std::initializer_list<uint8_t> data = {}, const char *text = "") {
  controller_event e{};
  e.event_class = cls;
  e.code = code;
  e.detail = detail;
  size_t i = 0;
  for (uint8_t b : data) e.data[i++] = b;
  std::snprintf(e.text, sizeof e.text, "%s", text);
  e.year = 2026;
  e.month = 12;
  e.day = 14;
  // Seconds since midnight: 36307 is 10:05:07, which HealthEntries expects back as hour 10 and
  // minute 5.
  e.seconds = 10 * 3600 + 5 * 60 + 7;
  return e;
}

// The chassis name matters only to the fibre and box texts; local controller texts name the slot
// instead.
fakeim::Controller arrayController(uint16_t slot) {
  fakeim::Controller c;
  c.info.wSlotNumber = slot;
  c.chassis = "Rack 4";
  return c;
}

// The scripted manager is global state, so it is reset before each test. A test that leaves events
// in pending_ releases them itself with freePending.
class EventdTest : public ::testing::Test {
protected:
  void SetUp() override {
    fakeim::reset();
    // syslog records and /dev/zevt under a root of the test's own (no log socket, no node)
  }
  zrv::testing::TempRoot root_;
  // pending_take unlinks one event of the given type and hands over its ownership, so each one is
  // freed here. Both types must be emptied, since one call looks for a single type.
  void freePending() {
    while (pending_event *p = pending_take(&pending_, EVQ_TYPE_FIBRE)) free(p);
    while (pending_event *p = pending_take(&pending_, EVQ_TYPE_ARRAY)) free(p);
  }
  pending_event *pending_ = nullptr;
};

TEST_F(EventdTest, DrainStopsAtTheEmptyRecord) {
  auto c = arrayController(3);
  // Data byte 0 is the logical drive, bytes 2 and 3 the old and new status: drive 0 goes from 0 to
  // 3.
  for (int i = 0; i < 3; ++i) c.events.push_back(makeEvent(5, 0, 0, {0, 0, 0, 3}));
  fakeim::state().array = {c};
  ::testing::internal::CaptureStdout();
  // The return value is the number of events added to the list, not counting the empty record that
  // ends the drain.
  EXPECT_EQ(poll_array_events(&pending_), 3);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(fakeim::state().noeCount, 4) << "three events, one empty record, nothing after";
  int n = 0;
  for (pending_event *p = pending_; p; p = p->next) {
    ++n;
    EXPECT_EQ(p->type, EVQ_TYPE_ARRAY);
  }
  EXPECT_EQ(n, 3);
  // Polling must close each information-manager object it opened, or the daemon would gather
  // handles with every period.
  EXPECT_TRUE(fakeim::state().open.empty());
  freePending();
}

// Events read A(0x4002) B(0x4001) C(0x4002) D(0x4001) leave the queue as B, D, A, C.
TEST_F(EventdTest, FibreAgentEventsLeaveFirst) {
  // The low 20 bits of the process number keep test processes running side by side on different
  // queues: process 0x12345 gets key 0x39012345. The variable has to be set before the queue is
  // created.
  setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(0x39000000 + (getpid() & 0xFFFFF)).c_str(), 1);
  int queue = evd_create_queue();
  ASSERT_GE(queue, 0);
  auto c = arrayController(1);
  for (char tag : {'A', 'B', 'C', 'D'}) {
    // The letter travels in the detail field, so the order of arrival can be read back as a
    // string.
    controller_event e = makeEvent(5, 0, uint16_t(tag));
    if (tag == 'B' || tag == 'D') e.lun[3] = 0x40; // reported by a controller behind this one
    c.events.push_back(e);
  }
  fakeim::state().array = {c};
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(poll_array_events(&pending_), 4);
  ::testing::internal::GetCapturedStdout();
  // Sending goes by type, fibre first, and keeps the order read within a type. This is why B and D
  // overtake A while A still precedes C.
  EXPECT_EQ(forward_pending(&pending_, queue, nullptr), 0);
  std::string order;
  // msgrcv wants a long for the type followed by the message body. Asking for type 0 takes the
  // oldest message of whichever type, which shows the order of sending; on an empty queue
  // IPC_NOWAIT makes the call fail and the loop ends.
  struct {
    long type;
    controller_event event;
  } m;
  while (msgrcv(queue, &m, sizeof m.event, 0, IPC_NOWAIT) == 512) order += char(m.event.detail);
  EXPECT_EQ(order, "BDAC");
  // A System V queue outlives the process that made it, so it has to be removed explicitly.
  msgctl(queue, IPC_RMID, nullptr);
  unsetenv("ZRV_EVENT_QUEUE_KEY");
}

// The same target is polled twice with only its device type changed. The first poll must not even
// ask it for events, so its one event is still there for the second.
TEST_F(EventdTest, OnlyArrayControllerTargetsOfFibreHostsAreAsked) {
  fakeim::state().fibre = {fakeim::Controller{}};
  auto target = arrayController(0);
  target.events.push_back(makeEvent(2, 2, 0, {1, 0, 2, 0}));
  fakeim::state().fibreTargets = {target};
  fakeim::state().targetType = 0x00; // a disk, not an array controller
  EXPECT_EQ(poll_array_events(&pending_), 0);
  EXPECT_EQ(fakeim::state().noeCount, 0);
  // Device type 0x0C is the SCSI type of a storage array controller.
  fakeim::state().targetType = 0x0C;
  EXPECT_EQ(poll_array_events(&pending_), 1);
  ASSERT_NE(pending_, nullptr);
  // An event read from a fibre target goes to the fibre-array agent although its own LUN address
  // is all zeros.
  EXPECT_EQ(pending_->type, EVQ_TYPE_FIBRE);
  EXPECT_TRUE(fakeim::state().open.empty());
  freePending();
}

// The kind is checked before the information manager is called, so the call list stays empty. The
// message is compared exactly, including the space before its newline.
TEST_F(EventdTest, UnsupportedKindSendsNothing) {
  controller_event e{};
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(issue_noe(1, 0x8003, &e), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unsupported type for issuing NOE \n");
  EXPECT_TRUE(fakeim::state().calls.empty());
}

// Texts of the event rows, on a local controller in slot 3 and on a fibre-attached box.
// The event as a local controller hands out one of a storage box behind it.
controller_event boxEvent(controller_event e) {
  e.lun[3] = 0xC0;
  return e;
}

TEST_F(EventdTest, EventTexts) {
  // Each row is one event and its whole text, newline included. The place of a number depends on
  // the class: a local removal has its drive number in data byte 4, a local failure in byte 5. Bay
  // and box follow the drive number, so a box's failure with bytes 6 and 7 of 3 and 1 reads Box 1
  // Bay 3. Status 14 has no name and becomes UNKNOWN.
  struct Case {
    bool fibre;
    const char *product;
    controller_event event;
    const char *text;
  } cases[] = {
      {false, "", makeEvent(1, 0, 0, {0, 0, 0, 0, 0x82}),
       "Hot-plug drive removed: SCSI Port 2 ID 5 of Array Controller in slot 3\n"},
      {false, "", makeEvent(1, 0, 1, {0, 0, 0, 0, 0x82}),
       "Hot-plug drive inserted: SCSI Port 2 ID 5 of Array Controller in slot 3\n"},
      {false, "", makeEvent(4, 0, 0, {0, 0, 0, 0, 0, 0x82}),
       "Physical drive failed: SCSI Port 2 ID 5 of Array Controller in slot 3.\n"},
      {false, "", makeEvent(5, 0, 0, {1, 0, 0, 3}),
       "Logical drive 2 of Array Controller in slot 3, has changed from status OK to INTRIM "
       "RECOVERY MODE\n"},
      {false, "", makeEvent(5, 0, 0, {0, 0, 1, 14}),
       "Logical drive 1 of Array Controller in slot 3, has changed from status FAILED to "
       "UNKNOWN\n"},
      {false, "", makeEvent(1, 4, 0, {}, "Controller's own words"), "Controller's own words"},
      {false, "", makeEvent(1, 1, 1, {2, 0, 4, 0, 1, 0}),
       "Redundant Power Supply inserted: SCSI Port 2 ID 4 of Array Controller in slot 3\n"},
      {true, "WRA2200", makeEvent(2, 2, 0, {3, 0, 2, 0, 1, 0}),
       "Fan 2 of storage device on Box 1 Port 3 of chassis Rack 4, \t\t\t\t\thas reported a "
       "fault.\n"},
      {true, "WRA2200", makeEvent(2, 2, 3, {3, 0, 2, 0, 1, 0}, "Fan text"), "Fan text"},
      {true, "ARRAY CONTROLLER", makeEvent(3, 1, 0, {3, 0, 1, 0}),
       "Redundant power suply 1 of storage device on Port 3 of chassis Rack 4 has reported a "
       "fault.\n"},
      {true, "WRA2200", makeEvent(3, 3, 1, {3, 0, 2, 0, 1, 0}),
       "Power supply 2 of Box 1 Port 3 of chassis Rack 4 has reported a battery low "
       "condition.\n"},
      {true, "WRA2200", makeEvent(1, 0, 1, {0, 0, 0, 0, 0, 7, 2}),
       "Hot-plug drive inserted: Box 2 Bay 7 of chassis Rack 4\n"},
      {false, "", makeEvent(0, 1, 0, {}, "Configuration changed"),
       "Configuration changed: Array Controller in slot 3\n"},
      {true, "WRA2200", makeEvent(0, 1, 0, {}, "Configuration changed"),
       "Configuration changed: chassis Rack 4\n"},
      // A box's events handed out by the local controller (its LUN address set) are the box's:
      // no drive of the asked controller is named, and no slot (the chassis name is found through
      // the array driver, which this fake has not).
      {false, "", boxEvent(makeEvent(4, 0, 0, {0, 0, 0, 0, 0, 0x82, 3, 1})),
       "Physical drive failed: Box 1 Bay 3 of chassis .\n"},
      {false, "", boxEvent(makeEvent(1, 0, 1, {0, 0, 0, 0, 0x82, 3, 1})),
       "Hot-plug drive inserted: Box 1 Bay 3 of chassis \n"},
      {false, "", boxEvent(makeEvent(5, 0, 0, {0, 0, 0, 3})),
       "Logical drive 1 of chassis , has changed from status OK to INTRIM RECOVERY MODE\n"},
      {false, "", boxEvent(makeEvent(0, 1, 0, {}, "Configuration changed")), "Configuration changed"},
  };
  for (const Case &c : cases) {
    fakeim::reset();
    auto ctl = arrayController(3);
    // The fake's identify answer gives bus 1 and target 5. Ports are counted from 1 in the texts,
    // which makes this SCSI Port 2 ID 5.
    ctl.driveBus = 1;
    ctl.driveTarget = 5;
    fakeim::state().array = {ctl};
    fakeim::state().fibre = {fakeim::Controller{}};
    // The same controller stands both as a local one and as a fibre target; the row's fibre flag
    // decides which handle is formatted.
    fakeim::state().fibreTargets = {ctl};
    fakeim::state().targetProduct = c.product;
    IM_HANDLE root = 0, h = 0, target = 0;
    uint32_t kind = c.fibre ? EVQ_KIND_FIBRE : EVQ_KIND_ARRAY;
    InfoMgrOpenObject(0, c.fibre ? 1 : 2, &root, 0, 0);
    InfoMgrEnumObject(root, IM_RELATION_CONTROLLERS, 0, &h, 0, 0);
    // A fibre target lies one level deeper than a local controller: class, host adapter, then
    // target.
    if (c.fibre) InfoMgrEnumObject(h, IM_RELATION_TARGETS, 0, &target, 0, 0);
    event_text_record rec{};
    // The kind is an input of format_event and must be set before the call; the message is its
    // output.
    rec.kind = kind;
    format_event(c.fibre ? target : h, &c.event, &rec);
    EXPECT_STREQ(rec.message, c.text);
  }
}

// A drive that was pulled answers identify physical drive with an empty record: the removal names
// it by the drive number the event carries, on the controller's geometry (16 drives per bus with
// the extended identity, else 7), never as the defaults' port 1 ID 0.
TEST_F(EventdTest, PulledDriveIsNamedByItsNumber) {
  // The top bit of the drive number is dropped, then the number is split by the drives per bus.
  // With 7 per bus, 12 gives bus 1 and target 5, shown as Port 2 ID 5; with 16 per bus, 0x25 is
  // 37, bus 2 and target 5, shown as Port 3 ID 5. Number 7 without the top bit works alike: bus 1,
  // target 0.
  struct Case {
    uint8_t drivesPerBus, drive;
    const char *text;
  } cases[] = {
      {0, 7, "Hot-plug drive removed: SCSI Port 2 ID 0 of Array Controller in slot 3\n"},
      {0, 0x80 + 12, "Hot-plug drive removed: SCSI Port 2 ID 5 of Array Controller in slot 3\n"},
      {16, 0x80 + 0x25, "Hot-plug drive removed: SCSI Port 3 ID 5 of Array Controller in slot 3\n"},
  };
  for (const Case &c : cases) {
    fakeim::reset();
    auto ctl = arrayController(3);
    ctl.drivePulled = true;
    ctl.drivesPerBus = c.drivesPerBus;
    fakeim::state().array = {ctl};
    IM_HANDLE root = 0, h = 0;
    InfoMgrOpenObject(0, 2, &root, 0, 0);
    InfoMgrEnumObject(root, IM_RELATION_CONTROLLERS, 0, &h, 0, 0);
    event_text_record rec{};
    rec.kind = EVQ_KIND_ARRAY;
    controller_event e = makeEvent(1, 0, 0, {0, 0, 0, 0, c.drive});
    format_event(h, &e, &rec);
    EXPECT_STREQ(rec.message, c.text) << int(c.drive);
  }
}

// build_health_entry gets all it needs as arguments, so this test uses neither the fixture nor the
// scripted manager.
TEST(HealthEntries, LayoutsAndSeverities) {
  char name[32] = "Rack 4";
  struct Case {
    controller_event event;
    int severity; // -1: not written
    unsigned logClass, logCode;
    std::vector<uint8_t> data; // from offset 44, before the name
  } cases[] = {
      {makeEvent(1, 0, 1, {0, 0, 0, 0, 0x82, 6}), 6, 0x13, 2, {1, 3, 2, 6}},
      {makeEvent(1, 0, 0, {0, 0, 0, 0, 0x82, 6}), -1, 0, 0, {}},
      {makeEvent(4, 0, 0, {0, 0, 0, 0, 0, 0x82, 6}), 9, 0x13, 2, {1, 3, 2, 6}},
      {makeEvent(4, 0, 1, {}), -1, 0, 0, {}},
      {makeEvent(1, 1, 7, {4}), 0, 0x0B, 6, {2, 3, 4}},
      {makeEvent(1, 2, 1, {4}), 6, 0x02, 6, {2, 3, 4, 5}},
      {makeEvent(2, 2, 0, {4, 0, 8}), 15, 0x02, 2, {2, 3, 4, 8, 5}},
      {makeEvent(2, 2, 3, {4}), -1, 0, 0, {}},
      {makeEvent(3, 0, 2, {4}), 2, 0x02, 1, {2, 3, 4, 0xFF, 5, 0xFF}},
      {makeEvent(3, 1, 0, {4}), 9, 0x0B, 1, {2, 3, 4, 0xFF, 0}},
      {makeEvent(3, 2, 2, {4}), 6, 0x02, 3, {2, 3, 4, 0xFF, 5}},
  };
  for (const Case &c : cases) {
    mgmt_log_record r{};
    int written = build_health_entry(&c.event, 3, name, 2, &r);
    SCOPED_TRACE(std::to_string(c.event.event_class) + "/" + std::to_string(c.event.code));
    // An event that does not qualify must be refused by the return value; the record is then not
    // looked at.
    ASSERT_EQ(written, c.severity >= 0);
    if (!written) continue;
    EXPECT_EQ(r.severity, c.severity);
    EXPECT_EQ(r.log_class, c.logClass);
    EXPECT_EQ(r.log_code, c.logCode);
    EXPECT_EQ(r.record_length, 284u);
    EXPECT_EQ(r.entry_length, 284u);
    EXPECT_EQ(r.header_revision, 1);
    EXPECT_EQ(std::vector<uint8_t>(r.data, r.data + c.data.size()), c.data);
    // The name follows directly after the fixed bytes, whose number differs by class and code.
    // With four of them it starts at byte 4, and the compared length is 4 + 6 + 1 = 11.
    EXPECT_STREQ(reinterpret_cast<const char *>(r.data + c.data.size()), "Rack 4");
    // The compared bytes end with the name's terminating zero.
    EXPECT_EQ(log_entry_data_length(r.log_class, r.log_code, 6), c.data.size() + 6 + 1);
    // Century, year, month, day, hour and minute, each as a plain number; the seconds of the event
    // are not kept.
    const uint8_t t[6] = {20, 26, 12, 14, 10, 5};
    EXPECT_EQ(std::memcmp(r.initial_time, t, 6), 0);
    EXPECT_EQ(std::memcmp(r.update_time, t, 6), 0);
    EXPECT_EQ(r.count, 1u);
  }
  // A class and code pair without a known layout has no bytes to compare, so the length is 0.
  EXPECT_EQ(log_entry_data_length(0x13, 9, 6), 0u);
  EXPECT_FALSE(event_qualifies_health(5, 0, 0));
  EXPECT_FALSE(event_qualifies_health(1, 0, 0));
  EXPECT_TRUE(event_qualifies_health(1, 4, 3));
}

TEST_F(EventdTest, SyslogRecordOnTheLogSocketUnderTheRoot) {
  std::string path = root_ / "/dev/log";
  // bind creates the socket file but not its directory, and it must be bound before the record is
  // sent.
  zrv::testing::makeDirs(root_ / "/dev");
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  log_event_syslog("Hot-plug drive removed: SCSI Port 1 ID 2 of Embedded Array Controller\n");
  char buffer[512] = {};
  // The datagram is already queued when the logging call returns, so a missing record shows as a
  // failed read instead of a hanging test.
  ssize_t n = recv(fd, buffer, sizeof buffer - 1, MSG_DONTWAIT);
  close(fd);
  ASSERT_GT(n, 0);
  std::string record(buffer, size_t(n));
  // Priority 13 is facility 1 (user) times 8 plus severity 5 (notice).
  EXPECT_EQ(record.substr(0, 4), "<13>");
  // The time stamp before this part changes from run to run, so only the end of the record is
  // compared.
  std::string tail = " Event Log Daemon:[" + std::to_string(getpid()) +
                     "]: Hot-plug drive removed: SCSI Port 1 ID 2 of Embedded Array Controller\n";
  EXPECT_EQ(record.substr(record.size() - tail.size()), tail);
}

} // namespace
