// zmanicd end to end on the default simulated server: Debian's snmpd with zma.so asks it over the
// zmaX link, snmptrapd catches its link traps, the health driver's event node keeps its events, the
// management board gets its copy and the mail command its text.
#include "nic_fixture.h"
#include "snmp_services.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include "hwio.h"
#include "nic_uvl.h"
#include "zasm_ioctl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace zrv::nictest {
namespace {

using namespace zrv::snmptest;

size_t occurrences(const std::string &text, const std::string &what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const std::string kNic = ".1.3.6.1.4.1.52807.18.";

// Every event of the management log, by number.
std::vector<ZasmEventRecord> logEvents() {
  std::vector<ZasmEventRecord> out;
  int node = hwio_open(ZASM_EVENT_NODE, O_RDWR);
  EXPECT_GE(node, 0);
  for (uint32_t i = 0; node >= 0 && i < 1024; ++i) {
    ZasmEventRequest r{};
    r.total = sizeof r;
    r.operation = ZASM_EVT_OP_READ;
    r.number = i;
    r.record.length = sizeof r.record;
    if (hwio_ioctl(node, ZASM_EVT_REQUEST, &r) != 0) break;
    out.push_back(r.record);
  }
  if (node >= 0) hwio_close(node);
  return out;
}

struct Event {
  int number, code, severity, count, port, slot;
};

class NicEndToEnd : public ::testing::Test {
protected:
  zrv::testing::TempRoot root;
  SnmpSetup setup;
  std::unique_ptr<zrv::testing::SimProcess> sim;
  Child snmpd, trapd, agent;
  std::string trapLog;

  void SetUp() override {
    // The programs started here read this root's SNMP configuration, not a search path an
    // in-process reading of another test's root left in the environment.
    unsetenv("SNMPCONFPATH");
    setup.write(root.path(), 18);
    sim = std::make_unique<zrv::testing::SimProcess>(root.path(),
                                                     slurp(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json"));
    trapLog = root / "/traps.log";
    snmpd = startSnmpd(root.path(), setup);
    trapd = startTrapd(root.path(), setup, trapLog);
    agent = Child({zrv::testing::builtProgram("zmanicd")}, root / "/zmanicd.out", root / "/zmanicd.err");
    ASSERT_NE(waitForSnmpAnswer(setup.agentPort, kNic + "1.2.0", "INTEGER: 7").find("INTEGER: 7"), std::string::npos)
        << slurp(root / "/zmanicd.err");
  }

  void TearDown() override {
    agent.stop(SIGTERM);
    snmpd.stop(SIGTERM);
    trapd.stop(SIGTERM);
    sim.reset();
  }

  // "OID = value" of each object asked (numeric OIDs).
  std::map<std::string, std::string> get(const std::vector<std::string> &oids) {
    std::vector<std::string> argv = {"snmpget", "-v2c", "-On", "-c", "public", "127.0.0.1:" + std::to_string(setup.agentPort)};
    for (auto &o : oids) argv.push_back(kNic + o);
    std::map<std::string, std::string> values;
    std::istringstream lines(run(argv));
    std::string l;
    while (std::getline(lines, l)) {
      size_t eq = l.find(" = ");
      if (eq != std::string::npos) values[l.substr(kNic.size(), eq - kNic.size())] = l.substr(eq + 3);
    }
    return values;
  }

  std::string set(int value) {
    return run({"snmpset", "-v2c", "-On", "-c", "private", "127.0.0.1:" + std::to_string(setup.agentPort),
                kNic + "2.1.4.1.0", "i", std::to_string(value)});
  }

  // The NIC agent's events in the management log (class 17).
  std::vector<Event> events() {
    std::vector<Event> out;
    const std::vector<ZasmEventRecord> log = logEvents();
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].event_class == 17)
        out.push_back({static_cast<int>(i), log[i].code, log[i].severity, static_cast<int>(log[i].count),
                       log[i].data[2], log[i].data[3]});
    return out;
  }

  // The trap text that snmptrapd logged for the n-th trap with this id (1-based).
  std::string trap(int id, size_t nth = 1) {
    const std::string mark = "Enterprise Specific Trap (" + std::to_string(id) + ")";
    std::string log;
    for (int waited = 0; waited < 30000; waited += 20) {
      log = slurp(trapLog);
      if (occurrences(log, mark) >= nth) break;
      usleep(20000);
    }
    size_t at = std::string::npos;
    for (size_t k = 0, from = 0; k < nth; ++k, from = at + 1) {
      at = log.find(mark, from);
      if (at == std::string::npos) return "";
    }
    size_t end = log.find("\n20", at); // the next trap's header line
    return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }

  // Whether the bindings appear in this order.
  static void expectInOrder(const std::string &text, const std::vector<std::string> &parts) {
    size_t at = 0;
    for (const auto &p : parts) {
      size_t found = text.find(p, at);
      EXPECT_NE(found, std::string::npos) << p << " in " << text;
      if (found != std::string::npos) at = found + p.size();
    }
  }

  void writeFifo(const std::string &line) {
    int fd = open((root / "/var/spool/zorvan/nic/messages_fifo").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(fd);
  }
};

TEST_F(NicEndToEnd, TheNicTreeThroughSnmpd) {
  auto v = get({"1.1.0", "1.2.0", "2.3.1.1.10.2", "2.3.1.1.5.2", "2.3.1.1.3.2", "2.3.1.1.33.2", "2.3.1.1.32.2",
                "2.2.1.1.2.1", "2.2.1.1.4.1", "2.2.1.1.4.2", "2.2.1.1.5.2", "2.2.1.1.3.2", "2.2.2.0", "2.4.1.1.4.1",
                "2.4.1.1.5.1", "2.4.1.1.2.1"});
  EXPECT_EQ(v["1.1.0"], "INTEGER: 1");
  EXPECT_EQ(v["1.2.0"], "INTEGER: 7");
  // eth1 (device 4) is port 1 of the two-port card in slot 3, the standby of bond0.
  EXPECT_EQ(v["2.3.1.1.10.2"], "INTEGER: 1");
  EXPECT_EQ(v["2.3.1.1.5.2"], "INTEGER: 3");
  EXPECT_EQ(v["2.3.1.1.3.2"], "INTEGER: 3");
  EXPECT_EQ(v["2.3.1.1.33.2"], "INTEGER: 1000000000");
  EXPECT_EQ(v["2.3.1.1.32.2"], "STRING: \"ZL720-01\"");
  EXPECT_EQ(v["2.2.1.1.2.1"], "Hex-STRING: 01 00 00 00 ");
  EXPECT_EQ(v["2.2.1.1.4.1"], "INTEGER: 1");
  EXPECT_EQ(v["2.2.1.1.4.2"], "INTEGER: 4");
  EXPECT_EQ(v["2.2.1.1.5.2"], "INTEGER: 2");
  EXPECT_EQ(v["2.2.1.1.3.2"], "STRING: \"bond0\"");
  EXPECT_EQ(v["2.2.2.0"], "INTEGER: 1");
  EXPECT_EQ(v["2.4.1.1.4.1"], "INTEGER: 5");
  EXPECT_EQ(v["2.4.1.1.5.1"], "STRING: \"eth3.5\"");
  EXPECT_EQ(v["2.4.1.1.2.1"], "INTEGER: 4"); // eth3's map row

  EXPECT_NE(set(15).find("INTEGER: 15"), std::string::npos);
  EXPECT_EQ(get({"2.1.4.1.0"})["2.1.4.1.0"], "INTEGER: 15");
  EXPECT_NE(set(5).find("Error"), std::string::npos);
  EXPECT_EQ(get({"2.1.4.1.0"})["2.1.4.1.0"], "INTEGER: 15");

  // An adapter taken away: a set of the poll period makes the next read rescan, and the table is
  // rebuilt without it.
  sim->ctl("nic remove eth3");
  set(15);
  auto after = get({"2.3.1.1.1.3", "2.3.1.1.1.4"});
  EXPECT_EQ(after["2.3.1.1.1.3"], "INTEGER: 3");
  EXPECT_NE(after["2.3.1.1.1.4"].find("No Such Instance"), std::string::npos) << after["2.3.1.1.1.4"];
  sim->ctl("nic add eth3");
  set(15);
  EXPECT_EQ(get({"2.3.1.1.1.4"})["2.3.1.1.1.4"], "INTEGER: 4");
}

TEST_F(NicEndToEnd, LinkChangesRaiseTrapsLogEventsMailAndBoardCopies) {
  // A line that the kernel did not write (as `logger` writes one) triggers nothing.
  ASSERT_NO_FATAL_FAILURE(writeFifo("Dec 13 10:00:00 zorvan-sim root: e1000: eth2 NIC Link is Down\n"));

  sim->ctl("nic link eth2 down");
  std::string t = trap(18006);
  ASSERT_FALSE(t.empty()) << slurp(trapLog) << slurp(root / "/zmanicd.err");
  expectInOrder(t, {".1.3.6.1.2.1.1.5.0 = STRING:", ".1.3.6.1.4.1.52807.11.2.11.1.0 = INTEGER: 0",
                    kNic + "2.3.1.1.5.3 = INTEGER: 1", kNic + "2.3.1.1.10.3 = INTEGER: 1",
                    ".1.3.6.1.4.1.52807.2.2.4.17.0 = STRING: \"ZRVSIM01\"", kNic + "2.3.1.1.14.3 = INTEGER: 4",
                    ".1.3.6.1.4.1.52807.1.2.13.1.1.5.5.1 = STRING: \"Zorvan ZL610 Gigabit Adapter\"",
                    kNic + "2.3.1.1.32.3 = STRING: \"ZL610-01\"",
                    ".1.3.6.1.2.1.4.20.1.1.192.168.20.10 = IpAddress: 192.168.20.10"});
  EXPECT_EQ(slurp(trapLog).find("\t.1.3.6.1.4.1.52807 Enterprise Specific Trap (18006)") != std::string::npos, true);
  auto e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].code, 2);
  EXPECT_EQ(e[0].severity, 15);
  EXPECT_EQ(e[0].count, 1);
  EXPECT_EQ(e[0].port, 1);
  EXPECT_EQ(e[0].slot, 1);
  ASSERT_TRUE(waitForText(setup.mailLog, "Enterprise Specific Trap (18006)"));
  const std::string mail = slurp(setup.mailLog);
  EXPECT_NE(mail.find(" kernel: e1000: eth2 NIC Link is Down\n"), std::string::npos);
  EXPECT_LT(mail.find("NIC Link is Down"), mail.find("Enterprise Specific Trap (18006)"));
  EXPECT_NE(sim->ctl("zrvci messages").find("56460000"), std::string::npos); // the board's copy of 18006

  // The same adapter down again: its event is updated, not logged anew.
  sim->ctl("nic link eth2 down");
  ASSERT_FALSE(trap(18006, 2).empty());
  e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].count, 2);

  sim->ctl("nic link eth2 up");
  ASSERT_FALSE(trap(18005).empty());
  e = events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].severity, 6);
  EXPECT_EQ(e[0].code, 2);
  EXPECT_EQ(e[0].count, 2);

  // Up on an adapter that never had an event: nothing is logged.
  sim->ctl("nic link eth3 up");
  ASSERT_FALSE(trap(18005, 2).empty());
  EXPECT_EQ(events().size(), 1u);

  // eth1 goes down while eth0, the other member of bond0, stays up.
  sim->ctl("nic link eth1 down");
  t = trap(18008);
  ASSERT_FALSE(t.empty());
  expectInOrder(t, {kNic + "2.3.1.1.14.2 = INTEGER: 4", kNic + "2.2.1.1.6.2 = INTEGER: 1"});
  e = events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].code, 5);
  EXPECT_EQ(e[1].severity, 9);
  EXPECT_EQ(e[1].slot, 3);
  EXPECT_EQ(e[1].port, 1);

  // Then eth0 too (the team has no member left), and eth1 comes back: eth0's event becomes a
  // caution, eth1's ends repaired with the link-failure code.
  sim->ctl("nic link eth0 down");
  ASSERT_FALSE(trap(18006, 3).empty());
  sim->ctl("nic link eth1 up");
  t = trap(18005, 3);
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.find(kNic + "2.2.1.1.6."), std::string::npos); // no team count with 18005
  e = events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].port, 1); // eth1
  EXPECT_EQ(e[1].code, 2);
  EXPECT_EQ(e[1].severity, 6);
  EXPECT_EQ(e[2].port, 2); // eth0
  EXPECT_EQ(e[2].code, 5);
  EXPECT_EQ(e[2].severity, 9);

  // An interface that is not in the table: the defaults, and the log is left alone.
  ASSERT_NO_FATAL_FAILURE(writeFifo("Dec 13 10:00:01 zorvan-sim kernel: e1000: eth9 NIC Link is Down\n"));
  t = trap(18006, 4);
  ASSERT_FALSE(t.empty());
  expectInOrder(t, {kNic + "2.3.1.1.5.1 = INTEGER: -1", kNic + "2.3.1.1.10.1 = INTEGER: -1",
                    "= STRING: \"Not Available\"", kNic + "2.3.1.1.14.1 = INTEGER: 4", "= STRING: \"EMPTY\"",
                    kNic + "2.3.1.1.32.1 = STRING: \"Not Available\"", ".1.3.6.1.2.1.4.20.1.1.0.0.0.0 = IpAddress: 0.0.0.0"});
  EXPECT_EQ(events().size(), 3u);
  EXPECT_EQ(occurrences(slurp(trapLog), "Enterprise Specific Trap (18006)"), 4u); // the logger line sent none
}

