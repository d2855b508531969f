// SNMP benchmark: walks and gets through Debian's snmpd with the zmaX master end (zma.so) and the
// storage peer manager, against snmpd's own objects of similar number, in the same run.
//
// For each registry shape (the default server's array controllers; 8 controllers x 16 drives) it
// fills the storage registry as the array-controller agent keeps it, then measures per object:
// `snmpwalk` and `snmpbulkwalk` (command lines) and an in-process getnext walk, each over the
// enterprise tree and over the first as many objects of snmpd's own mib-2; then the median latency of
// one GET; finally an in-process walk with an empty registry. The native subtree is the subtree of
// mib-2 whose object count is nearest to that of the enterprise tree. Ratios are native time / our time for
// walks (higher is better) and our time / native time for the GET.
#include "bench_temp.h"
#include "snmp_client.h"
#include "testing/ports.h"
#include "zrvagent/agent_build.h"
#include "zrvagent/mibdefs.h"
#include "zrvagent/registry.h"

#include <nlohmann/json.hpp>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "zmax.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zrv::bench::Clock;
using zrv::bench::dotted;
using zrv::bench::median;
using zrv::bench::seconds;
using zrv::bench::timedLines;
using Session = zrv::bench::SnmpSession;
std::vector<oid> parse(const std::string &text) { return zrv::bench::parseOid(text); }

const char *kEnterprise = ".1.3.6.1.4.1.52807";
const char *kMib2 = ".1.3.6.1.2.1";

// A child process, stopped on destruction.
struct Child {
  pid_t pid = -1;
  Child(const std::vector<std::string> &argv, const std::string &log) {
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid = fork();
    if (pid == 0) {
      dup2(out, 1);
      dup2(out, 2);
      execv(args[0], args.data());
      _exit(127);
    }
    close(out);
  }
  ~Child() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
};

// The host tree: snmpd.conf with the zmaX module, zma.conf, the object list and the family tree.
struct Host {
  std::string root;
  int agentPort = 0;
  int basePort = 0;
  std::string registry;

