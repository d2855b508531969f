// The array tool's web side in the test's own process: the embedded web server started with the
// tool's extension on the default simulated server, small templates of the test's own under the
// template root, driven over HTTPS with curl (cookie jar kept); and the records, the access table
// and the tag output on their own.
#include "app/web_side.h"

#include "base/install_paths.h"

#include "services/tests/slot1_sim_fixture.h"
#include "testing/ports.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr const char *InstallationDir = "/opt/zorvan/yelmo/bin/";
// The tool reads its installation directory once per process (programDirectory, htmlRoot), as the
// program gets it before it starts: the test program sets it before any test runs, whatever their
// order.
const bool installationDirSet = ::setenv("YELMO_BIN_INSTALLATION_DIR", InstallationDir, 1) == 0;
constexpr const char *TemplateDir = "/opt/zorvan/yelmo/html";
constexpr const char *LoginTemplate = "<html>login template</html>\n";
constexpr const char *SupportFile10 = "<support version=\"1.0\"/>\n";
constexpr const char *SupportFile11 = "<support version=\"1.1\"/>\n";

struct Answer {
  int status = 0;
  std::string headers;
  std::string body;
};

class WebSide : public Slot1SimTest {
protected:
  void SetUp() override {
    ASSERT_TRUE(installationDirSet);
    ::unsetenv("KESTRIN_YELMO_EXIT_MARKER_FILE");
    ASSERT_NO_FATAL_FAILURE(Slot1SimTest::SetUp());
    ASSERT_EQ(htmlRoot(), std::string(InstallationDir) + "../html");
    https = zrv::testing::freeLoopbackPort(SOCK_STREAM);
    const int http = zrv::testing::freeLoopbackPort(SOCK_STREAM);
    root.writeFile("/opt/zorvan/wbem/ini/webserver.conf", "HttpPort = " + std::to_string(http) +
                                                              "\nHttpsPort = " + std::to_string(https) +
                                                              "\nListenAddress = 127.0.0.1\n");
    ModelcallRun hash = runCommand("openssl passwd -6 secret");
    ASSERT_EQ(hash.status, 0);
    hash.out.erase(hash.out.find_last_not_of('\n') + 1);
    root.writeFile("/opt/zorvan/wbem/ini/access.conf",
                   "admin:administrator:" + hash.out + "\nviewer:user:" + hash.out + "\n", 0600);
    root.writeFile(std::string(InstallationDir) + "zrvyelmo", "");
    writeTemplate("YELMOLogin.htm", LoginTemplate);
    writeTemplate("ZAK-QV.htm", "<html>configuration view</html>\n");
    writeTemplate("TAGS.htm", "<!=SecurityAttributes>|<!=ApplicationVersion>|<!=IsOnVantrail>\n");
    writeTemplate("DATA.htm", "<script><!=Request=TAG></script>\n");
    writeTemplate("TOKEN.htm", "<!=FormToken>");
    writeTemplate("zakblank.htm", "<html>a template named like the blank page</html>\n");
    writeTemplate("qlxsupport1_0.xml", SupportFile10);
    writeTemplate("qlxsupport1_1.xml", SupportFile11);
    setRemoteEnabled(true);
    ASSERT_EQ(startWebServer(), 0);
    started = true;
  }
  void TearDown() override {
    if (started) stopWebServer();
    setRemoteEnabled(true);
    Slot1SimTest::TearDown();
  }

  void writeTemplate(const std::string &name, const std::string &text) {
    root.writeFile(std::string(TemplateDir) + "/" + name, text);
  }

  // One HTTPS request with curl; `options` go before the URL (shell words, quoted by the caller).
  Answer request(const std::string &path, const std::string &options = "", bool keepCookies = true) {
    std::string command = "curl -s -k -i --max-time 60 ";
    if (keepCookies) command += "-c '" + root / "/jar' -b '" + root / "/jar' ";
    command += options + " 'https://127.0.0.1:" + std::to_string(https) + path + "'";
    ModelcallRun run = runCommand(command);
    Answer answer;
    // Interim and redirect answers may come first: the last header block counts.
    std::string text = run.out;
    std::size_t end;
    while ((end = text.find("\r\n\r\n")) != std::string::npos) {
      answer.headers = text.substr(0, end);
      text = text.substr(end + 4);
      if (text.rfind("HTTP/", 0) != 0) break;
    }
    answer.body = text;
    if (answer.headers.rfind("HTTP/", 0) == 0) answer.status = std::atoi(answer.headers.c_str() + answer.headers.find(' ') + 1);
    return answer;
  }

