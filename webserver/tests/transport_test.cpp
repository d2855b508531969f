// The transport as clients meet it over raw sockets and OpenSSL: half-closed clients, bad
// lengths, pipelining and keep-alive, the file cache, TLS resumption, and many idle and slow
// connections at once while another client is served, up to a clean stop.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qelo.h"
#include "test_client.h"
#include "testing/parent_tie.h"
#include "testing/temp_root.h"

namespace zrv::web {
namespace {

using Clock = std::chrono::steady_clock;
using zrv::web::testing::connectTo;
using zrv::web::testing::freePort;
using zrv::web::testing::rawExchange;
using zrv::web::testing::statusOf;

constexpr const char *kDir = "/opt/zorvan/transportext";

// A gate that holds requests of "/t/gate" inside the extension until it opens.
std::mutex g_gateMutex;
std::condition_variable g_gateCv;
int g_inside = 0;
bool g_open = true;
std::atomic<bool> g_terminated{false};

// Closes the gate, or opens it and lets every held request go on.
void setGate(bool open) {
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = open;
    if (!open) g_inside = 0;
  }
  g_gateCv.notify_all();
}

// True once `n` requests have come to the closed gate, within 30 s.
bool heldAtGate(int n) {
  std::unique_lock<std::mutex> lock(g_gateMutex);
  return g_gateCv.wait_for(lock, std::chrono::seconds(30), [n] { return g_inside >= n; });
}

uint32_t proc(EXTENSION_CONTROL_BLOCK *ecb) {
  std::string path = ecb->lpszPathInfo;
  if (path == "/t/gate") {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ++g_inside;
    g_gateCv.notify_all();
    g_gateCv.wait_for(lock, std::chrono::seconds(60), [] { return g_open; });
  }
  if (path == "/t/thread") { // the name of the thread the call runs on
    char name[32] = "";
    pthread_getname_np(pthread_self(), name, sizeof name);
    uint32_t len = static_cast<uint32_t>(std::strlen(name));
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_PAGE, nullptr, &len, reinterpret_cast<uint32_t *>(name));
    return HSE_STATUS_SUCCESS;
  }
  if (path == "/t/token") { // a page whose form carries the session's token
    uint32_t zero = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_FORM, nullptr, &zero, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".txt") == 0) {
    uint32_t zero = 0;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_FILE, nullptr, &zero, nullptr);
    return HSE_STATUS_SUCCESS;
  }
  std::string text = std::string(ecb->lpszMethod) + " " + path + "?" + ecb->lpszQueryString;
  if (path == "/t/all") {
    char all[4096];
    uint32_t size = sizeof all;
    text += ecb->GetServerVariable(ecb->ConnID, const_cast<char *>("ALL_HTTP"), all, &size) ? all : "<none>";
    text += "bytes=" + std::to_string(ecb->cbTotalBytes);
  }
  if (std::string(ecb->lpszMethod) == "POST" && ecb->lpbData)
    text += " body=" + std::string(reinterpret_cast<char *>(ecb->lpbData), ecb->cbAvailable);
  uint32_t len = static_cast<uint32_t>(text.size());
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_QELO_SEND_PAGE, nullptr, &len,
                             reinterpret_cast<uint32_t *>(text.data()));
  return HSE_STATUS_SUCCESS;
}

int terminate(uint32_t) {
  g_terminated = true;
  return 1;
}

// The first whole answer in `in` (head and Content-Length body; the head only for a HEAD
// request), taken out of it; nothing while more is to come.
std::optional<std::string> takeAnswer(std::string &in, bool headOnly = false) {
  size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  size_t at = in.find("Content-Length: ");
  size_t length = at != std::string::npos && at < end ? std::strtoul(in.c_str() + at + 16, nullptr, 10) : 0;
  if (headOnly) length = 0;
  if (in.size() < end + 4 + length) return std::nullopt;
  std::string one = in.substr(0, end + 4 + length);
  in.erase(0, end + 4 + length);
  return one;
}

// A blocking client connection with generous time-outs.
class Conn {
public:
  explicit Conn(unsigned port) : fd_(connectTo(port, 30)) {}
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn &) = delete;
  Conn(Conn &&o) noexcept : fd_(o.fd_), in_(std::move(o.in_)) { o.fd_ = -1; }

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send(const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
      ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // One whole answer (head and Content-Length body; the head only for a HEAD request), or ""
  // when the connection ends first.
  std::string answer(bool headOnly = false) {
    for (;;) {
      if (std::optional<std::string> one = takeAnswer(in_, headOnly)) return *one;
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      in_.append(buf, static_cast<size_t>(n));
    }
  }
  // True when the server has closed the connection (end of stream with nothing more).
  bool closedByServer() {
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }

private:
  int fd_ = -1;
  std::string in_;
};

std::string bodyOf(const std::string &answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

size_t residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

class WebserverTransport : public ::testing::Test {
protected:
  void SetUp() override {
    root_.writeFile(std::string(kDir) + "/file.txt", "first");
    root_.writeFile(std::string(kDir) + "/token", "<!=FormToken>");
    root_.writeFile("/opt/zorvan/outside.txt", "outside");
    root_.writeFile("/opt/zorvan/wbem/ini/webserver.conf",
                    "MaxBodyBytes = 16384\nMaxThreads = 8\nIoThreads = 2\n"
                    "MaxConnectionsPerClient = 4096\n" + // (every client here is at 127.0.0.1)
                        extraSettings());
    http_ = freePort();
    https_ = freePort();
    QELOStartupBlock block;
    std::memset(&block, 0, sizeof block);
    block.Size = QELO_STARTUP_BLOCK_SIZE;
    block.Flags = QELO_FLAG_TRY_STANDARD_PORT;
    std::strcpy(block.ExtensionBase, kDir);
    block.HttpPort = http_;
    block.HttpsPort = https_;
    ASSERT_EQ(QELOStartupHTTPServer(&block, &handle_), QELO_OK);
    QELOIsapiExtension r;
    std::memset(&r, 0, sizeof r);
    r.Size = QELO_EXTENSION_RECORD_SIZE;
    std::strcpy(r.Name, "/t");
    r.HttpExtensionProc = &proc;
    r.TerminateExtension = &terminate;
    ASSERT_EQ(QELORegisterIsapiExtension(handle_, &r), QELO_OK);
    g_terminated = false;
  }
  void TearDown() override { QELOShutdownHTTPServer(handle_); }
  virtual std::string extraSettings() { return ""; }

  // The header lines a posted request needs: a session cookie and its form token, taken from a
  // page of the server as a browser takes them.
  const std::string &pass() {
    if (pass_.empty()) {
      Conn c(http_);
      c.send("GET /t/token HTTP/1.1\r\nHost: x\r\n\r\n");
      const std::string answer = c.answer();
      const size_t at = answer.find("Set-Cookie: ");
      const std::string cookie =
          at == std::string::npos ? "" : answer.substr(at + 12, answer.find(';', at) - at - 12);
      pass_ = "Cookie: " + cookie + "\r\nX-Zrv-Form-Token: " + bodyOf(answer) + "\r\n";
    }
    return pass_;
  }

  zrv::testing::TempRoot root_;
  QELOHANDLE handle_ = nullptr;
  unsigned http_ = 0, https_ = 0;
  std::string pass_;
};

TEST_F(WebserverTransport, HalfClosedClientGetsItsAnswer) {
  for (const std::string &request : {std::string("GET /t/echo?a=1 HTTP/1.1\r\nHost: x\r\n\r\n"),
                                    "POST /t/echo HTTP/1.1\r\nHost: x\r\n" + pass() + "Content-Length: 3\r\n\r\nabc"}) {
    Conn c(http_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send(request));
    ::shutdown(c.fd(), SHUT_WR); // nothing more will come from this client
    std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), 200) << request;
    EXPECT_TRUE(bodyOf(answer) == "GET /t/echo?a=1" || bodyOf(answer) == "POST /t/echo? body=abc") << answer;
    EXPECT_TRUE(c.closedByServer());
  }
}