  Host() {
    root = zrv::bench::makeTempDir("zrv-snmp-bench");
    agentPort = zrv::testing::freeLoopbackPort(SOCK_DGRAM);
    basePort = zrv::testing::freeLoopbackPort(SOCK_DGRAM, 3);
    fs::copy(ZRV_HOSTTREE, root, fs::copy_options::recursive);
    for (const char *d : {"/etc/snmp", "/opt/zorvan/storage", "/var/lib/net-snmp", "/var/log"})
      fs::create_directories(root + d);
    registry = root + "/var/spool/zorvan/storage/registry";
    fs::create_directories(registry);
    std::ofstream(root + "/etc/snmp/snmpd.conf") << "agentaddress udp:127.0.0.1:" << agentPort << "\n"
                                                 << "rocommunity public 127.0.0.1\n"
                                                 << "dlmod zma " << ZRV_LIB_DIR << "/zma.so\n";
    std::ofstream(root + "/opt/zorvan/zma.conf") << "zmaXSocketBase " << basePort << "\n";
    setenv("ZRV_ROOT", root.c_str(), 1);
  }
  ~Host() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

bool waitFor(const std::function<bool()> &condition) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The storage registry as the array-controller agent keeps it: its scalar group, and per controller
// its row and accelerator row, per logical drive and per physical drive their rows.
struct Shape {
  std::string label;
  std::vector<int> drives;  // per controller
  std::vector<int> logical; // per controller
};

// The array controllers of the default server file, with their drives and logical drives.
Shape defaultServer() {
  std::ifstream in(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json");
  const nlohmann::json server = nlohmann::json::parse(in);
  Shape shape{"default server", {}, {}};
  for (const auto &c : server.at("wexa").at("controllers")) {
    shape.drives.push_back(static_cast<int>(c.value("drives", nlohmann::json::array()).size()));
    shape.logical.push_back(static_cast<int>(c.value("logical_drives", nlohmann::json::array()).size()));
  }
  return shape;
}

bool isText(const std::string &name) {
  for (const char *t : {"Model", "Serial", "FWRev", "Rev", "Name", "Desc", "Location", "Vendor", "Id"})
    if (name.find(t) != std::string::npos && name.find("Index") == std::string::npos) return true;
  return false;
}

void writeRow(const std::string &path, const std::vector<std::string> &items, uint32_t key) {
  std::vector<int> sizes;
  int data = 0;
  for (const auto &n : items) {
    sizes.push_back(isText(n) ? 32 : 4);
    data += sizes.back();
  }
  obj *o = create_obj(nullptr, key, path.c_str(), 1, data, static_cast<int>(items.size()));
  if (o == nullptr) throw std::runtime_error("create_obj " + path);
  char *v = obj_data(o);
  for (size_t i = 0; i < items.size(); ++i) {
    const bool text = sizes[i] != 4;
    init_info(get_id(), &obj_items(o)[i], items[i].c_str(), sizes[i], text ? ZRV_ITEM_STRING : ZRV_ITEM_SIGNED,
              ZRV_ACCESS_RD, ZRV_STATE_ENABLED, v, nullptr);
    if (text) std::snprintf(v, static_cast<size_t>(sizes[i]), "%s %u", items[i].c_str(), key);
    else {
      int32_t w = static_cast<int32_t>(key + i);
      std::memcpy(v, &w, 4);
    }
    v += sizes[i];
  }
  if (log_data(o) != 0) throw std::runtime_error("log_data " + path);
  std::free(o);
}

void fillRegistry(const Host &host, const Shape &shape) {
  std::map<std::string, std::vector<std::string>> itemsOf;
  int count = 0;
  const pair_entry *pairs = zrv_pairs_table(&count);
  for (int i = 0; i < count; ++i) itemsOf[pairs[i].path].push_back(pairs[i].name);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr || chdir(host.registry.c_str()) != 0) throw std::runtime_error("chdir");
  uint32_t key = 1;
  writeRow("vxa/misc", itemsOf["vxa/misc"], key++);
  for (size_t c = 0; c < shape.drives.size(); ++c) {
    const std::string ctlr = "." + std::to_string(c + 1);
    writeRow("vxa/ctlr" + ctlr, itemsOf["vxa/ctlr"], key++);
    writeRow("vxa/accel" + ctlr, itemsOf["vxa/accel"], key++);
    for (int l = 1; l <= shape.logical[c]; ++l)
      writeRow("vxa/log" + ctlr + "." + std::to_string(l), itemsOf["vxa/log"], key++);
    for (int d = 0; d < shape.drives[c]; ++d)
      writeRow("vxa/phys" + ctlr + "." + std::to_string(d), itemsOf["vxa/phys"], key++);
  }
  if (chdir(cwd) != 0) throw std::runtime_error("chdir back");
}

void emptyRegistry(const Host &host) {
  for (const auto &e : fs::directory_iterator(host.registry)) fs::remove_all(e.path());
}

struct Result {
  std::string what;
  double ours;   // seconds per object (GET: seconds per request)
  double native; // the same for snmpd's own objects
  bool higherIsBetter; // walks: native / ours; GET: ours / native
};

std::vector<std::string> tool(const Host &host, const char *name) {
  return {name, "-v2c", "-c", "public", "-On", "-r", "0", "-t", "10", "127.0.0.1:" + std::to_string(host.agentPort)};
}

// Seconds per object of one command-line walk.
double cliWalk(const std::vector<std::string> &argv) {
  auto [n, t] = timedLines(argv);
  return n > 0 ? t / static_cast<double>(n) : 1e9;
}

double inProcessWalk(Session &s, const std::vector<oid> &root, size_t *seen) {
  const auto start = Clock::now();
  *seen = s.walk(root);
  return *seen > 0 ? seconds(Clock::now() - start) / static_cast<double>(*seen) : 1e9;
}

// The best of several runs of ours and of native, taken in turns so that both meet the same load.
constexpr int kRuns = 5;
std::pair<double, double> bestOf(const std::function<double()> &ours, const std::function<double()> &native) {
  double o = 1e9, n = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    o = std::min(o, ours());
    n = std::min(n, native());
  }
  return {o, n};
}

