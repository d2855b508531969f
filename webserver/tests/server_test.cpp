// The server driven by real clients: a test extension registered under "/test" on free ports in a
// temporary ZRV_ROOT, requests over HTTP and HTTPS, logins, templates and bad input.
#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host_path.h"
#include "qelo.h"
#include "test_client.h"
#include "testing/parent_tie.h"
#include "testing/sim_process.h"
#include "testing/temp_root.h"

namespace zrv::web {
namespace {

using zrv::web::testing::connectTo;
using zrv::web::testing::freePort;
using zrv::web::testing::peerCertificatePem;
using zrv::web::testing::rawExchange;
using zrv::web::testing::statusOf;

constexpr const char *kExtDir = "/opt/zorvan/testext";

std::atomic<int> g_calls{0};       // every call of the test extension
std::atomic<int> g_changes{0};     // what an accepted POST to /test/cookie changes
std::atomic<int> g_terminated{-1}; // the flags TerminateExtension got

std::string var(EXTENSION_CONTROL_BLOCK *ecb, const char *name) {
  char buf[8192];
  uint32_t size = sizeof buf;
  if (!ecb->GetServerVariable(ecb->ConnID, const_cast<char *>(name), buf, &size)) return "<none>";
  return buf;
}

void sendText(EXTENSION_CONTROL_BLOCK *ecb, const std::string &text) {
  uint32_t len = static_cast<uint32_t>(text.size());
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_PAGE, nullptr, &len,
                             reinterpret_cast<uint32_t *>(const_cast<char *>(text.c_str())));
}

bool sendForm(EXTENSION_CONTROL_BLOCK *ecb, const std::string &path, QELOHtmlTags *tags) {
  uint32_t len = static_cast<uint32_t>(path.size());
  return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_FORM, tags, &len,
                                    reinterpret_cast<uint32_t *>(const_cast<char *>(path.c_str()))) != 0;
}

uint32_t rightsOf(EXTENSION_CONTROL_BLOCK *ecb, const std::string &name) {
  uint32_t rights = 0xdeadbeef;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_GET_ACCESS_RIGHTS, const_cast<char *>(name.c_str()), nullptr,
                             &rights);
  return rights;
}

int greetingTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *userValue) {
  const char *value = nullptr;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_GET_VALUE, nullptr, nullptr,
                             reinterpret_cast<uint32_t *>(&value));
  writer(ecb, "Hello %s/%s", value ? value : "(null)", userValue ? static_cast<const char *>(userValue) : "(null)");
  return 1;
}

int percentTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *) {
  writer(ecb, "%s", "100%s%n%d");
  return 1;
}

int exportedTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *) {
  writer(ecb, "exported:%d", 42);
  return 1;
}

int replacedTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *) {
  writer(ecb, "replaced");
  return 1;
}

