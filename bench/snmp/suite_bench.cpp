// SNMP through the whole suite: the client side of bench/snmp/suite.sh, which starts the suite on a
// simulated server (snmpd with zma.so, the peer managers, the agents) and runs this program against
// it. It measures the enterprise tree as the agents keep it against a subtree of snmpd's own mib-2
// in the same snmpd, requests of both kinds taken in turns so that both meet the same load:
//   GET p50 and p99 (an object of the array-controller tree and one of the NIC tree against
//   sysName.0, and the floor of a GET through the link: sysName.0's p50 plus what one bare UDP
//   round trip to another process on the servers' processors adds to a request), in-process getnext and GETBULK(10) walks and `snmpwalk`/`snmpbulkwalk` (objects per
//   second), and the CPU time per object of every process of the suite during the in-process walks
//   (their threads' run time from /proc/PID/task/*/schedstat), with the time each was ready to run
//   but waited for a processor.
// Each is measured quiet and with a busy process on each processor of the load set. The ratios go to
// a results file; `--summary FILE` prints the results of every server as one table.
//
//   zrvsnmpsuitebench --port P --root ROOT --label L --results FILE [--rounds N] [--load-cpus LIST]
//                     [--only bulk|get] [--settle SECONDS]
// (--only bulk: the in-process GETBULK walks alone; --only get: the GETs alone; --settle: how long the tree's count must hold
// still before the measures start, 45 s by default.)
//   zrvsnmpsuitebench --summary FILE
#include "snmp_client.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zrv::bench;

const char *kEnterprise = ".1.3.6.1.4.1.52807";
const char *kMib2 = ".1.3.6.1.2.1";
const char *kSysName = ".1.3.6.1.2.1.1.5.0";

// ---- The processes of the suite ----

std::string readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Process {
  int pid;
  std::string name;
};

// The processes whose environment sets ZRV_ROOT to `root` (everything the suite's start started).
std::vector<Process> suiteProcesses(const std::string &root) {
  std::vector<Process> found;
  const std::string wanted = "ZRV_ROOT=" + root;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent *e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string base = std::string("/proc/") + e->d_name;
    const std::string environ = readFile(base + "/environ");
    bool match = false;
    for (size_t p = 0; p < environ.size();) {
      const size_t end = environ.find('\0', p);
      if (environ.compare(p, (end == std::string::npos ? environ.size() : end) - p, wanted) == 0) match = true;
      if (end == std::string::npos) break;
      p = end + 1;
    }
    if (!match) continue;
    std::string name = readFile(base + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    if (name == "bash" || name == "sh" || name == "env" || name == "zrvsnmpsuitebe") continue;
    found.push_back({pid, name});
  }
  closedir(proc);
  std::sort(found.begin(), found.end(), [](const Process &a, const Process &b) { return a.name < b.name; });
  return found;
}

// The run time of all threads of a process so far, in seconds (field 0 of schedstat), or the time
// they were ready to run but waited for a processor (field 1).
double cpuSeconds(int pid, int field = 0) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR *dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (dirent *e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    unsigned long long ns[2] = {};
    std::istringstream(readFile(tasks + "/" + e->d_name + "/schedstat")) >> ns[0] >> ns[1];
    total += static_cast<double>(ns[field]) * 1e-9;
  }
  closedir(dir);
  return total;
}

std::vector<double> cpuOf(const std::vector<Process> &processes, int field = 0) {
  std::vector<double> t;
  for (const Process &p : processes) t.push_back(cpuSeconds(p.pid, field));
  return t;
}

// ---- Load: a busy process on each processor of a list ----

std::vector<int> cpuList(const std::string &text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    if (part.empty()) continue;
    const size_t dash = part.find('-');
    const int first = std::stoi(part.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(part.substr(dash + 1));
    for (int c = first; c <= last; ++c) cpus.push_back(c);
  }
  return cpus;
}

