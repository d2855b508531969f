// zmaeventd end to end on a simulated server: events of the controllers reach the log socket, the
// event queue and the management log; SIGTERM ends the daemon with its texts and status.
#include "event_queue.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include "hwio.h"
#include "zasm_ioctl.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using namespace std::chrono_literals;

std::string readText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Waits (at most 60 s) until `done` holds; checks every 10 ms.
bool waitFor(const std::function<bool()> &done) {
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

struct LogEntry {
  unsigned cls = 0, code = 0, severity = 0, count = 0;
  std::vector<uint8_t> data;
};

// The management log as /dev/zevt reads it, entry by entry.
std::vector<LogEntry> managementLog() {
  std::vector<LogEntry> out;
  int fd = hwio_open(ZASM_EVENT_NODE, O_RDONLY);
  if (fd < 0) return out;
  for (uint32_t n = 0; n < 512; ++n) {
    ZasmEventRequest r{};
    r.total = sizeof r;
    r.operation = ZASM_EVT_OP_READ;
    r.number = n;
    r.record.length = sizeof r.record;
    if (hwio_ioctl(fd, ZASM_EVT_REQUEST, &r) != 0 || r.record.event_class == 0) break;
    out.push_back({r.record.event_class, r.record.code, r.record.severity, r.record.count,
                   std::vector<uint8_t>(r.record.data, r.record.data + 48)});
  }
  hwio_close(fd);
  return out;
}

class EventDaemon : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  std::unique_ptr<zrv::testing::SimProcess> sim;
  int logSocket = -1;
  pid_t daemon = -1;
  int key = 0;
  std::vector<std::string> lines;

  void start(const std::string &serverFile) { startText(serverText(serverFile)); }
  static std::string serverText(const std::string &serverFile) {
    return readText(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/" + serverFile);
  }
  void startText(const std::string &server) {
    sim = std::make_unique<zrv::testing::SimProcess>(root.path(), server);
    logSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (root / "/dev/log").c_str());
    ASSERT_EQ(bind(logSocket, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    key = 0x38000000 + (getpid() & 0xFFFFF);
    setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(key).c_str(), 1);
    setenv("ZRV_QLSDM_SEM_KEY", std::to_string(key).c_str(), 1); // the QLogic plug-in's semaphore
    setenv("ZRV_EVENTD_PERIOD_MS", "50", 1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (root / "/eventd.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string program = zrv::testing::builtProgram("zmaeventd");
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&daemon, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(waitFor([&] { return msgget(key, 0) >= 0; })) << "no event queue";
  }

  void TearDown() override {
    if (daemon > 0) {
      kill(daemon, SIGKILL);
      waitpid(daemon, nullptr, 0);
    }
    int q = msgget(key, 0);
    if (q >= 0) msgctl(q, IPC_RMID, nullptr);
    int sem = semget(key, 1, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
    if (logSocket >= 0) close(logSocket);
    sim.reset();
    unsetenv("ZRV_EVENT_QUEUE_KEY");
    unsetenv("ZRV_QLSDM_SEM_KEY");
    unsetenv("ZRV_EVENTD_PERIOD_MS");
  }

  // Collects syslog records until one holds `text`; returns that record.
  std::string waitForLine(const std::string &text) {
    auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      for (const std::string &l : lines)
        if (l.find(text) != std::string::npos) return l;
      if (std::chrono::steady_clock::now() > end) return "";
      pollfd p{logSocket, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buffer[2048];
        ssize_t n = recv(logSocket, buffer, sizeof buffer, 0);
        if (n > 0) lines.emplace_back(buffer, size_t(n));
      }
    }
  }

  // The last management-log entry of that log class and code, once there is one (class 0: none
  // within the wait).
  static LogEntry waitForLogEntry(unsigned cls, unsigned code) {
    LogEntry found;
    waitFor([&] {
      for (auto &e : managementLog())
        if (e.cls == cls && e.code == code) found = e;
      return found.cls != 0;
    });
    return found;
  }

  // The messages of `type` waiting in the queue (taken off it).
  std::vector<controller_event> takeMessages(long type) {
    std::vector<controller_event> out;
    uint8_t buffer[EVQ_RECEIVE_SIZE];
    while (receive_event_message(type, buffer) == 512) {
      controller_event e;
      std::memcpy(&e, buffer, sizeof e);
      out.push_back(e);
    }
    return out;
  }
};

TEST_F(EventDaemon, HotPlugDriveRemovedAndInserted) {
  start("default.json");
  sim->ctl("wexa pull 0 0 4");
  std::string removed = waitForLine("Hot-plug drive removed");
  // A pulled drive no longer answers identify physical drive: it is named by the drive number the
  // event carries.
  EXPECT_NE(removed.find("Event Log Daemon:[" + std::to_string(daemon) +
                         "]: Hot-plug drive removed: SCSI Port 1 ID 4 of Array Controller in slot 1\n"),
            std::string::npos)
      << removed;
  EXPECT_EQ(removed.substr(0, 4), "<13>");
  // A member of a logical drive answers an empty identify record once pulled; it too is named by
  // its number, on its own port.
  sim->ctl("wexa pull 0 1 0");
  removed = waitForLine("Hot-plug drive removed: SCSI Port 2");
  EXPECT_NE(removed.find("Hot-plug drive removed: SCSI Port 2 ID 0 of Array Controller in slot 1\n"),
            std::string::npos)
      << removed;
  sim->ctl("wexa insert 0 1 0");
  sim->ctl("wexa insert 0 0 4");
  std::string inserted = waitForLine("Hot-plug drive inserted: SCSI Port 1");
  EXPECT_NE(inserted.find("Hot-plug drive inserted: SCSI Port 1 ID 4 of Array Controller in slot 1"),
            std::string::npos)
      << inserted;
  // The hot-plug events reach the array-controller agent's queue in their order (the logical
  // drives' status changes come between them).
  std::vector<controller_event> messages;
  ASSERT_TRUE(waitFor([&] {
    for (auto &e : takeMessages(EVQ_TYPE_ARRAY))
      if (e.event_class == 1) messages.push_back(e);
    return messages.size() >= 4;
  }));
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[0].detail, 0);
  EXPECT_EQ(messages[1].detail, 0);
  EXPECT_EQ(messages[2].detail, 1);
  EXPECT_EQ(messages[3].detail, 1);
  EXPECT_TRUE(takeMessages(EVQ_TYPE_FIBRE).empty());
}

// A rebuild started and ended on the slot-3 controller (its RAID 1+0 drive degraded by a failed
// member): each status change reaches the log in the daemon's words and the array-controller
// agent's queue, whose message brings that agent's full refresh.
TEST_F(EventDaemon, RebuildStartAndEndAreStatusChanges) {
  start("default.json");
  const std::string drive = "Logical drive 1 of Array Controller in slot 3, has changed from status ";
  sim->ctl("wexa fail 1 0 0");
  ASSERT_NE(waitForLine(drive + "OK to INTRIM RECOVERY MODE\n"), "");
  sim->ctl("wexa rebuild 1 0 60000");
  ASSERT_NE(waitForLine(drive + "INTRIM RECOVERY MODE to RECOVERING\n"), "");
  sim->ctl("clock advance 60000");
  ASSERT_NE(waitForLine(drive + "RECOVERING to OK\n"), "");
  std::vector<std::pair<int, int>> changes;
  ASSERT_TRUE(waitFor([&] {
    for (auto &e : takeMessages(EVQ_TYPE_ARRAY))
      if (e.event_class == 5 && e.data[0] == 0) changes.emplace_back(e.data[2], e.data[3]);
    return changes.size() >= 3;
  }));
  EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 3}, {3, 5}, {5, 0}}));
}