bool endsWith(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::string upper(std::string s) {
  for (char &c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The start-up block of a test server on these ports, trying them first.
QELOStartupBlock startupBlock(unsigned http, unsigned https, uint32_t flags = 0) {
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  block.Flags = QELO_FLAG_TRY_STANDARD_PORT | flags;
  std::strcpy(block.ExtensionBase, kExtDir);
  block.HttpPort = http;
  block.HttpsPort = https;
  return block;
}

uint32_t testProc(EXTENSION_CONTROL_BLOCK *ecb) {
  ++g_calls;
  std::string path = ecb->lpszPathInfo;
  std::string method = ecb->lpszMethod;
  if (endsWith(path, "/echo")) {
    std::string data = ecb->lpbData ? std::string(reinterpret_cast<char *>(ecb->lpbData), ecb->cbAvailable) : "(null)";
    sendText(ecb, "method=" + method + "\npath=" + path + "\ntranslated=" +
                      (ecb->lpszPathTranslated ? ecb->lpszPathTranslated : "(null)") + "\ndata=" + data +
                      "\ncookie=" + var(ecb, "HTTP_COOKIE") + "\nuser=" + var(ecb, "REMOTE_USER") +
                      "\nx=" + var(ecb, "HTTP_X_TEST") + "\nall=" + var(ecb, "ALL_HTTP"));
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/form.htm")) {
    QELOHtmlTags tags[] = {{"Greeting", &greetingTag}, {"Percent", &percentTag}, {nullptr, nullptr}};
    uint32_t zero = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_FORM, tags, &zero, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/rights")) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", rightsOf(ecb, var(ecb, "HTTP_X_NAME")));
    sendText(ecb, hex);
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/rendezvous")) {
    // Answers only once two requests are inside the extension at the same time.
    static std::mutex m;
    static std::condition_variable cv;
    static int inside = 0;
    std::unique_lock<std::mutex> lock(m);
    ++inside;
    cv.notify_all();
    bool met = cv.wait_for(lock, std::chrono::seconds(30), [] { return inside >= 2; });
    sendText(ecb, met ? "met" : "alone");
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/login-required")) return HSE_STATUS_QELO_LOGIN_REQUIRED;
  if (endsWith(path, "/token")) return sendForm(ecb, std::string(kExtDir) + "/token.htm", nullptr), HSE_STATUS_SUCCESS;
  if (endsWith(path, "/outside")) return sendForm(ecb, "/opt/zorvan/secret.htm", nullptr), HSE_STATUS_SUCCESS;
  if (endsWith(path, "/dotdot")) return sendForm(ecb, std::string(kExtDir) + "/../secret.htm", nullptr), HSE_STATUS_SUCCESS;
  if (endsWith(path, "/link")) return sendForm(ecb, std::string(kExtDir) + "/link.htm", nullptr), HSE_STATUS_SUCCESS;
  if (endsWith(path, "/error")) return HSE_STATUS_ERROR;
  if (endsWith(path, "/image.gif")) {
    uint32_t zero = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_FILE, nullptr, &zero, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/client")) {
    uint32_t addr = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_GET_CLIENT_ADDRESS, nullptr, nullptr, &addr);
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &addr, text, sizeof text);
    sendText(ecb, text);
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/cookie")) {
    // As the array tool does: no usable cookie is an error; the user is characters 8-11.
    char cookie[255];
    uint32_t size = sizeof cookie;
    if (!ecb->GetServerVariable(ecb->ConnID, const_cast<char *>("HTTP_COOKIE"), cookie, &size))
      return HSE_STATUS_ERROR;
    std::string value = cookie;
    value = value.substr(value.find('=') + 1);
    // A change needs both rights on GENERIC: the session a browser is given on its first visit
    // carries none.
    if (method == "POST") {
      if ((rightsOf(ecb, "GENERIC") & 3) != 3) return sendText(ecb, "refused"), HSE_STATUS_SUCCESS;
      ++g_changes;
    }
    sendText(ecb, "user=" + value.substr(8, 4));
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(upper(path), ".HTM")) {
    // The array tool's access rule: a registered page needs both rights; an unregistered GET is
    // free; anything else needs both rights on GENERIC. A refused caller gets the login template.
    uint32_t r = rightsOf(ecb, upper(path));
    bool allowed = (r & QELO_RIGHTS_VALID) ? (r & 3) == 3
                                           : method == "GET" || (rightsOf(ecb, "GENERIC") & 3) == 3;
    if (!allowed) return sendForm(ecb, std::string(kExtDir) + "/login.htm", nullptr), HSE_STATUS_SUCCESS;
    sendText(ecb, "page " + path);
    return HSE_STATUS_SUCCESS;
  }
  return HSE_STATUS_ERROR;
}

int testVersion(HSE_VERSION_INFO *info) {
  info->dwExtensionVersion = 0x00010000;
  std::strcpy(info->lpszExtensionDesc, "test");
  return 1;
}

int testTerminate(uint32_t flags) {
  g_terminated = static_cast<int>(flags);
  return 1;
}

QELOMessage g_description[] = {{12, "ENG", "<b>Test extension</b>"}, {0, nullptr, nullptr}};
QELOMessage g_banner[] = {{12, "ENG", "banner"}, {0, nullptr, nullptr}};
QELOPropertyList g_properties[] = {
    {24, "GENERIC", 2, g_banner, 4, 4},
    {24, "/TEST/ADMIN.HTM", 2, g_banner, 4, 4},
    {24, "/TEST/OPER.HTM", 2, g_banner, 3, 3},
    {24, "/TEST/USER.HTM", 2, g_banner, 2, 2},
    {24, "/TEST/ANY.HTM", 2, g_banner, 1, 1},
    {24, "/TEST/READONLY.HTM", 2, g_banner, 1, 4},
    {0, nullptr, 0, nullptr, 0, 0},
};

QELOIsapiExtension testRecord() {
  QELOIsapiExtension r;
  std::memset(&r, 0, sizeof r);
  r.Size = QELO_EXTENSION_RECORD_SIZE;
  std::strcpy(r.Name, "/test");
  std::strcpy(r.UrlBase, kExtDir);
  r.Flags = 12;
  r.DescriptionCount = 2;
  r.Description = g_description;
  r.PropertiesCount = 7;
  r.Properties = g_properties;
  r.GetExtensionVersion = &testVersion;
  r.HttpExtensionProc = &testProc;
  r.TerminateExtension = &testTerminate;
  return r;
}

std::string hashOf(const char *password) {
  crypt_data data{};
  return crypt_r(password, "$6$testsalt$", &data);
}

class WebserverServer : public ::testing::Test {
protected:
  void SetUp() override {
    // The extension's counters are the process's: each test counts from the start.
    g_changes = 0;
    g_terminated = -1;
    root_.writeFile(std::string(kExtDir) + "/form.htm",
                    "<p><!=Greeting=World></p><p><!=Greeting></p><p><!=Percent></p>"
                    "<p><!=/test/Exported></p><p><!=Exported2=x></p>"
                    "<p><!=/ZAK-QV/MB=Message>MB<!/MB></p><p><!=Unknown=1></p>");
    root_.writeFile(std::string(kExtDir) + "/login.htm", "<p>please log in</p>");
    root_.writeFile(std::string(kExtDir) + "/token.htm", "<!=FormToken>");
    root_.writeFile(std::string(kExtDir) + "/image.gif", "GIF89a");
    root_.writeFile("/opt/zorvan/secret.htm", "secret");
    ::symlink((root_ / "/opt/zorvan/secret.htm").c_str(), (root_ / (std::string(kExtDir) + "/link.htm")).c_str());
    root_.writeFile("/opt/zorvan/wbem/ini/access.conf",
                    "admin:administrator:" + hashOf("adminpw") + "\n" + "oper:operator:" + hashOf("operpw") +
                        "\n" + "user:user:" + hashOf("userpw") + "\n",
                    0600);
    root_.writeFile("/opt/zorvan/wbem/ini/webserver.conf", "MaxBodyBytes = 16384\nMaxHeaderBytes = 4096\n");
    ASSERT_EQ(start(), QELO_OK);
    QELOSetIsapiStackSize(handle_, 128000);
    QELOIsapiExtension r = testRecord();
    ASSERT_EQ(QELORegisterIsapiExtension(handle_, &r), QELO_OK);
    QELOHtmlTags exported[] = {{"Exported", &exportedTag}, {"Exported2", &exportedTag}, {nullptr, nullptr}};
    ASSERT_EQ(QELOExportHtmlTags(handle_, "/test", exported), QELO_OK);
  }

  void TearDown() override { QELOShutdownHTTPServer(handle_); }

  int start(uint32_t flags = 0) {
    http_ = freePort();
    https_ = freePort();
    QELOStartupBlock block = startupBlock(http_, https_, flags);
    std::strcpy(block.QELOName, "Test server");
    return QELOStartupHTTPServer(&block, &handle_);
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", static_cast<int>(http_));
    c.set_read_timeout(10, 0);
    return c;
  }

  // The server's request log once it holds every one of `lines` (its writer thread writes a
  // moment after the answer), or as it stands after 30 s.
  std::string logHolding(const std::vector<std::string> &lines) {
    std::string log;
    for (int waited = 0; waited < 30000; waited += 20) {
      log = root_.readFile("/opt/zorvan/wbem/log/webserver.log");
      if (std::all_of(lines.begin(), lines.end(), [&](const std::string &l) { return log.find(l) != std::string::npos; }))
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return log;
  }

  // "ZrvSession<HTTPS port>=": this server's session cookie.
  std::string cookiePrefix() const { return "ZrvSession" + std::to_string(https_) + "="; }
  static std::string sessionFrom(const httplib::Result &res) {
    std::string c = res ? res->get_header_value("Set-Cookie") : "";
    return c.substr(0, c.find(';'));
  }
  // The form token that pages of the server give a browser with `cookie`.
  std::string tokenFor(const std::string &cookie) { return get("/test/token", cookie); }
  // A browser that has opened the login form: its anonymous session cookie and the form's token.
  std::pair<std::string, std::string> loginForm() {
    httplib::Client c = client();
    auto res = c.Get("/zrvlogin.htm");
    const std::string page = res ? res->body : "";
    const std::string field = "name=\"ZrvFormToken\" value=\"";
    const size_t at = page.find(field);
    const std::string token = at == std::string::npos ? "" : page.substr(at + field.size(), 32);
    return {sessionFrom(res), token};
  }
  // Logs in from the login form and returns the session cookie pair, or "" when refused.
  std::string login(const std::string &user, const std::string &password) {
    auto [cookie, token] = loginForm();
    httplib::Client c = client();
    auto res = c.Post("/zrvlogin.htm", httplib::Headers{{"Cookie", cookie}},
                      "ZrvFormToken=" + token + "&user=" + user + "&password=" + password + "&RedirectUrl=/test/echo",
                      "application/x-www-form-urlencoded");
    if (!res || res->status != 303) return "";
    return sessionFrom(res);
  }
  // A form posted from a page of the server by a browser with `cookie`.
  httplib::Result post(const std::string &path, const std::string &cookie, const std::string &body) {
    httplib::Client c = client();
    return c.Post(path.c_str(), httplib::Headers{{"Cookie", cookie}, {"X-Zrv-Form-Token", tokenFor(cookie)}}, body,
                  "application/x-www-form-urlencoded");
  }

  std::string get(const std::string &path, const std::string &cookie = "", int *status = nullptr) {
    httplib::Client c = client();
    httplib::Headers h;
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    auto res = c.Get(path.c_str(), h);
    if (status) *status = res ? res->status : 0;
    return res ? res->body : "";
  }

  zrv::testing::TempRoot root_;
  QELOHANDLE handle_ = nullptr;
  unsigned http_ = 0, https_ = 0;
};

TEST_F(WebserverServer, RegistrationResults) {
  struct Case {
    const char *what;
    void (*change)(QELOIsapiExtension &);
    int result;
  } cases[] = {
      {"size", [](QELOIsapiExtension &r) { r.Size = 1083; }, QELO_ERR_BAD_ARGUMENT},
      {"empty name", [](QELOIsapiExtension &r) { r.Name[0] = '\0'; }, QELO_ERR_BAD_ARGUMENT},
      {"description count", [](QELOIsapiExtension &r) { r.DescriptionCount = 3; }, QELO_ERR_COUNT_MISMATCH},
      {"property count", [](QELOIsapiExtension &r) { r.PropertiesCount = 6; }, QELO_ERR_COUNT_MISMATCH},
      {"status count without list", [](QELOIsapiExtension &r) { r.StatusCount = 1; }, QELO_ERR_COUNT_MISMATCH},
      {"another alias", [](QELOIsapiExtension &r) { std::strcpy(r.Name, "/other"); }, QELO_OK},
  };
  for (const Case &c : cases) {
    QELOIsapiExtension r = testRecord();
    c.change(r);
    EXPECT_EQ(QELORegisterIsapiExtension(handle_, &r), c.result) << c.what;
  }
  QELOIsapiExtension r = testRecord();
  EXPECT_EQ(QELORegisterIsapiExtension(nullptr, &r), QELO_ERR_BAD_ARGUMENT);

  // The server keeps its own copy: the caller's lists may change after the call.
  QELOMessage messages[] = {{12, "ENG", "x"}, {0, nullptr, nullptr}};
  QELOPropertyList props[] = {{24, "/OTHER/A.HTM", 2, messages, 1, 1}, {0, nullptr, 0, nullptr, 0, 0}};
  std::strcpy(r.Name, "/other");
  r.Properties = props;
  r.PropertiesCount = 2;
  ASSERT_EQ(QELORegisterIsapiExtension(handle_, &r), QELO_OK);
  props[0].Name = "/OTHER/CHANGED.HTM";
  props[0].ReadLevel = 4;
  httplib::Client c = client();
  auto res = c.Get("/other/rights", httplib::Headers{{"X-Name", "/OTHER/A.HTM"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "80000003");

  QELOHtmlTags noHandler[] = {{"Broken", nullptr}, {nullptr, nullptr}};
  EXPECT_EQ(QELOExportHtmlTags(handle_, "/test", noHandler), QELO_ERR_NO_CALLBACK);
}

TEST_F(WebserverServer, GetAndPostReachTheExtensionWithTheControlBlock) {
  httplib::Client c = client();
  auto res = c.Get("/test//./echo?a=1&b=%41", httplib::Headers{{"X-Test", "value"}, {"Cookie", "other=1"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
  const std::string &body = res->body;
  EXPECT_NE(body.find("method=GET\n"), std::string::npos) << body;
  EXPECT_NE(body.find("path=/test/echo\n"), std::string::npos) << body;
  EXPECT_NE(body.find("translated=/opt/zorvan/testext/echo\n"), std::string::npos) << body;
  EXPECT_NE(body.find("data=a=1&b=%41\n"), std::string::npos) << body;
  // A browser without a session has its new anonymous one, and the extension sees no other cookie.
  EXPECT_NE(body.find("cookie=" + cookiePrefix()), std::string::npos) << body;
  EXPECT_EQ(body.find("other=1"), std::string::npos) << body;
  EXPECT_NE(body.find("user=<none>\n"), std::string::npos) << body;
  EXPECT_NE(body.find("x=value\n"), std::string::npos) << body;
  EXPECT_NE(body.find("HTTP_X_TEST:value\n"), std::string::npos) << body;
  EXPECT_NE(body.find("HTTP_COOKIE:" + cookiePrefix()), std::string::npos) << body;

  // A form body over 8 KiB but within MaxBodyBytes arrives whole.
  std::string longForm = "F=" + std::string(12000, 'f');
  res = post("/test/echo", loginForm().first, longForm);
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("data=" + longForm + "\n"), std::string::npos);

  std::string cookie = login("admin", "adminpw");
  ASSERT_FALSE(cookie.empty());
  // The form token travels in the form itself as well; the extension sees the other fields.
  res = c.Post("/test/echo", httplib::Headers{{"Cookie", "other=1; " + cookie}},
               "FIELD=1&ZrvFormToken=" + tokenFor(cookie) + "&X=2", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("method=POST\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("data=FIELD=1&X=2\n"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("cookie=" + cookie + "\n"), std::string::npos) << "the session cookie alone";
  EXPECT_NE(res->body.find("user=admin\n"), std::string::npos) << res->body;

  EXPECT_EQ(get("/test/client"), "127.0.0.1");

  // Requests run side by side on the server's threads.
  std::string first;
  std::thread other([&] { first = get("/test/rendezvous"); });
  EXPECT_EQ(get("/test/rendezvous"), "met");
  other.join();
  EXPECT_EQ(first, "met");

  // One log line per request; no password or session reaches it.
  std::string log = logHolding({" 127.0.0.1 GET /test/echo 200 -\n", " POST /zrvlogin.htm 303 admin\n",
                                 " POST /test/echo 200 admin\n"});
  EXPECT_NE(log.find(" 127.0.0.1 GET /test/echo 200 -\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /zrvlogin.htm 303 admin\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" POST /test/echo 200 admin\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("adminpw"), std::string::npos);
  EXPECT_EQ(log.find(cookie.substr(cookie.find('=') + 1)), std::string::npos);
}

TEST_F(WebserverServer, GetServerVariableReportsTheSizeItNeeds) {
  static std::string result;
  struct Probe {
    static uint32_t proc(EXTENSION_CONTROL_BLOCK *ecb) {
      char small[3];
      uint32_t size = sizeof small;
      int ok = ecb->GetServerVariable(ecb->ConnID, const_cast<char *>("REQUEST_METHOD"), small, &size);
      char buf[16];
      uint32_t size2 = 0;
      int missing = ecb->GetServerVariable(ecb->ConnID, const_cast<char *>("NO_SUCH_VARIABLE"), buf, &size2);
      uint32_t size3 = sizeof buf;
      int exact = ecb->GetServerVariable(ecb->ConnID, const_cast<char *>("REQUEST_METHOD"), buf, &size3);
      result = std::to_string(ok) + " " + std::to_string(size) + " " + std::to_string(missing) + " " +
               std::to_string(size2) + " " + std::to_string(exact) + " " + buf;
      // The id of an ended request is refused.
      static HCONN previous = nullptr;
      uint32_t size4 = sizeof buf;
      if (previous != nullptr &&
          ecb->GetServerVariable(previous, const_cast<char *>("REQUEST_METHOD"), buf, &size4))
        result += " stale id accepted";
      previous = ecb->ConnID;
      return HSE_STATUS_SUCCESS;
    }
  };
  QELOIsapiExtension r = testRecord();
  std::strcpy(r.Name, "/probe");
  r.HttpExtensionProc = &Probe::proc;
  ASSERT_EQ(QELORegisterIsapiExtension(handle_, &r), QELO_OK);
  int status = 0;
  get("/probe/x", "", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(result, "0 4 0 0 1 GET") << "GET needs 4 bytes: a 3-byte buffer is too small";
  get("/probe/x");
  EXPECT_EQ(result, "0 4 0 0 1 GET");
}

TEST_F(WebserverServer, TemplateTagsAreExpandedByHandlersAndExportedSets) {
  int status = 0;
  std::string page = get("/test/form.htm", "", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(page, "<p>Hello World/World</p><p>Hello (null)/(null)</p><p>100%s%n%d</p>"
                  "<p>exported:42</p><p>exported:42</p>"
                  "<p><!=/ZAK-QV/MB=Message>MB<!/MB></p><p><!=Unknown=1></p>");

  // A set exported again under the same name (in another case) replaces the first.
  QELOHtmlTags replacement[] = {{"Exported", &replacedTag}, {nullptr, nullptr}};
  ASSERT_EQ(QELOExportHtmlTags(handle_, "/TEST", replacement), QELO_OK);
  page = get("/test/form.htm");
  EXPECT_NE(page.find("<p>replaced</p><p><!=Exported2=x></p>"), std::string::npos) << page;

  // Concurrent requests and exports.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 10; ++k) {
        if (i == 0) {
          QELOExportHtmlTags(handle_, "/test", replacement);
          continue;
        }
        if (get("/test/form.htm").find("Hello World/World") != std::string::npos) ++good;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(good, 50);
}

TEST_F(WebserverServer, AccessRightsPerGroup) {
  struct Case {
    const char *user, *password, *name;
    const char *rights;
  } cases[] = {
      {"", "", "/TEST/ADMIN.HTM", "80000000"},
      {"", "", "/TEST/ANY.HTM", "80000003"},
      {"", "", "/TEST/READONLY.HTM", "80000001"},
      {"", "", "/TEST/NOPE.HTM", "00000000"},
      {"user", "userpw", "/TEST/USER.HTM", "80000003"},
      {"user", "userpw", "/TEST/OPER.HTM", "80000000"},
      {"oper", "operpw", "/TEST/OPER.HTM", "80000003"},
      {"oper", "operpw", "GENERIC", "80000000"},
      {"admin", "adminpw", "GENERIC", "80000003"},
      {"admin", "adminpw", "/test/admin.htm", "80000003"},
      {"admin", "adminpw", "//TEST//./ADMIN.HTM", "80000003"},
      {"admin", "adminpw", "/TEST/%2e/Admin.htm", "80000003"},
      {"admin", "adminpw", "/TEST/../TEST/ADMIN.HTM", "00000000"},
      {"admin", "adminpw", "/TEST/READONLY.HTM", "80000003"},
  };
  for (const Case &c : cases) {
    std::string cookie = *c.user ? login(c.user, c.password) : "";
    ASSERT_EQ(*c.user != 0, !cookie.empty()) << c.user;
    httplib::Client cl = client();
    httplib::Headers h{{"X-Name", c.name}};
    if (!cookie.empty()) h.emplace("Cookie", cookie);
    auto res = cl.Get("/test/rights", h);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, c.rights) << c.user << " " << c.name;
  }

  // The extension's rule on the canonical path: case and path variants reach the same entry.
  std::string admin = login("admin", "adminpw");
  for (const char *path : {"/test/admin.htm", "//test//ADMIN.htm", "/TEST/./Admin.htm", "/test/%2e/admin.htm",
                           "/test/%41dmin.htm"}) {
    EXPECT_EQ(get(path), "<p>please log in</p>") << path;
    EXPECT_EQ(upper(get(path, admin)), "PAGE /TEST/ADMIN.HTM") << path;
  }
}

TEST_F(WebserverServer, LoginRequiredRedirectsToTheLoginPage) {
  std::string answer =
      rawExchange(http_, "GET /test/login-required?a=1&b=2 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(answer), 302);
  const std::string location = "/zrvlogin.htm?RedirectUrl=/test/login-required&RedirectQueryString=a%3D1%26b%3D2";
  EXPECT_NE(answer.find("Location: " + location + "\r\n"), std::string::npos) << answer;
  httplib::Client c = client();
  auto res = c.Get(location.c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("name=\"RedirectUrl\" value=\"/test/login-required\""), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("name=\"RedirectQueryString\" value=\"a=1&amp;b=2\""), std::string::npos);
}

TEST_F(WebserverServer, LoginAndLogout) {
  httplib::Client c = client();
  auto [form, token] = loginForm();
  auto bad = c.Post("/zrvlogin.htm", httplib::Headers{{"Cookie", form}},
                    "ZrvFormToken=" + token + "&user=admin&password=wrong&RedirectUrl=/test/echo",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  EXPECT_FALSE(bad->has_header("Set-Cookie"));
  EXPECT_NE(bad->body.find("ZrvFormToken\" value=\"" + token), std::string::npos) << "the form again";

  auto res = c.Post("/zrvlogin.htm", httplib::Headers{{"Cookie", form}},
                    "ZrvFormToken=" + token +
                        "&user=oper&password=operpw&RedirectUrl=%2Ftest%2Fecho&RedirectQueryString=a%3D1%26b%3D2",
                    "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/test/echo?a=1&b=2");
  std::string setCookie = res->get_header_value("Set-Cookie");
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);
  EXPECT_EQ(setCookie.find("Secure"), std::string::npos) << "plain HTTP";
  std::string cookie = setCookie.substr(0, setCookie.find(';'));
  EXPECT_NE(get("/test/echo", cookie).find("user=oper\n"), std::string::npos);

  // Another site as the redirect target is not followed.
  std::tie(form, token) = loginForm();
  res = c.Post("/zrvlogin.htm", httplib::Headers{{"Cookie", form}},
               "ZrvFormToken=" + token + "&user=oper&password=operpw&RedirectUrl=//evil.example/x",
               "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->get_header_value("Location"), "/evil.example/x");

  // Logging out takes a POST with the session's form token: a link or an image of another page
  // (a GET), or a POST without the token, ends nothing; the GET shows the form that does.
  res = c.Get("/zrvlogout.htm", httplib::Headers{{"Cookie", cookie}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("<form method=\"POST\" action=\"/zrvlogout.htm\">"), std::string::npos) << res->body;
  EXPECT_NE(res->body.find("value=\"" + tokenFor(cookie) + "\""), std::string::npos) << res->body;
  res = c.Post("/zrvlogout.htm", httplib::Headers{{"Cookie", cookie}}, "", "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  EXPECT_NE(get("/test/echo", cookie).find("user=oper\n"), std::string::npos) << "still logged in";
  res = post("/zrvlogout.htm", cookie, "");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_NE(res->get_header_value("Set-Cookie").find("Max-Age=0"), std::string::npos);
  std::string after = get("/test/echo", cookie);
  EXPECT_NE(after.find("user=<none>\n"), std::string::npos) << after;
  EXPECT_EQ(after.find(cookie), std::string::npos) << "an ended session is not passed on\n" << after;
  EXPECT_NE(after.find("cookie=" + cookiePrefix()), std::string::npos) << "a new anonymous one is\n" << after;
}

// A page of another program on this host can set cookies that make the browser's Cookie line too
// long for the server. Such a request is answered with the login page, which tells the browser to
// drop the cookies that made it too long and keeps its session; its next request is served as
// before. Nothing of the request itself is done.
TEST_F(WebserverServer, CookiesTooLargeAreDroppedWithTheLoginPage) {
  const std::string admin = login("admin", "adminpw");
  ASSERT_FALSE(admin.empty());
  std::string bombs;
  for (int i = 0; i < 5; ++i) bombs += "bomb" + std::to_string(i) + "=" + std::string(3000, 'x') + "; ";
  struct Case {
    std::string cookies;
    std::vector<std::string> dropped;
    bool named;
  } cases[] = {
      {bombs + "small=1; " + admin, {"bomb0", "bomb1", "bomb2", "bomb3", "bomb4"}, true},
      {admin + "; " + std::string(300, 'n') + "=" + std::string(100000, 'v'), {}, false},
  };
  for (const Case &k : cases) {
    httplib::Client c = client();
    auto res = c.Post("/test/echo", httplib::Headers{{"Cookie", k.cookies}, {"X-Zrv-Form-Token", tokenFor(admin)}},
                      "FIELD=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << "the connection was refused";
    EXPECT_EQ(res->status, 431);
    EXPECT_NE(res->body.find("action=\"/zrvlogin.htm\""), std::string::npos) << res->body;
    EXPECT_EQ(res->body.find("method=POST"), std::string::npos) << "the extension ran";
    EXPECT_EQ(res->body.find("remove this site's cookies") != std::string::npos, !k.named) << res->body;
    std::vector<std::string> cleared;
    for (size_t i = 0; i < res->get_header_value_count("Set-Cookie"); ++i) {
      const std::string line = res->get_header_value("Set-Cookie", i);
      if (line.find("; Path=/; Max-Age=0") != std::string::npos) cleared.push_back(line.substr(0, line.find('=')));
    }
    EXPECT_EQ(cleared, k.dropped);
    EXPECT_EQ(res->get_header_value("Set-Cookie").find(cookiePrefix()), std::string::npos)
        << "the session is not cleared";
    EXPECT_NE(get("/test/echo", "small=1; " + admin).find("user=admin\n"), std::string::npos);
  }
}

// In a real browser: a page of another program on this host (another port) can neither end the
// session with an image of the logout page nor take it over with a planted cookie, and cookies of
// 3,000 bytes it sets for "/" lead once to the login page, which has the browser drop them.
TEST_F(WebserverServer, AnotherProgramsPageCannotEndOrBlockTheSessionInABrowser) {
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "no chromium";
  const std::string shots = std::string(ZRV_BIN_DIR) + "/../screenshots";
  ::mkdir(shots.c_str(), 0755);
  std::string out;
  const std::string command = "ZRV_TEST_GUARD=" + zrv::testing::builtProgram("zrvtestguard") + " /usr/bin/python3 " +
                              std::string(ZRV_SOURCE_DIR) + "/webserver/tests/browser_cookies.py " +
                              "https://127.0.0.1:" + std::to_string(https_) + " " +
                              cookiePrefix().substr(0, cookiePrefix().size() - 1) + " admin adminpw " + shots + " 2>&1";
  if (FILE *p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  EXPECT_NE(out.find("KEPT"), std::string::npos) << out;
  EXPECT_NE(out.find("CLEARED"), std::string::npos) << out;
}

TEST_F(WebserverServer, HttpsWithTheGeneratedCertificate) {
  httplib::SSLClient c("127.0.0.1", static_cast<int>(https_));
  c.enable_server_certificate_verification(false);
  auto res = c.Get("/test/echo");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_NE(res->body.find("path=/test/echo"), std::string::npos);
  auto form = c.Get("/zrvlogin.htm");
  ASSERT_TRUE(form);
  const size_t at = form->body.find("name=\"ZrvFormToken\" value=\"");
  ASSERT_NE(at, std::string::npos);
  res = c.Post("/zrvlogin.htm", httplib::Headers{{"Cookie", sessionFrom(form)}},
               "ZrvFormToken=" + form->body.substr(at + 27, 32) + "&user=admin&password=adminpw",
               "application/x-www-form-urlencoded");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_NE(res->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);

  std::string served = peerCertificatePem(https_);
  EXPECT_EQ(served, root_.readFile("/opt/zorvan/wbem/certs/server.crt"));
  EXPECT_NE(root_.readFile("/opt/zorvan/wbem/certs/server.key").find("PRIVATE KEY"), std::string::npos);
}

TEST_F(WebserverServer, CertificateRemadeWhenTheKeyChanges) {
  std::string before = peerCertificatePem(https_);
  ASSERT_FALSE(before.empty());
  QELOShutdownHTTPServer(handle_);

  EVP_PKEY *key = EVP_EC_gen("P-256");
  FILE *f = std::fopen((root_ / "/opt/zorvan/wbem/certs/server.key").c_str(), "w");
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  ASSERT_EQ(start(), QELO_OK);

  std::string after = peerCertificatePem(https_);
  ASSERT_FALSE(after.empty());
  EXPECT_NE(after, before);
  BIO *bio = BIO_new_mem_buf(after.data(), static_cast<int>(after.size()));
  X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  EXPECT_EQ(X509_check_private_key(cert, key), 1) << "the served certificate belongs to the new key";
  X509_free(cert);
  BIO_free(bio);
  EVP_PKEY_free(key);
}

TEST_F(WebserverServer, BadInputIsRefusedAndChangesNothing) {
  std::string admin = login("admin", "adminpw");
  ASSERT_FALSE(admin.empty());
  std::string forged = admin;
  forged.back() = forged.back() == '0' ? '1' : '0';
  const std::string longHeader = "X-Long: " + std::string(9000, 'a') + "\r\n";
  std::string manyHeaders;
  for (int i = 0; i < 40; ++i) manyHeaders += "X-H" + std::to_string(i) + ": " + std::string(100, 'b') + "\r\n";
  const std::string bigBody(20000, 'c');

  struct Case {
    const char *what;
    std::string request;
    int status;
  } cases[] = {
      {"header line over the limit",
       "GET /test/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + longHeader + "\r\n", 400},
      {"headers over the limit", "GET /test/echo HTTP/1.1\r\nHost: x\r\n" + manyHeaders + "Connection: close\r\n\r\n",
       431},
      {"body over the limit",
       "POST /test/cookie HTTP/1.1\r\nHost: x\r\nCookie: " + admin + "\r\nContent-Type: text/plain\r\n"
       "Content-Length: 20000\r\nConnection: close\r\n\r\n" + bigBody, 413},
      {"chunked body over the limit",
       "POST /test/cookie HTTP/1.1\r\nHost: x\r\nCookie: " + admin + "\r\nTransfer-Encoding: chunked\r\n"
       "Connection: close\r\n\r\n4e20\r\n" + bigBody + "\r\n0\r\n\r\n", 413},
      {"multipart body",
       "POST /test/cookie HTTP/1.1\r\nHost: x\r\nCookie: " + admin + "\r\n"
       "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: 4\r\nConnection: close\r\n\r\n--b\n", 415},
      {"dot-dot", "GET /test/../opt/zorvan/secret.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"encoded dot-dot", "GET /test/%2e%2e/secret.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"encoded slash", "GET /test/..%2fsecret.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"encoded backslash", "GET /test/..%5csecret.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 400},
      {"template outside the directory", "GET /test/outside HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 403},
      {"template path climbing out", "GET /test/dotdot HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 403},
      {"link leading out", "GET /test/link HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 403},
      {"missing cookie", "POST /test/cookie HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx",
       403},
      {"forged cookie",
       "POST /test/cookie HTTP/1.1\r\nHost: x\r\nCookie: " + forged + "\r\nX-Zrv-Form-Token: " + tokenFor(admin) +
           "\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx",
       403},
      {"no extension", "GET /nothing/here HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
  };
  for (const Case &c : cases) {
    std::string answer = rawExchange(http_, c.request);
    EXPECT_EQ(statusOf(answer), c.status) << c.what << "\n" << answer.substr(0, 200);
    EXPECT_EQ(answer.find("secret\n"), std::string::npos) << c.what;
    EXPECT_EQ(answer.find("\r\n\r\nsecret"), std::string::npos) << c.what;
    EXPECT_EQ(g_changes, 0) << c.what;
  }

  // The accepted form of the same request does change something.
  std::string ok = rawExchange(http_, "POST /test/cookie HTTP/1.1\r\nHost: x\r\nCookie: " + admin +
                                          "\r\nX-Zrv-Form-Token: " + tokenFor(admin) +
                                          "\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
  EXPECT_EQ(statusOf(ok), 200) << ok;
  EXPECT_NE(ok.find("user=" + admin.substr(cookiePrefix().size() + 8, 4)), std::string::npos) << ok;
  EXPECT_EQ(g_changes, 1);
  g_changes = 0;

  int status = 0;
  EXPECT_EQ(get("/test/image.gif", "", &status), "GIF89a");
  EXPECT_EQ(status, 200);
  get("/test/error", "", &status);
  EXPECT_EQ(status, 500);
}

TEST_F(WebserverServer, RelocatesWhenTheStandardPortIsTaken) {
  QELOShutdownHTTPServer(handle_);
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(http_));
  // The server just stopped: connections it closed may still wait out TIME_WAIT on the port. A
  // listening socket blocks the port all the same.
  int reuse = 1;
  ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);

  unsigned relocated = freePort();
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  block.Flags = QELO_FLAG_TRY_STANDARD_PORT;
  block.HttpPort = http_;
  block.HttpsPort = https_;
  block.RelocationPortLow = block.RelocationPortHigh = relocated;
  ASSERT_EQ(QELOStartupHTTPServer(&block, &handle_), QELO_OK);
  // The server names the ports it took: the relocated HTTP port, the standard HTTPS one.
  uint32_t boundHttp = 0, boundHttps = 0;
  ASSERT_EQ(QELOGetPorts(handle_, &boundHttp, &boundHttps), QELO_OK);
  EXPECT_EQ(boundHttp, relocated);
  EXPECT_EQ(boundHttps, https_);
  EXPECT_EQ(QELOGetPorts(nullptr, &boundHttp, &boundHttps), QELO_ERR_BAD_ARGUMENT);
  http_ = relocated;
  int status = 0;
  get("/", "", &status);
  EXPECT_EQ(status, 200);

  // With the HTTPS port and the relocation range taken as well, the start fails and leaves the
  // HTTP port it had bound free again.
  ::close(blocker);
  QELOHANDLE second = nullptr;
  block.HttpsPort = https_;
  EXPECT_EQ(QELOStartupHTTPServer(&block, &second), QELO_ERR_PORT);
  EXPECT_EQ(second, nullptr);
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "the HTTP port is free again";
  ::close(probe);
  QELOStartupBlock wrong = block;
  wrong.Size = 1578;
  EXPECT_EQ(QELOStartupHTTPServer(&wrong, &second), QELO_ERR_BAD_ARGUMENT);
}

TEST_F(WebserverServer, AllowUnloadStopsTheServersWithTheLastBlock) {
  QELOBlockUnload();
  QELOBlockUnload();
  QELOAllowUnload();
  int status = 0;
  get("/", "", &status);
  EXPECT_EQ(status, 200) << "one block is left";
  QELOAllowUnload();
  EXPECT_EQ(rawExchange(http_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  QELOAllowUnload(); // nothing left to allow
}

TEST_F(WebserverServer, ShutdownEndsTheWaitAndTerminatesExtensions) {
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    QELOWaitForShutdown(handle_);
    returned = true;
  });
  g_terminated = -1;
  QELOShutdownHTTPServer(handle_);
  waiter.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(g_terminated, 2);
  g_terminated = -1;
  QELOShutdownHTTPServer(handle_); // a second stop does nothing
  QELOWaitForShutdown(handle_);    // and a wait returns at once
  QELOShutdownHTTPServer(nullptr);
  QELOWaitForShutdown(nullptr);
  EXPECT_EQ(g_terminated, -1);
  EXPECT_EQ(rawExchange(http_, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "");
}

// A stopped server gives its descriptors back (each I/O thread's event loop, the watch on its
// files, its log) at once, not when the process ends, and its handle still answers a second stop,
// a wait and a question for its ports: servers started, used and stopped over and over leave the
// process's descriptor count where it was.
TEST_F(WebserverServer, StoppedServersGiveTheirDescriptorsBack) {
  auto openDescriptors = []() -> long {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
  };
  // (The ports first: handing them out may hold a lock file open for the process's life.)
  std::vector<std::pair<unsigned, unsigned>> ports;
  for (int round = 0; round < 4; ++round) ports.emplace_back(freePort(), freePort());
  const long before = openDescriptors();
  for (const auto &[httpPort, httpsPort] : ports) {
    QELOStartupBlock block = startupBlock(httpPort, httpsPort);
    QELOHANDLE other = nullptr;
    ASSERT_EQ(QELOStartupHTTPServer(&block, &other), QELO_OK);
    QELOIsapiExtension r = testRecord();
    ASSERT_EQ(QELORegisterIsapiExtension(other, &r), QELO_OK);
    // A file answer (the file cache watches its directory) and a page, over a connection kept open.
    EXPECT_EQ(statusOf(rawExchange(block.HttpPort, "GET /test/image.gif HTTP/1.1\r\nHost: x\r\n\r\n"
                                                   "GET /test/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")),
              200);
    EXPECT_GT(openDescriptors(), before) << "a running server holds descriptors";
    QELOShutdownHTTPServer(other);
    EXPECT_EQ(openDescriptors(), before) << "after the stop of the server on " << httpPort;
    QELOShutdownHTTPServer(other);
    QELOWaitForShutdown(other);
    uint32_t http = 0, https = 0;
    EXPECT_EQ(QELOGetPorts(other, &http, &https), QELO_OK);
    EXPECT_EQ(http, block.HttpPort);
    EXPECT_EQ(rawExchange(block.HttpPort, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"), "");
  }
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(statusOf(rawExchange(http_, "GET /test/echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")), 200)
      << "the other server goes on";
}

TEST_F(WebserverServer, HomePageShowsVisibleExtensions) {
  QELOIsapiExtension r = testRecord();
  std::strcpy(r.Name, "/hidden");
  QELOMessage hidden[] = {{12, "ENG", "<i>Hidden extension</i>"}, {0, nullptr, nullptr}};
  r.Description = hidden;
  r.Flags = QELO_EXTENSION_HIDDEN;
  ASSERT_EQ(QELORegisterIsapiExtension(handle_, &r), QELO_OK);
  std::string home = get("/");
  EXPECT_NE(home.find("<b>Test extension</b>"), std::string::npos) << home;
  EXPECT_EQ(home.find("Hidden extension"), std::string::npos) << home;
}

// Browsers ask every site for /favicon.ico: the server answers with its icon, whoever asks.
TEST_F(WebserverServer, ServesItsIcon) {
  httplib::Client c = client();
  auto res = c.Get("/favicon.ico");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "image/x-icon");
  ASSERT_GT(res->body.size(), 6u);
  EXPECT_EQ(res->body.substr(0, 4), std::string("\0\0\1\0", 4)) << "an icon file's header";
  EXPECT_NE(get("/zrvlogin.htm").find("<link rel=\"icon\" href=\"/favicon.ico\">"), std::string::npos);
}

// An extension built the way the web agent is: no UrlBase (its files lie under the start-up
// ExtensionBase), pages prepared as files and handed to the server to send, a form prepared as
// "name.frm" and asked for as "name.htm" with request 2001, tags lent with QELOExportHtmlTags.
int snmpTags(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *) {
  const char *value = nullptr;
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_GET_VALUE, nullptr, nullptr,
                             reinterpret_cast<uint32_t *>(&value));
  if (value != nullptr) writer(ecb, "%s", (std::string("tags[") + value + "]").c_str());
  return 1;
}

uint32_t agentProc(EXTENSION_CONTROL_BLOCK *ecb) {
  if (ecb->lpszPathTranslated == nullptr) return HSE_STATUS_ERROR;
  std::string path = ecb->lpszPathTranslated;
  std::string pageDir = std::string(kExtDir) + "/html_data";
  auto send = [&](uint32_t request, const std::string &file) {
    uint32_t len = static_cast<uint32_t>(file.size());
    return ecb->ServerSupportFunction(ecb->ConnID, request, nullptr, &len,
                                      reinterpret_cast<uint32_t *>(const_cast<char *>(file.c_str())));
  };
  if (endsWith(path, "/set.tpf")) {
    // Rendered into the page directory as a form file, sent by its page name.
    std::FILE *f = std::fopen(zrv::hostPath(pageDir + "/set.frm").c_str(), "w");
    std::fputs("<form><!=SNMPTags=x&y.raw&z.access></form>", f);
    std::fclose(f);
    send(HSE_REQ_QELO_SEND_FORM, pageDir + "/set.htm");
    return HSE_STATUS_SUCCESS;
  }
  if (endsWith(path, "/cached.tpf")) return send(HSE_REQ_QELO_SEND_FORM, pageDir + "/cached.frm"), HSE_STATUS_SUCCESS;
  if (endsWith(path, "/plain.htm")) return send(HSE_REQ_QELO_SEND_FORM, pageDir + "/plain.htm"), HSE_STATUS_SUCCESS;
  if (endsWith(path, "/index.tpl")) return HSE_STATUS_QELO_LOGIN_REQUIRED;
  if (endsWith(path, "/headers")) {
    std::string lines = var(ecb, "ALL_HTTP");
    sendText(ecb, lines + "--\n" + var(ecb, "HTTP_REMOTE_ADDR"));
    return HSE_STATUS_SUCCESS;
  }
  return send(HSE_REQ_QELO_SEND_FILE, path), HSE_STATUS_SUCCESS;
}

int registerAgent(QELOHANDLE handle) {
  QELOIsapiExtension r = testRecord();
  std::strcpy(r.Name, "/agent");
  r.UrlBase[0] = '\0';
  r.HttpExtensionProc = &agentProc;
  return QELORegisterIsapiExtension(handle, &r);
}

TEST_F(WebserverServer, PagesPreparedAsFilesByAnAgentExtension) {
  ASSERT_EQ(registerAgent(handle_), QELO_OK);
  QELOHtmlTags tags[] = {{"SNMPTags", &snmpTags}, {nullptr, nullptr}};
  ASSERT_EQ(QELOExportHtmlTags(handle_, "/agent", tags), QELO_OK);
  root_.writeFile(std::string(kExtDir) + "/html_data/cached.frm", "<p><!=SNMPTags=c></p>");
  root_.writeFile(std::string(kExtDir) + "/html_data/plain.htm", "<p><!=SNMPTags=p></p>");
  root_.writeFile(std::string(kExtDir) + "/images/logo.gif", "GIF89a");

  struct Case {
    const char *path;
    int status;
    const char *type;
    const char *body;
  } cases[] = {
      {"/agent/set.tpf", 200, "text/html", "<form>tags[x&y.raw&z.access]</form>"},
      {"/agent/cached.tpf", 200, "text/html", "<p>tags[c]</p>"},
      {"/agent/plain.htm", 200, "text/html", "<p>tags[p]</p>"},
      {"/AGENT/images/logo.gif", 200, "image/gif", "GIF89a"},
  };
  for (const Case &c : cases) {
    httplib::Client cl = client();
    auto res = cl.Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->body, c.body) << c.path;
  }

  std::string answer =
      rawExchange(http_, "GET /agent/index.tpl?x=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(statusOf(answer), 302);
  EXPECT_NE(answer.find("Location: /zrvlogin.htm?RedirectUrl=/agent/index.tpl&RedirectQueryString=x%3D1\r\n"),
            std::string::npos)
      << answer;
}

// Files sent as they stand (scripts, images, templates without tags) carry validators, and a browser
// that holds the file already is answered 304 without it; pages made for the request carry none.
TEST_F(WebserverServer, FilesCarryValidatorsAndUnchangedOnesAreAnswered304) {
  ASSERT_EQ(registerAgent(handle_), QELO_OK);
  QELOHtmlTags tags[] = {{"SNMPTags", &snmpTags}, {nullptr, nullptr}};
  ASSERT_EQ(QELOExportHtmlTags(handle_, "/agent", tags), QELO_OK);
  const std::string logo = std::string(kExtDir) + "/images/logo.gif";
  root_.writeFile(logo, "GIF89a");
  root_.writeFile(std::string(kExtDir) + "/html_data/plain.htm", "<p><!=SNMPTags=p></p>");

  auto get = [&](const char *path, httplib::Headers headers, const char *method = "GET") {
    httplib::Client cl = client();
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.headers = std::move(headers);
    auto res = cl.send(req);
    EXPECT_TRUE(res) << path;
    return res ? *res : httplib::Response{};
  };
  const httplib::Response first = get("/agent/images/logo.gif", {});
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "GIF89a");
  EXPECT_EQ(first.get_header_value("Cache-Control"), "no-cache");
  const std::string etag = first.get_header_value("ETag");
  const std::string modified = first.get_header_value("Last-Modified");
  ASSERT_FALSE(etag.empty());
  EXPECT_EQ(etag.front(), '"');
  EXPECT_NE(modified.find(" GMT"), std::string::npos) << modified;

  struct Case {
    const char *what;
    httplib::Headers headers;
    const char *method;
    int status;
  } cases[] = {
      {"its tag", {{"If-None-Match", etag}}, "GET", 304},
      {"its tag in a list, weakly", {{"If-None-Match", "\"x\", W/" + etag}}, "GET", 304},
      {"any tag", {{"If-None-Match", "*"}}, "HEAD", 304},
      {"another tag", {{"If-None-Match", "\"other\""}}, "GET", 200},
      {"its date", {{"If-Modified-Since", modified}}, "GET", 304},
      {"an earlier date", {{"If-Modified-Since", "Thu, 01 Jan 1970 00:00:01 GMT"}}, "GET", 200},
      {"a date that is none", {{"If-Modified-Since", "yesterday"}}, "GET", 200},
      {"another tag before its date", {{"If-None-Match", "\"other\""}, {"If-Modified-Since", modified}}, "GET", 200},
  };
  for (const Case &c : cases) {
    const httplib::Response r = get("/agent/images/logo.gif", c.headers, c.method);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.get_header_value("ETag"), etag) << c.what;
    if (c.status == 304) {
      EXPECT_EQ(r.body, "") << c.what;
      EXPECT_EQ(r.reason, "Not Modified") << c.what;
    }
  }

  // A changed file is sent again, with a new tag.
  root_.writeFile(logo, "GIF89a, changed");
  const httplib::Response changed = get("/agent/images/logo.gif", {{"If-None-Match", etag}});
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.body, "GIF89a, changed");
  EXPECT_NE(changed.get_header_value("ETag"), etag);

  // A template's page is made for its request: no validators, never 304, and no shared cache.
  const httplib::Response page = get("/agent/plain.htm", {{"If-None-Match", "*"}});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>tags[p]</p>");
  EXPECT_EQ(page.get_header_value("ETag"), "");
  EXPECT_EQ(page.get_header_value("Cache-Control"), "private, no-cache");
  // A template none of whose tags has a handler is the same for everyone: sent as a file.
  root_.writeFile(std::string(kExtDir) + "/html_data/plain.htm", "<p>plain <!=NoSuchTag=x></p>");
  const httplib::Response plain = get("/agent/plain.htm", {});
  EXPECT_EQ(plain.body, "<p>plain <!=NoSuchTag=x></p>");
  EXPECT_EQ(get("/agent/plain.htm", {{"If-None-Match", plain.get_header_value("ETag")}}).status, 304);
}

TEST_F(WebserverServer, AllHttpHoldsTheRequestHeaderLinesOnly) {
  ASSERT_EQ(registerAgent(handle_), QELO_OK);
  std::string answer = rawExchange(http_,
                                   "GET /agent/headers HTTP/1.1\r\nHost: x\r\nAccept-Language: en-us,fr;q=0.8\r\n"
                                   "LUMARA_MACHINE: host1\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(statusOf(answer), 200) << answer;
  std::string body = answer.substr(answer.find("\r\n\r\n") + 4);
  EXPECT_NE(body.find("HTTP_ACCEPT_LANGUAGE:en-us,fr;q=0.8\n"), std::string::npos) << body;
  EXPECT_NE(body.find("HTTP_LUMARA_MACHINE:host1\n"), std::string::npos) << body;
  EXPECT_NE(body.find("HTTP_HOST:x\n"), std::string::npos) << body;
  for (const char *name : {"HTTP_REMOTE_ADDR", "HTTP_REMOTE_PORT", "HTTP_LOCAL_ADDR", "HTTP_LOCAL_PORT"})
    EXPECT_EQ(body.find(std::string(name) + ":"), std::string::npos) << name << "\n" << body;
  EXPECT_TRUE(endsWith(body, "--\n<none>")) << body;
}

// A browser's first answer whose extension looks for the session gives it a session of the
// anonymous group, so an extension that needs a cookie on every request (as the array tool does)
// serves it from then on; a login replaces it. Answers whose extension never looks (an image, a
// script) make none.
TEST_F(WebserverServer, BrowsersWithoutASessionAreGivenAnAnonymousOne) {
  httplib::Client c = client();
  for (const char *path : {"/test/image.gif", "/test/client", "/test/login-required"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path << " never looked for the session";
  }
  auto first = c.Get("/test/cookie");
  ASSERT_TRUE(first);
  std::string anon = sessionFrom(first);
  ASSERT_EQ(anon.rfind(cookiePrefix(), 0), 0u) << anon;
  EXPECT_EQ(first->status, 200) << "the extension sees the new session already";
  EXPECT_EQ(first->body, "user=" + anon.substr(cookiePrefix().size() + 8, 4));
  EXPECT_NE(first->get_header_value("Set-Cookie").find("; HttpOnly"), std::string::npos);

  // A form's token is made for the session the same answer gives.
  auto form = c.Get("/test/token");
  ASSERT_TRUE(form);
  const std::string formSession = sessionFrom(form);
  ASSERT_EQ(formSession.rfind(cookiePrefix(), 0), 0u) << formSession;
  EXPECT_EQ(form->body, tokenFor(formSession));

  auto next = c.Get("/test/cookie", httplib::Headers{{"Cookie", anon}});
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body, "user=" + anon.substr(cookiePrefix().size() + 8, 4));
  EXPECT_FALSE(next->has_header("Set-Cookie")) << "a live session is kept";
  auto rights = c.Get("/test/rights", httplib::Headers{{"Cookie", anon}, {"X-Name", "GENERIC"}});
  ASSERT_TRUE(rights);
  EXPECT_EQ(rights->body, "80000000") << "the anonymous group reaches level 1 only";
  EXPECT_NE(get("/test/echo", anon).find("user=<none>\n"), std::string::npos);

  // The server's own pages start one as well, over HTTPS with the Secure mark.
  for (const char *path : {"/", "/zrvlogin.htm"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(sessionFrom(res).rfind(cookiePrefix(), 0), 0u) << path;
    res = c.Get(path, httplib::Headers{{"Cookie", anon}});
    ASSERT_TRUE(res) << path;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << path;
  }
  httplib::SSLClient tls("127.0.0.1", static_cast<int>(https_));
  tls.enable_server_certificate_verification(false);
  auto secure = tls.Get("/zrvlogin.htm");
  ASSERT_TRUE(secure);
  EXPECT_NE(secure->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);

  // Logging in from that browser ends its anonymous session.
  auto login = c.Post("/zrvlogin.htm", httplib::Headers{{"Cookie", anon}},
                      "ZrvFormToken=" + tokenFor(anon) + "&user=admin&password=adminpw",
                      "application/x-www-form-urlencoded");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 303);
  std::string admin = sessionFrom(login);
  EXPECT_NE(admin, anon);
  EXPECT_NE(login->get_header_value("Set-Cookie").find("; SameSite=Strict"), std::string::npos)
      << "no other site's page or link comes with the session";
  EXPECT_NE(get("/test/echo", admin).find("user=admin\n"), std::string::npos);
  EXPECT_EQ(get("/test/echo", anon).find(anon), std::string::npos) << "the anonymous session has ended";
}

TEST_F(WebserverServer, ExtensionsRunOnThreadsOfTheStackSizeAsked) {
  struct Probe {
    static uint32_t proc(EXTENSION_CONTROL_BLOCK *ecb) {
      pthread_attr_t attr;
      size_t size = 0;
      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
      }
      sendText(ecb, std::to_string(size));
      return HSE_STATUS_SUCCESS;
    }
  };
  QELOIsapiExtension r = testRecord();
  std::strcpy(r.Name, "/stack");
  r.HttpExtensionProc = &Probe::proc;
  ASSERT_EQ(QELORegisterIsapiExtension(handle_, &r), QELO_OK);
  QELOSetIsapiStackSize(handle_, 16u << 20);
  QELOSetIsapiStackSize(handle_, 65536); // 65536 or less is ignored
  EXPECT_GE(std::stoul(get("/stack/x")), 16ul << 20);
}

// A raw exchange from a client at another loopback address (127.0.0.2): a caller that is not at
// 127.0.0.1.
std::string exchangeFrom(const char *address, unsigned port, const std::string &request) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  inet_pton(AF_INET, address, &from.sin_addr);
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  to.sin_port = htons(static_cast<uint16_t>(port));
  timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string answer;
  if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return answer;
}

// A form posted to the extension by an administrator's browser changes something only when it
// came from a page of this server: it carries its session's form token and names no other
// origin. A refused post gets no session either.
TEST_F(WebserverServer, FormsFromElsewhereAreRefused) {
  const std::string admin = login("admin", "adminpw");
  ASSERT_FALSE(admin.empty());
  const std::string token = tokenFor(admin), other = tokenFor(login("admin", "adminpw"));
  ASSERT_EQ(token.size(), 32u);
  ASSERT_NE(token, other) << "each session has its own token";
  const std::string self = "http://127.0.0.1:" + std::to_string(http_);
  struct Case {
    const char *what;
    std::string headers, body;
    int status;
  } cases[] = {
      {"no token", "", "x=1", 403},
      {"another session's token", "X-Zrv-Form-Token: " + other + "\r\n", "x=1", 403},
      {"a token altered", "", "ZrvFormToken=" + token.substr(0, 31) + (token[31] == '0' ? "1" : "0"), 403},
      {"another port of this host", "Origin: http://127.0.0.1:1\r\n", "ZrvFormToken=" + token, 403},
      {"an opaque origin", "Origin: null\r\n", "ZrvFormToken=" + token, 403},
      {"another site", "Sec-Fetch-Site: cross-site\r\n", "ZrvFormToken=" + token, 403},
      {"the same site, another origin", "Sec-Fetch-Site: same-site\r\n", "ZrvFormToken=" + token, 403},
      {"this server's own page", "Origin: " + self + "\r\nSec-Fetch-Site: same-origin\r\n", "ZrvFormToken=" + token,
       200},
      {"a client that names no origin", "", "x=1&ZrvFormToken=" + token, 200},
  };
  for (const Case &c : cases) {
    g_changes = 0;
    const std::string answer = rawExchange(http_, "POST /test/cookie HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                      std::to_string(http_) + "\r\nCookie: " + admin + "\r\n" +
                                                      c.headers + "Content-Length: " + std::to_string(c.body.size()) +
                                                      "\r\nConnection: close\r\n\r\n" + c.body);
    EXPECT_EQ(statusOf(answer), c.status) << c.what << "\n" << answer;
    EXPECT_EQ(g_changes, c.status == 200 ? 1 : 0) << c.what;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << c.what;
  }
  // A browser with no session at all: refused, and given none.
  const std::string anonymous =
      rawExchange(http_, "POST /test/cookie HTTP/1.1\r\nHost: x\r\nOrigin: http://127.0.0.1:1\r\n"
                         "Content-Length: 1\r\nConnection: close\r\n\r\nx");
  EXPECT_EQ(statusOf(anonymous), 403);
  EXPECT_EQ(anonymous.find("Set-Cookie"), std::string::npos) << anonymous;
  // The login form is a form too.
  const std::string login = rawExchange(http_, "POST /zrvlogin.htm HTTP/1.1\r\nHost: x\r\nContent-Length: 31\r\n"
                                               "Connection: close\r\n\r\nuser=admin&password=adminpw&x=1");
  EXPECT_EQ(statusOf(login), 403) << login;
}

// Two servers on one host, as a browser and curl keep cookies: one jar for the host, whatever the
// port. Each server names its session cookie after its own HTTPS port, so a login to one leaves
// the other's session alone; and the host's other cookies never reach an extension, whose cookie
// buffer (255 bytes, as the array tool's) they would overflow.
TEST_F(WebserverServer, TwoServersOnOneHostKeepTheirOwnSessions) {
  QELOStartupBlock block = startupBlock(freePort(), freePort());
  std::strcpy(block.WBEMDirectory, "/opt/zorvan/wbem2");
  root_.writeFile("/opt/zorvan/wbem2/ini/access.conf", root_.readFile("/opt/zorvan/wbem/ini/access.conf"), 0600);
  QELOHANDLE second = nullptr;
  ASSERT_EQ(QELOStartupHTTPServer(&block, &second), QELO_OK);
  QELOIsapiExtension r = testRecord();
  ASSERT_EQ(QELORegisterIsapiExtension(second, &r), QELO_OK);

  const std::string jar = root_ / "/cookies.txt";
  auto curl = [&](const std::string &args) {
    std::string out;
    if (FILE *p = ::popen(("curl -s -k -b " + jar + " -c " + jar + " " + args + " 2>&1").c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  };
  auto loginTo = [&](unsigned port, const char *user, const char *password) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const std::string form = curl(base + "/zrvlogin.htm");
    const size_t at = form.find("name=\"ZrvFormToken\" value=\"");
    if (at == std::string::npos) return std::string("no form");
    return curl("-o /dev/null -w '%{http_code}' -d 'ZrvFormToken=" + form.substr(at + 27, 32) + "&user=" + user +
                "&password=" + password + "' " + base + "/zrvlogin.htm");
  };
  EXPECT_EQ(loginTo(http_, "admin", "adminpw"), "303");
  EXPECT_EQ(loginTo(block.HttpPort, "oper", "operpw"), "303");
  EXPECT_NE(curl("http://127.0.0.1:" + std::to_string(http_) + "/test/echo").find("user=admin\n"), std::string::npos)
      << curl("http://127.0.0.1:" + std::to_string(http_) + "/test/echo") << root_.readFile("/cookies.txt");
  EXPECT_NE(curl("http://127.0.0.1:" + std::to_string(block.HttpPort) + "/test/echo").find("user=oper\n"),
            std::string::npos);

  const std::string others = "-H 'Cookie: prefs=" + std::string(300, 'p') + "' ";
  const std::string page = curl(others + "-w ' %{http_code}' http://127.0.0.1:" + std::to_string(http_) + "/test/cookie");
  EXPECT_NE(page.find("user="), std::string::npos) << page;
  EXPECT_NE(page.find(" 200"), std::string::npos) << page;
  QELOShutdownHTTPServer(second);
}

// Password guessing is slowed down: after five failures of an account from an address its logins
// from there are refused unchecked for a while (the right password too), while the same account
// from another address still logs in; once the while is over, the right password is taken again.
TEST_F(WebserverServer, RepeatedFailedLoginsAreSlowedDown) {
  auto attempt = [&](const char *from, const char *password) {
    auto [cookie, token] = loginForm();
    const std::string body = "ZrvFormToken=" + token + "&user=admin&password=" + password;
    return statusOf(exchangeFrom(from, http_, "POST /zrvlogin.htm HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                                  "\r\nConnection: close\r\n\r\n" + body));
  };
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("127.0.0.1", "wrong"), 403) << i;
  EXPECT_EQ(attempt("127.0.0.1", "adminpw"), 429) << "refused unchecked";
  EXPECT_EQ(attempt("127.0.0.2", "adminpw"), 303) << "the account from another address";
  int status = 0;
  for (int waited = 0; waited < 30000 && (status = attempt("127.0.0.1", "adminpw")) == 429; waited += 100)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(status, 303);
  EXPECT_NE(logHolding({" POST /zrvlogin.htm 429 -\n"}).find(" POST /zrvlogin.htm 429 -\n"),
            std::string::npos);
}

// Every local user logs in from a loopback address: thirty failed logins with names that are no
// account, from there, leave the administrator's correct password taken at once.
TEST_F(WebserverServer, JunkNamesFromThisComputerDoNotKeepTheAdministratorOut) {
  auto attempt = [&](const std::string &user, const char *password) {
    auto [cookie, token] = loginForm();
    const std::string body = "ZrvFormToken=" + token + "&user=" + user + "&password=" + password;
    return statusOf(exchangeFrom("127.0.0.1", http_, "POST /zrvlogin.htm HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                                                         "\r\nContent-Length: " + std::to_string(body.size()) +
                                                         "\r\nConnection: close\r\n\r\n" + body));
  };
  for (int i = 0; i < 30; ++i) EXPECT_EQ(attempt("junk" + std::to_string(i), "wrong"), 403) << i;
  EXPECT_EQ(attempt("admin", "adminpw"), 303);
}

// With remote access off the program starts its server local-only: the login page, like the
// program's pages, refuses every caller not at 127.0.0.1.
TEST_F(WebserverServer, LocalOnlyServersTakeLoginsFromThisComputerOnly) {
  QELOShutdownHTTPServer(handle_);
  ASSERT_EQ(start(QELO_FLAG_LOCAL_ONLY), QELO_OK);
  const std::string get = "GET /zrvlogin.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(statusOf(exchangeFrom("127.0.0.2", http_, get)), 403);
  EXPECT_EQ(statusOf(exchangeFrom("127.0.0.1", http_, get)), 200);
  auto [cookie, token] = loginForm();
  const std::string body = "ZrvFormToken=" + token + "&user=admin&password=adminpw";
  const std::string post = "POST /zrvlogin.htm HTTP/1.1\r\nHost: x\r\nCookie: " + cookie +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                           body;
  EXPECT_EQ(statusOf(exchangeFrom("127.0.0.2", http_, post)), 403);
  EXPECT_EQ(statusOf(exchangeFrom("127.0.0.1", http_, post)), 303);
}

// 1,000 connections that send nothing, against a server whose process may open 1,024 files: at
// the per-client cap, or at the cap the open-files limit sets for all connections, the oldest
// silent connection gives way to a new one, so another client's page loads are still answered,
// also from the same address. The connections that give way hold descriptors until they are
// closed: the server takes no more meanwhile, and never runs out of descriptors. At start the
// server raises its soft open-files limit to the hard one. (A sanitizer build that does run out
// reports "invalid vptr" for live connections too: the type check reads memory through a pipe.)
// The silent connections time out after five minutes here, so a client they lock out waits far
// longer than the generous bound a page load on a loaded machine is given.
TEST(WebserverLimits, SilentConnectionsDoNotLockOthersOut) {
  struct Case {
    const char *what;
    std::vector<const char *> from; // the silent clients' addresses, in turn
  } cases[] = {
      {"another address", {"127.0.0.2"}},
      {"the administrator's own address", {"127.0.0.1"}},
      {"eight addresses, each below the per-client cap",
       {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "127.0.0.9"}},
  };
  rlimit mine{};
  ::getrlimit(RLIMIT_NOFILE, &mine);
  if (mine.rlim_max < 4096) GTEST_SKIP() << "the test's own side needs 4096 descriptors";
  mine.rlim_cur = std::max<rlim_t>(mine.rlim_cur, 4096);
  ::setrlimit(RLIMIT_NOFILE, &mine);
  for (const Case &k : cases) {
    zrv::testing::TempRoot root;
    root.writeFile(std::string(kExtDir) + "/page.htm", "page");
    root.writeFile("/opt/zorvan/wbem/ini/webserver.conf", "SilentConnectionTimeout = 300\n");
    const unsigned http = freePort(), https = freePort();
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The server process is killed when the test process ends, however it ends.
    const zrv::testing::ParentTie tie;
    const pid_t server = ::fork();
    if (server == 0) {
      if (!tie.holdInChild()) ::_exit(1);
      // The server process is a fresh one: it holds none of the test process's descriptors (the
      // servers of earlier tests keep theirs for the life of the process), only its report pipe.
      ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
      ::close_range(static_cast<unsigned>(report[1]) + 1, ~0u, 0);
      rlimit files{256, 1024};
      ::setrlimit(RLIMIT_NOFILE, &files);
      QELOStartupBlock block = startupBlock(http, https);
      QELOHANDLE handle = nullptr;
      QELOIsapiExtension r = testRecord();
      if (QELOStartupHTTPServer(&block, &handle) != QELO_OK || QELORegisterIsapiExtension(handle, &r) != QELO_OK)
        ::_exit(1);
      ::getrlimit(RLIMIT_NOFILE, &files);
      const unsigned long soft = files.rlim_cur;
      if (::write(report[1], &soft, sizeof soft) != sizeof soft) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(report[1]);
    unsigned long soft = 0;
    ASSERT_EQ(::read(report[0], &soft, sizeof soft), static_cast<ssize_t>(sizeof soft)) << k.what;
    ::close(report[0]);
    EXPECT_EQ(soft, 1024u) << "the soft limit raised to the hard one";

    std::vector<int> silent;
    for (int i = 0; i < 1000; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      inet_pton(AF_INET, k.from[static_cast<size_t>(i) % k.from.size()], &from.sin_addr);
      inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
      to.sin_port = htons(static_cast<uint16_t>(http));
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
          ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0)
        silent.push_back(fd);
      else if (fd >= 0)
        ::close(fd);
    }
    EXPECT_GT(silent.size(), 900u) << k.what;
    const auto start = std::chrono::steady_clock::now();
    int answered = 0;
    std::string failed; // what the load that failed got
    for (int i = 0; i < 20; ++i) {
      int fd = connectTo(http, 60);
      const std::string request = "GET /test/page.htm HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      std::string answer;
      if (fd >= 0 && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) > 0) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
      }
      if (fd >= 0) ::close(fd);
      if (statusOf(answer) != 200) { // (a page load that timed out: the clients are locked out)
        failed = (fd < 0 ? "no connection: " : "answer: ") + answer.substr(0, 200) + " (" + std::strerror(errno) + ")";
        break;
      }
      ++answered;
    }
    EXPECT_EQ(answered, 20) << k.what << ": " << failed;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120)) << k.what;
    EXPECT_EQ(::waitpid(server, nullptr, WNOHANG), 0) << k.what << ": the server ended";
    for (int fd : silent) ::close(fd);
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
  }
}

} // namespace
} // namespace zrv::web
