// One server, every view of its storage: the array tool's model (`modelcall dump`), its script
// capture (`zrvyelmo -c`), tree .3 through snmpd (zmaarrayd behind the storage peer manager) and
// the web agent's drive page must show the same logical and physical drives with the same
// presence, status, RAID level and size after each change, and each change raises exactly its
// traps (snmptrapd) and syslog lines (zmaeventd). The changes: a logical drive created with
// `zrvyelmo -cli`, a member failed, pulled and put back, an unassigned drive pulled and put back,
// and the logical drive deleted. On servers with a storage box, zmafcad's trees .16 and .8 and the
// box's part of the model and capture join them while a box drive is failed, pulled and put back,
// a logical drive is created on the box and deleted, and a host is given access. Each view is asked
// again until they agree (the agent refreshes when the event daemon passes it the controller's
// event), at most 60 s.
#include "app/tests/program_fixture.h"
#include "snmp_services.h"
#include "testing/sim_process.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <poll.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using zrv::snmptest::Child;

// Runs a command to its end; its standard output (the array tool fixture has a `run` of its own).
std::string command(const std::vector<std::string> &argv) { return zrv::snmptest::run(argv); }

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string serverText(const std::string &file) {
  return slurp(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/" + file);
}

// What every view shows, in SNMP's words: logical drives by "controller.drive" (drive from 1) with
// fault tolerance, status and size in MB; physical drives by "controller.port.target" (port from 1)
// with status and size in MB. A size of -1 is one the view does not know (a pulled drive's).
struct View {
  std::map<std::string, std::vector<long>> logical, physical;
  bool operator==(const View &) const = default;
};

std::string describe(const View &v) {
  std::ostringstream out;
  for (const auto &[key, values] : v.logical)
    out << "  ld " << key << ": raid " << values[0] << " status " << values[1] << " size " << values[2] << "\n";
  for (const auto &[key, values] : v.physical)
    out << "  pd " << key << ": status " << values[0] << " size " << values[1] << "\n";
  return out.str();
}

// Fault tolerance of a RAID level code (configuration and model): 0 -> none, 1 -> RAID 4,
// 2 -> mirroring, 3 -> RAID 5, 5 -> RAID 6.
long faultTolerance(long code) {
  static const std::map<long, long> words = {{0, 2}, {1, 4}, {2, 3}, {3, 5}, {5, 7}};
  auto it = words.find(code);
  return it == words.end() ? 1 : it->second;
}

// The fault tolerance of a capture's RAID word.
long captureFaultTolerance(const std::string &word) {
  static const std::map<std::string, long> words = {{"0", 2}, {"1", 3}, {"4", 4}, {"5", 5}, {"ADG", 7}};
  auto it = words.find(word);
  return it == words.end() ? 1 : it->second;
}

// `modelcall dump`: "controller K slot S ...", "ld N array A raid R stripe X size SECTORS ... status B
// errors E", "drive P:T blocks N ... errors E" (a failed drive carries error 274).
// Storage boxes (slot 255) are left to boxView.
View modelView(const std::string &dump) {
  View v;
  std::istringstream lines(dump);
  std::string slot;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string kind;
    w >> kind;
    std::map<std::string, std::string> fields;
    std::string first;
    w >> first;
    for (std::string key, value; w >> key >> value;) fields[key] = value;
    if (kind == "controller") {
      slot = fields["slot"];
    } else if (slot == "255") {
      continue;
    } else if (kind == "ld") {
      v.logical[slot + "." + std::to_string(std::stol(first) + 1)] = {
          faultTolerance(std::stol(fields["raid"])), std::stol(fields["status"]) + 2, std::stol(fields["size"]) >> 11};
    } else if (kind == "drive") {
      const size_t colon = first.find(':');
      const long port = std::stol(first.substr(0, colon)), target = std::stol(first.substr(colon + 1));
      const long blocks = std::stol(fields["blocks"]);
      const bool failed = fields["errors"].find("274") != std::string::npos;
      v.physical[slot + "." + std::to_string(port + 1) + "." + std::to_string(target)] = {failed ? 3 : 2,
                                                                                          blocks ? blocks >> 11 : -1};
    }
  }
  return v;
}

std::map<std::string, long> column(const std::string &walk, const std::string &prefix);

// One storage box in the model (`modelcall dump`'s controller `key`) or tree .16 (box `index`):
// logical drives by number from 1 (fault tolerance, status, size in MB), physical drives by
// "bus.target" (status, size in MB, -1 where the view does not know it), and each drive's bay.
struct BoxView {
  View drives;
  std::map<std::string, long> bays;
  bool operator==(const BoxView &) const = default;
};

BoxView modelBoxView(const std::string &dump, const std::string &key) {
  BoxView v;
  std::istringstream lines(dump);
  bool inBox = false;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream w(line);
    std::string kind, first;
    w >> kind >> first;
    std::map<std::string, std::string> fields;
    for (std::string k, value; w >> k >> value;) fields[k] = value;
    if (kind == "controller") inBox = first == key;
    if (!inBox) continue;
    if (kind == "ld") {
      v.drives.logical[std::to_string(std::stol(first) + 1)] = {
          faultTolerance(std::stol(fields["raid"])), std::stol(fields["status"]) + 2, std::stol(fields["size"]) >> 11};
    } else if (kind == "drive") {
      std::string at = first;
      at[at.find(':')] = '.';
      const long blocks = std::stol(fields["blocks"]);
      const bool failed = fields["errors"].find("274") != std::string::npos;
      v.drives.physical[at] = {failed || !blocks ? 3 : 2, blocks ? blocks >> 11 : -1};
      if (blocks && !failed) v.bays[at] = std::stol(fields["bay"]);
    }
  }
  return v;
}