  void login(const std::string &user = "admin") {
    const std::string form = request("/zrvlogin.htm").body;
    const std::string field = "name=\"ZrvFormToken\" value=\"";
    const std::size_t at = form.find(field);
    ASSERT_NE(at, std::string::npos) << form;
    Answer answer = request("/zrvlogin.htm", "-d 'ZrvFormToken=" + form.substr(at + field.size(), 32) + "&user=" + user +
                                                 "&password=secret&RedirectUrl=/&RedirectQueryString='");
    ASSERT_EQ(answer.status, 303) << answer.headers;
  }

  // A form posted from a page of the tool: it carries the page's form token.
  Answer post(const std::string &path, const std::string &form, const std::string &options = "") {
    const std::string token = request("/ZAK-QV/TOKEN.htm").body;
    return request(path, options + " -d 'ZrvFormToken=" + token + "&" + form + "'");
  }

  // The session cookie the server gave to a first visit: "name=value".
  std::string newSessionCookie() {
    Answer answer = request("/ZAK-QV/TAGS.htm", "", false);
    const std::size_t at = answer.headers.find("Set-Cookie: ");
    if (at == std::string::npos) return {};
    const std::size_t start = at + std::strlen("Set-Cookie: ");
    return answer.headers.substr(start, answer.headers.find(';', start) - start);
  }

  int https = 0;
  bool started = false;
};

TEST_F(WebSide, BlankPageSupportFilesAndTheirDiscoveries) {
  Answer blank = request("/ZAK-QV/ZAKBlank.htm");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.body, "<HTML><SCRIPT SRC=\"browsrFn.htm\"></SCRIPT></HTML>");
  // The blank page's name in another case is a template like any other.
  EXPECT_EQ(request("/ZAK-QV/zakblank.htm").body, "<html>a template named like the blank page</html>\n");

  DiscoveryThread::waitIdle(); // the start's own discovery
  const unsigned before = DiscoveryThread::completed();
  EXPECT_EQ(request("/ZAK-QV/qlxsupport.xml").body, SupportFile10);
  DiscoveryThread::waitIdle();
  EXPECT_EQ(DiscoveryThread::completed(), before + 1);
  EXPECT_EQ(request("/ZAK-QV/qlxsupport.xml?version=1.1").body, SupportFile11);
  DiscoveryThread::waitIdle();
  EXPECT_EQ(DiscoveryThread::completed(), before + 2);

  // A missing support file gives an empty page.
  ASSERT_EQ(std::remove((root / "/opt/zorvan/yelmo/html/qlxsupport1_0.xml").c_str()), 0);
  Answer missing = request("/ZAK-QV/qlxsupport.xml");
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "");
}

TEST_F(WebSide, ManySupportRequestsQueueOneDiscoveryAtMost) {
  DiscoveryThread::waitIdle();
  const unsigned before = DiscoveryThread::completed();
  {
    // While a posted request holds the request mutex, no discovery runs: the first one started
    // waits, one more may queue, the rest are dropped.
    RequestMutexLock held;
    for (int i = 0; i < 5; ++i) sendSupportXml("");
  }
  DiscoveryThread::waitIdle();
  EXPECT_EQ(DiscoveryThread::completed(), before + 2);
}

TEST_F(WebSide, AnonymousCallersGetTheLoginTemplateForRegisteredPagesAndPosts) {
  // A first visit with no cookie at all: the anonymous session is there before the extension runs,
  // so an unregistered template is sent, and the session cookie comes with it.
  Answer first = request("/ZAK-QV/TAGS.htm", "", false);
  EXPECT_EQ(first.status, 200) << first.headers;
  EXPECT_NE(first.headers.find("Set-Cookie: "), std::string::npos) << first.headers;

  EXPECT_EQ(request("/ZAK-QV/ZAK-QV.htm").body, LoginTemplate);
  EXPECT_EQ(request("/ZAK-QV/zak-qv.HTM").body, LoginTemplate);
  // A post to an unregistered page needs both rights on GENERIC.
  EXPECT_EQ(post("/ZAK-QV/DATA.htm", "SOURCE=AV-CONFIG").body, LoginTemplate);
  // A user of a lower group as well.
  ASSERT_NO_FATAL_FAILURE(login("viewer"));
  EXPECT_EQ(request("/ZAK-QV/ZAK-QV.htm").body, LoginTemplate);
  EXPECT_EQ(post("/ZAK-QV/DATA.htm", "SOURCE=AV-CONFIG").body, LoginTemplate);
  // The administrator gets the page.
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_EQ(request("/ZAK-QV/ZAK-QV.htm").body, "<html>configuration view</html>\n");
}

