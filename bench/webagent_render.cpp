// Benchmark: the web agent renders a page with a table of 10, 100 and 1,000 rows from snmpd, at
// the first fetch and again within the data-freshness time T, against snmpbulkwalk of the same
// column. Prints time and PDUs for each and the ratios last. Not a test.
//
//   bash bench/webagent_render.sh
#include "bench_temp.h"
#include "daemon.h"
#include "render.h"
#include "snmp_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The index t of an entry picks table t + 1 below, and the loops over t as well as the child count
// 3 of the "bench" node rely on exactly three entries.
const int kSizes[] = {10, 100, 1000};
// Begins and ends with a slash, so root + kAgentDir + name is a complete path; files are written
// under root, while Render gets the path without it.
const std::string kAgentDir = "/opt/zorvan/webagent/";

// Lowest byte first whatever the host's byte order: 52807 (0xCE47) becomes 47 CE 00 00.
void put(std::string &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// One record is five 4-byte words and then the name without a terminator, so the third word is
// what tells where it ends. Records have no links: a node's children follow it directly, and the
// count must match what is written after it.
void node(std::string &out, const std::string &name, uint32_t id, uint32_t children) {
  put(out, 0);
  put(out, children);
  put(out, static_cast<uint32_t>(name.size()));
  put(out, 0);
  put(out, id);
  out += name;
}

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again because snmpd has to bind the port itself.
int freeUdpPort() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

double seconds(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

void mkdirs(const std::string &path) {
  // Starts at 1 to pass over the leading slash: "/a/b" makes "/a" here and "/a/b" below. Results
  // are ignored since a directory may exist already.
  for (size_t at = 1; (at = path.find('/', at)) != std::string::npos; ++at) mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

// snmpd's count of packets received (snmpInPkts); the asking itself is one more.
long packets(int port) {
  // -Oqv prints the bare value, which atol can read. With no answer the function gives 0, which
  // main's start loop takes as "not up yet".
  std::string cmd = "snmpget -v2c -c public -Oqv -t 2 -r 1 127.0.0.1:" + std::to_string(port) + " 1.3.6.1.2.1.11.1.0";
  FILE *p = popen(cmd.c_str(), "r");
  char line[64] = {};
  if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr) line[0] = '0';
  if (p) pclose(p);
  return std::atol(line);
}

} // namespace

int main() {
  const std::string root = zrv::bench::makeTempDir("zrv-bench");
  // Set before any child is started, since snmpd, snmpget and snmpbulkwalk inherit the
  // environment.
  setenv("ZRV_ROOT", root.c_str(), 1);
  setenv("MIBS", "", 1);
  const int port = freeUdpPort();

  // snmpd serving three columns under 1.3.6.1.4.1.52807.99.<n>.1.1, n = 1, 2, 3.
  mkdirs(root + "/etc/snmp");
  mkdirs(root + kAgentDir + "eng");
  {
    std::ofstream conf(root + "/etc/snmp/snmpd.conf");
    conf << "agentaddress udp:127.0.0.1:" << port << "\nrocommunity public 127.0.0.1\nrwcommunity private 127.0.0.1\n"
         << "dontLogTCPWrappersConnects yes\n"; // no log line per request
    // Each row is a fixed value, so snmpd has little work of its own in the timings: row 10 of the
    // first table is .99.1.1.1.10 = 70.
    for (int t = 0; t < 3; ++t)
      for (int i = 1; i <= kSizes[t]; ++i)
        conf << "override .1.3.6.1.4.1.52807.99." << t + 1 << ".1.1." << i << " integer " << i * 7 << "\n";
  }
  // The compiled MIB: one table per size, and a page per table.
  std::string mib;
  const std::vector<std::pair<std::string, uint32_t>> chain = {{"iso", 1}, {"org", 3}, {"dod", 6}, {"internet", 1},
                                                               {"private", 4}, {"enterprises", 1}, {"zorvan", 52807}};
  // Every node of the chain has one child, so writing them in order nests them into
  // 1.3.6.1.4.1.52807.
  for (const auto &[name, id] : chain) node(mib, name, id, 1);
  node(mib, "bench", 99, 3);
  for (int t = 0; t < 3; ++t) {
    const std::string n = "bench" + std::to_string(kSizes[t]);
    // Table, entry and value nest one in the other, giving the column .99.<t+1>.1.1, the same OID
    // that snmpd.conf serves and snmpbulkwalk reads.
    node(mib, n + "Table", static_cast<uint32_t>(t + 1), 1);
    node(mib, n + "Entry", 1, 1);
    node(mib, n + "Value", 1, 0);
    // The temporary stream closes at the end of the statement, so the page is on disk before the
    // agent starts.
    std::ofstream(root + kAgentDir + "eng/" + n + ".tpl") << "<html><body><script>\n<!" << n << "Entry>\n</script></body></html>\n";
  }
  std::ofstream(root + kAgentDir + "benchmib.bin", std::ios::binary) << mib;

  pid_t snmpd = fork();
  if (snmpd == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM); // snmpd ends with the benchmark, also when it fails
    execl("/usr/sbin/snmpd", "snmpd", "-f", "-C", "-c", (root + "/etc/snmp/snmpd.conf").c_str(), "-Lf",
          (root + "/snmpd.log").c_str(), (char *)nullptr);
    // Reached only when execl fails; _exit keeps the child from running the parent's exit handlers
    // or flushing its copied buffers.
    _exit(127);
  }
  // Asks until snmpd answers, at most 300 times with 100 ms between, so the agent does not
  // normally meet a daemon still starting.
  for (int i = 0; i < 300 && packets(port) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));

  if (!InitializeAgent()) {
    std::fprintf(stderr, "the agent could not be initialised\n");
    kill(snmpd, SIGTERM);
    return 1;
  }
  DataAcquisition connection;
  if (connection.SNMPHostConnect("", "", 0, 0) == nullptr) {
    std::fprintf(stderr, "no SNMP session\n");
    kill(snmpd, SIGTERM);
    return 1;
  }
  std::printf("%6s  %12s %6s  %12s %6s  %12s %6s  %8s %8s\n", "rows", "first (s)", "PDUs", "within T (s)", "PDUs",
              "bulkwalk (s)", "PDUs", "time x", "PDU x");
  for (int t = 0; t < 3; ++t) {
    const std::string n = "bench" + std::to_string(kSizes[t]);
    const std::string page = kAgentDir + "eng/" + n + ".tpl";
    Render::mCacheExpireTime = 0; // stale: the first render fetches
    long before = packets(port);
    auto start = std::chrono::steady_clock::now();
    Render(page).Html();
    const double first = seconds(start);
    // Both readings count their own request, so one is taken off: 40 before and 46 after mean the
    // render cost 5 PDUs.
    const long firstPdus = packets(port) - before - 1;
    before = packets(port);
    start = std::chrono::steady_clock::now();
    // A new Render of the same page with mCacheExpireTime not reset in between, so data still
    // fresh need not be fetched again.
    Render(page).Html();
    const double cached = seconds(start);
    const long cachedPdus = packets(port) - before - 1;
    before = packets(port);
    start = std::chrono::steady_clock::now();
    // The time includes starting the shell and the tool. With at most 25 rows per answer, 1,000
    // rows need at least 40 requests.
    std::string cmd = "snmpbulkwalk -v2c -c public -Cr25 127.0.0.1:" + std::to_string(port) + " .1.3.6.1.4.1.52807.99." +
                      std::to_string(t + 1) + ".1.1 > /dev/null";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "snmpbulkwalk failed\n");
    const double bulk = seconds(start);
    const long bulkPdus = packets(port) - before - 1;
    // The PDU ratio is printed as 0.00 when no walk packets were counted, which avoids dividing by
    // zero.
    std::printf("%6d  %12.4f %6ld  %12.6f %6ld  %12.4f %6ld  %8.2f %8.2f\n", kSizes[t], first, firstPdus, cached,
                cachedPdus, bulk, bulkPdus, first / bulk, bulkPdus > 0 ? double(firstPdus) / double(bulkPdus) : 0.0);
  }
  std::printf("time x and PDU x: the agent's first fetch against snmpbulkwalk (25 per PDU) of the same column\n");
  // snmpd runs in the foreground (-f) as a direct child, so this signal reaches it and waitpid
  // reaps it before its directory is removed.
  kill(snmpd, SIGTERM);
  waitpid(snmpd, nullptr, 0);
  UninitializeAgent();
  std::string rm = "rm -rf '" + root + "'";
  return std::system(rm.c_str()) == 0 ? 0 : 0;
}