// A last answer reaches the client whole however the connection ends: closed at once when the
// client asked for it to end and sent nothing more, else only after reading what the client still
// sends (a request behind one that asked to close, the body of a refused request), which would
// otherwise make the kernel reset the connection before the client has read the answer.
TEST_F(WebserverTransport, LastAnswersArriveWholeWhateverTheClientSendsBehindThem) {
  const std::string more(12000, 'm');
  const struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET /t/echo?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
      {"GET /t/echo?a=1 HTTP/1.0\r\n\r\n", 200},
      {"GET /t/echo?a=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\nGET /t/echo?a=2 HTTP/1.1\r\n" + more, 200},
      {"POST /t/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 20000\r\n\r\n" + more, 413},
  };
  for (const Case &k : cases) {
    Conn c(http_);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.send(k.request));
    const std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), k.status) << k.request.substr(0, 60);
    if (k.status == 200) {
      EXPECT_EQ(bodyOf(answer), "GET /t/echo?a=1") << k.request.substr(0, 60);
    }
    EXPECT_TRUE(c.closedByServer()) << k.request.substr(0, 60);
  }
}

TEST_F(WebserverTransport, BadLengthsAreRefusedAtOnce) {
  struct Case {
    const char *length;
    int status;
  } cases[] = {{"-1", 400}, {"99999999999999999999999", 400}, {"12abc", 400}, {"1, 2", 400}, {"20000", 413}};
  for (const Case &k : cases) {
    Conn c(http_);
    ASSERT_TRUE(c.ok());
    // The client sends the head only and waits: the answer must not wait for a body (a server that
    // waited would answer only at its 60-second request limit, after the client gave up at 30 s).
    ASSERT_TRUE(c.send(std::string("POST /t/echo HTTP/1.1\r\nHost: x\r\nContent-Length: ") + k.length + "\r\n\r\n"));
    std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), k.status) << k.length;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  }
}