// Tree .16's drive tables of box `index`; a drive's instance is 0x80 + bus x 16 + target.
BoxView fcaBoxView(const std::string &logicalWalk, const std::string &physicalWalk, int index) {
  BoxView v;
  const std::string box = std::to_string(index) + ".";
  const std::string ld = ".1.3.6.1.4.1.52807.16.2.3.1.1.", pd = ".1.3.6.1.4.1.52807.16.2.5.1.1.";
  auto of = [&](const std::map<std::string, long> &column) {
    std::map<std::string, long> out;
    for (const auto &[instance, value] : column)
      if (instance.rfind(box, 0) == 0) out[instance.substr(box.size())] = value;
    return out;
  };
  const auto ft = of(column(logicalWalk, ld + "3.")), status = of(column(logicalWalk, ld + "4.")),
             size = of(column(logicalWalk, ld + "9."));
  for (const auto &[n, s] : status) v.drives.logical[n] = {ft.count(n) ? ft.at(n) : 0, s, size.count(n) ? size.at(n) : 0};
  const auto drive = of(column(physicalWalk, pd + "6.")), bay = of(column(physicalWalk, pd + "5.")),
             mb = of(column(physicalWalk, pd + "38."));
  for (const auto &[n, s] : drive) {
    const long number = std::stol(n) - 0x80;
    const std::string at = std::to_string(number >> 4) + "." + std::to_string(number & 15);
    // The drive status in .16's words: 2 unconfigured and 3 ok are working, 6 failed.
    const long status = s == 2 || s == 3 ? 2 : s == 6 ? 3 : 10 + s;
    v.drives.physical[at] = {status, mb.count(n) ? mb.at(n) : 0};
    if (bay.count(n) && status == 2) v.bays[at] = bay.at(n);
  }
  return v;
}

std::string describe(const BoxView &v) {
  std::string out = describe(v.drives);
  for (const auto &[at, bay] : v.bays) out += "  bay of " + at + ": " + std::to_string(bay) + "\n";
  return out;
}

// A box's row of tree .8's chassis table (8.2.2.1.1): its name and its overall, logical-drive and
// physical-drive conditions (1 other, 2 ok, 3 degraded, 4 failed).
struct ChassisRow {
  std::string name;
  long overall = 0, logical = 0, physical = 0;
  bool operator==(const ChassisRow &) const = default;
};

// The row a box's model gives: a logical drive that is not ok degrades it (a failed one fails it),
// a failed or pulled drive fails its drives' condition, which degrades the whole box.
ChassisRow expectedChassis(const BoxView &model, const std::string &name) {
  ChassisRow row{name, 2, 2, 2};
  for (const auto &[n, values] : model.drives.logical)
    row.logical = std::max(row.logical, values[1] == 2 ? 2L : values[1] == 3 ? 4L : 3L);
  for (const auto &[at, values] : model.drives.physical)
    if (values[0] != 2) row.physical = 4;
  row.overall = std::max(row.logical, row.physical == 4 ? 3L : row.physical);
  return row;
}

// The row of box `index` in a walk of the chassis table (snmpwalk -On -Oq).
ChassisRow chassisRow(const std::string &walk, int index) {
  ChassisRow row;
  const std::string prefix = ".1.3.6.1.4.1.52807.8.2.2.1.1.", instance = "." + std::to_string(index) + " ";
  std::istringstream lines(walk);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t dot = line.find('.', prefix.size()), space = line.find(' ', prefix.size());
    if (dot == std::string::npos || space == std::string::npos || line.compare(dot, instance.size(), instance) != 0)
      continue;
    const int columnNumber = std::stoi(line.substr(prefix.size(), dot - prefix.size()));
    const std::string value = line.substr(space + 1);
    if (columnNumber == 4) row.name = value.size() >= 2 && value.front() == '"' ? value.substr(1, value.size() - 2) : value;
    if (columnNumber == 11) row.overall = std::strtol(value.c_str(), nullptr, 10);
    if (columnNumber == 16) row.logical = std::strtol(value.c_str(), nullptr, 10);
    if (columnNumber == 17) row.physical = std::strtol(value.c_str(), nullptr, 10);
  }
  return row;
}

std::string describe(const ChassisRow &r) {
  return "  name \"" + r.name + "\" overall " + std::to_string(r.overall) + " logical drives " +
         std::to_string(r.logical) + " physical drives " + std::to_string(r.physical) + "\n";
}

// The capture's logical drives (RAID, Size) and the drive names of each controller, in the order
// of the lines that hold them.
struct Capture {
  std::map<std::string, std::vector<long>> logical; // fault tolerance, size
  std::map<std::string, std::multiset<std::string>> drives;
  // Each logical drive's selective presentation: its state word and the hosts with access; and
  // each controller's state word, where its presentation is one for all its logical drives.
  std::map<std::string, std::pair<std::string, std::set<std::string>>> access;
  std::map<std::string, std::string> controllerAccess;
};

std::vector<std::string> split(const std::string &text, char separator) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, separator);)
    if (!item.empty()) out.push_back(item);
  return out;
}

Capture captureView(const std::string &script) {
  Capture c;
  std::istringstream lines(script);
  std::string slot, logical;
  for (std::string line; std::getline(lines, line);) {
    auto value = [&](const std::string &keyword) -> std::optional<std::string> {
      if (line.rfind(keyword + "= ", 0) != 0) return std::nullopt;
      return line.substr(keyword.size() + 2);
    };
    if (auto s = value("Controller")) slot = s->substr(s->rfind(' ') + 1);
    if (line.rfind("; Unassigned Drives ", 0) == 0)
      for (const std::string &d : split(line.substr(20), ',')) c.drives[slot].insert(d);
    for (const char *keyword : {"Drive", "OnlineSpare"})
      if (auto d = value(keyword); d && *d != "No")
        for (const std::string &name : split(*d, ',')) c.drives[slot].insert(name);
    if (auto l = value("LogicalDrive")) logical = slot + "." + *l;
    if (auto r = value("RAID")) c.logical[logical] = {captureFaultTolerance(*r), 0};
    if (auto s = value("Size")) c.logical[logical][1] = std::stol(*s);
    if (auto a = value("VLPState")) c.controllerAccess[slot] = *a;
    if (auto a = value("LogicalDriveVLPState")) c.access[logical].first = *a;
    if (auto a = value("VLPAdaptersWithAccess"); a && *a != "None")
      for (std::string host : split(*a, ',')) {
        host.erase(0, host.find_first_not_of(' '));
        c.access[logical].second.insert(host);
      }
  }
  return c;
}