TEST_F(EventDaemon, EventsOfBothControllerGenerations) {
  start("storage-agents.json");
  sim->ctl("vxa pull 0 0 3");
  sim->ctl("wexa pull 1 1 0");
  // Pulled drives no longer answer: each is named by the number its event carries.
  EXPECT_NE(waitForLine("Hot-plug drive removed: SCSI Port 1 ID 3 of Array Controller in slot 6\n"), "");
  EXPECT_NE(waitForLine("Hot-plug drive removed: SCSI Port 2 ID 0 of Array Controller in slot 3\n"), "");
  sim->ctl("vxa insert 0 0 3");
  EXPECT_NE(waitForLine("Hot-plug drive inserted: SCSI Port 1 ID 3 of Array Controller in slot 6\n"), "");
  std::vector<controller_event> messages;
  ASSERT_TRUE(waitFor([&] {
    for (auto &e : takeMessages(EVQ_TYPE_ARRAY)) messages.push_back(e);
    return messages.size() >= 3;
  }));
  EXPECT_EQ(messages.size(), 3u);
}

// A fan fault in a storage box behind the slot-1 WEXA controller: the controller hands it out
// with the box controller's LUN address, so it goes to the fibre-array agent's type.
TEST_F(EventDaemon, StorageBoxEventBehindALocalController) {
  // The shared-storage server's controllers and boxes, with the default server's health hardware.
  nlohmann::json server = nlohmann::json::parse(serverText("shared-storage.json"));
  server["health"] = nlohmann::json::parse(serverText("default.json"))["health"];
  startText(server.dump());
  sim->ctl("wexa event 0.0 2 2 0 Box fan fault");
  // The line tells the box's event as the box's: its chassis, and the box and port its data give.
  EXPECT_NE(waitForLine("Fan 0 of storage device on Box 0 Port 0 of chassis Glissom Box 1, "
                        "\t\t\t\t\thas reported a fault.\n"),
            "");
  std::vector<controller_event> messages;
  ASSERT_TRUE(waitFor([&] {
    for (auto &e : takeMessages(EVQ_TYPE_FIBRE)) messages.push_back(e);
    return !messages.empty();
  }));
  EXPECT_EQ(messages[0].event_class, 2);
  EXPECT_EQ(messages[0].lun[3], 0xC0);
  EXPECT_TRUE(takeMessages(EVQ_TYPE_ARRAY).empty());
  // The management-log entry names the box by the chassis name its controller reports, found
  // through the local controller whose physical LUNs list the box controller.
  LogEntry fan = waitForLogEntry(0x02, 2);
  ASSERT_NE(fan.cls, 0u);
  EXPECT_EQ(fan.severity, 15u);
  EXPECT_EQ(fan.data[0], 2);
  EXPECT_EQ(fan.data[1], 1) << "slot of the asked controller";
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(fan.data.data() + 5)), "Glissom Box 1");
}