// The median latency of one GET of ours and of native, `count` each, asked in turns so that both
// meet the same load from moment to moment.
std::pair<double, double> medianGets(Session &s, const std::vector<oid> &ours, const std::vector<oid> &native,
                                     int count) {
  std::vector<double> times[2];
  for (int i = 0; i < 2 * count; ++i) {
    const std::vector<oid> &name = i % 2 == 0 ? ours : native;
    std::vector<oid> n = name;
    const auto start = Clock::now();
    if (!s.ask(SNMP_MSG_GET, n)) throw std::runtime_error("GET of " + dotted(name) + " failed");
    times[i % 2].push_back(seconds(Clock::now() - start));
  }
  return {median(times[0]), median(times[1])};
}

// The subtree of snmpd's own mib-2 whose object count is nearest (by ratio) to `count`.
std::pair<std::vector<oid>, size_t> nativeSubtree(Session &session, size_t count) {
  std::vector<std::vector<oid>> names;
  const std::vector<oid> mib2 = parse(kMib2);
  session.walk(mib2, &names);
  std::map<std::vector<oid>, size_t> sizes;
  for (const auto &n : names)
    for (size_t length = mib2.size(); length <= std::min<size_t>(n.size() - 1, 11); ++length)
      ++sizes[std::vector<oid>(n.begin(), n.begin() + static_cast<long>(length))];
  std::pair<std::vector<oid>, size_t> best{mib2, names.size()};
  auto distance = [count](size_t n) { return std::abs(std::log(static_cast<double>(n) / static_cast<double>(count))); };
  for (const auto &[prefix, n] : sizes)
    if (distance(n) < distance(best.second)) best = {prefix, n};
  return best;
}

void measureShape(const Host &host, Session &session, const Shape &shape, std::vector<Result> &results,
                  double *filledPerObject) {
  fillRegistry(host, shape);
  const std::vector<oid> enterprise = parse(kEnterprise);
  // Wait until the peer serves the filled registry (its index follows the registry directory).
  size_t ours = 0;
  waitFor([&] { return (ours = session.walk(enterprise)) > 100; });
  const auto [subtree, native] = nativeSubtree(session, ours);
  const std::string nativeRoot = dotted(subtree);
  std::printf("%s: %zu objects in the enterprise tree; native subtree %s: %zu objects\n", shape.label.c_str(), ours,
              nativeRoot.c_str(), native);

  auto walkOf = [&](const char *name, const std::string &root) {
    auto argv = tool(host, name);
    argv.push_back(root);
    return [argv] { return cliWalk(argv); };
  };
  for (const char *name : {"snmpwalk", "snmpbulkwalk"}) {
    auto [o, n] = bestOf(walkOf(name, kEnterprise), walkOf(name, nativeRoot));
    results.push_back({shape.label + " " + name, o, n, true});
  }
  size_t seen = 0;
  auto [ourWalk, nativeWalk] = bestOf([&] { return inProcessWalk(session, enterprise, &seen); },
                                      [&] { return inProcessWalk(session, subtree, &seen); });
  results.push_back({shape.label + " in-process walk", ourWalk, nativeWalk, true});
  *filledPerObject = ourWalk;

  // GET: a physical drive's model (a table object of the registry) against ifDescr.1 (a table
  // object of snmpd's own).
  const std::vector<oid> drive = parse(std::string(kEnterprise) + ".3.2.5.1.1.3.1.0");
  const std::vector<oid> ifDescr = parse(".1.3.6.1.2.1.2.2.1.2.1");
  std::vector<double> ourGets, nativeGets;
  for (int i = 0; i < kRuns; ++i) {
    const auto [o, n] = medianGets(session, drive, ifDescr, 1000);
    ourGets.push_back(o);
    nativeGets.push_back(n);
  }
  results.push_back({shape.label + " GET p50", median(ourGets), median(nativeGets), false});
  emptyRegistry(host);
}