// The capture's name of a drive: its box and bay where port 0's located box holds it (bay =
// target + 1), else its port counted from 1 and its target.
std::string captureName(long port, long target) {
  return port == 0 ? "0:" + std::to_string(target + 1) : std::to_string(port + 1) + ":" + std::to_string(target);
}

// snmpwalk -On -Oq lines ".OID value" of a column, by instance.
std::map<std::string, long> column(const std::string &walk, const std::string &prefix) {
  std::map<std::string, long> out;
  std::istringstream lines(walk);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    out[line.substr(prefix.size(), space - prefix.size())] = std::strtol(line.c_str() + space + 1, nullptr, 10);
  }
  return out;
}

View snmpView(const std::string &logicalWalk, const std::string &physicalWalk) {
  View v;
  const std::string ld = ".1.3.6.1.4.1.52807.3.2.3.1.1.", pd = ".1.3.6.1.4.1.52807.3.2.5.1.1.";
  const auto ft = column(logicalWalk, ld + "3."), status = column(logicalWalk, ld + "4."),
             size = column(logicalWalk, ld + "9.");
  for (const auto &[key, s] : status) v.logical[key] = {ft.count(key) ? ft.at(key) : 0, s, size.count(key) ? size.at(key) : 0};
  const auto drive = column(physicalWalk, pd + "6."), bay = column(physicalWalk, pd + "5."),
             bus = column(physicalWalk, pd + "50."), mb = column(physicalWalk, pd + "45.");
  for (const auto &[key, s] : drive) {
    const std::string controller = key.substr(0, key.find('.'));
    if (!bus.count(key) || !bay.count(key)) continue;
    v.physical[controller + "." + std::to_string(bus.at(key)) + "." + std::to_string(bay.at(key))] = {
        s, mb.count(key) ? mb.at(key) : 0};
  }
  return v;
}

// The values a table column's tag writes into a page: "C = new Array();" then "C[i] = "value";".
std::vector<std::string> pageColumn(const std::string &page, const std::string &name) {
  std::vector<std::string> values;
  const std::regex cell("\\n" + name + "\\[\\d+\\] = \"([^\"]*)\";");
  for (std::sregex_iterator c(page.begin(), page.end(), cell), end; c != end; ++c) values.push_back((*c)[1]);
  return values;
}

View pageView(const std::string &page) {
  View v;
  std::map<std::string, std::vector<long>> columns;
  for (const char *name : {"zrvDaLogDrvCntlrIndex", "zrvDaLogDrvIndex", "zrvDaLogDrvFaultTol", "zrvDaLogDrvStatus",
                           "zrvDaLogDrvSize", "zrvDaPhyDrvCntlrIndex", "zrvDaPhyDrvBusNumber", "zrvDaPhyDrvBay",
                           "zrvDaPhyDrvStatus", "zrvDaPhyDrvSize"})
    for (const std::string &value : pageColumn(page, name)) columns[name].push_back(std::strtol(value.c_str(), nullptr, 10));
  auto at = [&](const char *name, size_t row) { return row < columns[name].size() ? columns[name][row] : -2; };
  for (size_t row = 0; row < columns["zrvDaLogDrvIndex"].size(); ++row)
    v.logical[std::to_string(at("zrvDaLogDrvCntlrIndex", row)) + "." + std::to_string(at("zrvDaLogDrvIndex", row))] = {
        at("zrvDaLogDrvFaultTol", row), at("zrvDaLogDrvStatus", row), at("zrvDaLogDrvSize", row)};
  for (size_t row = 0; row < columns["zrvDaPhyDrvStatus"].size(); ++row)
    v.physical[std::to_string(at("zrvDaPhyDrvCntlrIndex", row)) + "." + std::to_string(at("zrvDaPhyDrvBusNumber", row)) +
               "." + std::to_string(at("zrvDaPhyDrvBay", row))] = {at("zrvDaPhyDrvStatus", row),
                                                                   at("zrvDaPhyDrvSize", row)};
  return v;
}

// The server of a run of the steps: its slot-1 controller has room for logical drive `created` on
// array `array`; its member on port 0 at target `member` carries the logical drives `onMember`
// (with their status bytes once the member failed: 3 recovering, 1 failed), and (`port`, `target`)
// is an unassigned drive.
struct Steps {
  std::string array;
  int created;
  int member;
  std::map<int, int> onMember;
  int port, target;
};

// The expected traps and syslog lines of one step.
struct Raised {
  std::multiset<std::string> traps;  // "3018 3.2.5.1.1.6.1.1 = INTEGER: 3"
  std::multiset<std::string> syslog; // the daemon's message texts
};