TEST(NicManagementLog, AdaptersWithoutSlotAndPortShareOneEvent) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), slurp(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json"));
  int number = -1;
  EXPECT_EQ(nic_uvl_link_repaired(255, 255), 0); // no event: nothing to repair
  EXPECT_EQ(nic_uvl_find(255, 255, &number), 1);
  ASSERT_EQ(nic_uvl_link_down(255, 255), 0);
  ASSERT_EQ(nic_uvl_link_down(255, 255), 0);
  ASSERT_EQ(nic_uvl_find(255, 255, &number), 0);
  unsigned char r[56];
  ASSERT_EQ(nic_uvl_read(255, 255, number, r), 0);
  EXPECT_EQ(r[UVL_COUNT], 2);
  EXPECT_EQ(r[UVL_SEVERITY], 15);
  EXPECT_EQ(r[UVL_PORT], 255);
  EXPECT_EQ(r[UVL_SLOT], 255);
  EXPECT_EQ(r[UVL_DATA], 1);
  EXPECT_EQ(sim.ctl("health log").find("1"), 0u);
}

// A maintenance note is one event of class 33 whose data is the text with its terminator; the
// request the agent hands the event node holds every byte its total length names.
TEST(NicManagementLog, AMaintenanceNoteCarriesItsText) {
  zrv::testing::TempRoot root;
  zrv::testing::SimProcess sim(root.path(), slurp(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json"));
  const std::string text = "NIC firmware updated";
  ASSERT_EQ(nic_uvl_note(text.c_str()), 0);
  const std::vector<ZasmEventRecord> log = logEvents();
  auto note = std::find_if(log.begin(), log.end(), [](const ZasmEventRecord &e) { return e.event_class == 33; });
  ASSERT_NE(note, log.end());
  EXPECT_EQ(note->code, 2);
  EXPECT_EQ(note->severity, 15);
  EXPECT_EQ(note->count, 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(note->data)), text);
}

TEST_F(NicEndToEnd, AManagementLogThatRefusesTheEventStillLetsTheTrapGo) {
  sim->ctl("health log-capacity 0");
  sim->ctl("nic link eth3 down");
  ASSERT_FALSE(trap(18006).empty());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(waitForText(root / "/zmanicd.err", "zmanic: could not log UVL event, retval = "));
}

} // namespace
} // namespace zrv::nictest