// A fan fault in the storage box behind the Emulex adapter: the daemon drains it from the fibre
// target, sends it to the fibre-array agent and names the box by the chassis its controller
// reports, in syslog and in the management log.
TEST_F(EventDaemon, StorageBoxFanFaultBehindTheEmulexAdapter) {
  start("storage-agents.json");
  sim->ctl("emulex event 0.1 2 2 0 Box fan fault");
  std::string line = waitForLine("Fan 0 of storage device on Port 0 of chassis Fibre Box E1, "
                                 "\t\t\t\t\thas reported a fault.\n");
  EXPECT_NE(line.find("Event Log Daemon:[" + std::to_string(daemon) + "]: "), std::string::npos)
      << line;
  std::vector<controller_event> messages;
  ASSERT_TRUE(waitFor([&] {
    for (auto &e : takeMessages(EVQ_TYPE_FIBRE)) messages.push_back(e);
    return !messages.empty();
  }));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].event_class, 2);
  EXPECT_EQ(messages[0].code, 2);
  EXPECT_STREQ(reinterpret_cast<const char *>(messages[0].text), "Box fan fault");
  EXPECT_TRUE(takeMessages(EVQ_TYPE_ARRAY).empty());
  LogEntry fan = waitForLogEntry(0x02, 2);
  ASSERT_NE(fan.cls, 0u);
  EXPECT_EQ(fan.severity, 15u);
  EXPECT_EQ(fan.data[0], 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(fan.data.data() + 5)), "Fibre Box E1");
}

TEST_F(EventDaemon, FailedDriveCountedAndRepairedInTheManagementLog) {
  start("default.json");
  auto driveEntries = [] {
    std::vector<LogEntry> out;
    for (auto &e : managementLog())
      if (e.cls == 0x13 && e.code == 2) out.push_back(e);
    return out;
  };
  sim->ctl("wexa fail 1 0 1");
  ASSERT_NE(waitForLine("Physical drive failed: SCSI Port 1 ID 1 of Array Controller in slot 3."), "");
  ASSERT_TRUE(waitFor([&] { return driveEntries().size() == 1; }));
  LogEntry first = driveEntries()[0];
  EXPECT_EQ(first.severity, 9u);
  EXPECT_EQ(first.count, 1u);
  EXPECT_EQ(first.data[0], 1);  // a local controller
  EXPECT_EQ(first.data[1], 3);  // its slot
  EXPECT_EQ(first.data[3], 2);  // bay: target + 1
  sim->ctl("wexa fail 1 0 1");
  ASSERT_TRUE(waitFor([&] { return !driveEntries().empty() && driveEntries()[0].count == 2; }));
  EXPECT_EQ(driveEntries().size(), 1u);
  sim->ctl("wexa insert 1 0 1");
  ASSERT_TRUE(waitFor([&] { return !driveEntries().empty() && driveEntries()[0].severity == 6; }));
  EXPECT_EQ(driveEntries()[0].count, 2u);
  // A second identical insertion writes nothing.
  sim->ctl("wexa insert 1 0 1");
  ASSERT_NE(waitForLine("Hot-plug drive inserted"), "");
  sim->ctl("wexa event 1 5 0 0 marker");
  ASSERT_NE(waitForLine("Logical drive 1 of Array Controller in slot 3, has changed"), "");
  EXPECT_EQ(driveEntries().size(), 1u);
}

TEST_F(EventDaemon, SigtermRemovesTheQueueAndExitsOne) {
  start("default.json");
  ASSERT_EQ(kill(daemon, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(daemon, &status, 0), daemon);
  daemon = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(readText(root / "/eventd.out"), "Terminating  zmaeventd...\n Done.\n\n");
  EXPECT_LT(msgget(key, 0), 0) << "the queue is removed";
}

} // namespace