TEST_F(WebSide, FixedTagsAndTheLocalOnlyFlag) {
  EXPECT_EQ(request("/ZAK-QV/TAGS.htm").body, "isLocalOnly = false;|6.40.11.0|isOnVantrail = false;\n");
  setRemoteEnabled(false);
  EXPECT_EQ(request("/ZAK-QV/TAGS.htm").body, "isLocalOnly = true;|6.40.11.0|isOnVantrail = false;\n");
  ::setenv("KESTRIN_YELMO_EXIT_MARKER_FILE", "/tmp/exit-marker", 1);
  EXPECT_EQ(request("/ZAK-QV/TAGS.htm").body, "isLocalOnly = true;|6.40.11.0|isOnVantrail = true;\n");
  ::unsetenv("KESTRIN_YELMO_EXIT_MARKER_FILE");
}

TEST_F(WebSide, WithRemoteAccessDisabledOnlyCallersAt127001AreServed) {
  setRemoteEnabled(false);
  Answer other = request("/ZAK-QV/TAGS.htm", "--interface 127.0.0.2");
  EXPECT_EQ(other.status, 200) << other.headers;
  EXPECT_EQ(other.body, LoginTemplate);
  EXPECT_EQ(request("/ZAK-QV/ZAKBlank.htm", "--interface 127.0.0.2").body, LoginTemplate);
  EXPECT_EQ(request("/ZAK-QV/TAGS.htm").body, "isLocalOnly = true;|6.40.11.0|isOnVantrail = false;\n");
  setRemoteEnabled(true);
  EXPECT_EQ(request("/ZAK-QV/TAGS.htm", "--interface 127.0.0.2").body,
            "isLocalOnly = false;|6.40.11.0|isOnVantrail = false;\n");

  // A server started without remote access takes logins from 127.0.0.1 only.
  stopWebServer();
  setRemoteEnabled(false);
  ASSERT_EQ(startWebServer(), 0);
  EXPECT_EQ(request("/zrvlogin.htm", "--interface 127.0.0.2").status, 403);
  EXPECT_EQ(request("/zrvlogin.htm").status, 200);
}

TEST_F(WebSide, AdministratorsPostRunsTheDialogAndItsPageFillsTheRequestTags) {
  const std::string constants =
      "CONTROLLER = 0;\nARRAY = 1;\nLOGICAL_DRIVE = 2;\nPHYSICAL_DRIVE = 3;\nUNUSED_SPACE = 4;\n"
      "TAPE_DRIVE = 5;\nUNASSIGNED_DRIVE = 6;\nSWITCH = 7;\nUNKNOWN = 8;\n"
      "NORMAL = 88;\nFAILED = 42;\nDEGRADED = 25;\nREBUILDING = 131;\nWRONG_DRIVE_REPLACED = 181;\n"
      "PHY_DRIVE_MISCONNECTED = 121;\nEXPANDING = 39;\nLOG_DRIVE_NOT_AVAILABLE = 72;\n"
      "QUEUED_FOR_EXPANSION = 123;\nQUEUED_FOR_REBUILDING = 124;\nPARITY_INITIALIZING = 94;\n"
      "UNKNOWN = 173;\nONLINE = 92;\n"
      "ERROR_MSG = 0;\nWARNING_MSG = 1;\nINFO_MSG = 2;\n"
      "serverOS = \"Win32\";\n</script>\n";
  // Before any post a page's template has no page to show: it leads to the tool's entry page.
  const std::string toEntry = "<script>location.replace(\"ZAK-QV.htm\");</script>";
  ASSERT_NO_FATAL_FAILURE(login());
  EXPECT_NE(request("/ZAK-QV/DATA.htm").body.find(toEntry), std::string::npos);

  Answer posted = post("/ZAK-QV/DATA.htm", "SOURCE=AV-CONFIG");
  ASSERT_EQ(posted.status, 200) << posted.headers;
  ASSERT_EQ(posted.body.rfind("<script>userTag = \"", 0), 0u) << posted.body;
  const std::size_t afterUserTag = posted.body.find("\";\n") + 3;
  EXPECT_EQ(posted.body.substr(afterUserTag), constants);
  // A GET of the template shows the page the administrator's post made ...
  EXPECT_EQ(request("/ZAK-QV/DATA.htm").body, posted.body);
  // ... and nothing to anyone else.
  ASSERT_NO_FATAL_FAILURE(login("viewer"));
  const Answer viewer = request("/ZAK-QV/DATA.htm");
  EXPECT_EQ(viewer.body.find("userTag"), std::string::npos) << viewer.body;
}