// The zmaX flood: as many 404-byte records (registrations of tree 3 and answers, the records a
// peer sends) as `senders` processes can send to the master's base port, from sockets of another
// user (nobody, 65534) when the benchmark runs as root, else of this user (whom the master end then
// trusts: every record is read as a registration or answer and refused on its merits).
struct Flood {
  std::vector<pid_t> senders;
  std::atomic<unsigned long> *sent = nullptr;
  Flood(int basePort, int count) {
    void *shared = mmap(nullptr, sizeof *sent, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("mmap");
    sent = new (shared) std::atomic<unsigned long>(0);
    for (int i = 0; i < count; ++i) {
      const pid_t child = fork();
      if (child < 0) throw std::runtime_error("fork");
      if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(basePort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in me = to;
        me.sin_port = 0;
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&me), sizeof me) != 0) _exit(3);
        socklen_t length = sizeof me;
        getsockname(s, reinterpret_cast<sockaddr *>(&me), &length);
        zmax_record records[2] = {};
        zmax_set_kind(&records[0], ZMAX_REGISTER);
        zmax_put(&records[0], ZMAX_OFF_PORT, ntohs(me.sin_port));
        zmax_put(&records[0], ZMAX_OFF_REG_TREE, 3);
        zmax_put(&records[0], ZMAX_OFF_PID, static_cast<uint32_t>(getpid()));
        zmax_set_kind(&records[1], ZMAX_RESPONSE);
        const uint32_t drive[] = {1, 3, 6, 1, 4, 1, 52807, 3, 2, 5, 1, 1, 3, 1, 0};
        for (unsigned w = 0; w < 15; ++w) zmax_set_oid_word(&records[1], w, drive[w]);
        zmax_put(&records[1], ZMAX_OFF_COUNT, 15);
        zmax_put(&records[1], ZMAX_OFF_TYPE, ZMAX_INTEGER);
        for (unsigned long n = 0;; ++n) {
          if (sendto(s, records[n % 2].bytes, ZMAX_RECORD_SIZE, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) > 0 &&
              n % 256 == 0)
            sent->fetch_add(256, std::memory_order_relaxed);
        }
      }
      senders.push_back(child);
    }
  }
  ~Flood() {
    for (pid_t p : senders) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
};

// One side's figures under one load: objects a walk saw, its time per object, GET p50 and failures.
struct LoadFigures {
  size_t walked = 0;
  double perObject = 0, getP50 = 0;
  int getsFailed = 0;
};

LoadFigures underLoad(Session &session, const std::vector<oid> &root, const std::vector<oid> &get, int gets) {
  LoadFigures f;
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    size_t seen = 0;
    best = std::min(best, inProcessWalk(session, root, &seen));
    f.walked = i == 0 ? seen : std::min(f.walked, seen);
  }
  f.perObject = best;
  std::vector<double> times;
  for (int i = 0; i < gets; ++i) {
    std::vector<oid> n = get;
    const auto start = Clock::now();
    if (!session.ask(SNMP_MSG_GET, n)) {
      ++f.getsFailed;
      continue;
    }
    times.push_back(seconds(Clock::now() - start));
  }
  f.getP50 = times.empty() ? 0 : median(times);
  return f;
}