// Framing that a proxy in front of the server could read otherwise is refused (RFC 9112): a
// Transfer-Encoding beside a Content-Length, or whose last coding is not chunked alone; an HTTP/1.1
// request without a Host, or with two; a header line folded onto the one before it.
TEST_F(WebserverTransport, AmbiguousFramingIsRefused) {
  struct Case {
    const char *head; // after the request line
    int status;
  } cases[] = {
      {"Host: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: 5\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: chunked, identity\r\nContent-Length: 5\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: gzip, chunked\r\n", 400},
      {"Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400},
      {"", 400},
      {"Host: x\r\nHost: y\r\n", 400},
      {"Host: x\r\nX-Folded: a\r\n b\r\nContent-Length: 5\r\n", 400},
      {"Host: x\r\nX-Folded: a\r\n\tb\r\nContent-Length: 5\r\n", 400},
      {"Host: x\r\nTransfer-Encoding:  Chunked \r\n", 200}, // the one coding, blanks and case aside
      {"Host: x\r\nContent-Length: 5\r\n", 200},
  };
  for (const Case &k : cases) {
    const bool chunked = std::string(k.head).find("Transfer-Encoding") != std::string::npos &&
                         std::string(k.head).find("Content-Length") == std::string::npos;
    const std::string answer =
        rawExchange(http_, std::string("POST /t/echo HTTP/1.1\r\n") + pass() + k.head + "\r\n" +
                               (chunked ? "5\r\nhello\r\n0\r\n\r\n" : "hello"));
    EXPECT_EQ(statusOf(answer), k.status) << k.head << "\n" << answer;
    if (k.status == 200) {
      EXPECT_NE(answer.find("body=hello"), std::string::npos) << answer;
    }
  }
  // HTTP/1.0 names no Host, but a Transfer-Encoding there cannot be trusted.
  EXPECT_EQ(statusOf(rawExchange(http_, "GET /t/old HTTP/1.0\r\n\r\n")), 200);
  EXPECT_EQ(statusOf(rawExchange(http_, "POST /t/old HTTP/1.0\r\n" + pass() +
                                            "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")),
            400);
}

TEST_F(WebserverTransport, PipelinedRequestsAreAnsweredInOrderWithoutARequestCap) {
  Conn c(http_);
  ASSERT_TRUE(c.ok());
  // Three requests in one send, one of them a POST with a body and one a HEAD.
  ASSERT_TRUE(c.send("GET /t/one HTTP/1.1\r\nHost: x\r\n\r\n"
                     "POST /t/two HTTP/1.1\r\nHost: x\r\n" + pass() + "Content-Length: 2\r\n\r\nhi"
                     "HEAD /t/three HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(bodyOf(c.answer()), "GET /t/one?");
  EXPECT_EQ(bodyOf(c.answer()), "POST /t/two? body=hi");
  std::string head = c.answer(true);
  EXPECT_EQ(statusOf(head), 200);
  EXPECT_NE(head.find("Content-Length: 14\r\n"), std::string::npos) << head;
  // The connection stays open for as many requests as the client sends.
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(c.send("GET /t/n?" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string answer = c.answer();
    ASSERT_EQ(bodyOf(answer), "GET /t/n?" + std::to_string(i)) << i;
    ASSERT_EQ(answer.find("Connection: close"), std::string::npos) << i;
  }
  ASSERT_TRUE(c.send("GET /t/last HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  EXPECT_EQ(bodyOf(c.answer()), "GET /t/last?");
  EXPECT_TRUE(c.closedByServer());
}

// Requests after one another on one connection reuse its request record: nothing of an earlier
// request (header lines, body, path) may show in a later one.
TEST_F(WebserverTransport, LaterRequestsOnAConnectionSeeNothingOfEarlierOnes) {
  Conn c(http_);
  ASSERT_TRUE(c.ok());
  std::string big(8000, 'b');
  ASSERT_TRUE(c.send("POST /t/all?q=1 HTTP/1.1\r\nHost: x\r\nX-First: one\r\nCookie: a=1\r\n" + pass() + "Content-Length: " +
                     std::to_string(big.size()) + "\r\n\r\n" + big));
  std::string first = bodyOf(c.answer());
  EXPECT_NE(first.find("HTTP_X_FIRST:one"), std::string::npos) << first;
  EXPECT_NE(first.find("bytes=8000 body=bbb"), std::string::npos) << first.substr(0, 200);
  ASSERT_TRUE(c.send("POST /t/all HTTP/1.1\r\nHost: y\r\n" + pass() + "Content-Length: 0\r\n\r\n"));
  std::string second = bodyOf(c.answer());
  EXPECT_EQ(second.find("X_FIRST"), std::string::npos) << second;
  EXPECT_EQ(second.find("a=1"), std::string::npos) << second;
  EXPECT_NE(second.find("HTTP_HOST:y"), std::string::npos) << second;
  EXPECT_EQ(second.rfind("POST /t/all?", 0), 0u) << second;
  EXPECT_NE(second.find("bytes=0"), std::string::npos) << second;
  EXPECT_EQ(second.find("body="), std::string::npos) << second;
  // Many long header lines (more than a connection keeps the memory of between requests), then
  // fewer and shorter ones: each request sees its own lines, whole, and none of the last one's.
  std::string lines;
  for (int i = 0; i < 40; ++i) lines += "X-Long-" + std::to_string(i) + ": " + std::string(60, char('a' + i % 26)) + "\r\n";
  ASSERT_TRUE(c.send("GET /t/all HTTP/1.1\r\nHost: z\r\n" + lines + "\r\n"));
  std::string third = bodyOf(c.answer());
  EXPECT_NE(third.find("HTTP_X_LONG_0:" + std::string(60, 'a') + "\n"), std::string::npos) << third;
  EXPECT_NE(third.find("HTTP_X_LONG_39:" + std::string(60, 'n') + "\n"), std::string::npos) << third;
  ASSERT_TRUE(c.send("GET /t/all HTTP/1.1\r\nHost: w\r\nX-Long-0: " + std::string(20, 'q') + "\r\n\r\n"));
  std::string fourth = bodyOf(c.answer());
  EXPECT_NE(fourth.find("HTTP_X_LONG_0:" + std::string(20, 'q') + "\n"), std::string::npos) << fourth;
  EXPECT_EQ(fourth.find("X_LONG_1"), std::string::npos) << fourth;
  EXPECT_EQ(fourth.find("aaa"), std::string::npos) << fourth;
  EXPECT_NE(fourth.find("HTTP_HOST:w"), std::string::npos) << fourth;
}

TEST_F(WebserverTransport, CachedFilesFollowChangesAndNeverLeaveTheDirectory) {
  auto fetch = [&](const char *path) {
    Conn c(http_);
    c.send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.answer();
  };
  EXPECT_EQ(bodyOf(fetch("/t/file.txt")), "first");
  EXPECT_EQ(bodyOf(fetch("/t/file.txt")), "first");
  root_.writeFile(std::string(kDir) + "/file.txt", "second, longer");
  EXPECT_EQ(bodyOf(fetch("/t/file.txt")), "second, longer") << "a change is seen at once";
  // The cached file replaced by a link that leads out of the directory.
  std::string file = root_ / (std::string(kDir) + "/file.txt");
  ASSERT_EQ(::unlink(file.c_str()), 0);
  ASSERT_EQ(::symlink((root_ / "/opt/zorvan/outside.txt").c_str(), file.c_str()), 0);
  std::string answer = fetch("/t/file.txt");
  EXPECT_EQ(statusOf(answer), 403) << answer;
  EXPECT_EQ(answer.find("outside"), std::string::npos);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  EXPECT_EQ(statusOf(fetch("/t/file.txt")), 404);
}

TEST_F(WebserverTransport, TlsSessionsAreResumedAndOldProtocolsRefused) {
  // TLS 1.2 (the session known once the handshake ends) and TLS 1.3 (its ticket read with the
  // answer, after the handshake): the second connection resumes the first one's session, twice.
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT);
    SSL_CTX_set_min_proto_version(ctx, version);
    SSL_CTX_set_max_proto_version(ctx, version);
    SSL_SESSION *session = nullptr;
    for (int round = 0; round < 3; ++round) {
      Conn c(https_);
      ASSERT_TRUE(c.ok());
      SSL *ssl = SSL_new(ctx);
      SSL_set_fd(ssl, c.fd());
      if (session != nullptr) SSL_set_session(ssl, session);
      ASSERT_EQ(SSL_connect(ssl), 1);
      EXPECT_EQ(SSL_version(ssl), version);
      EXPECT_EQ(SSL_session_reused(ssl), round > 0 ? 1 : 0) << "version " << version << ", round " << round;
      const char request[] = "GET /t/tls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      ASSERT_GT(SSL_write(ssl, request, sizeof request - 1), 0);
      char buf[1024];
      int n = SSL_read(ssl, buf, sizeof buf - 1);
      ASSERT_GT(n, 0);
      EXPECT_EQ(statusOf(std::string(buf, static_cast<size_t>(n))), 200);
      // (Each resumption's own ticket resumes the next connection.)
      SSL_SESSION_free(session);
      session = SSL_get1_session(ssl);
      ASSERT_EQ(SSL_SESSION_is_resumable(session), 1) << "version " << version << ", round " << round;
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
    SSL_SESSION_free(session);
    SSL_CTX_free(ctx);
  }

  SSL_CTX *old = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(old, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(old, TLS1_1_VERSION);
  SSL_CTX_set_security_level(old, 0);
  Conn c(https_);
  SSL *ssl = SSL_new(old);
  SSL_set_fd(ssl, c.fd());
  EXPECT_NE(SSL_connect(ssl), 1) << "TLS 1.1 is refused";
  SSL_free(ssl);
  SSL_CTX_free(old);
}

// The client's TLS records as they may come, all on one connection: several requests in one
// record and in several, a key update between requests, a 100-continue, a request whose records
// arrive a byte at a time, and an answer far larger than a record.
TEST_F(WebserverTransport, TlsRecordsCarryPipelinedRequestsKeyUpdatesAndLargeAnswers) {
  std::string big(300000, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  root_.writeFile(std::string(kDir) + "/big.txt", big);
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  Conn c(https_);
  ASSERT_TRUE(c.ok());
  int on = 1;
  ::setsockopt(c.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SSL *ssl = SSL_new(ctx);
  SSL_set_fd(ssl, c.fd());
  ASSERT_EQ(SSL_connect(ssl), 1);
  std::string in;
  auto write = [&](const std::string &text) {
    return SSL_write(ssl, text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
  };
  auto answer = [&]() -> std::string {
    for (;;) {
      if (std::optional<std::string> one = takeAnswer(in)) return *one;
      char buf[16384];
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return "";
      in.append(buf, static_cast<size_t>(n));
    }
  };

  ASSERT_TRUE(write("GET /t/one HTTP/1.1\r\nHost: x\r\n\r\n"
                    "POST /t/two HTTP/1.1\r\nHost: x\r\n" + pass() + "Content-Length: 2\r\n\r\nhi"
                    "GET /t/three HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(bodyOf(answer()), "GET /t/one?");
  EXPECT_EQ(bodyOf(answer()), "POST /t/two? body=hi");
  EXPECT_EQ(bodyOf(answer()), "GET /t/three?");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(write("GET /t/r?" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bodyOf(answer()), "GET /t/r?" + std::to_string(i));

  // The server must send its own key update before its answer, or the client cannot read it.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(SSL_key_update(ssl, SSL_KEY_UPDATE_REQUESTED), 1);
    ASSERT_TRUE(write("GET /t/updated HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(bodyOf(answer()), "GET /t/updated?") << round;
  }

  ASSERT_TRUE(write("POST /t/continued HTTP/1.1\r\nHost: x\r\n" + pass() + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  EXPECT_EQ(answer(), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(write("ok"));
  EXPECT_EQ(bodyOf(answer()), "POST /t/continued? body=ok");

  ASSERT_TRUE(write("GET /t/big.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
  std::string whole = answer();
  EXPECT_EQ(statusOf(whole), 200);
  EXPECT_TRUE(bodyOf(whole) == big) << whole.size();

  // The next records go to memory, and from there to the server a byte at a time.
  BIO *records = BIO_new(BIO_s_mem());
  SSL_set0_wbio(ssl, records);
  ASSERT_TRUE(write("GET /t/dribbled HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
  char *data = nullptr;
  long size = BIO_get_mem_data(records, &data);
  ASSERT_GT(size, 0);
  for (long i = 0; i < size; ++i) {
    ASSERT_TRUE(c.send(std::string(1, data[i])));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(bodyOf(answer()), "GET /t/dribbled?");
  EXPECT_TRUE(c.closedByServer());
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

// 1,000 idle keep-alive connections and 100 clients that send their request a byte at a time
// hold no thread: another client is answered promptly all along; every request is answered;
// memory stays bounded; a stop answers the requests in flight and loses no log line.
// Handshakes run on the workers a step at a time: clients that stop halfway through theirs (more
// of them than there are worker threads) hold none, and other clients' handshakes and requests
// go on.
TEST_F(WebserverTransport, HalfwayHandshakesHoldNoWorker) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  struct Stalled {
    Conn conn;
    SSL *ssl;
  };
  std::vector<Stalled> stalled;
  for (int i = 0; i < 20; ++i) { // MaxThreads is 8 here
    Conn c(https_);
    ASSERT_TRUE(c.ok());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c.fd());
    SSL_set_connect_state(ssl);
    // Sends the ClientHello, then waits for nothing: without the server's answer read, the
    // client never sends its Finished.
    ASSERT_TRUE(SSL_do_handshake(ssl) == 1 || SSL_get_error(ssl, -1) == SSL_ERROR_WANT_READ ||
                SSL_want_read(ssl));
    stalled.push_back({std::move(c), ssl});
  }
  // A worker held by a stalled handshake would leave this one waiting until the stalled clients'
  // request limit (60 s), after the client gives up (30 s).
  for (int round = 0; round < 3; ++round) {
    Conn c(https_);
    ASSERT_TRUE(c.ok());
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c.fd());
    ASSERT_EQ(SSL_connect(ssl), 1) << round;
    const char request[] = "GET /t/tls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_GT(SSL_write(ssl, request, sizeof request - 1), 0);
    char buf[1024];
    int n = SSL_read(ssl, buf, sizeof buf - 1);
    ASSERT_GT(n, 0) << round;
    EXPECT_EQ(statusOf(std::string(buf, static_cast<size_t>(n))), 200);
    SSL_free(ssl);
  }
  for (Stalled &s : stalled) SSL_free(s.ssl);
  SSL_CTX_free(ctx);
}

TEST_F(WebserverTransport, IdleAndSlowClientsDoNotStallOthersAndAStopAnswersWhatIsInFlight) {
  constexpr int kIdle = 1000, kSlow = 100, kInFlight = 8;
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
    lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  if (lim.rlim_cur < 4096) GTEST_SKIP() << "needs 4096 descriptors";
  size_t answered = 0;
  size_t rssBefore = residentKiB();

  std::vector<Conn> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(http_);
    ASSERT_TRUE(idle.back().ok()) << i;
    ASSERT_TRUE(idle.back().send("GET /t/idle HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(statusOf(idle.back().answer()), 200) << i;
    ++answered;
  }
  const std::string slowRequest = "GET /t/slow HTTP/1.1\r\nHost: x\r\n\r\n";
  std::vector<Conn> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(http_);
    ASSERT_TRUE(slow.back().ok());
  }
  // The slow clients send their requests a byte at a time and hold back the last byte until the
  // other client's probes are done.
  std::atomic<bool> probed{false};
  std::thread trickle([&] {
    for (size_t i = 0; i + 1 < slowRequest.size(); ++i) {
      for (Conn &c : slow) c.send(std::string(1, slowRequest[i]));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    while (!probed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (Conn &c : slow) c.send(std::string(1, slowRequest.back()));
  });
  // Meanwhile another client is answered, on new connections and on one kept open, while every
  // slow request is still incomplete: a server that waited for them would leave the probes
  // unanswered (the client gives up after 30 s).
  Conn other(http_);
  for (int probe = 0; probe < 20; ++probe) {
    ASSERT_TRUE(other.send("GET /t/probe HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(statusOf(other.answer()), 200) << "another client waited";
    Conn fresh(http_);
    ASSERT_TRUE(fresh.send("GET /zrvlogin.htm HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(statusOf(fresh.answer()), 200) << "another client waited";
    answered += 2;
  }
  probed = true;
  trickle.join();
  size_t rssPeak = residentKiB();
  EXPECT_LT(rssPeak - std::min(rssPeak, rssBefore), 512u * 1024) << "KiB more with every connection open";

  for (Conn &c : slow) {
    EXPECT_EQ(bodyOf(c.answer()), "GET /t/slow?");
    ++answered;
  }
  for (Conn &c : idle) {
    ASSERT_TRUE(c.send("GET /t/again HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(statusOf(c.answer()), 200) << "an idle connection was dropped";
    ++answered;
  }

  // Requests held inside the extension while the server stops are answered.
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = false;
    g_inside = 0;
  }
  std::vector<Conn> inFlight;
  for (int i = 0; i < kInFlight; ++i) {
    inFlight.emplace_back(http_);
    ASSERT_TRUE(inFlight.back().send("GET /t/gate HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ASSERT_TRUE(g_gateCv.wait_for(lock, std::chrono::seconds(30), [] { return g_inside == kInFlight; }));
  }
  std::thread stopper([&] { QELOShutdownHTTPServer(handle_); });
  for (int i = 0; i < 3000 && !g_terminated; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the stop is under way
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = true;
  }
  g_gateCv.notify_all();
  for (Conn &c : inFlight) {
    std::string answer = c.answer();
    EXPECT_EQ(statusOf(answer), 200);
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
    ++answered;
  }
  stopper.join();
  EXPECT_TRUE(idle.front().closedByServer()) << "idle connections end with the server";

  std::string log = root_.readFile("/opt/zorvan/wbem/log/webserver.log");
  EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), answered);
}

class WebserverTransportOneLoop : public WebserverTransport {
protected:
  std::string extraSettings() override { return "IoThreads = 1\n"; }
};

// The one I/O thread makes the extension's answers itself while its calls return at once (no
// hand-off to a worker). A call that blocks there loses it the loop to a stand-by thread: the
// other connections are served on meanwhile, extension calls and the server's own pages alike,
// and calls beyond the worker bound (8) that block go to the workers. Each held request is
// answered once its call returns, and the I/O thread makes the answers again after.
TEST_F(WebserverTransportOneLoop, CallsThatBlockOnTheIoThreadLetItsOtherConnectionsOn) {
  Conn asks(http_);
  auto callThread = [&] {
    asks.send("GET /t/thread HTTP/1.1\r\nHost: x\r\n\r\n");
    return bodyOf(asks.answer());
  };
  EXPECT_EQ(callThread(), "zrvweb-io");

  constexpr int kHeld = 10;
  setGate(false);
  std::vector<Conn> held;
  for (int i = 0; i < kHeld; ++i) {
    held.emplace_back(http_);
    ASSERT_TRUE(held.back().send("GET /t/gate HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(heldAtGate(i + 1)) << "held call " << i << " was not made while " << i << " block";
  }
  Conn other(http_);
  for (int probe = 0; probe < 10; ++probe) {
    ASSERT_TRUE(other.send("GET /t/probe HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(bodyOf(other.answer()), "GET /t/probe?") << "another client waited";
    Conn fresh(http_);
    ASSERT_TRUE(fresh.send("GET /zrvlogin.htm HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(statusOf(fresh.answer()), 200) << "another client waited";
  }
  setGate(true);
  for (Conn &c : held) EXPECT_EQ(bodyOf(c.answer()), "GET /t/gate?");
  EXPECT_EQ(callThread(), "zrvweb-io");
}

// Connections that queue up together at the one listening socket (made faster than one thread
// takes them, each request sent before the server has taken its connection) are all taken and
// answered: none waits for a later connection to arrive.
TEST_F(WebserverTransportOneLoop, ConnectionsQueuedTogetherAreAllTaken) {
  constexpr int kBurst = 200;
  std::vector<Conn> burst;
  for (int i = 0; i < kBurst; ++i) {
    burst.emplace_back(http_);
    ASSERT_TRUE(burst.back().send("GET /t/probe HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) << i;
  }
  for (int i = 0; i < kBurst; ++i) ASSERT_EQ(bodyOf(burst[i].answer()), "GET /t/probe?") << "connection " << i;
  // The last one alone in the queue is taken too.
  Conn last(http_);
  ASSERT_TRUE(last.send("GET /t/probe HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(bodyOf(last.answer()), "GET /t/probe?");
}

class WebserverTransportTimeouts : public WebserverTransport {
protected:
  std::string extraSettings() override { return "KeepAliveTimeout = 1\nRequestTimeout = 1\n"; }
};

// Waits for the client end within their limits: an idle keep-alive connection, a request that
// stops halfway and a TLS connection that never starts its handshake are ended; a request that
// is inside the extension longer than the limits is still answered.
TEST_F(WebserverTransportTimeouts, WaitsForTheClientEndAndRequestsAtTheExtensionDoNot) {
  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = false;
    g_inside = 0;
  }
  Conn held(http_);
  ASSERT_TRUE(held.send("GET /t/gate HTTP/1.1\r\nHost: x\r\n\r\n"));
  {
    std::unique_lock<std::mutex> lock(g_gateMutex);
    ASSERT_TRUE(g_gateCv.wait_for(lock, std::chrono::seconds(30), [] { return g_inside == 1; }));
  }

  Conn idle(http_), halfway(http_), noHandshake(https_);
  ASSERT_TRUE(idle.send("GET /t/idle HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(statusOf(idle.answer()), 200);
  Clock::time_point start = Clock::now();
  ASSERT_TRUE(halfway.send("GET /t/halfway HTTP/1.1\r\nHo"));
  ASSERT_TRUE(noHandshake.ok());
  EXPECT_TRUE(idle.closedByServer());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500)) << "ended before its time";
  EXPECT_EQ(halfway.answer(), "") << "a request cut off halfway gets no answer";
  EXPECT_TRUE(noHandshake.closedByServer());

  {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = true;
  }
  g_gateCv.notify_all();
  std::string answer = held.answer();
  EXPECT_EQ(statusOf(answer), 200) << "the request inside the extension was cut off";
  EXPECT_EQ(bodyOf(answer), "GET /t/gate?");
}

class WebserverTransportSilent : public WebserverTransport {
protected:
  std::string extraSettings() override { return "SilentConnectionTimeout = 1\n"; }
};

// A connection that sends nothing is closed after SilentConnectionTimeout, over HTTP and before
// or after a TLS handshake; one that has sent a request keeps the keep-alive time.
TEST_F(WebserverTransportSilent, ConnectionsThatSayNothingAreClosedSoon) {
  Conn talking(http_), silent(http_), silentTls(https_);
  ASSERT_TRUE(talking.send("GET /t/one HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(statusOf(talking.answer()), 200);
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_TRUE(silentTls.closedByServer());
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500)) << "closed before its time";
  ASSERT_TRUE(talking.send("GET /t/two HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(bodyOf(talking.answer()), "GET /t/two?") << "the keep-alive connection stayed open";
}

} // namespace
} // namespace zrv::web

namespace zrv::web {
namespace {

// Connections that trickle a request that never ends, as a client that holds a server's
// connections does: each sends a request line and then one header line per turn, from one of
// `sources` loopback addresses (127.0.0.1 for one, else 127.0.0.2 on); one that the server closes
// is opened again at its next turn. Turns come every `every`. run() goes on until `stop` is set.
class Trickler {
public:
  Trickler(unsigned port, size_t count, int sources, std::chrono::milliseconds every)
      : port_(port), fds_(count, -1), sources_(sources), every_(every) {}
  ~Trickler() {
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  void run(const std::atomic<bool> &stop) {
    while (!stop) {
      for (size_t i = 0; i < fds_.size() && !stop; ++i) turn(i);
      std::this_thread::sleep_for(every_);
    }
  }
  // Connections opened again after the server closed them.
  unsigned long reopened() const { return *reopened_; }
  // Counts them in `counter` (memory shared with another process) instead.
  void countIn(std::atomic<unsigned long> *counter) { reopened_ = counter; }

private:
  void turn(size_t i) {
    int &fd = fds_[i];
    char c;
    if (fd >= 0 && (::recv(fd, &c, 1, MSG_DONTWAIT) == 0 ||
                    ::send(fd, "X-Trickle: 1\r\n", 14, MSG_DONTWAIT | MSG_NOSIGNAL) < 0)) {
      ::close(fd);
      fd = -1;
      ++*reopened_;
    }
    if (fd >= 0) return;
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(sources_ == 1 ? INADDR_LOOPBACK : INADDR_LOOPBACK + 1 + static_cast<int>(i) % sources_);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0 ||
        ::send(fd, "GET /t/trickle HTTP/1.1\r\nHost: x\r\n", 34, MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      ::close(fd);
      fd = -1;
    }
  }
  unsigned port_;
  std::vector<int> fds_;
  int sources_;
  std::chrono::milliseconds every_;
  std::atomic<unsigned long> own_{0};
  std::atomic<unsigned long> *reopened_ = &own_;
};

// An administrator's page load: a new connection, a whole answer.
bool pageLoads(unsigned port, const std::string &cookie = "") {
  return statusOf(rawExchange(port, "GET /t/page HTTP/1.1\r\nHost: x\r\n" + cookie + "Connection: close\r\n\r\n")) == 200;
}

std::string hashOf(const char *password) {
  crypt_data data{};
  return crypt_r(password, "$6$testsalt$", &data);
}

class WebserverTransportTrickle : public WebserverTransport {
protected:
  void SetUp() override {
    root_.writeFile("/opt/zorvan/wbem/ini/access.conf", "admin:administrator:" + hashOf("adminpw") + "\n", 0600);
    WebserverTransport::SetUp();
  }
  std::string extraSettings() override { return "SlowRequestTimeout = 1\nMaxConnectionsPerClient = 256\n"; }

  // Logs in over a connection of its own; the session cookie's header line, or "".
  std::string login() {
    const std::string form = rawExchange(http_, "GET /zrvlogin.htm HTTP/1.1\r\nHost: x\r\n\r\n");
    const size_t c = form.find("Set-Cookie: "), t = form.find("name=\"ZrvFormToken\" value=\"");
    if (c == std::string::npos || t == std::string::npos) return "";
    const std::string anonymous = form.substr(c + 12, form.find(';', c) - c - 12);
    const std::string body = "ZrvFormToken=" + form.substr(t + 27, 32) + "&user=admin&password=adminpw";
    const std::string answer = rawExchange(http_, "POST /zrvlogin.htm HTTP/1.1\r\nHost: x\r\nCookie: " + anonymous +
                                                      "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                                                      "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const size_t s = answer.find("Set-Cookie: ");
    if (statusOf(answer) != 303 || s == std::string::npos) return "";
    return "Cookie: " + answer.substr(s + 12, answer.find(';', s) - s - 12) + "\r\n";
  }
};

// 300 connections from 127.0.0.1 that trickle a header line at a time, more than the address may
// hold: the administrator's page loads (new connections from the same address) all succeed, the
// tricklers giving way, oldest first; and the administrator's logged-in keep-alive connection is
// not counted against the address and never gives way to them.
TEST_F(WebserverTransportTrickle, TricklingConnectionsGiveWayToTheAdministratorsPageLoads) {
  const std::string session = login();
  ASSERT_FALSE(session.empty());
  Conn kept(http_);
  ASSERT_TRUE(kept.send("GET /t/kept HTTP/1.1\r\nHost: x\r\n" + session + "\r\n"));
  ASSERT_EQ(statusOf(kept.answer()), 200);

  Trickler trickler(http_, 300, 1, std::chrono::milliseconds(100));
  std::atomic<bool> stop{false};
  std::thread holding([&] { trickler.run(stop); });
  // Page loads while the tricklers hold the address's connections, past the slow-request time and
  // until every trickling connection has had to give way about once.
  int loads = 0, failed = 0;
  const Clock::time_point start = Clock::now();
  while ((loads < 40 || trickler.reopened() < 300 || Clock::now() - start < std::chrono::milliseconds(2500)) &&
         Clock::now() - start < std::chrono::seconds(60)) {
    if (!pageLoads(http_, loads % 2 ? session : "")) ++failed;
    ++loads;
  }
  ASSERT_TRUE(kept.send("GET /t/again HTTP/1.1\r\nHost: x\r\n" + session + "\r\n"));
  const std::string again = kept.answer();
  stop = true;
  holding.join();
  EXPECT_EQ(failed, 0) << loads << " page loads, " << trickler.reopened() << " tricklers opened again";
  EXPECT_GE(trickler.reopened(), 300u);
  EXPECT_EQ(bodyOf(again), "GET /t/again?") << "the logged-in connection gave way";
}

// A server whose open-files limit is low (512: it takes 384 connections), and a process of its own
// that trickles 1,000 connections from 20 addresses (127.0.0.2 on), forked before the server starts.
// A lowered hard limit cannot be raised again, so the test runs in a test process of its own (the
// test program run again for this test alone), and the tests after it keep their limit.
class WebserverTransportTrickleFiles : public WebserverTransportTrickle {
protected:
  static constexpr const char *kOwnProcess = "ZRV_TEST_TRICKLE_FILES_PROCESS";
  void SetUp() override {
    if (std::getenv(kOwnProcess) == nullptr) {
      elsewhere_ = true;
      runInOwnProcess();
      return;
    }
    int port[2];
    ASSERT_EQ(::pipe(port), 0);
    void *shared = ::mmap(nullptr, sizeof *reopened_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    reopened_ = new (shared) std::atomic<unsigned long>(0);
    // The trickling process is killed when the test process ends, however it ends.
    const zrv::testing::ParentTie tie;
    trickler_ = ::fork();
    if (trickler_ == 0) {
      if (!tie.holdInChild()) ::_exit(1);
      ::close(port[1]);
      unsigned p = 0;
      if (::read(port[0], &p, sizeof p) != sizeof p) ::_exit(1);
      std::atomic<bool> never{false};
      Trickler trickler(p, 1000, 20, std::chrono::milliseconds(100));
      trickler.countIn(reopened_);
      trickler.run(never);
      ::_exit(0);
    }
    ::close(port[0]);
    rlimit files{512, 512};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    WebserverTransportTrickle::SetUp();
    ASSERT_EQ(::write(port[1], &http_, sizeof http_), static_cast<ssize_t>(sizeof http_));
    ::close(port[1]);
  }
  void TearDown() override {
    if (elsewhere_) return;
    if (trickler_ > 0) {
      ::kill(trickler_, SIGKILL);
      ::waitpid(trickler_, nullptr, 0);
    }
    WebserverTransportTrickle::TearDown();
  }
  // Runs this test in the test program started again with only it selected; its output is shown
  // when it fails.
  void runInOwnProcess() {
    const ::testing::TestInfo *me = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + me->test_suite_name() + "." + me->name();
    const std::string output = root_ / "/own-process.log";
    // (Between fork and exec the child makes only async-signal-safe calls.)
    ::setenv(kOwnProcess, "1", 1);
    const zrv::testing::ParentTie tie;
    const pid_t child = ::fork();
    if (child == 0) {
      if (!tie.holdInChild()) ::_exit(127);
      const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(127);
      ::execl("/proc/self/exe", "transport_test", filter.c_str(), static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::unsetenv(kOwnProcess);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test."), std::string::npos) << text;
  }
  bool elsewhere_ = false; // the test ran in a process of its own
  pid_t trickler_ = -1;
  std::atomic<unsigned long> *reopened_ = nullptr; // the tricklers' reopenings, counted by their process
};

// 1,000 trickling connections from 20 addresses, more than the server may hold at all: the
// administrator's page loads from 127.0.0.1 all succeed.
TEST_F(WebserverTransportTrickleFiles, TricklingConnectionsFromManyAddressesGiveWayToPageLoads) {
  if (elsewhere_) return;
  ASSERT_GT(trickler_, 0);
  const std::string session = login();
  ASSERT_FALSE(session.empty());
  int loads = 0, failed = 0;
  const Clock::time_point start = Clock::now();
  while ((loads < 40 || *reopened_ < 1000 || Clock::now() - start < std::chrono::milliseconds(2500)) &&
         Clock::now() - start < std::chrono::seconds(60)) {
    if (!pageLoads(http_, loads % 2 ? session : "")) ++failed;
    ++loads;
  }
  EXPECT_EQ(failed, 0) << loads << " page loads, " << *reopened_ << " tricklers opened again";
  EXPECT_GE(reopened_->load(), 1000u) << "the tricklers never filled the server";
}

} // namespace
} // namespace zrv::web

namespace zrv::web {
namespace {

// A connection from 127.0.0.`last` (another client address than 127.0.0.1): its own per-address
// count.
int connectFrom(unsigned port, int last) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval t{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  sockaddr_in from{}, to{};
  from.sin_family = to.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(last));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True once the server has ended the connection: closed, or reset (when it closed it with the
// client's bytes still unread).
bool ended(Conn &c) {
  char byte;
  const ssize_t n = ::recv(c.fd(), &byte, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

// True once `fd` has something to read (or has ended), within 30 s.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30000) == 1;
}

// When the first byte waiting on `fd` arrived (nanoseconds, the kernel's clock), for a socket that
// asked for SO_TIMESTAMPNS before it came; nothing when the kernel does not say.
std::optional<int64_t> arrivalOf(int fd) {
  char byte;
  iovec piece{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  msghdr msg{};
  msg.msg_iov = &piece;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (::recvmsg(fd, &msg, MSG_PEEK | MSG_DONTWAIT) != 1) return std::nullopt;
  for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
      timespec at;
      std::memcpy(&at, CMSG_DATA(c), sizeof at);
      return int64_t{at.tv_sec} * 1000000000 + at.tv_nsec;
    }
  return std::nullopt;
}

// Of `fds`, how many had their first byte before `first` had its own, by the kernel's time of
// arrival, once each has something to read (within 30 s); nothing when one has not or the kernel
// does not say.
std::optional<int> arrivedBefore(const std::vector<int> &fds, int first) {
  const std::optional<int64_t> firstAt = arrivalOf(first);
  if (!firstAt) return std::nullopt;
  int n = 0;
  for (int fd : fds) {
    const std::optional<int64_t> at = readable(fd) ? arrivalOf(fd) : std::nullopt;
    if (!at) return std::nullopt;
    n += *at < *firstAt ? 1 : 0;
  }
  return n;
}

// True once the server has read everything its clients sent to `port` so far, within 30 s: every
// socket of the port (the listener's queue of connections not yet accepted included) has nothing
// waiting, as the kernel's socket tables say.
bool serverReadAll(unsigned port) {
  char local[8];
  std::snprintf(local, sizeof local, ":%04X ", port);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    bool waiting = false;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      std::getline(in, line); // the heading
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        if (!(fields >> slot >> from >> to >> state >> queues) || (from + " ").find(local) == std::string::npos) continue;
        const size_t colon = queues.find(':');
        waiting = waiting || (colon != std::string::npos && std::stoul(queues.substr(colon + 1), nullptr, 16) != 0);
      }
    }
    if (!waiting) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Ends a TLS handshake begun on `ssl` and asks for a page: the answer's status, 0 when the
// handshake or the request failed.
int finishAndAsk(SSL *ssl) {
  const char request[] = "GET /t/tls HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (SSL_connect(ssl) != 1 || SSL_write(ssl, request, sizeof request - 1) <= 0) return 0;
  char buf[1024];
  const int n = SSL_read(ssl, buf, sizeof buf - 1);
  return n > 0 ? statusOf(std::string(buf, static_cast<size_t>(n))) : 0;
}

// Extension calls need a stack larger than the I/O threads' own from here on: each runs on a
// worker, so requests held in the extension hold the workers.
void callsOnWorkersOnly(QELOHANDLE handle) { QELOSetIsapiStackSize(handle, 64u << 20); }

// Both workers of a two-worker server held by requests from 127.0.0.`last` (held()), until open()
// or the end of the scope.
class HeldWorkers {
public:
  HeldWorkers(unsigned port, int last) : port_(port), last_(last) {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = false;
    g_inside = 0;
  }
  ~HeldWorkers() {
    open();
    for (int fd : fds_) ::close(fd);
  }
  bool held() {
    for (int i = 0; i < 2; ++i) {
      const int fd = connectFrom(port_, last_);
      if (fd < 0) return false;
      fds_.push_back(fd);
      const std::string gate = "GET /t/gate HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
      if (::send(fd, gate.data(), gate.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(gate.size())) return false;
    }
    std::unique_lock<std::mutex> lock(g_gateMutex);
    return g_gateCv.wait_for(lock, std::chrono::seconds(30), [] { return g_inside >= 2; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(g_gateMutex);
    g_open = true;
    g_inside = 0;
    g_gateCv.notify_all();
  }
  // True once each held request has its answer.
  bool answered() {
    return std::all_of(fds_.begin(), fds_.end(), [](int fd) { return readable(fd); });
  }

private:
  unsigned port_;
  int last_;
  std::vector<int> fds_;
};

// Four connections at most from 127.0.0.1, two workers; the sweep for expired waits runs every
// quarter second.
class WebserverTransportTurns : public WebserverTransport {
protected:
  void SetUp() override {
    WebserverTransport::SetUp();
    callsOnWorkersOnly(handle_);
  }
  std::string extraSettings() override {
    return "MaxThreads = 2\nMaxConnectionsPerClient = 4\nSilentConnectionTimeout = 1\n";
  }
};

// A busy server makes a TLS handshake slow: its steps wait for a worker. Connections opened after
// it that trickle a request give way before it all the same, while its step waits for a worker and
// while its client answers the server's flight, though the handshake began before they did.
// (Which trickler gives way depends on when the server read its bytes.)
TEST_F(WebserverTransportTurns, AHandshakeSlowedByTheServerKeepsItsPlaceAmongLaterConnections) {
  // Both workers held by requests from another address.
  HeldWorkers workers(http_, 2);
  ASSERT_TRUE(workers.held());

  // The handshake begins: its first step waits for a worker.
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  Conn tls(https_);
  ASSERT_TRUE(tls.ok());
  SSL *ssl = SSL_new(ctx);
  SSL_set_fd(ssl, tls.fd());
  SSL_set_connect_state(ssl);
  const int flags = ::fcntl(tls.fd(), F_GETFL);
  ::fcntl(tls.fd(), F_SETFL, flags | O_NONBLOCK);
  ASSERT_NE(SSL_do_handshake(ssl), 1); // the ClientHello, sent
  ::fcntl(tls.fd(), F_SETFL, flags);
  std::this_thread::sleep_for(std::chrono::milliseconds(100)); // (and read)
  // Three trickling connections fill the address's count.
  std::vector<Conn> tricklers;
  auto trickle = [&] {
    tricklers.emplace_back(http_);
    return tricklers.back().send("GET /t/trickle HTTP/1.1\r\nHost: x\r\n");
  };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(trickle());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // True once one of the tricklers open so far (but the newest) has ended, within 30 s.
  std::vector<bool> gone(8, false);
  auto oneEnded = [&] {
    std::vector<pollfd> ps;
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < tricklers.size(); ++i)
      if (!gone[i]) {
        ps.push_back({tricklers[i].fd(), POLLIN, 0});
        at.push_back(i);
      }
    if (::poll(ps.data(), ps.size(), 30000) <= 0) return false;
    for (size_t k = 0; k < ps.size(); ++k)
      if (ps[k].revents != 0) {
        gone[at[k]] = ended(tricklers[at[k]]);
        return static_cast<bool>(gone[at[k]]);
      }
    return false;
  };

  // A fourth while the step waits, a fifth while the client's answer is awaited: the oldest
  // tricklers give way.
  ASSERT_TRUE(trickle());
  EXPECT_TRUE(oneEnded()) << "a trickler gave way";
  workers.open();
  ASSERT_TRUE(readable(tls.fd())) << "the server's flight";
  ASSERT_TRUE(trickle());
  EXPECT_TRUE(oneEnded()) << "another trickler gave way";
  // (A connection told to give way while its step ran would be closed at the next sweep.)
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  EXPECT_EQ(finishAndAsk(ssl), 200) << "the handshake was cut short";
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  EXPECT_TRUE(workers.answered());
}


class WebserverTransportLine : public WebserverTransport {
protected:
  void SetUp() override {
    WebserverTransport::SetUp();
    callsOnWorkersOnly(handle_);
  }
  std::string extraSettings() override { return "MaxThreads = 2\n"; }
};

// Handshake steps of one client address take turns, two at the workers at once: a client that
// sends many ClientHellos (each a private-key operation for the server) does not put its steps
// before another address's. With both workers held, six connections from 127.0.0.2 and then one
// from 127.0.0.1 begin their handshakes: once the workers are free, the server's flight reaches
// 127.0.0.1 before the last of 127.0.0.2's (with one queue for all it came after all six). The
// flights are watched as they arrive: the workers go on with 127.0.0.2's next steps meanwhile, so
// a look taken once 127.0.0.1's flight is there may find more of them done than went before it.
TEST_F(WebserverTransportLine, OneAddressesHandshakesDoNotQueueBeforeAnothers) {
  HeldWorkers workers(http_, 3);
  ASSERT_TRUE(workers.held());
  std::vector<int> fds; // closed at the end
  struct Closes {
    std::vector<int> &fds;
    ~Closes() {
      for (int fd : fds) ::close(fd);
    }
  } closesAtTheEnd{fds};
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  std::vector<SSL *> ssls;
  struct Frees {
    std::vector<SSL *> &ssls;
    SSL_CTX *ctx;
    ~Frees() {
      for (SSL *s : ssls) SSL_free(s);
      SSL_CTX_free(ctx);
    }
  } freesAtTheEnd{ssls, ctx};
  // Sends a ClientHello from 127.0.0.`last` without waiting for the answer.
  auto hello = [&](int last) -> int {
    const int fd = last == 1 ? connectTo(https_, 30) : connectFrom(https_, last);
    if (fd < 0) return -1;
    fds.push_back(fd);
    const int on = 1; // (the kernel notes when each byte from the server arrives)
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    SSL *ssl = SSL_new(ctx);
    ssls.push_back(ssl);
    SSL_set_fd(ssl, fd);
    SSL_set_connect_state(ssl);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    SSL_do_handshake(ssl);
    ::fcntl(fd, F_SETFL, flags);
    return fd;
  };
  std::vector<int> many;
  for (int i = 0; i < 6; ++i) {
    many.push_back(hello(2));
    ASSERT_GE(many.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200)); // (the ClientHellos read)
  ASSERT_TRUE(serverReadAll(https_)) << "127.0.0.2's ClientHellos read";
  const int one = hello(1);
  ASSERT_GE(one, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(serverReadAll(https_)) << "127.0.0.1's ClientHello read";
  workers.open();
  ASSERT_TRUE(readable(one)) << "the flight to 127.0.0.1";
  // Flights to 127.0.0.2 that arrived before the one to 127.0.0.1.
  const std::optional<int> ahead = arrivedBefore(many, one);
  ASSERT_TRUE(ahead) << "every handshake has its turn";
  EXPECT_LE(*ahead, 4) << "127.0.0.2's handshakes went first";

  EXPECT_EQ(finishAndAsk(ssls[many.size()]), 200);
}

// One I/O thread, two workers: handshake steps of one address take turns two at a time.
class WebserverTransportOneLoopSteps : public WebserverTransport {
protected:
  std::string extraSettings() override { return "MaxThreads = 2\nIoThreads = 1\n"; }
};

// Worker threads of this process.
int workerThreads() {
  int n = 0;
  std::error_code ec;
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    n += std::getline(comm, name) && name == "zrvweb-worker" ? 1 : 0;
  }
  return n;
}

// A handshake step that would have to wake a sleeping worker runs on the I/O thread instead: a
// lone full handshake starts no worker. The loop computes one step at a time, behind what was
// ready before it, and only for an address with no step at the workers: a flood of ClientHellos
// from 127.0.0.2 soon goes to the workers and its line, and a request from 127.0.0.1 that comes
// after all of them is answered before most of the flood's flights (where the loop computes the
// flood's steps as it reads them, it comes after all of them).
TEST_F(WebserverTransportOneLoopSteps, TheIoThreadComputesAStepOnlyWhenItDelaysNoOne) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  std::vector<SSL *> ssls;
  std::vector<int> fds;
  struct Frees {
    std::vector<SSL *> &ssls;
    std::vector<int> &fds;
    SSL_CTX *ctx;
    ~Frees() {
      for (SSL *s : ssls) SSL_free(s);
      for (int fd : fds) ::close(fd);
      SSL_CTX_free(ctx);
    }
  } freesAtTheEnd{ssls, fds, ctx};
  const int on = 1; // (the kernel notes when each byte from the server arrives)

  {
    Conn c(https_);
    ASSERT_TRUE(c.ok());
    SSL *ssl = SSL_new(ctx);
    ssls.push_back(ssl);
    SSL_set_fd(ssl, c.fd());
    ASSERT_EQ(SSL_connect(ssl), 1);
    ASSERT_TRUE(readable(c.fd())) << "the session tickets";
    EXPECT_EQ(workerThreads(), 0) << "a worker was woken for a lone handshake";
  }

  // The flood's ClientHellos are made first and then sent together, as fast as the server reads.
  std::vector<int> flood;
  std::vector<std::string> hellos;
  for (int i = 0; i < 24; ++i) {
    const int fd = connectFrom(https_, 2);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
    flood.push_back(fd);
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    SSL *ssl = SSL_new(ctx);
    ssls.push_back(ssl);
    BIO *out = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl, BIO_new(BIO_s_mem()), out);
    SSL_set_connect_state(ssl);
    SSL_do_handshake(ssl);
    char *bytes = nullptr;
    const long size = BIO_get_mem_data(out, &bytes);
    ASSERT_GT(size, 0);
    hellos.emplace_back(bytes, static_cast<size_t>(size));
  }
  for (size_t i = 0; i < flood.size(); ++i)
    ASSERT_EQ(::send(flood[i], hellos[i].data(), hellos[i].size(), MSG_NOSIGNAL), static_cast<ssize_t>(hellos[i].size()));
  const int asks = connectTo(http_, 30);
  ASSERT_GE(asks, 0);
  fds.push_back(asks);
  ::setsockopt(asks, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
  const std::string get = "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(asks, get.data(), get.size(), MSG_NOSIGNAL), static_cast<ssize_t>(get.size()));

  ASSERT_TRUE(readable(asks)) << "the answer to 127.0.0.1";
  const std::optional<int> ahead = arrivedBefore(flood, asks);
  ASSERT_TRUE(ahead) << "every handshake has its turn";
  EXPECT_LE(*ahead, 12) << "127.0.0.2's handshakes held the I/O thread";
}

} // namespace
} // namespace zrv::web