// Each user's templates show the pages of that user's own posts; a page's template that is not the
// one of the user's page (an older step, reached through the browser's history) leads on to it,
// and after a failed post to the last page that was made without an error.
TEST_F(WebSide, TemplatesShowTheUsersOwnPagesAndLeadOlderOnesToThem) {
  writeTemplate("MOREINFO.htm", "<script>page = 'more'; <!=Request=TAG></script>\n");
  writeTemplate("CriticalError.htm", "<script>page = 'error'; <!=Request=ERROR_INFO></script>\n");
  ASSERT_NO_FATAL_FAILURE(login());
  const std::string firstJar = root / "/jar";
  ASSERT_EQ(post("/ZAK-QV/DATA.htm", "SOURCE=AV-CONFIG").status, 200);
  EXPECT_NE(request("/ZAK-QV/MOREINFO.htm").body.find("location.replace(\"DATA.htm\")"), std::string::npos);

  // Another administrator's post does not change what the first one's templates show.
  runCommand("mv '" + firstJar + "' '" + firstJar + ".first'");
  ASSERT_NO_FATAL_FAILURE(login());
  const Answer other = post("/ZAK-QV/MOREINFO.htm", "SOURCE=AV-CONFIG&FOCUS=CTR0009-");
  EXPECT_NE(other.body.find("page = 'error'"), std::string::npos) << other.body;
  runCommand("mv '" + firstJar + ".first' '" + firstJar + "'");
  const Answer first = request("/ZAK-QV/DATA.htm");
  EXPECT_NE(first.body.find("userTag"), std::string::npos) << first.body;

  // A failed post: its error page is the page to show; any other template leads to the last good page.
  EXPECT_NE(post("/ZAK-QV/MOREINFO.htm", "SOURCE=DATA&FOCUS=CTR0009-").body.find("page = 'error'"),
            std::string::npos);
  EXPECT_NE(request("/ZAK-QV/CriticalError.htm").body.find("page = 'error'"), std::string::npos);
  EXPECT_NE(request("/ZAK-QV/MOREINFO.htm").body.find("location.replace(\"DATA.htm\")"), std::string::npos);
  EXPECT_NE(request("/ZAK-QV/DATA.htm").body.find("userTag"), std::string::npos);
}

// The request mutex as the program installs it, counting its takers.
std::mutex countedMutex;
std::atomic<int> countedLocks{0};
void countedLock() {
  countedMutex.lock();
  ++countedLocks;
}
void countedUnlock() { countedMutex.unlock(); }

TEST_F(WebSide, PostsAndRequestTagsRunUnderTheRequestMutex) {
  DiscoveryThread::waitIdle();
  setRequestMutexOps({&countedLock, &countedUnlock});
  struct Case {
    const char *what;
    const char *path;
    const char *form;
    int locks;
  } cases[] = {
      {"template without the tag", "/ZAK-QV/TAGS.htm", "", 0},
      // Taken once for the dialog and the template it sends: the tags of that template do not
      // take it again.
      {"post", "/ZAK-QV/DATA.htm", "SOURCE=AV-CONFIG", 1},
      {"template with the tag", "/ZAK-QV/DATA.htm", "", 1},
  };
  ASSERT_NO_FATAL_FAILURE(login());
  for (const Case &c : cases) {
    const std::string token = *c.form ? request("/ZAK-QV/TOKEN.htm").body : "";
    countedLocks = 0;
    Answer answer = *c.form ? request(c.path, "-d 'ZrvFormToken=" + token + "&" + c.form + "'") : request(c.path);
    EXPECT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(countedLocks, c.locks) << c.what;
  }
  // A discovery takes it as well.
  countedLocks = 0;
  DiscoveryThread::start();
  DiscoveryThread::waitIdle();
  EXPECT_EQ(countedLocks, 1);
  setRequestMutexOps({nullptr, nullptr});
}