class Load {
public:
  explicit Load(const std::vector<int> &cpus) {
    for (int cpu : cpus) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // ends with the benchmark, however that ends
        if (getppid() == 1) _exit(0);
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~Load() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  Load(const Load &) = delete;
  Load &operator=(const Load &) = delete;

private:
  std::vector<pid_t> pids_;
};

// ---- The floor of a GET through the link ----

// A GET of the enterprise tree costs snmpd's own GET plus one round trip to a peer process and back:
// snmpd, woken by the client's request, sends the record and sleeps until the answer comes, and the
// peer wakes for it and answers. The same with nothing else in between: a "master" process on the
// servers' processors, woken by a datagram from this process, either answers at once or first asks
// an echoing "peer" process there and waits for its answer, each asleep in a blocking receive. The
// difference of the two medians (microseconds) is the least that round trip adds to a request.
constexpr size_t kLinkRecordSize = 404; // a link record's size

double roundTripCost(const std::vector<int> &cpus, int count) {
  auto pin = [&cpus] {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : cpus) CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
  };
  enum { kClient, kMaster, kPeer };
  int s[3];
  sockaddr_in at[3] = {};
  for (int i = 0; i < 3; ++i) {
    s[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    at[i].sin_family = AF_INET;
    at[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at[i];
    if (s[i] < 0 || bind(s[i], reinterpret_cast<sockaddr *>(&at[i]), sizeof at[i]) != 0 ||
        getsockname(s[i], reinterpret_cast<sockaddr *>(&at[i]), &length) != 0)
      throw std::runtime_error("no loopback socket for the round trip");
  }
  auto sendTo = [&](int from, int to, const unsigned char *data, size_t n) {
    sendto(s[from], data, n, 0, reinterpret_cast<const sockaddr *>(&at[to]), sizeof at[to]);
  };
  std::vector<pid_t> children;
  for (int role : {kMaster, kPeer}) {
    const pid_t pid = fork();
    if (pid != 0) {
      if (pid > 0) children.push_back(pid);
      continue;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    pin();
    unsigned char buffer[kLinkRecordSize];
    for (;;) {
      const ssize_t n = recv(s[role], buffer, sizeof buffer, 0);
      if (n == 1) _exit(0);
      if (n <= 0) continue;
      if (role == kPeer) {
        sendTo(kPeer, kMaster, buffer, static_cast<size_t>(n));
        continue;
      }
      if (buffer[0] == 1) { // through the peer
        sendTo(kMaster, kPeer, buffer, static_cast<size_t>(n));
        if (recv(s[kMaster], buffer, sizeof buffer, 0) <= 0) continue;
      }
      sendTo(kMaster, kClient, buffer, static_cast<size_t>(n));
    }
  }
  std::vector<double> times[2];
  unsigned char buffer[kLinkRecordSize] = {};
  for (int i = 0; i < 2 * count; ++i) {
    buffer[0] = static_cast<unsigned char>(i % 2);
    const auto start = Clock::now();
    sendTo(kClient, kMaster, buffer, sizeof buffer);
    if (recv(s[kClient], buffer, sizeof buffer, 0) <= 0) break;
    times[i % 2].push_back(seconds(Clock::now() - start) * 1e6);
  }
  const unsigned char end = 0;
  sendTo(kClient, kMaster, &end, 1);
  sendTo(kClient, kPeer, &end, 1);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  for (int fd : s) close(fd);
  if (times[0].empty() || times[1].empty()) return 0;
  return median(times[1]) - median(times[0]);
}

// ---- Measures ----

// The subtree of snmpd's own mib-2 whose object count is nearest (by ratio) to `count`, leaving out
// the tables that follow the machine's processes and connections (hrSWRun, hrSWRunPerf, tcp, udp):
// they change while they are walked, and snmpd reads /proc for them.
std::pair<std::vector<oid>, size_t> nativeSubtree(SnmpSession &session, size_t count) {
  std::vector<std::vector<oid>> names;
  const std::vector<oid> mib2 = parseOid(kMib2);
  session.walk(mib2, &names);
  const std::vector<std::vector<oid>> changing = {parseOid(".1.3.6.1.2.1.25.4"), parseOid(".1.3.6.1.2.1.25.5"),
                                                  parseOid(".1.3.6.1.2.1.6"), parseOid(".1.3.6.1.2.1.7")};
  std::erase_if(names, [&](const std::vector<oid> &n) {
    return std::any_of(changing.begin(), changing.end(), [&](const std::vector<oid> &c) { return within(c, n.data(), n.size()); });
  });
  std::map<std::vector<oid>, size_t> sizes;
  for (const auto &n : names)
    for (size_t length = mib2.size(); length <= std::min<size_t>(n.size() - 1, 11); ++length)
      ++sizes[std::vector<oid>(n.begin(), n.begin() + static_cast<long>(length))];
  std::pair<std::vector<oid>, size_t> best{{}, 0};
  auto distance = [count](size_t n) { return std::abs(std::log(static_cast<double>(n) / static_cast<double>(count))); };
  for (const auto &[prefix, n] : sizes) {
    const bool holdsChanging = std::any_of(changing.begin(), changing.end(), [&](const std::vector<oid> &c) {
      return within(prefix, c.data(), c.size());
    });
    if (!holdsChanging && (best.second == 0 || distance(n) < distance(best.second))) best = {prefix, n};
  }
  if (best.second == 0) throw std::runtime_error("snmpd answers no subtree of mib-2 of its own");
  return best;
}

struct Walked {
  double objectsPerSecond = 0;
  std::vector<double> cpuPerObject; // seconds per object, per process of the suite
  std::vector<double> readyPerObject; // seconds per object each process waited for a processor
};

struct Bench {
  int port;
  std::vector<int> serverCpus; // where the suite's processes run (empty: anywhere)
  std::string root;
  std::string label;
  int rounds = 5;
  bool bulkOnly = false; // --only bulk: the in-process GETBULK walks alone
  bool getOnly = false;  // --only get: the GETs and their floor alone
  std::vector<Process> processes;
  SnmpSession session;
  std::vector<oid> enterprise, native;
  size_t enterpriseCount = 0, nativeCount = 0;

  Bench(int p, std::string r, std::string l) : port(p), root(std::move(r)), label(std::move(l)), session(p) {}

  std::vector<std::string> tool(const char *name, const std::vector<oid> &at) const {
    return {name, "-v2c", "-c", "public", "-On", "-r", "0", "-t", "10", "127.0.0.1:" + std::to_string(port), dotted(at)};
  }

  // One in-process walk of `root` (getnext or GETBULK(10)), with every process's CPU per object.
  Walked walkOnce(const std::vector<oid> &at, bool bulk) {
    const std::vector<double> before = cpuOf(processes), readyBefore = cpuOf(processes, 1);
    const auto start = Clock::now();
    const size_t n = bulk ? session.bulkWalk(at, 10) : session.walk(at);
    const double took = seconds(Clock::now() - start);
    const std::vector<double> after = cpuOf(processes), readyAfter = cpuOf(processes, 1);
    Walked w;
    if (n == 0) throw std::runtime_error("a walk of " + dotted(at) + " found nothing");
    w.objectsPerSecond = static_cast<double>(n) / took;
    for (size_t i = 0; i < processes.size(); ++i) {
      w.cpuPerObject.push_back((after[i] - before[i]) / static_cast<double>(n));
      w.readyPerObject.push_back((readyAfter[i] - readyBefore[i]) / static_cast<double>(n));
    }
    return w;
  }

  double cliOnce(const char *name, const std::vector<oid> &at) {
    const auto [n, t] = timedLines(tool(name, at));
    if (n == 0) throw std::runtime_error(std::string(name) + " of " + dotted(at) + " printed nothing");
    return static_cast<double>(n) / t;
  }
};

struct Row {
  std::string measure;
  std::string unit;
  double ours;
  double native;
  // ours / native: higher is better for rates, lower for latencies and CPU.
  double ratio() const { return native > 0 ? ours / native : 0; }
};

// Median of `rounds` alternating runs of two measures.
std::pair<double, double> alternate(int rounds, const std::function<double()> &ours, const std::function<double()> &native) {
  std::vector<double> o, n;
  for (int i = 0; i < rounds; ++i) {
    o.push_back(ours());
    n.push_back(native());
  }
  return {median(o), median(n)};
}

// GET latencies of `ours` and of sysName.0, asked in turns; p50 and p99 of each.
void gets(Bench &b, const std::vector<oid> &ours, const std::string &what, int count, std::vector<Row> &rows) {
  const std::vector<oid> sysName = parseOid(kSysName);
  std::vector<double> times[2];
  for (int i = 0; i < 2 * count; ++i) {
    std::vector<oid> n = i % 2 == 0 ? ours : sysName;
    const auto start = Clock::now();
    if (!b.session.ask(SNMP_MSG_GET, n)) throw std::runtime_error("GET of " + dotted(i % 2 == 0 ? ours : sysName) + " failed");
    times[i % 2].push_back(seconds(Clock::now() - start) * 1e6);
  }
  std::vector<double> o = times[0], n = times[1];
  rows.push_back({"GET p50 " + what + " / sysName.0", "us", median(o), median(n)});
  rows.push_back({"GET p99 " + what + " / sysName.0", "us", quantile(times[0], 0.99), quantile(times[1], 0.99)});
}

void measure(Bench &b, const std::string &condition, std::vector<Row> &rows, std::vector<Row> &cpuRows) {
  // GETs: an object of the array-controller tree (the storage peer manager) and of the NIC tree
  // (the NIC agent's own link), each the first object of its tree.
  for (const char *tree : {".3", ".18"}) {
    if (b.bulkOnly) break;
    std::vector<oid> first = parseOid(std::string(kEnterprise) + tree);
    const std::vector<oid> root = first;
    if (!b.session.ask(SNMP_MSG_GETNEXT, first) || !within(root, first.data(), first.size())) continue;
    gets(b, first, std::string("tree") + tree, 500 * b.rounds, rows);
  }
  // The least a GET through the link can take: snmpd's own GET plus what one bare round trip to
  // another process on the servers' processors adds to a request (its ratio is the floor of the GET
  // ratios above).
  if (!rows.empty()) {
    const double native = rows.front().native;
    const double trip = roundTripCost(b.serverCpus, 500 * b.rounds);
    rows.push_back({"GET p50 floor: sysName.0 + bare round trip", "us", native + trip, native});
  }
  // In-process walks, with the CPU of every process.
  for (bool bulk : {false, true}) {
    if (b.getOnly || (b.bulkOnly && !bulk)) continue;
    std::vector<double> o, n;
    std::vector<std::vector<double>> oursCpu(b.processes.size()), nativeCpu(b.processes.size());
    std::vector<std::vector<double>> oursReady(b.processes.size()), nativeReady(b.processes.size());
    for (int i = 0; i < b.rounds; ++i) {
      const Walked w = b.walkOnce(b.enterprise, bulk);
      const Walked v = b.walkOnce(b.native, bulk);
      o.push_back(w.objectsPerSecond);
      n.push_back(v.objectsPerSecond);
      for (size_t p = 0; p < b.processes.size(); ++p) {
        oursCpu[p].push_back(w.cpuPerObject[p]);
        nativeCpu[p].push_back(v.cpuPerObject[p]);
        oursReady[p].push_back(w.readyPerObject[p]);
        nativeReady[p].push_back(v.readyPerObject[p]);
      }
    }
    const std::string kind = bulk ? "GETBULK(10) walk" : "getnext walk";
    rows.push_back({kind + " in process", "objects/s", median(o), median(n)});
    double ours = 0, native = 0;
    for (size_t p = 0; p < b.processes.size(); ++p) {
      const double oc = median(oursCpu[p]) * 1e6, nc = median(nativeCpu[p]) * 1e6;
      ours += oc;
      if (b.processes[p].name == "snmpd") native = nc;
      if (oc >= 0.05 || nc >= 0.05)
        cpuRows.push_back({condition + " " + kind + ": " + b.processes[p].name, "us CPU/object", oc, nc});
    }
    // How long a process was ready to run but waited for a processor: under load, what a walk
    // loses to the busy processes beside the time each process works.
    for (size_t p = 0; p < b.processes.size(); ++p) {
      const double ow = median(oursReady[p]) * 1e6, nw = median(nativeReady[p]) * 1e6;
      if (ow >= 0.5 || nw >= 0.5)
        cpuRows.push_back({condition + " " + kind + ": " + b.processes[p].name + " ready, waiting", "us/object", ow, nw});
    }
    rows.push_back({kind + " CPU, all processes / snmpd", "us/object", ours, native});
  }
  for (const char *name : {"snmpwalk", "snmpbulkwalk"}) {
    if (b.bulkOnly || b.getOnly) break;
    const auto [o, n] = alternate(b.rounds, [&] { return b.cliOnce(name, b.enterprise); },
                                  [&] { return b.cliOnce(name, b.native); });
    rows.push_back({name, "objects/s", o, n});
  }
}

void printRows(const std::string &title, const std::vector<Row> &rows) {
  std::printf("\n%s\n%-48s %14s %14s %8s\n", title.c_str(), "measure", "ours", "native", "ratio");
  for (const Row &r : rows)
    std::printf("%-48s %14.2f %14.2f %8.2f  (%s)\n", r.measure.c_str(), r.ours, r.native, r.ratio(), r.unit.c_str());
}

// Waits until the enterprise tree holds objects and its count has held still for settleSeconds
// (45 by default: the agents' first polls have written their trees: the storage agents write theirs
// in steps, with pauses of more than 15 seconds between them, and a count taken between two steps
// would set ours against a native subtree of a fraction of its size); bounded at five minutes.
size_t settledCount(SnmpSession &session, const std::vector<oid> &root, int settleSeconds) {
  const auto end = Clock::now() + std::chrono::minutes(5);
  size_t last = 0;
  auto since = Clock::now();
  while (Clock::now() < end) {
    const size_t n = session.walk(root);
    if (n != last) {
      last = n;
      since = Clock::now();
    } else if (n > 0 && Clock::now() - since >= std::chrono::seconds(settleSeconds)) {
      return n;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  throw std::runtime_error("the enterprise tree did not settle");
}

int run(int port, const std::string &root, const std::string &label, const std::string &results, int rounds,
        const std::string &loadCpus, const std::string &only, int settleSeconds) {
  setenv("MIBS", "", 1);
  init_snmp("zrvsnmpsuitebench");
  Bench b(port, root, label);
  b.rounds = rounds;
  b.bulkOnly = only == "bulk";
  b.getOnly = only == "get";
  b.serverCpus = cpuList(loadCpus);
  b.enterprise = parseOid(kEnterprise);
  b.enterpriseCount = settledCount(b.session, b.enterprise, settleSeconds);
  std::tie(b.native, b.nativeCount) = nativeSubtree(b.session, b.enterpriseCount);
  b.processes = suiteProcesses(root);
  std::printf("%s: %zu objects in the enterprise tree; native subtree %s: %zu objects\nprocesses:", label.c_str(),
              b.enterpriseCount, dotted(b.native).c_str(), b.nativeCount);
  for (const Process &p : b.processes) std::printf(" %s(%d)", p.name.c_str(), p.pid);
  std::printf("\n");
  std::fflush(stdout);

  std::ofstream out(results, std::ios::app);
  for (const bool loaded : {false, true}) {
    const std::string condition = loaded ? "loaded" : "quiet";
    std::vector<Row> rows, cpuRows;
    {
      std::unique_ptr<Load> load;
      if (loaded) load = std::make_unique<Load>(cpuList(loadCpus));
      measure(b, condition, rows, cpuRows);
    }
    printRows(label + ", " + condition + (loaded ? " (a busy process on each of " + loadCpus + ")" : ""), rows);
    printRows(label + ", " + condition + ": CPU per object of each process (native: the same process while snmpd walks its own subtree)", cpuRows);
    std::fflush(stdout);
    for (const Row &r : rows)
      out << label << '\t' << condition << '\t' << r.measure << '\t' << r.ours << '\t' << r.native << '\t' << r.ratio() << '\n';
  }
  return 0;
}

// The results of every server as one table: one row per measure and condition, one ratio column per server.
int summary(const std::string &results) {
  std::ifstream in(results);
  std::vector<std::string> labels, keys;
  std::map<std::pair<std::string, std::string>, double> ratio;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string field;
    while (std::getline(s, field, '\t')) f.push_back(field);
    if (f.size() != 6) continue;
    const std::string key = f[2] + " (" + f[1] + ")";
    if (std::find(labels.begin(), labels.end(), f[0]) == labels.end()) labels.push_back(f[0]);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    ratio[{key, f[0]}] = std::stod(f[5]);
  }
  std::printf("\nRatios, ours against snmpd's own subtree in the same run (rates: ours / native, higher is better;\n"
              "latencies and CPU: ours / native, lower is better). Targets: GET p50 <= 1.2, walks >= 0.8.\n");
  std::printf("%-58s", "measure");
  for (const std::string &l : labels) std::printf(" %18s", l.c_str());
  std::printf("\n");
  for (const std::string &k : keys) {
    std::printf("%-58s", k.c_str());
    for (const std::string &l : labels) {
      auto it = ratio.find({k, l});
      if (it == ratio.end()) std::printf(" %18s", "-");
      else std::printf(" %18.2f", it->second);
    }
    std::printf("\n");
  }
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  try {
    std::map<std::string, std::string> opt;
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    if (opt.count("--summary")) return summary(opt["--summary"]);
    if (!opt.count("--port") || !opt.count("--root") || !opt.count("--label") || !opt.count("--results"))
      throw std::runtime_error("usage: zrvsnmpsuitebench --port P --root ROOT --label L --results FILE [--rounds N] "
                               "[--load-cpus LIST] [--only bulk|get] [--settle SECONDS] | --summary FILE");
    return run(std::stoi(opt["--port"]), opt["--root"], opt["--label"], opt["--results"],
               opt.count("--rounds") ? std::stoi(opt["--rounds"]) : 5,
               opt.count("--load-cpus") ? opt["--load-cpus"] : "0-" + std::to_string(std::thread::hardware_concurrency() - 1),
               opt["--only"], opt.count("--settle") ? std::stoi(opt["--settle"]) : 45);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "snmp suite bench: %s\n", e.what());
    return 1;
  }
}