class ViewsAgree : public yelmotest::ProgramTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ProgramTest::SetUp());
    namespace fs = std::filesystem;
    // The installation tree's files, linked where the file system allows it (they are large).
    const fs::path tree = ZRV_YELMO_TREE;
    for (const char *part : {"bin", "html"}) {
      const fs::path to = root / (std::string("/opt/zorvan/yelmo/") + part);
      std::error_code linked;
      fs::copy(tree / part, to, fs::copy_options::recursive | fs::copy_options::create_hard_links, linked);
      if (linked) fs::copy(tree / part, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    zrv::testing::makeDirs(work);
    savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (std::string(ZRV_SIM_PATH_DIR) + ":" + savedPath).c_str(), 1);
    // The agent polls every second (20 agent seconds of 50 ms) and refreshes in full every fourth
    // poll or when an event message comes; the event daemon asks the controllers five times a
    // second.
    setenv("ZRV_AGENT_SECOND_MS", "50", 1);
    setenv("ZRV_AGENT_STARTUP_MS", "0", 1);
    setenv("ZRV_AGENT_ROM_RETRY_MS", "10", 1);
    setenv("ZRV_EVENTD_PERIOD_MS", "200", 1);
    setenv("ZRV_YSKA_RETRY_DELAY_MS", "0", 1);
    queueKey = 0x3A000000 + (getpid() & 0xFFFFF);
    setenv("ZRV_EVENT_QUEUE_KEY", std::to_string(queueKey).c_str(), 1);
    setenv("ZRV_QLSDM_SEM_KEY", std::to_string(queueKey).c_str(), 1);
  }

  void TearDown() override {
    for (Child *c : {&web, &fibre, &arrayAgent, &eventDaemon, &peer, &snmpd, &trapd}) *c = Child();
    sim.reset();
    if (logSocket >= 0) close(logSocket);
    if (int q = msgget(queueKey, 0); q >= 0) msgctl(q, IPC_RMID, nullptr);
    setenv("PATH", savedPath.c_str(), 1);
    for (const char *v : {"ZRV_AGENT_SECOND_MS", "ZRV_AGENT_STARTUP_MS", "ZRV_AGENT_ROM_RETRY_MS",
                          "ZRV_EVENTD_PERIOD_MS", "ZRV_YSKA_RETRY_DELAY_MS", "ZRV_EVENT_QUEUE_KEY", "ZRV_QLSDM_SEM_KEY"})
      unsetenv(v);
    ProgramTest::TearDown();
  }

  void startStack(const std::string &server, bool fibreAgent = false) {
    sim = std::make_unique<zrv::testing::SimProcess>(root.path(), server);
    setup.write(root.path(), 3);
    snmpd = zrv::snmptest::startSnmpd(root.path(), setup);
    peer = zrv::snmptest::startPeer(root.path(), "zmastorpeerd");
    trapd = zrv::snmptest::startTrapd(root.path(), setup, root / "/traps.log");
    logSocket = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root / "/dev/log").c_str());
    zrv::testing::makeDirs(root / "/dev");
    ASSERT_EQ(bind(logSocket, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    eventDaemon = Child({zrv::testing::builtProgram("zmaeventd")}, root / "/eventd.out", root / "/eventd.err");
    arrayAgent = Child({zrv::testing::builtProgram("zmaarrayd"), "-f", "-p", "20"}, root / "/agent.out",
                       root / "/agent.err");
    if (fibreAgent)
      fibre = Child({zrv::testing::builtProgram("zmafcad"), "-f", "-p", "20"}, root / "/fibre.out", root / "/fibre.err");
    std::string hash = command({"openssl", "passwd", "-6", "secret"});
    hash.erase(hash.find_last_not_of('\n') + 1);
    root.writeFile("/opt/zorvan/wbem/ini/access.conf", "admin:administrator:" + hash + "\n", 0600);
    web = Child({zrv::testing::builtProgram("zmawebd"), "-f", "-c", "0"}, root / "/zmawebd.out", root / "/zmawebd.err");
    for (int waited = 0; waited < 30000 && !served(); waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(served()) << slurp(root / "/zmawebd.err");
    // The login form's token goes with the login, as the form posts it.
    const std::string form = curl({url("/zrvlogin.htm")});
    const std::string field = "name=\"ZrvFormToken\" value=\"";
    const size_t at = form.find(field);
    ASSERT_NE(at, std::string::npos) << form;
    curl({"-d", "ZrvFormToken=" + form.substr(at + field.size(), 32) + "&user=admin&password=secret&RedirectUrl=/",
          url("/zrvlogin.htm")});
  }

  bool served() { return curl({"-o", "/dev/null", "-w", "%{http_code}", url("/zrvlogin.htm")}) == "200"; }
  std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(httpPort) + path; }
  std::string curl(std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "-c", root / "/jar", "-b", root / "/jar"};
    argv.insert(argv.end(), args.begin(), args.end());
    return command(argv);
  }

  std::string modelcall(const std::string &args) {
    return command({"sh", "-c", "'" + zrv::testing::builtProgram("modelcall") + "' " + args + " 2>&1"});
  }
  // One run of the installed array tool in the work directory; its standard output.
  std::string arrayTool(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {root / "/opt/zorvan/yelmo/bin/zrvyelmo"};
    argv.insert(argv.end(), args.begin(), args.end());
    yelmotest::Started process = start(argv, {}, work);
    yelmotest::Outcome outcome;
    EXPECT_TRUE(process.wait(outcome)) << "zrvyelmo did not end";
    EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    return outcome.out;
  }

  std::string walk(const std::string &oid) {
    return command({"snmpwalk", "-v2c", "-On", "-Oq", "-r", "1", "-t", "5", "-c", "public",
                "127.0.0.1:" + std::to_string(setup.agentPort), oid});
  }

  // The syslog records that came since the last call, as the daemon's message texts.
  void takeSyslog() {
    for (;;) {
      pollfd p{logSocket, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0) return;
      char buffer[2048];
      const ssize_t n = recv(logSocket, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      std::string record(buffer, size_t(n));
      const size_t at = record.find("]: ");
      std::string text = at == std::string::npos ? record : record.substr(at + 3);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
      raised.syslog.insert(text);
    }
  }
  // Waits (30 s) until `count` more polls of the array agent have ended: each rewrites vxa/misc.
  bool agentPolled(int count) {
    const std::string misc = root / "/var/spool/zorvan/storage/registry/vxa/misc";
    auto stamp = [&] {
      std::error_code error;
      auto t = std::filesystem::last_write_time(misc, error);
      return error ? std::filesystem::file_time_type::min() : t;
    };
    auto last = stamp();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count > 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const auto now = stamp();
      if (now != last) {
        last = now;
        --count;
      }
    }
    return count == 0;
  }
  // The traps snmptrapd received since the last call: "<trap id> <first bound object> = <value>"
  // (after the two items every trap carries), for example "3018 3.2.5.1.1.6.1.1 = INTEGER: 3".
  void takeTraps() {
    const std::string log = slurp(root / "/traps.log");
    const std::regex trap("Enterprise Specific Trap \\((\\d+)\\)[^\\n]*\\n([^\\n]*)");
    size_t count = 0;
    for (std::sregex_iterator t(log.begin(), log.end(), trap), end; t != end; ++t, ++count) {
      if (count < trapsSeen) continue;
      const std::vector<std::string> bound = split(std::string((*t)[2]), '\t');
      const std::string id = (*t)[1];
      std::string item = bound.size() > 2 ? bound[2] : "";
      if (item.rfind(".1.3.6.1.4.1.52807.", 0) == 0) item = item.substr(19);
      // A storage box's trap names the box first (its name and kind); its numbers follow.
      if (id.size() == 5 && id.rfind("16", 0) == 0) {
        item.clear();
        for (size_t i = 4; i < bound.size(); ++i)
          if (const size_t at = bound[i].find("INTEGER: "); at != std::string::npos) item += " " + bound[i].substr(at + 9);
        if (!item.empty()) item.erase(0, 1);
      }
      raised.traps.insert(id + " " + item);
    }
    trapsSeen = count;
  }

  // Waits until the four views agree with each other and with `expected` (the model's drives by
  // key, nothing more), and the raised traps and syslog lines are those expected; fails the step
  // with every view's state otherwise.
  void expectStep(const std::string &step, const std::function<bool(const View &)> &modelHolds,
                  const Raised &expected) {
    View model, snmp, page;
    Capture capture;
    std::string problem;
    raised = {};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The step's traps and syslog lines come first (the agent's refresh follows the event that
    // brings the lines); then each round asks the quicker views first and goes on only while they
    // agree.
    while (std::chrono::steady_clock::now() < end && !raisedAll(expected)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      takeSyslog();
      takeTraps();
    }
    BoxView fca;
    ChassisRow chassis;
    std::string access;
    for (;;) {
      takeSyslog();
      takeTraps();
      const std::string dump = modelcall("dump");
      model = modelView(dump);
      if (box) boxModel = modelBoxView(dump, box->key);
      problem = modelHolds(model) ? "" : "the model does not show the change yet";
      if (problem.empty() && box) {
        std::string logicalWalk, physicalWalk;
        for (int c : {3, 4, 9}) logicalWalk += walk("1.3.6.1.4.1.52807.16.2.3.1.1." + std::to_string(c));
        for (int c : {5, 6, 38}) physicalWalk += walk("1.3.6.1.4.1.52807.16.2.5.1.1." + std::to_string(c));
        fca = fcaBoxView(logicalWalk, physicalWalk, box->index);
        problem = compareBoxes(boxModel, fca);
        chassis = chassisRow(walk("1.3.6.1.4.1.52807.8.2.2.1.1"), box->index);
        if (problem.empty() && !(chassis == expectedChassis(boxModel, box->chassis)))
          problem = "tree .8's chassis row differs from the model";
      }
      if (problem.empty()) {
        std::string logicalWalk, physicalWalk;
        for (int c : {3, 4, 9}) logicalWalk += walk("1.3.6.1.4.1.52807.3.2.3.1.1." + std::to_string(c));
        for (int c : {5, 6, 45, 50}) physicalWalk += walk("1.3.6.1.4.1.52807.3.2.5.1.1." + std::to_string(c));
        snmp = snmpView(logicalWalk, physicalWalk);
        page = pageView(curl({url("/webagent/drives.tpl")}));
        for (View *v : {&snmp, &page})
          for (auto *table : {&v->logical, &v->physical})
            std::erase_if(*table, [&](const auto &row) { return notInTool.count(row.first.substr(0, row.first.find('.'))); });
        problem = compare(model, snmp, page, nullptr);
      }
      if (problem.empty()) {
        arrayTool({"-c", "capture.ini"});
        captured = slurp(work + "/capture.ini");
        capture = captureView(captured);
        problem = compare(model, snmp, page, &capture);
        if (problem.empty() && box) problem = compareCapturedBox(boxModel, capture, box->capture);
        if (problem.empty() && box) {
          access = modelcall("access " + box->key + " " + std::to_string(box->accessLd) + " list");
          problem = compareAccess(access, capture, box->capture + "." + std::to_string(box->accessLd + 1));
        }
      }
      if (problem.empty() && !raisedAll(expected)) problem = "traps or syslog lines missing";
      if (problem.empty() || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Nothing more comes after the views agree: a late trap or line would come with the array
    // agent's next poll, so two more of its polls end (each rewrites vxa/misc) before the count.
    if (problem.empty() && !agentPolled(2)) problem = "the array agent's polls stopped";
    takeSyslog();
    takeTraps();
    if (problem.empty() && (raised.traps != expected.traps || raised.syslog != expected.syslog))
      problem = "more traps or syslog lines than expected";
    std::ostringstream out;
    if (!problem.empty()) {
      out << step << ": " << problem << "\nmodel:\n" << describe(model) << "snmp:\n" << describe(snmp) << "page:\n"
          << describe(page);
      if (box)
        out << "box in the model:\n" << describe(boxModel) << "box in tree .16:\n" << describe(fca)
            << "box in tree .8:\n" << describe(chassis) << "expected in tree .8:\n"
            << describe(expectedChassis(boxModel, box->chassis)) << "access in the model: " << access;
      out << "capture:\n";
      for (const auto &[controller, drives] : capture.drives)
        for (const std::string &d : drives) out << "  " << controller << " " << d << "\n";
      out << "traps:\n";
      for (const std::string &t : raised.traps) out << "  " << t << "\n";
      out << "syslog:\n";
      for (const std::string &l : raised.syslog) out << "  " << l << "\n";
      out << "expected traps:\n";
      for (const std::string &t : expected.traps) out << "  " << t << "\n";
      out << "expected syslog:\n";
      for (const std::string &l : expected.syslog) out << "  " << l << "\n";
      out << "agent: " << slurp(root / "/agent.err").substr(0, 2000);
      if (box) out << "fibre agent: " << slurp(root / "/fibre.err").substr(0, 2000);
    }
    EXPECT_TRUE(problem.empty()) << out.str();
  }

  // The views' differences, the capture's too when given; empty when they agree.
  static std::string compare(const View &model, const View &snmp, const View &page, const Capture *capture) {
    // A drive whose size the model does not know (pulled) is compared without its size.
    View known = model;
    for (auto &[key, values] : known.physical)
      if (values[1] < 0 && snmp.physical.count(key)) values[1] = snmp.physical.at(key)[1];
    if (!(snmp == known)) return "tree .3 differs from the model";
    if (!(page == snmp)) return "the web agent's drive page differs from tree .3";
    if (!capture) return {};
    // The local controllers' sections (named by slot number); storage boxes are compared apart.
    auto local = [](const std::string &key) {
      const std::string controller = key.substr(0, key.find('.'));
      return !controller.empty() && controller.find_first_not_of("0123456789") == std::string::npos;
    };
    std::map<std::string, std::vector<long>> captured, localLogical;
    for (const auto &[key, values] : model.logical) captured[key] = {values[0], values[2]};
    for (const auto &[key, values] : capture->logical)
      if (local(key)) localLogical[key] = values;
    if (localLogical != captured) return "the capture's logical drives differ from the model";
    // Each drive by its name; a pulled member is still listed with its array, under a name its
    // empty identify record gives (counted, not named).
    std::map<std::string, std::multiset<std::string>> names;
    std::map<std::string, size_t> pulled;
    for (const auto &[key, values] : model.physical) {
      const auto parts = split(key, '.');
      if (values[1] < 0)
        ++pulled[parts[0]];
      else
        names[parts[0]].insert(captureName(std::stol(parts[1]) - 1, std::stol(parts[2])));
    }
    for (const auto &[controller, expected] : names) {
      if (!capture->drives.count(controller)) return "the capture lacks a controller's drives";
      const std::multiset<std::string> &captured = capture->drives.at(controller);
      if (!std::includes(captured.begin(), captured.end(), expected.begin(), expected.end()) ||
          captured.size() != expected.size() + pulled[controller])
        return "the capture's drives differ from the model";
    }
    if (std::count_if(capture->drives.begin(), capture->drives.end(), [&](const auto &c) { return local(c.first); }) !=
        std::ptrdiff_t(names.size()))
      return "the capture's drives differ from the model";
    return {};
  }

  // The box in tree .16 against the model: the same drives and logical drives, sizes but a pulled
  // drive's (.16 gives 0), and the same bays (the box's own numbering, from 1) for working drives.
  static std::string compareBoxes(const BoxView &model, const BoxView &fca) {
    BoxView known = model;
    for (auto &[key, values] : known.drives.physical)
      if (values[1] < 0 && fca.drives.physical.count(key)) values[1] = fca.drives.physical.at(key)[1];
    if (known.drives.logical != fca.drives.logical) return "tree .16's logical drives differ from the model";
    if (known.drives.physical != fca.drives.physical) return "tree .16's physical drives differ from the model";
    if (known.bays != fca.bays) return "tree .16's bays differ from the model";
    return {};
  }
  // The box's section of the capture (its Controller= line ends with `name`) against the model:
  // its logical drives, and one drive name per drive, "box:bay" for a working drive.
  static std::string compareCapturedBox(const BoxView &model, const Capture &capture, const std::string &name) {
    std::map<std::string, std::vector<long>> expected, captured;
    for (const auto &[key, values] : model.drives.logical) expected[key] = {values[0], values[2]};
    for (const auto &[key, values] : capture.logical)
      if (key.rfind(name + ".", 0) == 0) captured[key.substr(name.size() + 1)] = values;
    if (captured != expected) return "the capture's logical drives of the box differ from the model";
    if (!capture.drives.count(name)) return "the capture lacks the box";
    if (capture.drives.at(name).size() != model.drives.physical.size()) return "the capture's box drives differ from the model";
    return {};
  }

  // A logical drive's selective presentation in the model (`modelcall access ... list`: "ld L hosts
  // H,... enabled yes|no") against the capture's (its state word, or its controller's, and its hosts
  // while enabled).
  static std::string compareAccess(const std::string &listed, const Capture &capture, const std::string &ld) {
    std::istringstream w(listed);
    std::string word, number, hosts, enabled;
    w >> word >> number >> word >> hosts >> word >> enabled;
    if (word != "enabled") return "the model does not list the box's access";
    const std::string controller = ld.substr(0, ld.rfind('.'));
    std::string state;
    std::set<std::string> withAccess;
    if (capture.access.count(ld)) std::tie(state, withAccess) = capture.access.at(ld);
    if (state.empty() && capture.controllerAccess.count(controller)) state = capture.controllerAccess.at(controller);
    if (state.empty()) return "the capture lacks the logical drive's access";
    if (state != (enabled == "yes" ? "Enable" : "Disable")) return "the capture's access state differs from the model";
    std::set<std::string> listedHosts;
    if (hosts != "-")
      for (const std::string &host : split(hosts, ',')) listedHosts.insert(host);
    if (enabled == "yes" && withAccess != listedHosts) return "the capture's hosts with access differ from the model";
    return {};
  }

  bool raisedAll(const Raised &expected) const {
    for (const std::string &t : expected.traps)
      if (!raised.traps.count(t)) return false;
    for (const std::string &l : expected.syslog)
      if (!raised.syslog.count(l)) return false;
    return true;
  }

  // The steps on a server whose slot-1 controller has room for a logical drive on an array; see
  // Steps.
  void runSteps(const Steps &s);

  // The storage box the steps change, when they change one: its controller key in `modelcall
  // dump`, its index in tree .16 and the last word of its capture's Controller= line.
  struct Box {
    std::string key;
    int index;
    std::string capture;
    std::string chassis; // its name in tree .8
    int accessLd;        // the logical drive (from 0) whose access is compared
  };
  std::optional<Box> box;
  BoxView boxModel;
  // Slots of controllers the array tool does not configure (older generation): .3 and the web
  // agent alone show them.
  std::set<std::string> notInTool;
  // The last capture's script.
  std::string captured;

  std::unique_ptr<zrv::testing::SimProcess> sim;
  zrv::snmptest::SnmpSetup setup;
  Child snmpd, peer, trapd, eventDaemon, arrayAgent, fibre, web;
  int logSocket = -1;
  int queueKey = 0;
  size_t trapsSeen = 0;
  Raised raised;
  std::string savedPath;
  const std::string work = root / "/work";
};

std::string driveTrap(int drive, int status) {
  return "3018 3.2.5.1.1.6.1." + std::to_string(drive) + " = INTEGER: " + std::to_string(status);
}
std::string logicalTrap(int drive, int statusByte) {
  return "3008 3.2.3.1.1.4.1." + std::to_string(drive) + " = INTEGER: " + std::to_string(statusByte + 2);
}
std::string logicalLine(int drive, int from, int to) {
  static const char *const names[] = {"OK", "FAILED", "NOT CONFIGURED", "INTRIM RECOVERY MODE"};
  return "Logical drive " + std::to_string(drive) + " of Array Controller in slot 1, has changed from status " +
         names[from] + " to " + names[to];
}
std::string hotPlugLine(const char *what, int port, int target) {
  return std::string("Hot-plug drive ") + what + ": SCSI Port " + std::to_string(port + 1) + " ID " +
         std::to_string(target) + " of Array Controller in slot 1";
}

void ViewsAgree::runSteps(const Steps &s) {
  const std::string ld = "1." + std::to_string(s.created);
  const std::string member = "1.1." + std::to_string(s.member), spare = "1." + std::to_string(s.port + 1) + "." +
                                                                        std::to_string(s.target);
  // The member's drive number as the agent gives it: target + drives per port x port, port 0.
  const int memberNumber = s.member;
  expectStep("baseline", [&](const View &m) { return m.logical.count(ld) == 0 && m.physical.count(spare); }, {});

  // A walk of the whole tree goes on from each table to the next: it holds every object that the
  // column walks of the logical and physical drive tables find.
  const std::string whole = walk("1.3.6.1.4.1.52807.3");
  for (const char *column : {"3.2.3.1.1.4", "3.2.5.1.1.6"}) {
    std::istringstream lines(walk(std::string("1.3.6.1.4.1.52807.") + column));
    for (std::string line; std::getline(lines, line);) {
      const std::string oid = line.substr(0, line.find(' '));
      if (!oid.empty()) {
        EXPECT_NE(whole.find(oid + " "), std::string::npos) << oid << " is missing from a walk of tree .3";
      }
    }
  }

  arrayTool({"-cli", "Action= Reconfigure#Method= Custom#Controller= Slot 1#Array= " + s.array +
                         "#LogicalDrive= " + std::to_string(s.created) + "#RAID= 0#Size= 1000"});
  expectStep("create", [&](const View &m) { return m.logical.count(ld) != 0; }, {{}, {"Configuration changed: Array Controller in slot 1"}});

  Raised failed{{driveTrap(memberNumber, 3)}, {"Physical drive failed: SCSI Port 1 ID " + std::to_string(s.member) +
                                                   " of Array Controller in slot 1."}};
  Raised repaired{{driveTrap(memberNumber, 2)}, {hotPlugLine("inserted", 0, s.member)}};
  for (const auto &[drive, status] : s.onMember) {
    failed.traps.insert(logicalTrap(drive, status));
    failed.syslog.insert(logicalLine(drive, 0, status));
    repaired.traps.insert(logicalTrap(drive, 0));
    repaired.syslog.insert(logicalLine(drive, status, 0));
  }
  sim->ctl("wexa fail 0 0 " + std::to_string(s.member));
  expectStep("fail a member", [&](const View &m) { return m.physical.at(member)[0] == 3; }, failed);
  sim->ctl("wexa pull 0 0 " + std::to_string(s.member));
  expectStep("pull the failed member", [&](const View &m) { return m.physical.at(member)[1] < 0; },
             {{}, {hotPlugLine("removed", 0, s.member)}});
  sim->ctl("wexa insert 0 0 " + std::to_string(s.member));
  expectStep("put the member back", [&](const View &m) { return m.physical.at(member)[0] == 2; }, repaired);

  sim->ctl("wexa pull 0 " + std::to_string(s.port) + " " + std::to_string(s.target));
  expectStep("pull an unassigned drive", [&](const View &m) { return m.physical.count(spare) == 0; },
             {{}, {hotPlugLine("removed", s.port, s.target)}});
  sim->ctl("wexa insert 0 " + std::to_string(s.port) + " " + std::to_string(s.target));
  expectStep("put it back", [&](const View &m) { return m.physical.count(spare) != 0; },
             {{}, {hotPlugLine("inserted", s.port, s.target)}});

  const std::string deleted = modelcall("--save delete 1 " + std::to_string(s.created - 1));
  EXPECT_NE(deleted.find("deleted ld"), std::string::npos) << deleted;
  expectStep("delete", [&](const View &m) { return m.logical.count(ld) == 0; }, {{}, {"Configuration changed: Array Controller in slot 1"}});
}

// The default server: logical drive 3 on array A (drives 0-2 of port 0), whose member at target 1
// also carries the RAID-5 drive 1 and the RAID-0 drive 2; drive 4 of port 0 is unassigned.
TEST_F(ViewsAgree, DefaultServer) {
  ASSERT_NO_FATAL_FAILURE(startStack(serverText("default.json")));
  runSteps({"A", 3, 1, {{1, 3}, {2, 1}, {3, 1}}, 0, 4});
}

// A controller of 8 arrays of 4 drives, each holding 4 RAID-0 logical drives but the last, which
// holds none (its drives, 12-15 of port 1, are unassigned): logical drive 29 goes on array B (drives
// 4-7 of port 0), whose member at target 5 carries logical drives 5-8 and 29.
TEST_F(ViewsAgree, ServerWithEightArraysPerController) {
  nlohmann::json server = nlohmann::json::parse(serverText("wexa-1x32-32ld.json"));
  auto &logical = server["wexa"]["controllers"][0]["logical_drives"];
  for (auto it = logical.begin(); it != logical.end();)
    it = (*it)["number"].get<int>() >= 28 ? logical.erase(it) : it + 1;
  ASSERT_NO_FATAL_FAILURE(startStack(server.dump()));
  runSteps({"B", 29, 5, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {29, 1}}, 1, 12});
}