// The tool reads the login cookie into a 255-byte buffer: the server hands it the session
// cookie alone, so the host's other cookies, however long, never make a page fail.
TEST_F(WebSide, OtherCookiesOfTheHostNeverReachTheTool) {
  const std::string session = newSessionCookie();
  ASSERT_FALSE(session.empty());
  for (std::size_t length : {254u, 255u, 1000u}) {
    const std::string prefix = session + "; f=";
    const std::string cookie = prefix + std::string(length - prefix.size(), 'x');
    Answer answer = request("/ZAK-QV/TAGS.htm", "-H 'Cookie: " + cookie + "'", false);
    EXPECT_EQ(answer.status, 200) << length << answer.headers;
    EXPECT_EQ(answer.body, "isLocalOnly = false;|6.40.11.0|isOnVantrail = false;\n") << length;
  }
}

// A form the administrator's browser posts to the tool from anywhere but the tool's own page, or
// without the page's form token, is refused before the dialog runs, and gets no session cookie.
TEST_F(WebSide, FormsFromAnotherOriginOrWithoutTheTokenChangeNothing) {
  ASSERT_NO_FATAL_FAILURE(login());
  const std::string token = request("/ZAK-QV/TOKEN.htm").body;
  ASSERT_EQ(token.size(), 32u) << token;
  const std::string untouched = request("/ZAK-QV/DATA.htm").body; // no page made yet
  const std::string elsewhere = "https://127.0.0.1:" + std::to_string(https + 1);
  struct Case {
    const char *what;
    std::string options;
  } cases[] = {
      {"no token", "-d 'SOURCE=AV-CONFIG'"},
      {"another origin", "-H 'Origin: " + elsewhere + "' -d 'ZrvFormToken=" + token + "&SOURCE=AV-CONFIG'"},
      {"another site", "-H 'Sec-Fetch-Site: cross-site' -d 'ZrvFormToken=" + token + "&SOURCE=AV-CONFIG'"},
  };
  for (const Case &c : cases) {
    Answer refused = request("/ZAK-QV/DATA.htm", c.options);
    EXPECT_EQ(refused.status, 403) << c.what << refused.headers;
    EXPECT_EQ(refused.headers.find("Set-Cookie"), std::string::npos) << c.what;
    EXPECT_EQ(request("/ZAK-QV/DATA.htm").body, untouched) << c.what << ": the dialog ran";
  }
  Answer own = request("/ZAK-QV/DATA.htm", "-H 'Origin: https://127.0.0.1:" + std::to_string(https) +
                                               "' -d 'ZrvFormToken=" + token + "&SOURCE=AV-CONFIG'");
  EXPECT_EQ(own.status, 200) << own.headers;
  EXPECT_EQ(own.body.rfind("<script>userTag = \"", 0), 0u) << own.body;
}

// ---- Records, texts and output on their own ----

