// zmawebd end to end: the default simulated server, snmpd with the zmaX master end, both peer
// managers, the foundation stand-in agent (and for the browser's pages the array-controller agent),
// and the web agent under a temporary host root on free ports, driven over HTTP, HTTPS and in a
// headless browser, and through its command line and signals.
#include "foundation_stack.h"
#include "form_data.h"
#include "snmp_services.h"
#include "testing/ports.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <cstring>
#include <unistd.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using zrv::snmptest::Child;
using zrv::snmptest::run;
using zrv::testing::TempRoot;

namespace {

std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The host root of one agent: the installed files, snmpd.conf, the web server's settings and one
// administrator account "admin" with the password "secret".
class WebAgent : public ::testing::Test {
protected:
  // agentAddress empty: snmpd, the simulator and both peer managers run with the agent.
  // `server`: the simulated server's file (empty: the default server). `arrayAgent`: the
  // array-controller agent runs too, and has published its whole tree before the web agent starts.
  void start(const std::string &agentAddress = "", const std::vector<std::string> &options = {"-c", "30"},
             const std::string &server = "", bool arrayAgent = false) {
    if (agentAddress.empty()) {
      const std::string file = server.empty() ? slurp(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json") : server;
      ASSERT_NO_FATAL_FAILURE(stack.start(root.path(), file, true));
      if (arrayAgent) {
        // It polls every second (20 agent seconds of 50 ms) from its start, on an event queue of
        // its own; its second poll is the first that writes every object.
        arrayCtl = Child({"/usr/bin/env", "ZRV_AGENT_STARTUP_MS=0", "ZRV_AGENT_SECOND_MS=50", "ZRV_AGENT_ROM_RETRY_MS=10",
                          "ZRV_EVENT_QUEUE_KEY=" + std::to_string(0x3B000000 + (getpid() & 0xFFFFF)),
                          zrv::testing::builtProgram("zmaarrayd"), "-f", "-p", "20"},
                         root / "/zmaarrayd.out", root / "/zmaarrayd.err");
        ASSERT_TRUE(zrv::snmptest::waitForText(root / "/zmaarrayd.err", "first full poll done", 60000))
            << slurp(root / "/zmaarrayd.err");
      }
    } else {
      run({"cp", "-r", std::string(ZRV_HOSTTREE) + "/.", root.path() + "/"});
      root.writeFile("/etc/snmp/snmpd.conf", "agentaddress " + agentAddress + "\nrwcommunity private 127.0.0.1\n");
    }
    http = zrv::testing::freeLoopbackPort(SOCK_STREAM);
    https = zrv::testing::freeLoopbackPort(SOCK_STREAM);
    root.writeFile("/opt/zorvan/wbem/ini/webserver.conf", "HttpPort = " + std::to_string(http) +
                                                              "\nHttpsPort = " + std::to_string(https) +
                                                              "\nListenAddress = 127.0.0.1\n");
    std::string hash = run({"openssl", "passwd", "-6", "secret"});
    hash.erase(hash.find_last_not_of("\n") + 1);
    root.writeFile("/opt/zorvan/wbem/ini/access.conf",
                   "admin:administrator:" + hash + "\nviewer:user:" + hash + "\n", 0600);
    std::vector<std::string> argv = {zrv::testing::builtProgram("zmawebd"), "-f"};
    argv.insert(argv.end(), options.begin(), options.end());
    agent = Child(argv, root / "/zmawebd.out", root / "/zmawebd.err");
    for (int waited = 0; waited < 30000 && !zrv::testing::loopbackPortServed(SOCK_STREAM, http); waited += 20) {
      ASSERT_FALSE(agent.exited()) << slurp(root / "/zmawebd.err");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(zrv::testing::loopbackPortServed(SOCK_STREAM, http)) << slurp(root / "/zmawebd.err");
    started = time(nullptr);
  }

  std::string url(const std::string &path, bool secure = false) const {
    return (secure ? "https://127.0.0.1:" + std::to_string(https) : "http://127.0.0.1:" + std::to_string(http)) + path;
  }

  // One request with the session cookie jar; headers and body.
  std::string get(const std::string &path, const std::vector<std::string> &extra = {}, bool secure = false) {
    std::vector<std::string> args = {"curl", "-s", "-k", "-i", "-c", root / "/jar", "-b", root / "/jar"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(url(path, secure));
    return run(args);
  }

  // The form token of the jar's session, from the login form (which carries it, as every form of
  // the server's pages does).
  std::string token() {
    const std::string form = get("/zrvlogin.htm");
    const std::string field = "name=\"ZrvFormToken\" value=\"";
    const size_t at = form.find(field);
    return at == std::string::npos ? std::string() : form.substr(at + field.size(), 32);
  }

  void login(const std::string &user = "admin") {
    std::string answer = get("/zrvlogin.htm", {"-d", "ZrvFormToken=" + token() + "&user=" + user +
                                                         "&password=secret&RedirectUrl=/&RedirectQueryString="});
    ASSERT_NE(answer.find(" 303"), std::string::npos) << answer;
  }

  // Runs a browser script of this directory with Debian's own Python, which has Debian's selenium;
  // its output. The script's browser is guarded (zrvtestguard): it ends with the script, however
  // the script ends.
  std::string browserScript(const std::string &script, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/env", "ZRV_TEST_GUARD=" + zrv::testing::builtProgram("zrvtestguard"),
                                     "/usr/bin/python3", std::string(ZRV_SOURCE_DIR) + "/webagent/tests/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
  }

  // A form posted from a page of the server.
  std::string post(const std::string &path, const std::string &form) {
    return get(path, {"-d", "ZrvFormToken=" + token() + "&" + form});
  }

  // Changes file system 3's usage at the simulator and waits until the stand-in publishes it.
  void useSpace(int megabytes) {
    stack.sim->ctl("fs used 3 " + std::to_string(megabytes));
    std::string shown = stack.waitFor("1.3.6.1.4.1.52807.11.2.4.1.1.4.3", "INTEGER: " + std::to_string(megabytes));
    ASSERT_NE(shown.find("INTEGER: " + std::to_string(megabytes)), std::string::npos) << shown;
  }

  TempRoot root;
  zrv::webtest::FoundationStack stack;
  Child arrayCtl;
  Child agent;
  int http = 0, https = 0;
  time_t started = 0; // when the agent served its port
};

TEST_F(WebAgent, FetchedValuesStayForTheFreshnessTimeOnly) {
  ASSERT_NO_FATAL_FAILURE(start("", {"-c", "2"}));
  ASSERT_NO_FATAL_FAILURE(login());
  const std::string before = "zrvHoFileSysSpaceUsed[2] = \"43008\";", after = "zrvHoFileSysSpaceUsed[2] = \"50000\";";
  // The renderer counts in whole seconds from its start time: a first page in the agent's first
  // second would keep its data only to the end of that second. Begin in a later one.
  while (time(nullptr) <= started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The agent fetched the data at some moment while the page was asked for: not before
  // `fetched`, not after `served` (on a busy machine the two may lie seconds apart).
  const time_t fetched = time(nullptr);
  std::string page = get("/webagent/summary.tpl");
  const time_t served = time(nullptr);
  EXPECT_NE(page.find(before), std::string::npos) << page;
  ASSERT_NO_FATAL_FAILURE(useSpace(50000));
  // Within the freshness time the page shows the value fetched before ...
  page = get("/webagent/summary.tpl");
  if (time(nullptr) <= fetched + 1) {
    EXPECT_NE(page.find(before), std::string::npos) << page;
  }
  // ... and the new one 3 seconds after the fetch.
  while (time(nullptr) < served + 3) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  page = get("/webagent/summary.tpl");
  EXPECT_NE(page.find(after), std::string::npos) << page;
}

TEST_F(WebAgent, WithCacheTimeOutZeroEveryPageFetchesAnew) {
  ASSERT_NO_FATAL_FAILURE(start("", {"-c", "0"}));
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_NE(get("/webagent/summary.tpl").find("zrvHoFileSysSpaceUsed[2] = \"43008\";"), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(useSpace(51200));
  std::string page = get("/webagent/summary.tpl");
  EXPECT_NE(page.find("zrvHoFileSysSpaceUsed[2] = \"51200\";"), std::string::npos) << page;
}

TEST_F(WebAgent, PostsSetValuesAndDiskSpaceThresholdsForWritersOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string role = "1.3.6.1.4.1.52807.11.2.2.6.0", detail = "1.3.6.1.4.1.52807.11.2.2.7.0";
  const std::string thresholds = "DISKSPACE=1&INDEX=3&WARNING=90&CRITICAL=95&WARNING_RESET=0&CRITICAL_RESET=0&INTERVAL=0&STATUS=" +
                           FormData::SecurityCode(95, 90, 0, 0);
  const std::string removal = "DISKSPACE=1&INDEX=3&STATUS=" + FormData::SecurityCode(99, 99, 99, 99);
  auto ours = [&] {
    int n = 0;
    for (auto &[row, cells] : stack.alarmRows())
      if (cells[11] == "1" && cells[10] == "Lumara Web Agent" && cells[3] == ".1.3.6.1.4.1.52807.11.2.4.1.1.5.3") ++n;
    return n;
  };
  // An anonymous caller's post, from no page of the server, is refused and changes nothing.
  std::string anonymous = run({"curl", "-s", "-i", "-d", "SNMPSET=1&zrvHoSystemRole=anonymous", url("/webagent/summary.tpl")});
  EXPECT_NE(anonymous.find(" 403"), std::string::npos) << anonymous;
  EXPECT_EQ(stack.snmp("snmpget", {role}), "\"\"\n");

  ASSERT_NO_FATAL_FAILURE(login());
  // A set through the page's tag, seen by snmpget and on the page rendered after it.
  std::string page = post("/webagent/summary.tpl", "SNMPSET=1&zrvHoSystemRole=web+server");
  EXPECT_NE(page.find("<span id=\"role\">web server</span>"), std::string::npos) << page;
  EXPECT_EQ(stack.snmp("snmpget", {role}), "\"web server\"\n");
  // One tag that cannot be set (read-only) does not stop the other; the answer is the error page.
  page = post("/webagent/summary.tpl", "SNMPSET=1&zrvHoName=other&zrvHoSystemRoleDetail=front+end");
  EXPECT_NE(page.find("<h1>Settings not applied</h1>"), std::string::npos) << page;
  EXPECT_EQ(stack.snmp("snmpget", {detail}), "\"front end\"\n");
  EXPECT_EQ(stack.snmp("snmpget", {"1.3.6.1.4.1.52807.11.2.2.1.0"}), "\"zorvan-sim\"\n");
  // A threshold post makes the two rows, seen by snmpwalk and on the form page.
  page = post("/webagent/diskspace.tpl", thresholds);
  EXPECT_EQ(page.find("Settings not applied"), std::string::npos) << page;
  EXPECT_EQ(ours(), 2);
  EXPECT_NE(page.find("\"Lumara Web Agent\""), std::string::npos) << page;

  // A user of level 2 may read the pages but neither set values nor remove thresholds.
  ASSERT_NO_FATAL_FAILURE(login("viewer"));
  page = post("/webagent/summary.tpl", "SNMPSET=1&zrvHoSystemRole=viewer");
  EXPECT_NE(page.find("<h1>Settings not applied</h1>"), std::string::npos) << page;
  EXPECT_EQ(stack.snmp("snmpget", {role}), "\"web server\"\n");
  page = post("/webagent/diskspace.tpl", removal);
  EXPECT_NE(page.find("<h1>Settings not applied</h1>"), std::string::npos) << page;
  EXPECT_EQ(ours(), 2);
  // Nor switch off the data cache, which serves every user's pages: a value fetched now is still
  // shown after it changed.
  const std::string fetched = "zrvHoFileSysSpaceUsed[2] = \"43008\";", changed = "zrvHoFileSysSpaceUsed[2] = \"50000\";";
  EXPECT_NE(get("/webagent/summary.tpl").find(fetched), std::string::npos);
  page = post("/webagent/summary.tpl", "CACHE=OFF");
  EXPECT_NE(page.find("<h1>Settings not applied</h1>"), std::string::npos) << page;
  ASSERT_NO_FATAL_FAILURE(useSpace(50000));
  page = get("/webagent/summary.tpl");
  EXPECT_NE(page.find(fetched), std::string::npos) << "the cache was switched off\n" << page;
  // The administrator may: the page then shows the value as it is.
  ASSERT_NO_FATAL_FAILURE(login());
  page = post("/webagent/summary.tpl", "CACHE=OFF");
  EXPECT_EQ(page.find("Settings not applied"), std::string::npos) << page;
  EXPECT_NE(page.find(changed), std::string::npos) << page;
  // The administrator removes them.
  ASSERT_NO_FATAL_FAILURE(login());
  page = post("/webagent/diskspace.tpl", removal);
  EXPECT_EQ(page.find("Settings not applied"), std::string::npos) << page;
  EXPECT_EQ(ours(), 0);
}

TEST_F(WebAgent, AReadOnlyUsersPostChangesNothing) {
  ASSERT_NO_FATAL_FAILURE(start("udp:127.0.0.1:1"));
  ASSERT_NO_FATAL_FAILURE(login("viewer"));
  // A user of level 2 may read the pages but set nothing: the post answers with the error page.
  std::string page = get("/webagent/index.tpl");
  EXPECT_NE(page.find("Server status"), std::string::npos) << page;
  std::string posted = post("/webagent/index.tpl", "SNMPSET=1&zrvHoSystemRole=changed");
  EXPECT_NE(posted.find("<h1>Settings not applied</h1>"), std::string::npos) << posted;
}

TEST_F(WebAgent, ServesFilesRedirectsAnonymousCallersAndRendersPagesAfterLogin) {
  ASSERT_NO_FATAL_FAILURE(start());
  // A plain file needs no login; the path is lower-cased first.
  std::string image = get("/webagent/IMAGES/AgntLogo.GIF");
  EXPECT_NE(image.find("200 OK"), std::string::npos) << image;
  EXPECT_NE(image.find("GIF89a"), std::string::npos);
  // A page does: anonymous callers are sent to the login page.
  std::string refused = get("/webagent/index.tpl?x=1");
  EXPECT_NE(refused.find(" 302"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Location: /zrvlogin.htm?RedirectUrl="), std::string::npos) << refused;
  EXPECT_NE(refused.find("&RedirectQueryString=x"), std::string::npos) << refused;

  ASSERT_NO_FATAL_FAILURE(login());
  // The installed home page: the server's status and the agent's pages, without an error.
  std::string page = get("/webagent/index.tpl");
  EXPECT_NE(page.find("<h1 id=\"title\">Server status</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("Lumara Management Agent</div>"), std::string::npos);              // include
  EXPECT_NE(page.find("<div class=\"menu\">"), std::string::npos);                        // extension menu
  EXPECT_NE(page.find("<div class=\"footer\">"), std::string::npos);                      // plain include
  EXPECT_NE(page.find("<td id=\"hostname\">zorvan-sim</td>"), std::string::npos) << page;
  for (const char *link : {"href=\"summary.tpl\"", "href=\"drives.tpl\"", "href=\"diskspace.tpl\"",
                           "href=\"/webagent/sysgen/contents.tpl\""})
    EXPECT_NE(page.find(link), std::string::npos) << link;
  EXPECT_EQ(page.find("ERROR"), std::string::npos) << page;
  EXPECT_EQ(page.find("Unknown KQ Tag"), std::string::npos) << page;
  EXPECT_NE(slurp(root / "/opt/zorvan/webagent/html_data/index.htm").find("Server status"), std::string::npos);

  // Includes, unknown tags and comments, on a template that includes itself.
  root.writeFile("/opt/zorvan/webagent/eng/tags.tpl",
                 "<!#header.tpl>\n<!-- <!notATag> stays as it is -->\n<p>Page <!#tags.tpl></p>\n"
                 "<p id=\"unknown\"><!zrvNoSuchTag></p>\n<p id=\"access\"><!zrvNoSuchTag.access></p>\n");
  std::string tags = get("/webagent/tags.tpl");
  EXPECT_NE(tags.find("<B>ERROR - Include file contain a circular reference : </B>/opt/zorvan/webagent/eng/tags.tpl"),
            std::string::npos)
      << tags;
  EXPECT_NE(tags.find("<p id=\"unknown\"><B>Unknown KQ Tag: zrvNoSuchTag</B></p>"), std::string::npos);
  EXPECT_NE(tags.find("<p id=\"access\">1</p>"), std::string::npos);
  EXPECT_NE(tags.find("<!-- <!notATag> stays as it is -->"), std::string::npos);

  std::string german = get("/webagent/index.tpl", {"-H", "Accept-Language: de,en;q=0.5"}, true);
  EXPECT_NE(german.find("<h1 id=\"title\">Serverstatus</h1>"), std::string::npos) << german;
  EXPECT_NE(german.find("Lumara Verwaltungsagent</div>"), std::string::npos);
  std::string french = get("/webagent/index.tpl", {"-H", "Accept-Language: fr,de;q=0.5"}, true);
  EXPECT_NE(french.find("Serverstatus"), std::string::npos);

  // Live data: the peer manager's objects through snmpd.
  std::string summary = get("/webagent/summary.tpl");
  EXPECT_NE(summary.find("<span id=\"hostname\">zorvan-sim</span>"), std::string::npos) << summary;
  EXPECT_NE(summary.find("zrvHoFileSysDesc[0] = \"/\";\nzrvHoFileSysDesc[1] = \"/boot\";\nzrvHoFileSysDesc[2] = \"/home\";\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("zrvHoFileSysSpaceUsed[2] = \"43008\";\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("zrvDaCntlrEntry = new Array();"), std::string::npos) << summary;

  // A form template goes through the server's form processing, which calls the exported tag sets
  // (the agent's page lock is taken again on the same thread).
  root.writeFile("/opt/zorvan/webagent/eng/parts.tpf",
                 "<script><!=InstalledComponents></script>\n<p><!=SNMPTags=x&y.raw&z.access> <!a.access></p>\n"
                 "<p id=\"modes\"><!=SNMPTags=zrvHoName&zrvHoName.raw&zrvHoSystemRole.access></p>\n");
  std::string form = get("/webagent/parts.tpf");
  EXPECT_NE(form.find("InstalledComponents=new Array;"), std::string::npos) << form;
  EXPECT_NE(form.find("InstalledComponents[InstalledComponents.length]=new cInstalledComponents('/opt/zorvan/webagent/',"
                      "'storage.ini','Storage Agents','Zorvan','1.0',"),
            std::string::npos)
      << form;
  EXPECT_NE(form.find("<p><B>Unknown KQ Tag: x</B><B>Unknown KQ Tag: y</B>1 1</p>"), std::string::npos) << form;
  // Plain, raw and access output of real tags.
  EXPECT_NE(form.find("<p id=\"modes\">zorvan-simzrvHoName = new Array();\nzrvHoName[0] = 122;\n"), std::string::npos) << form;
  EXPECT_NE(form.find("zrvHoName[9] = 109;\n3</p>"), std::string::npos) << form;
  EXPECT_TRUE(std::ifstream(root / "/opt/zorvan/webagent/html_data/parts.frm").good());

  // A posted form that cannot be applied answers with the post error page.
  std::string posted = post("/webagent/index.tpl", "zrvHoName=x");
  EXPECT_NE(posted.find("<h1>Settings not applied</h1>"), std::string::npos) << posted;
  // A template that does not exist is not found.
  std::string missing = get("/webagent/missing.tpl");
  EXPECT_NE(missing.find(" 404"), std::string::npos) << missing;

  // The installed help, compiled at start-up, is served like any page.
  std::string help = get("/webagent/sysgen/contents.tpl", {"-H", "Accept-Language: de"});
  EXPECT_NE(help.find("value=\"/webagent/ext/storage/ger/controllers.htm\""), std::string::npos) << help;

  // The start-up log names the installed extension files.
  EXPECT_NE(slurp(root / "/opt/zorvan/webagent/sysgen/webagent.log").find("Adding component /opt/zorvan/webagent/storage.ini"),
            std::string::npos);
}

// What a template produced (the rendered pages), the agent's logs and its settings and data files
// are never sent as files; the help map it compiled only to users who may see the pages. The
// installed pages' images are free.
TEST_F(WebAgent, NothingAPageProducedIsServedWithoutItsRights) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(login());
  for (const char *page : {"/webagent/summary.tpl", "/webagent/diskspace.tpl", "/webagent/index.tpl"})
    ASSERT_NE(get(page).find(" 200 OK"), std::string::npos) << page;
  ASSERT_NE(slurp(root / "/opt/zorvan/webagent/html_data/summary.htm").find("zorvan-sim"), std::string::npos);
  root.writeFile("/opt/zorvan/webagent/sysgen/helpmap.js", "var helpMap = 1;\n");
  struct Case {
    const char *path;
    const char *anonymous, *administrator; // the status each gets
  } cases[] = {
      {"/webagent/html_data/summary.htm", " 404", " 404"}, {"/webagent/html_data/diskspace.htm", " 404", " 404"},
      {"/webagent/html_data/index.htm", " 404", " 404"},   {"/webagent/sysgen/webagent.log", " 404", " 404"},
      {"/webagent/sysgen/helpfile.log", " 404", " 404"},   {"/webagent/webagent.ini", " 404", " 404"},
      {"/webagent/storage.dgp", " 404", " 404"},           {"/webagent/ZrvWebMib.bin", " 404", " 404"},
      {"/webagent/sysgen/helpmap.js", " 302", " 200"},     {"/webagent/images/agntlogo.gif", " 200", " 200"},
  };
  for (const Case &c : cases) {
    const std::string anonymous = run({"curl", "-s", "-i", url(c.path)});
    EXPECT_EQ(anonymous.substr(8, 4), c.anonymous) << c.path << "\n" << anonymous.substr(0, 300);
    EXPECT_EQ(anonymous.find("zorvan-sim"), std::string::npos) << c.path;
    EXPECT_EQ(get(c.path).substr(8, 4), c.administrator) << c.path;
  }
  // Nor can another local user read the agent's logs.
  for (const char *log : {"/opt/zorvan/webagent/sysgen/webagent.log", "/opt/zorvan/webagent/sysgen/helpfile.log"}) {
    struct stat st {};
    ASSERT_EQ(::stat((root / log).c_str(), &st), 0) << log;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << log;
  }
}

TEST_F(WebAgent, AHeadlessBrowserLogsInReadsLiveDataAndSetsThresholds) {
  ASSERT_NO_FATAL_FAILURE(start("", {"-c", "30"}, "", true));
  std::string shots = std::string(ZRV_BINARY_DIR) + "/screenshots";
  run({"mkdir", "-p", shots});
  std::string out = browserScript("browser_login.py", {url("/webagent/index.tpl", true), "admin", "secret", shots});
  EXPECT_NE(out.find("PAGE OK"), std::string::npos) << out;
  EXPECT_NE(out.find("SUMMARY OK"), std::string::npos) << out;
  EXPECT_NE(out.find("THRESHOLDS OK"), std::string::npos) << out;
  // No role is set on the simulated server: both pages say so in words.
  EXPECT_NE(out.find("index role='not set'"), std::string::npos) << out;
  EXPECT_NE(out.find("summary role='not set'"), std::string::npos) << out;
}

// The default server with text in its SNMP strings that would end a script string (a byte the
// double-byte rule once took as a lead byte, 0x81 of "\u0101", before a backslash), a script
// element or an attribute, and that sets zrvInjected where it runs; each text short enough for
// its field (the MIB's strings hold 64 bytes). "/" and "/home" keep their names: the tests' stack
// waits for them.
std::string hostileServer() {
  const std::string breaker = "\u0101\\";
  nlohmann::json server = nlohmann::json::parse(slurp(std::string(ZRV_SOURCE_DIR) + "/platform/sim/servers/default.json"));
  server["foundation"]["hostname"] = "h" + breaker + "\"+(zrvInjected=1)+\"'+(zrvInjected=2)+'";
  for (auto &fs : server["foundation"]["filesystems"])
    if (fs["mount"] == "/boot") fs["mount"] = "/boot</script><script>zrvInjected=3</script>" + breaker;
  for (auto &controller : server["wexa"]["controllers"]) {
    controller["serial"] = breaker + "\"'</b>";
    controller["chassis"] = "<img src=x onerror=zrvInjected=4>" + breaker;
    for (auto &drive : controller["drives"]) drive["serial"] = breaker + "\"'</b>";
  }
  return server.dump();
}

// Every page of the agent, on a server whose SNMP strings carry hostile text: no text runs as
// script and every page's script parses and runs.
TEST_F(WebAgent, HostileTextInSnmpStringsRunsNoScriptOnAnyPage) {
  ASSERT_NO_FATAL_FAILURE(start("", {"-c", "30"}, hostileServer(), true));
  std::string shots = std::string(ZRV_BINARY_DIR) + "/screenshots";
  run({"mkdir", "-p", shots});
  std::vector<std::string> args = {url("", true), "admin", "secret", shots};
  for (const auto &entry : std::filesystem::directory_iterator(std::string(ZRV_SOURCE_DIR) + "/webagent/html/eng"))
    if (entry.path().extension() == ".tpl") args.push_back(entry.path().filename().string());
  ASSERT_GT(args.size(), 4u);
  std::string out = browserScript("browser_hostile.py", args);
  EXPECT_NE(out.find("ALL OK"), std::string::npos) << out;
  // The texts reached the pages, as text.
  login();
  const std::string summary = get("/webagent/summary.tpl");
  EXPECT_NE(summary.find("(zrvInjected=1)"), std::string::npos) << summary;
  EXPECT_NE(summary.find("zrvInjected=3"), std::string::npos) << summary;
}

// Against an snmpd that serves none of the suite's objects (no peer manager, no agent), every table
// and list of the pages says in words that it has no rows: none is left as bare headings.
TEST_F(WebAgent, EveryTableWithoutRowsSaysSoInWords) {
  zrv::snmptest::SnmpSetup bare;
  bare.write(root.path(), 0);
  Child snmpd = zrv::snmptest::startSnmpd(root.path(), bare);
  ASSERT_NO_FATAL_FAILURE(start("udp:127.0.0.1:" + std::to_string(bare.agentPort)));
  std::string shots = std::string(ZRV_BINARY_DIR) + "/screenshots";
  run({"mkdir", "-p", shots});
  std::string out = browserScript("browser_empty.py", {url("", true), "admin", "secret", shots, "index.tpl", "summary.tpl",
                                                       "diskspace.tpl", "drives.tpl"});
  EXPECT_NE(out.find("ALL OK"), std::string::npos) << out;
  for (const char *said : {"summary.tpl: No file system answers.", "summary.tpl: No array controller answers.",
                           "diskspace.tpl: No file system answers.", "diskspace.tpl: No threshold is set.",
                           "drives.tpl: No array controller answers.", "index.tpl: not known: no array controller answers"})
    EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
}

TEST_F(WebAgent, WithoutASessionTheSnmpErrorPageIsSentUnchanged) {
  ASSERT_NO_FATAL_FAILURE(start("udp:nohost.invalid:161"));
  ASSERT_NO_FATAL_FAILURE(login());
  std::string page = get("/webagent/index.tpl");
  EXPECT_NE(page.find("<h1>No SNMP session</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("<!notExpanded>"), std::string::npos);
  EXPECT_EQ(page.find("Unknown KQ Tag"), std::string::npos);
}

TEST_F(WebAgent, TheBypassServesRenderedPagesOnlyToAuthorisedUsers) {
  ASSERT_NO_FATAL_FAILURE(start("udp:127.0.0.1:1", {"-z"}));
  root.writeFile("/opt/zorvan/webagent/html_data/index.htm", "cached page\n");
  root.writeFile("/opt/zorvan/webagent/html_data/index.frm", "cached page form\n");
  std::string refused = get("/webagent/index.tpl");
  EXPECT_NE(refused.find(" 302"), std::string::npos) << refused;
  // Every path that leads to a rendered page asks for the login first (".tpl" anywhere in a path
  // maps it to the page cache by its last name).
  for (const char *path : {"/webagent/a.tpl/index.htm", "/webagent/x.tpf/index.htm", "/webagent/a.tpl/b/index.htm"}) {
    refused = get(path);
    EXPECT_NE(refused.find(" 302"), std::string::npos) << path << "\n" << refused;
    EXPECT_EQ(refused.find("cached page"), std::string::npos) << path;
  }
  ASSERT_NO_FATAL_FAILURE(login());
  std::string page = get("/webagent/index.tpl");
  EXPECT_NE(page.find("cached page"), std::string::npos) << page;
  EXPECT_TRUE(zrv::snmptest::waitForText(root / "/zmawebd.out",
                                         "sActualFilename = /opt/zorvan/webagent/html_data/index.htm\n"));
  // Without a rendered copy the page is rendered as usual.
  root.writeFile("/opt/zorvan/webagent/eng/other.tpl", "other <!x.access>\n");
  std::string other = get("/webagent/other.tpl");
  EXPECT_NE(other.find("other 1"), std::string::npos) << other;
  EXPECT_TRUE(zrv::snmptest::waitForText(root / "/zmawebd.out", "not found, proceed with normal processing..."));
}

// How often the threads of a process have been switched to (each wake-up is one).
long long wakeups(pid_t pid) {
  long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &task : std::filesystem::directory_iterator(tasks)) {
    std::istringstream status(slurp(task.path().string() + "/status"));
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += std::stoll(line.substr(line.find(':') + 1));
  }
  return total;
}

// An agent that nobody asks anything sleeps: over three seconds of the simulated server's clock
// (which runs in real time on default.json) its threads wake a few times at most, where eight I/O
// threads and the log writer used to wake about 18 times a second.
TEST_F(WebAgent, AnIdleAgentSleeps) {
  ASSERT_NO_FATAL_FAILURE(start());
  login(); // every thread a request needs has been made and served one
  auto simNow = [&] { return std::stoull(stack.sim->ctl("clock")); };
  // The connections of the login have ended (curl closed them; the server ends its side).
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long long before = wakeups(agent.pid());
  const unsigned long long from = simNow();
  for (int waited = 0; waited < 60000 && simNow() < from + 3000; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_GE(simNow(), from + 3000) << "the simulator's clock did not move";
  EXPECT_LE(wakeups(agent.pid()) - before, 6);
}

TEST_F(WebAgent, SignalsToggleTheTraceAndStopTheAgent) {
  ASSERT_NO_FATAL_FAILURE(start("udp:127.0.0.1:1"));
  const std::string out = root / "/zmawebd.out", err = root / "/zmawebd.err";
  EXPECT_NE(slurp(out).find("process_command_line: inputflag_CacheTimeout = 30\n"), std::string::npos);
  EXPECT_NE(slurp(err).find("Started Zorvan Web Agent\n"), std::string::npos);
  kill(agent.pid(), SIGUSR1);
  ASSERT_TRUE(zrv::snmptest::waitForText(out, "do_toggle_displayfilename:  DisplayFilename ENABLED! \n"));
  kill(agent.pid(), SIGUSR1);
  ASSERT_TRUE(zrv::snmptest::waitForText(out, "do_toggle_displayfilename:  DisplayFilename DISABLED! \n"));
  int status = agent.stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << slurp(err);
  std::string log = slurp(err);
  size_t terminating = log.find("Terminating Zorvan Web Agent...\n"), done = log.find("Done\n");
  ASSERT_NE(terminating, std::string::npos) << log;
  ASSERT_NE(done, std::string::npos) << log;
  EXPECT_LT(terminating, done);
}

TEST(WebAgentCommandLine, BadOptionsPrintUsageAndExitOne) {
  TempRoot root;
  const struct {
    std::vector<std::string> args;
    const char *stdoutLine; // printed before the error is found
  } cases[] = {
      {{"-f", "-c", "30s"}, "process_command_line: inputflag_CacheTimeout = 30\n"},
      {{"-f", "-c", ""}, "process_command_line: inputflag_CacheTimeout = 0\n"},
      {{"-f", "-x"}, ""},
  };
  for (const auto &c : cases) {
    std::vector<std::string> argv = {zrv::testing::builtProgram("zmawebd")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child child(argv, root / "/out", root / "/err");
    int status = child.stop(0); // signal 0: only wait for the exit
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(slurp(root / "/out").find(c.stdoutLine), std::string::npos);
    EXPECT_NE(slurp(root / "/err").find("Usage: webagent\n"), std::string::npos);
    std::remove((root / "/out").c_str());
    std::remove((root / "/err").c_str());
  }
}

} // namespace