// Walks of tree 3 and GETs of a drive's model against walks of snmpd's own subtree of similar size
// and GETs of ifDescr.1, quiet and under a zmaX flood; the ratios are flooded / quiet per side.
int floodBench(Host &host, Session &session) {
  fillRegistry(host, defaultServer());
  const std::vector<oid> tree3 = parse(std::string(kEnterprise) + ".3");
  size_t objects = 0;
  waitFor([&] { return (objects = session.walk(tree3)) > 100; });
  const auto [subtree, native] = nativeSubtree(session, objects);
  const std::vector<oid> drive = parse(std::string(kEnterprise) + ".3.2.5.1.1.3.1.0");
  const std::vector<oid> ifDescr = parse(".1.3.6.1.2.1.2.2.1.2.1");
  const int gets = 400;
  const int senders = std::getenv("ZRV_BENCH_FLOOD_SENDERS") ? std::atoi(std::getenv("ZRV_BENCH_FLOOD_SENDERS")) : 2;
  std::printf("tree 3: %zu objects; native subtree %s: %zu objects; flood from %d processes of %s\n", objects,
              dotted(subtree).c_str(), native, senders, geteuid() == 0 ? "another user (65534)" : "this user");
  const LoadFigures quietOurs = underLoad(session, tree3, drive, gets);
  const LoadFigures quietNative = underLoad(session, subtree, ifDescr, gets);
  LoadFigures floodOurs, floodNative;
  double rate = 0;
  {
    Flood flood(host.basePort, senders);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const unsigned long before = flood.sent->load();
    const auto start = Clock::now();
    floodOurs = underLoad(session, tree3, drive, gets);
    floodNative = underLoad(session, subtree, ifDescr, gets);
    rate = static_cast<double>(flood.sent->load() - before) / seconds(Clock::now() - start);
  }
  std::printf("flood: %.0f datagrams a second sent to the base port\n\n", rate);
  std::printf("%-26s %10s %12s %12s %12s\n", "", "objects", "walk us/obj", "GET p50 us", "GETs failed");
  auto row = [&](const char *what, const LoadFigures &f) {
    std::printf("%-26s %10zu %12.1f %12.1f %8d/%d\n", what, f.walked, f.perObject * 1e6, f.getP50 * 1e6, f.getsFailed,
                gets);
  };
  row("ours quiet", quietOurs);
  row("ours flooded", floodOurs);
  row("native quiet", quietNative);
  row("native flooded", floodNative);
  auto ratio = [](double flooded, double quiet) { return quiet > 0 ? flooded / quiet : 0; };
  std::printf("\nratios flooded/quiet: ours objects %.2f walk %.2f GET %.2f; native objects %.2f walk %.2f GET %.2f\n",
              ratio(floodOurs.walked, quietOurs.walked), ratio(floodOurs.perObject, quietOurs.perObject),
              ratio(floodOurs.getP50, quietOurs.getP50), ratio(floodNative.walked, quietNative.walked),
              ratio(floodNative.perObject, quietNative.perObject), ratio(floodNative.getP50, quietNative.getP50));
  // The verdict follows the figures: a walk that saw fewer objects, or a failed GET, was crowded out.
  auto verdict = [](const char *side, const LoadFigures &quiet, const LoadFigures &flooded) {
    if (flooded.walked == quiet.walked && flooded.getsFailed == 0 && quiet.getsFailed == 0)
      std::printf("%s: nothing crowded out (every object walked, no GET failed)\n", side);
    else
      std::printf("%s: CROWDED OUT: walked %zu of %zu objects, %d GETs failed flooded, %d quiet\n", side, flooded.walked,
                  quiet.walked, flooded.getsFailed, quiet.getsFailed);
  };
  verdict("ours", quietOurs, floodOurs);
  verdict("native", quietNative, floodNative);
  emptyRegistry(host);
  return 0;
}

} // namespace