TEST(WebSideRecords, StartupAndRegistrationRecords) {
  const QELOStartupBlock block = makeStartupBlock();
  EXPECT_EQ(block.Size, 1579u);
  EXPECT_EQ(block.Flags, 2u);
  setRemoteEnabled(false);
  EXPECT_EQ(makeStartupBlock().Flags, 2u | QELO_FLAG_LOCAL_ONLY) << "the server's login page local only too";
  setRemoteEnabled(true);
  EXPECT_STREQ(block.QELOName, "MarketingName:Ostrevo");
  EXPECT_EQ(std::string(block.ExtensionBase), programDirectory());
  EXPECT_EQ(block.WBEMDirectory[0], 0);
  EXPECT_EQ(block.HttpPort, 0u);
  EXPECT_EQ(block.HttpsPort, 0u);

  const QELOIsapiExtension record = makeExtensionRecord();
  EXPECT_EQ(record.Size, 1084u);
  EXPECT_STREQ(record.Name, "/ZAK-QV");
  EXPECT_STREQ(record.File, "");
  EXPECT_STREQ(record.Script, "");
  EXPECT_EQ(std::string(record.UrlBase), htmlRoot());
  EXPECT_EQ(record.Flags, 12u);
  EXPECT_EQ(record.DescriptionCount, 2u);
  EXPECT_STREQ(record.Description[0].Language, "ENG");
  EXPECT_EQ(record.Description[0].Size, 12u);
  EXPECT_EQ(record.Description[1].Text, nullptr);
  EXPECT_STREQ(record.Description[0].Text,
               "<table><tr><td><a href='/ZAK-QV/ZAK-QV.htm'><img src='/ZAK-QV/images/TolvLogo.gif' alt='Ostrevo QV' "
               "border=0 width=159 height=70></a></td><td><table border=0><tr><td valign=bottom><img "
               "src=ZAK-QV/images/Line1.gif width=623 height=7></td></tr><tr><td valign=top width=95%><font "
               "size=2><!=/ZAK-QV/PX_TAG_YELMO_DESC=Message>Ostrevo QV provides configuration facilities for "
               "Kelda Array and RAID Array controllers.<!/PX_TAG_YELMO_DESC></td></tr></table></td></tr></table>");
  EXPECT_EQ(record.PropertiesCount, 10u);
  EXPECT_EQ(record.StatusCount, 0u);
  EXPECT_EQ(record.Status, nullptr);
  EXPECT_EQ(record.HttpExtensionProc, &HttpExtensionProc);
  // A second record uses the same table.
  EXPECT_EQ(makeExtensionRecord().Properties, record.Properties);

  struct Row {
    const char *name;
    bool banner;
    std::uint32_t level;
  };
  const Row rows[] = {
      {"/ZAK-QV/IMAGES/TOLVLOGO.GIF", true, 1}, {"/ZAK-QV/IMAGES/LINE1.GIF", true, 1},
      {"GENERIC", false, 4},                    {"/ZAK-QV/ZAK-QV.HTM", false, 4},
      {"/ZAK-QV/ZAK.HTM", false, 4},            {"/ZAK-QV/ZAK-QVOFFLINE.HTM", false, 4},
      {"/ZAK-QV/ZAK-TVN.HTM", false, 4},        {"/ZAK-QV/QLXSUPPORT.XML", true, 1},
      {"/ZAK-QV/DX.XML", true, 1},
  };
  const QELOPropertyList *table = record.Properties;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(table[i].Size, 24u);
    EXPECT_STREQ(table[i].Name, rows[i].name);
    EXPECT_EQ(table[i].MessageCount, 2u);
    EXPECT_STREQ(table[i].Messages[0].Text, rows[i].banner ? BannerText : ConfigureText);
    EXPECT_EQ(table[i].ReadLevel, rows[i].level);
    EXPECT_EQ(table[i].WriteLevel, rows[i].level);
  }
  EXPECT_STREQ(ConfigureText, "<!=Configure>Configure the local HTTP Server<!/Configure>");
  const QELOPropertyList &end = table[9];
  EXPECT_TRUE(end.Size == 0 && end.Name == nullptr && end.MessageCount == 0 && end.Messages == nullptr &&
              end.ReadLevel == 0 && end.WriteLevel == 0);

  HSE_VERSION_INFO info{};
  EXPECT_EQ(GetExtensionVersion(&info), 1);
  EXPECT_EQ(info.dwExtensionVersion, 1u);
  EXPECT_STREQ(info.lpszExtensionDesc, "ZAK-QV");
}

std::string formatted;
int formattingWriter(void *, const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  formatted += buffer;
  return n;
}

TEST(WebSideRecords, TagOutputReachesAFormattingWriterUnchanged) {
  EXTENSION_CONTROL_BLOCK cb{};
  formatted.clear();
  OskOutputCallback out(&cb, &formattingWriter, nullptr);
  out.write("100% done: %n%s ");
  out.write("%d");
  out.flush();
  EXPECT_EQ(formatted, "100% done: %n%s %d");
  EXPECT_FALSE(OskOutputCallback(nullptr, &formattingWriter, nullptr).isValid());
}

} // namespace