// A server with a storage box whose drive the steps fail, pull and put back: `ctl` and `unit`
// address the box's controller for `zrvsim ctl`, `driveText` is how the event texts name the drive
// (by bus and target, or by box and bay where the box tells them), `ld` the logical drive that
// loses the drive's redundancy.
struct BoxServer {
  const char *file;
  std::string key;     // the box's controller in `modelcall dump`
  int index;           // the box in tree .16
  std::string capture; // its capture's name (world-wide name or serial number)
  std::set<std::string> notInTool;
  std::string ctl, unit, chassis, driveText;
  int bus, target, ld;
  int created;      // the number (from 1) a logical drive created on array A gets
  std::string host; // a host the box knows, granted access to logical drive 1
};

void PrintTo(const BoxServer &s, std::ostream *out) { *out << s.file; }

class BoxViewsAgree : public ViewsAgree, public ::testing::WithParamInterface<BoxServer> {};

// Each step's views agree with the model (tree .8's row of the box too, and the capture's access of
// the box's first logical drive), and the steps raise exactly these traps and lines: the drive's
// (16016: bus, bay, status, failure code) and its logical drive's (16022: box, drive) when it fails
// and when it is back, nothing from zmafcad for the pull of a drive already failed, for a created or
// deleted logical drive or for a host's access, and nothing for the box's healthy parts.
TEST_P(BoxViewsAgree, EachStepOnABox) {
  const BoxServer &b = GetParam();
  ASSERT_NO_FATAL_FAILURE(startStack(serverText(b.file), true));
  box = Box{b.key, b.index, b.capture, b.chassis, 0};
  notInTool = b.notInTool;
  const std::string at = std::to_string(b.bus) + "." + std::to_string(b.target);
  const std::string drive = " " + std::to_string(b.bus) + " " + std::to_string(b.target);
  const std::string of = " of chassis " + b.chassis, ld = std::to_string(b.ld);
  const std::string driveTrap = "16016 " + std::to_string(b.bus + 1) + " " + std::to_string(b.target + 1) + " ",
                    logicalTrap = "16022 " + std::to_string(b.index) + " " + ld;
  const std::string logicalLine = "Logical drive " + ld + of + ", has changed from status ";
  const std::string changed = "Configuration changed: chassis " + b.chassis;

  expectStep("baseline", [&](const View &) { return boxModel.drives.physical.count(at) != 0; }, {});
  sim->ctl(b.ctl + " fail " + b.unit + drive);
  expectStep("fail a box drive", [&](const View &) {
    return boxModel.drives.physical.at(at)[0] == 3 && boxModel.drives.logical.at(ld)[1] == 5;
  }, {{driveTrap + "6 1", logicalTrap},
      {"Physical drive failed: " + b.driveText + of + ".", logicalLine + "OK to INTRIM RECOVERY MODE"}});
  sim->ctl(b.ctl + " pull " + b.unit + drive);
  expectStep("pull the failed box drive", [&](const View &) { return boxModel.drives.physical.at(at)[1] < 0; },
             {{}, {"Hot-plug drive removed: " + b.driveText + of}});
  sim->ctl(b.ctl + " insert " + b.unit + drive);
  expectStep("put the box drive back", [&](const View &) {
    return boxModel.drives.physical.at(at)[0] == 2 && boxModel.drives.logical.at(ld)[1] == 2;
  }, {{driveTrap + "3 1", logicalTrap},
      {"Hot-plug drive inserted: " + b.driveText + of, logicalLine + "INTRIM RECOVERY MODE to OK"}});

  // A logical drive made on the box's first array by the array tool's command line, which names
  // the box as its capture does.
  const std::string created = std::to_string(b.created);
  std::string controller;
  for (const std::string &line : split(captured, '\n'))
    if (line.rfind("Controller= ", 0) == 0 && line.size() > b.capture.size() &&
        line.compare(line.size() - b.capture.size(), b.capture.size(), b.capture) == 0)
      controller = line.substr(12);
  ASSERT_FALSE(controller.empty()) << captured;
  arrayTool({"-cli", "Action= Reconfigure#Method= Custom#Controller= " + controller + "#Array= A#LogicalDrive= " +
                         created + "#RAID= 0#Size= 1000"});
  expectStep("create a logical drive on the box", [&](const View &) { return boxModel.drives.logical.count(created) != 0; },
             {{}, {changed}});

  // A host given access to the box's first logical drive, and presentation turned on where the box
  // has a switch for it (a box without one presents while some host has access).
  std::string granted = modelcall("--save access " + b.key + " 0 grant " + b.host);
  if (granted.find(" enabled no") != std::string::npos) granted = modelcall("--save access " + b.key + " 0 enable");
  EXPECT_NE(granted.find(b.host + " enabled yes"), std::string::npos) << granted;
  expectStep("give a host access to the box's first logical drive", [&](const View &) {
    return modelcall("access " + b.key + " 0 list").find(b.host + " enabled yes") != std::string::npos;
  }, {{}, {}});

  const std::string deleted = modelcall("--save delete " + b.key + " " + std::to_string(b.created - 1));
  EXPECT_NE(deleted.find("deleted ld"), std::string::npos) << deleted;
  expectStep("delete the created logical drive", [&](const View &) { return boxModel.drives.logical.count(created) == 0; },
             {{}, {changed}});
}

// shared-storage.json: the Glissom box behind slot 1's controller, reached by LUN address.
// storage-agents.json: Fibre Box E1 behind the Emulex adapter (slot 6's older-generation controller
// is not the array tool's). fabric.json: the Kelda box on the Emulex adapter's fabric, which has no
// world-wide name of its own.
INSTANTIATE_TEST_SUITE_P(
    Servers, BoxViewsAgree,
    ::testing::Values(
        BoxServer{"shared-storage.json", "3", 1, "GC25A0000102", {}, "wexa", "0.1", "Glissom Box 1", "Box 0 Bay 2", 0, 1, 1, 2,
                  "2000000A11223355"},
        BoxServer{"storage-agents.json", "3", 3, "50000E1000000A01", {"6"}, "emulex", "0.1", "Fibre Box E1",
                  "SCSI Port 1 ID 1", 0, 1, 1, 3, "10000000C9A00001"},
        BoxServer{"fabric.json", "1", 1, "FBX-C1", {}, "emulex", "0.0", "FabricBox", "Box 0 Bay 2", 0, 1, 1, 2, "BOREAS"}),
    [](const ::testing::TestParamInfo<BoxServer> &info) {
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::erase(name, '-');
      return name;
    });

} // namespace