int main() {
  try {
    setenv("MIBS", "", 1);
    init_snmp("zrvsnmpbench");
    zrv_select_agent_build(ZRV_BUILD_STORAGE);
    if (get_mib_defs() != 0) throw std::runtime_error("get_mib_defs");
    Host host;
    register_mbox(getpid());
    setenv("SNMP_PERSISTENT_DIR", (host.root + "/var/lib/net-snmp").c_str(), 1);
    Child snmpd({"/usr/sbin/snmpd", "-f", "-C", "-c", host.root + "/etc/snmp/snmpd.conf", "-Lf", host.root + "/snmpd.log"},
                host.root + "/snmpd.out");
    Child peer({std::string(ZRV_BIN_DIR) + "/zmastorpeerd", "-f"}, host.root + "/peer.out");
    Session session(host.agentPort);
    std::vector<oid> version = parse(std::string(kEnterprise) + ".3.1.2.0");
    if (!waitFor([&] { std::vector<oid> n = version; return session.ask(SNMP_MSG_GET, n); }))
      throw std::runtime_error("the storage peer manager is not served (see " + host.root + ")");

    if (std::getenv("ZRV_BENCH_FLOOD") != nullptr) return floodBench(host, session);
    if (std::getenv("ZRV_BENCH_GETS") != nullptr) { // GET latency alone, for tuning
      fillRegistry(host, defaultServer());
      const std::vector<oid> drive = parse(std::string(kEnterprise) + ".3.2.5.1.1.3.1.0");
      const std::vector<oid> ifDescr = parse(".1.3.6.1.2.1.2.2.1.2.1");
      for (int i = 0; i < 5; ++i) {
        const auto [o, n] = medianGets(session, drive, ifDescr, 1000);
        std::printf("GET p50 ours %.1f us, native %.1f us\n", o * 1e6, n * 1e6);
      }
      return 0;
    }
    if (std::getenv("ZRV_BENCH_EMPTY") != nullptr) { // the empty-registry walk alone, for tuning
      const std::vector<oid> enterprise = parse(kEnterprise);
      fillRegistry(host, defaultServer());
      waitFor([&] { return session.walk(enterprise) > 100; });
      size_t seen = 0;
      double filled = 1e9, empty = 1e9;
      for (int i = 0; i < 20; ++i) filled = std::min(filled, inProcessWalk(session, enterprise, &seen));
      emptyRegistry(host);
      waitFor([&] { return session.walk(enterprise) < 100; });
      for (int i = 0; i < 50; ++i) empty = std::min(empty, inProcessWalk(session, enterprise, &seen));
      std::printf("empty %.1f us, filled %.1f us per object: %.2f\n", empty * 1e6, filled * 1e6, empty / filled);
      return 0;
    }
    if (std::getenv("ZRV_BENCH_HOLD") != nullptr) { // keeps the set-up for probing by hand
      fillRegistry(host, defaultServer());
      std::printf("agent port %d, root %s\n", host.agentPort, host.root.c_str());
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(std::atoi(std::getenv("ZRV_BENCH_HOLD"))));
      return 0;
    }
    std::vector<Result> results;
    const Shape shapes[] = {defaultServer(), {"8 controllers x 16 drives", std::vector<int>(8, 16), std::vector<int>(8, 2)}};
    double filled = 0;
    for (const Shape &shape : shapes) measureShape(host, session, shape, results, &filled);

    // Empty registry: only the version objects answer; per object against the filled walk.
    waitFor([&] { return session.walk(parse(kEnterprise)) < 100; });
    size_t seen = 0;
    double empty = 1e9;
    for (int i = 0; i < 50; ++i) empty = std::min(empty, inProcessWalk(session, parse(kEnterprise), &seen));
    std::printf("empty registry: %zu objects\n", seen);

    std::printf("\n%-42s %14s %14s %8s\n", "measure", "ours (us)", "native (us)", "ratio");
    for (const Result &r : results)
      std::printf("%-42s %14.1f %14.1f %8.2f\n", r.what.c_str(), r.ours * 1e6, r.native * 1e6,
                  r.higherIsBetter ? r.native / r.ours : r.ours / r.native);
    std::printf("%-42s %14.1f %14.1f %8.2f\n", "empty registry walk (vs filled, per object)", empty * 1e6, filled * 1e6,
                empty / filled);
    std::printf("\nratios: walks native/ours (targets: snmpwalk and in-process >= 0.5, bulk >= 0.3); "
                "GET ours/native (target <= 1.3); empty/filled per object (target <= 1)\n");
    return 0;
  } catch (const std::exception &e) {
    std::fprintf(stderr, "snmp bench: %s\n", e.what());
    return 1;
  }
}
