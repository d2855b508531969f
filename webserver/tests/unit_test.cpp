// Unit tests of the web server's pure parts: canonical paths, the form engine, comparisons,
// accounts and sessions, the certificate files and the worker pool.
#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <cstring>
#include <memory>

#include "config/settings.h"
#include "forms/form_engine.h"
#include "http/oversized_cookies.h"
#include "http/paths.h"
#include "qelo.h"
#include "security/security.h"
#include "server/file_cache.h"
#include "server/request_log.h"
#include "server/worker_pool.h"
#include "ssl/certificate.h"
#include "testing/temp_root.h"

namespace zrv::web {
namespace {

TEST(WebserverCanonicalPath, FoldsAndRefuses) {
  struct Case {
    const char *raw;
    const char *canonical; // nullptr: refused
  } cases[] = {
      {"/", "/"},
      {"/ZAK-QV/ZAK.htm", "/ZAK-QV/ZAK.htm"},
      {"//ZAK-QV//ZAK.htm", "/ZAK-QV/ZAK.htm"},
      {"/ZAK-QV/./ZAK.htm/", "/ZAK-QV/ZAK.htm"},
      {"/ZAK-QV/%2e/ZAK.htm", "/ZAK-QV/ZAK.htm"},
      {"/ZAK-QV/%5A%41K.htm", "/ZAK-QV/ZAK.htm"},
      {"/a%20b", "/a b"},
      {"/a.b/c.htm", "/a.b/c.htm"},
      {"/a/.b", "/a/.b"},
      {"/a/b/", "/a/b"},
      {"/a/../b", nullptr},
      {"/..", nullptr},
      {"/a\x7f", nullptr},
      {"/a/%2e%2e/b", nullptr},
      {"/a/%2E%2E", nullptr},
      {"/a%2fb", nullptr},
      {"/a%2Fb", nullptr},
      {"/a%5cb", nullptr},
      {"/a\\b", nullptr},
      {"/a%00b", nullptr},
      {"/a%0d%0ab", nullptr},
      {"/a%zz", nullptr},
      {"/a%4", nullptr},
      {"relative", nullptr},
      {"", nullptr},
  };
  std::string into = "/what the last request left here";
  for (const Case &c : cases) {
    std::optional<std::string> got = canonicalUrlPath(c.raw);
    const bool taken = canonicalUrlPath(c.raw, into);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got) << c.raw;
      EXPECT_FALSE(taken) << c.raw;
    } else {
      ASSERT_TRUE(got) << c.raw;
      EXPECT_EQ(*got, c.canonical) << c.raw;
      EXPECT_TRUE(taken) << c.raw;
      EXPECT_EQ(into, c.canonical) << c.raw;
    }
  }
}

TEST(WebserverHostPath, NormalisesAndContains) {
  EXPECT_EQ(normaliseHostPath("/opt/zorvan/webagent/eng/../snmperr.tpl"), "/opt/zorvan/webagent/snmperr.tpl");
  EXPECT_EQ(normaliseHostPath("/opt//zorvan/./x"), "/opt/zorvan/x");
  EXPECT_FALSE(normaliseHostPath("/../etc"));
  EXPECT_FALSE(normaliseHostPath("opt/x"));
  EXPECT_TRUE(isInside("/opt/web", "/opt/web"));
  EXPECT_TRUE(isInside("/opt/web", "/opt/web/a.htm"));
  EXPECT_FALSE(isInside("/opt/web", "/opt/webx/a.htm"));
  EXPECT_FALSE(isInside("/opt/web", "/opt"));
  EXPECT_TRUE(isInside("/", "/etc"));
}

TEST(WebserverFormEngine, ExpandsKnownTagsAndKeepsTheRest) {
  auto expand = [](std::string_view name, const std::optional<std::string> &value, std::string &out) {
    if (name == "Name") {
      out += "[" + (value ? *value : std::string("none")) + "]";
      return true;
    }
    if (name == "Loop") {
      out += "<!=Name=again>"; // a replacement is not scanned again
      return true;
    }
    return false;
  };
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a<!=Name>b", "a[none]b"},
      {"<!=Name=x y>", "[x y]"},
      {"<!=Name=a=b>", "[a=b]"},
      {"<!=Loop>", "<!=Name=again>"},
      {"<!=/ZAK-QV/MB=Message>MB<!/MB>", "<!=/ZAK-QV/MB=Message>MB<!/MB>"},
      {"<!-- c --><!=Name", "<!-- c --><!=Name"},
      {"<!=>", "<!=>"},
      {"x<!=Name=1><!=Name=2>y", "x[1][2]y"},
  };
  for (const Case &c : cases) EXPECT_EQ(expandTemplate(c.in, expand), c.out) << c.in;
}

TEST(WebserverCaseInsensitiveCompare, StricmpAndStrnicmpQuirk) {
  EXPECT_EQ(stricmp("GENERIC", "generic"), 0);
  EXPECT_LT(stricmp("abc", "abd"), 0);
  EXPECT_GT(stricmp("abcd", "ABC"), 0);
  struct Case {
    const char *a, *b;
    size_t n;
    int result;
  } cases[] = {
      {"ABx", "aby", 2, 0},        // count characters compared, all equal
      {"abc", "ab", 5, 1},         // the shorter text ends first: difference of lengths
      {"ab", "abcd", 5, -2},
      {"ab", "AB", 5, 0},
      {"a", "B", 1, 'a' - 'b'},    // first unequal pair after lower-casing
      {"", "", 3, 0},
      {"abc", "xyz", 0, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(strnicmp(c.a, c.b, c.n), c.result) << c.a << " " << c.b << " " << c.n;
}

TEST(WebserverSettings, RecordThenSettingsFileThenDefaults) {
  zrv::testing::TempRoot root;
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  Settings d = loadSettings(block);
  EXPECT_EQ(d.wbemDirectory, "/opt/zorvan/wbem");
  EXPECT_EQ(d.httpPort, 2301u);
  EXPECT_EQ(d.httpsPort, 2381u);
  EXPECT_EQ(d.relocationLow, 49400u);
  EXPECT_EQ(d.relocationHigh, 49600u);
  EXPECT_FALSE(d.tryStandardPort);

  root.writeFile("/w/ini/webserver.conf", "HttpPort = 8080 # comment\nHttpsPort=99999\nSessionTimeout = 60\n");
  std::strcpy(block.WBEMDirectory, "/w/");
  block.Flags = QELO_FLAG_TRY_STANDARD_PORT;
  Settings f = loadSettings(block);
  EXPECT_EQ(f.wbemDirectory, "/w");
  EXPECT_EQ(f.accessFile(), "/w/ini/access.conf");
  EXPECT_EQ(f.httpPort, 8080u);
  EXPECT_EQ(f.httpsPort, 2381u) << "out of range: the default stays";
  EXPECT_EQ(f.sessionTimeout, 60u);
  EXPECT_TRUE(f.tryStandardPort);

  block.HttpPort = 9090;
  EXPECT_EQ(loadSettings(block).httpPort, 9090u) << "the start-up record comes first";
}

TEST(WebserverSettings, TransportSettingsAndTheirRanges) {
  zrv::testing::TempRoot root;
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  std::strcpy(block.WBEMDirectory, "/w");
  Settings d = loadSettings(block);
  EXPECT_EQ(d.ioThreads, 0u) << "one per core";
  EXPECT_EQ(d.keepAliveTimeout, 60u);
  EXPECT_EQ(d.requestTimeout, 60u);
  root.writeFile("/w/ini/webserver.conf", "IoThreads = 3\nKeepAliveTimeout = 5\nRequestTimeout = 0\n");
  Settings f = loadSettings(block);
  EXPECT_EQ(f.ioThreads, 3u);
  EXPECT_EQ(f.keepAliveTimeout, 5u);
  EXPECT_EQ(f.requestTimeout, 60u) << "out of range: the default stays";
  root.writeFile("/w/ini/webserver.conf", "IoThreads = 1000\nKeepAliveTimeout = x\n");
  EXPECT_EQ(loadSettings(block).ioThreads, 0u);
  EXPECT_EQ(loadSettings(block).keepAliveTimeout, 60u);
}

// The limits on clients and logins, and a session time-out below its least, which is raised to it
// with a note for the log rather than dropped.
TEST(WebserverSettings, ClientLimitsLoginDelayAndTheLeastSessionTimeout) {
  zrv::testing::TempRoot root;
  QELOStartupBlock block;
  std::memset(&block, 0, sizeof block);
  block.Size = QELO_STARTUP_BLOCK_SIZE;
  std::strcpy(block.WBEMDirectory, "/w");
  Settings d = loadSettings(block);
  EXPECT_EQ(d.silentTimeout, 10u);
  EXPECT_EQ(d.maxConnectionsPerClient, 256u);
  EXPECT_EQ(d.loginDelay, 1u);
  EXPECT_FALSE(d.localOnly);
  EXPECT_TRUE(d.notes.empty());
  root.writeFile("/w/ini/webserver.conf",
                 "SessionTimeout = 5\nSilentConnectionTimeout = 2\nMaxConnectionsPerClient = 8\nLoginDelay = 30\n");
  block.Flags = QELO_FLAG_LOCAL_ONLY;
  Settings f = loadSettings(block);
  EXPECT_EQ(f.sessionTimeout, 10u);
  ASSERT_EQ(f.notes.size(), 1u);
  EXPECT_EQ(f.notes[0], "settings: SessionTimeout 5 is below the least of 10 seconds; 10 is used");
  EXPECT_EQ(f.silentTimeout, 2u);
  EXPECT_EQ(f.maxConnectionsPerClient, 8u);
  EXPECT_EQ(f.loginDelay, 30u);
  EXPECT_TRUE(f.localOnly);
}

TEST(WebserverFormTokens, EachSessionAndServerHasItsOwn) {
  FormTokens tokens, otherServer;
  const std::string a = "0000000100000123456789abcdef0123456789abcdef", b = a.substr(0, 43) + "0";
  const std::string token = tokens.of(a);
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(tokens.matches(a, token));
  EXPECT_EQ(tokens.of(a), token) << "the same every time";
  EXPECT_FALSE(tokens.matches(b, token)) << "another session's";
  EXPECT_FALSE(otherServer.matches(a, token)) << "another server's";
  EXPECT_FALSE(tokens.matches(a, token.substr(0, 31)));
  EXPECT_FALSE(tokens.matches(a, ""));
}

// An overlong Cookie line taken apart as it arrives, whatever pieces it comes in: the session cookie
// and small cookies are kept (within their budget), the names of the others recorded, a name that
// is no token or too long only counted.
TEST(WebserverOversizedCookies, KeepsTheSessionAndSmallCookiesAndNamesTheOthers) {
  std::string line = " big=" + std::string(5000, 'b') + "; a=1;ZrvSession2381=abc ; bad name=" + std::string(300, 'z') +
                     "; " + std::string(300, 'n') + "=v; big=again; b=2\r\n";
  for (size_t piece : {1u, 7u, 4096u, 100000u}) {
    OversizedCookies c("ZrvSession2381");
    for (size_t at = 0; at < line.size(); at += piece) c.feed(std::string_view(line).substr(at, piece));
    EXPECT_TRUE(c.cut());
    EXPECT_EQ(c.finish(), "Cookie: a=1; ZrvSession2381=abc; big=again; b=2\r\n") << piece;
    EXPECT_EQ(c.dropped(), std::vector<std::string>{"big"}) << piece;
    EXPECT_FALSE(c.allNamed()) << piece;
  }
  // Many small cookies: kept up to 4 KiB in all, the rest named; the session cookie always kept.
  OversizedCookies c("S");
  for (int i = 0; i < 200; ++i) c.feed("c" + std::to_string(i) + "=" + std::string(100, 'v') + ";");
  c.feed("S=session");
  const std::string kept = c.finish();
  EXPECT_LE(kept.size(), OversizedCookies::kKeptBytes + 64);
  EXPECT_NE(kept.find("; S=session\r\n"), std::string::npos);
  EXPECT_EQ(c.dropped().size(), OversizedCookies::kNames);
  EXPECT_FALSE(c.allNamed());
  EXPECT_TRUE(isCookieName("ZrvSession2381"));
  EXPECT_FALSE(isCookieName("a;b"));
  EXPECT_FALSE(isCookieName(""));
}

TEST(WebserverLoginThrottle, CountsPerAccountAndAddress) {
  LoginThrottle t(std::chrono::seconds(10));
  for (int i = 0; i < 4; ++i) t.failed("admin", "10.0.0.1", true);
  EXPECT_EQ(t.wait("admin", "10.0.0.1"), 0u) << "four failures are allowed";
  t.failed("admin", "10.0.0.1", true);
  EXPECT_EQ(t.wait("admin", "10.0.0.1"), 10u) << "the fifth blocks the account from that address";
  EXPECT_EQ(t.wait("admin", "10.0.0.2"), 0u) << "the account from elsewhere";
  EXPECT_EQ(t.wait("oper", "10.0.0.1"), 0u) << "another account from that address";
  t.failed("admin", "10.0.0.1", true);
  EXPECT_EQ(t.wait("admin", "10.0.0.1"), 20u) << "each further failure doubles the wait";
  // Twenty failures from one address block it for every account.
  for (int i = 0; i < 20; ++i) t.failed("user" + std::to_string(i), "10.0.0.3", false);
  EXPECT_GT(t.wait("anyone", "10.0.0.3"), 0u);
  // Fifty failures of one account from many addresses block the account everywhere.
  for (int i = 0; i < 50; ++i) t.failed("oper", "10.1.0." + std::to_string(i), true);
  EXPECT_GT(t.wait("oper", "10.2.0.1"), 0u);
  // A success clears the account's count from its address.
  LoginThrottle s(std::chrono::seconds(10));
  for (int i = 0; i < 4; ++i) s.failed("admin", "10.0.0.1", true);
  s.succeeded("admin", "10.0.0.1");
  s.failed("admin", "10.0.0.1", true);
  EXPECT_EQ(s.wait("admin", "10.0.0.1"), 0u);
}

// Every local caller comes from a loopback address: failures of other names there count against
// those names alone, so they cannot keep an administrator's correct password out.
TEST(WebserverLoginThrottle, JunkNamesFromALoopbackAddressBlockNoAccount) {
  LoginThrottle t(std::chrono::seconds(10));
  for (const char *address : {"127.0.0.1", "::1", "::ffff:127.0.0.1"}) {
    for (int i = 0; i < 100; ++i) t.failed("junk" + std::to_string(i), address, false);
    EXPECT_EQ(t.wait("admin", address), 0u) << address;
    for (int i = 0; i < 4; ++i) t.failed("junk0", address, false);
    EXPECT_GT(t.wait("junk0", address), 0u) << "a name tried five times is blocked there";
  }
}

// A flood of failures with names that are no accounts, from many addresses, fills the table between
// rounds of guesses at an account: the account's own count is never dropped to make room, so its
// guesses are refused after fifty, as without the flood; the table stays within its bound.
TEST(WebserverLoginThrottle, AFloodOfOtherFailuresDoesNotResetAnAccountsCount) {
  LoginThrottle t(std::chrono::seconds(10), 256);
  int guesses = 0, refused = 0;
  for (int round = 0; round < 4; ++round) {
    for (int i = 0; i < 45; ++i, ++guesses) { // a fresh address each guess: only the account counts
      const std::string address = "10.9." + std::to_string(guesses / 250) + "." + std::to_string(guesses % 250);
      if (t.wait("admin", address) > 0) ++refused;
      else t.failed("admin", address, true);
    }
    for (int i = 0; i < 2000; ++i)
      t.failed("junk" + std::to_string(round) + "-" + std::to_string(i),
               "10.8." + std::to_string(i / 250) + "." + std::to_string(i % 250), false);
    EXPECT_LE(t.counts(), 256u + 1) << round;
  }
  EXPECT_EQ(guesses - refused, 50) << "guesses checked before the account was blocked";
  EXPECT_GT(t.wait("admin", "10.7.0.1"), 0u);
}

std::string hashOf(const char *password, const char *salt) {
  crypt_data data{};
  const char *h = crypt_r(password, salt, &data);
  return h ? h : "";
}

TEST(WebserverAccounts, VerifyAgainstTheAccessFileAndReloadOnChange) {
  zrv::testing::TempRoot root;
  std::string admin = hashOf("s3cret", "$6$abcdefgh$");
  ASSERT_EQ(admin.rfind("$6$", 0), 0u);
  root.writeFile("/wbem/access.conf", "# accounts\n"
                                      "admin:administrator:" + admin + "\n"
                                      "old:administrator:" + hashOf("pw", "ab") + "\n"
                                      "odd:nogroup:" + admin + "\n",
                 0600);
  AccountStore store("/wbem/access.conf");
  std::optional<Account> a = store.verify("admin", "s3cret");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->level, kAdministratorGroup);
  EXPECT_FALSE(store.verify("admin", "wrong"));
  EXPECT_FALSE(store.verify("admin", ""));
  EXPECT_FALSE(store.verify("nobody", "s3cret"));
  EXPECT_FALSE(store.verify("old", "pw")) << "legacy DES hashes are not accepted";
  EXPECT_FALSE(store.verify("odd", "s3cret")) << "unknown group";

  root.writeFile("/wbem/access.conf", "oper:operator:" + hashOf("op", "$6$saltsalt$") + "\n", 0600);
  std::optional<Account> o = store.verify("oper", "op");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->level, kOperatorGroup);
  EXPECT_FALSE(store.verify("admin", "s3cret")) << "removed from the file";
}

TEST(WebserverSessions, CookieValueNamesTheUserAndEnds) {
  SessionTable sessions(60);
  std::string v1 = sessions.create({"admin", kAdministratorGroup});
  std::string v2 = sessions.create({"admin", kAdministratorGroup});
  std::string v3 = sessions.create({"oper", kOperatorGroup});
  ASSERT_EQ(v1.size(), 44u);
  EXPECT_NE(v1, v2);
  EXPECT_EQ(v1.substr(8, 4), v2.substr(8, 4)) << "characters 8-11 name the user";
  EXPECT_NE(v1.substr(8, 4), v3.substr(8, 4));
  ASSERT_TRUE(sessions.find(v1));
  EXPECT_EQ(sessions.find(v3)->level, kOperatorGroup);
  std::string forged = v1;
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_FALSE(sessions.find(forged));
  sessions.remove(v1);
  EXPECT_FALSE(sessions.find(v1));
  EXPECT_TRUE(sessions.find(v2));

  SessionTable expiring(0);
  std::string v = expiring.create({"admin", kAdministratorGroup});
  EXPECT_FALSE(expiring.isLiveNamed(v)) << "idle longer than the time-out";
  EXPECT_FALSE(expiring.find(v)) << "idle longer than the time-out";
}

// What an extension is told of another browser's session: live only while a logged-in account's
// session lasts (a logout or the time-out ends it); a login in progress or a forged value is none.
TEST(WebserverSessions, LivenessOfAnotherSession) {
  SessionTable sessions(60);
  const std::string admin = sessions.create({"admin", kAdministratorGroup});
  const std::string anonymous = sessions.createAnonymous();
  EXPECT_TRUE(sessions.isLiveNamed(admin));
  EXPECT_FALSE(sessions.isLiveNamed(anonymous));
  EXPECT_FALSE(sessions.isLiveNamed(""));
  EXPECT_FALSE(sessions.isLiveNamed(admin.substr(0, 43) + (admin.back() == '0' ? "1" : "0")));
  sessions.remove(admin);
  EXPECT_FALSE(sessions.isLiveNamed(admin));
}

TEST(WebserverSessions, AnonymousSessionsAreBounded) {
  SessionTable sessions(60, 2);
  std::string admin = sessions.create({"admin", kAdministratorGroup});
  std::string a1 = sessions.createAnonymous();
  std::string a2 = sessions.createAnonymous();
  ASSERT_EQ(a1.size(), 44u);
  std::optional<Account> anon = sessions.find(a1); // a1 is now the one used last
  ASSERT_TRUE(anon);
  EXPECT_EQ(anon->level, kAnonymous);
  EXPECT_EQ(anon->name, "");
  std::string a3 = sessions.createAnonymous();
  EXPECT_FALSE(sessions.find(a2)) << "the anonymous session idle longest gives way";
  EXPECT_TRUE(sessions.find(a1));
  EXPECT_TRUE(sessions.find(a3));
  EXPECT_TRUE(sessions.find(admin)) << "a named session never gives way";
  sessions.remove(a1);
  std::string a4 = sessions.createAnonymous();
  EXPECT_TRUE(sessions.find(a3)) << "a removed session made room";
  EXPECT_TRUE(sessions.find(a4));
  // A session made in the place of the one that gave way is the most recent: the next to give
  // way is the other one, round after round.
  std::string previous = a4;
  for (int round = 0; round < 3; ++round) {
    std::string next = sessions.createAnonymous();
    std::string after = sessions.createAnonymous();
    EXPECT_FALSE(sessions.find(previous)) << round;
    EXPECT_TRUE(sessions.find(next)) << round;
    EXPECT_TRUE(sessions.find(after)) << round;
    previous = next;
  }
  EXPECT_TRUE(sessions.find(admin));
}

TEST(WebserverSessions, SessionsMadeAtOnceOnManyThreadsAreDistinctAndBounded) {
  // (A bound from 1,024 on keeps the sessions in groups, each bounded on its own.)
  for (size_t bound : {size_t(600), size_t(1024)}) {
    SessionTable sessions(60, bound);
    constexpr int kThreads = 4, kEach = 1200; // half of them anonymous: 2,400 of those made
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i)
          made[t].push_back(i % 2 ? sessions.createAnonymous() : sessions.create({"u", kUserGroup}));
      });
    for (auto &t : threads) t.join();
    std::set<std::string> all;
    size_t anonymousLive = 0;
    for (const auto &list : made)
      for (const std::string &v : list) {
        ASSERT_EQ(v.size(), 44u);
        all.insert(v);
        std::optional<Account> a = sessions.find(v);
        if (a && a->level == kAnonymous) ++anonymousLive;
        if (!a) {
          EXPECT_EQ(v.substr(8, 4), made[0][1].substr(8, 4)) << "only anonymous sessions give way";
        }
      }
    EXPECT_EQ(all.size(), size_t(kThreads * kEach)) << "no value made twice";
    EXPECT_EQ(anonymousLive, bound) << "anonymous sessions up to the bound";
  }
}

std::string readAll(const std::string &path) {
  std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "r"), &std::fclose);
  std::string s;
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0) s.append(buf, n);
  return s;
}

bool certificateMatchesKey(const std::string &certPath, const std::string &keyPath) {
  FILE *cf = std::fopen(certPath.c_str(), "r");
  FILE *kf = std::fopen(keyPath.c_str(), "r");
  X509 *cert = cf ? PEM_read_X509(cf, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY *key = kf ? PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr) : nullptr;
  bool ok = cert && key && X509_check_private_key(cert, key) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  if (cf) std::fclose(cf);
  if (kf) std::fclose(kf);
  return ok;
}

TEST(WebserverCertificate, MadeOnceAndRemadeForANewKey) {
  zrv::testing::TempRoot root;
  std::string key = root / "/certs/server.key", cert = root / "/certs/server.crt";
  ASSERT_EQ(ensureCertificate(key, cert, "host"), "");
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(certificateMatchesKey(cert, key));
  std::string first = readAll(cert);

  ASSERT_EQ(ensureCertificate(key, cert, "host"), "");
  EXPECT_EQ(readAll(cert), first) << "a matching certificate is kept";

  EVP_PKEY *other = EVP_EC_gen("P-256");
  FILE *f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, other, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  EVP_PKEY_free(other);
  ASSERT_EQ(ensureCertificate(key, cert, "host"), "");
  EXPECT_NE(readAll(cert), first);
  EXPECT_TRUE(certificateMatchesKey(cert, key));

  root.writeFile("/certs/server.key", "not a key\n", 0600);
  EXPECT_NE(ensureCertificate(key, cert, "host"), "");
  EXPECT_EQ(readAll(key), "not a key\n") << "an unreadable key is never overwritten";
}

// Short jobs run on no more workers at once than the pool's concurrency, and the same threads
// serve them; the jobs queued at shutdown still run; a full queue refuses.
// A look-up sees every change made before its request arrived, also when look-ups for earlier
// requests (which may skip the check) ran in between.
TEST(WebserverFileCache, ChangesMadeBeforeARequestArrivedAreSeen) {
  using SteadyClock = std::chrono::steady_clock;
  zrv::testing::TempRoot root;
  root.writeFile("/ext/page.htm", "first");
  FileCache cache;
  auto text = [&](SteadyClock::time_point arrived) {
    int refusal = 0;
    std::shared_ptr<const StaticFile> c = cache.read("/ext", "/ext/page.htm", refusal, arrived);
    return c ? c->contents : "refused " + std::to_string(refusal);
  };
  SteadyClock::time_point early = SteadyClock::now();
  EXPECT_EQ(text(SteadyClock::now()), "first");
  EXPECT_EQ(text(SteadyClock::now()), "first");
  for (int i = 0; i < 3; ++i) {
    std::string version = "version " + std::to_string(i);
    root.writeFile("/ext/page.htm", version);
    text(early); // a request older than the last check: the cached text may still do for it
    EXPECT_EQ(text(SteadyClock::now()), version);
    EXPECT_EQ(text(early), version) << "once seen, the change is seen by every later look-up";
  }
  root.writeFile("/ext/page.htm", "last");
  EXPECT_EQ(text({}), "last") << "a look-up with no arrival time always checks";
  ASSERT_EQ(::unlink((root / "/ext/page.htm").c_str()), 0);
  EXPECT_EQ(text(SteadyClock::now()), "refused 404");
}

// Look-ups on several threads at once while new versions are written (one thread's look-up may meet
// the change that another's request came after): each sees every version written before its request
// arrived. Versions replace the file whole (a rename), so a look-up never finds half of one.
TEST(WebserverFileCache, ConcurrentLookUpsSeeEveryChangeMadeBeforeTheirRequest) {
  using SteadyClock = std::chrono::steady_clock;
  zrv::testing::TempRoot root;
  root.writeFile("/ext/page.htm", "0");
  FileCache cache;
  constexpr int kVersions = 300;
  std::atomic<int> written{0};
  std::atomic<bool> done{false};
  std::atomic<int> behind{0}, refused{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r)
    readers.emplace_back([&] {
      while (!done.load()) {
        const int before = written.load();
        int refusal = 0;
        std::shared_ptr<const StaticFile> c = cache.read("/ext", "/ext/page.htm", refusal, SteadyClock::now());
        if (!c) ++refused;
        else if (std::stoi(c->contents) < before) ++behind;
      }
    });
  for (int v = 1; v <= kVersions; ++v) {
    root.writeFile("/ext/next.htm", std::to_string(v));
    ASSERT_EQ(::rename((root / "/ext/next.htm").c_str(), (root / "/ext/page.htm").c_str()), 0);
    written.store(v);
    std::this_thread::sleep_for(std::chrono::microseconds(v % 7 == 0 ? 200 : 10));
  }
  done.store(true);
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(behind.load(), 0) << "a look-up sent a version older than one written before its request";
  EXPECT_EQ(refused.load(), 0);
  int refusal = 0;
  std::shared_ptr<const StaticFile> last = cache.read("/ext", "/ext/page.htm", refusal, SteadyClock::now());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->contents, std::to_string(kVersions));
}

// Short jobs that note how many of them run at once.
struct OverlapCount {
  std::atomic<int> running{0}, most{0}, done{0};
  std::function<void()> job() {
    return [this] {
      int now = ++running;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
      --running;
      ++done;
    };
  }
};

TEST(WebserverWorkerPool, ShortJobsStayWithinTheConcurrency) {
  std::atomic<size_t> stack{1 << 20};
  OverlapCount count;
  {
    WorkerPool pool(16, 100000, stack, 2, std::chrono::seconds(30));
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(pool.enqueue(count.job()));
    EXPECT_LE(pool.threads(), 2u);
    pool.shutdown();
    EXPECT_FALSE(pool.enqueue([] {})) << "a stopped pool takes no job";
  }
  EXPECT_EQ(count.done.load(), 2000);
  EXPECT_LE(count.most.load(), 2);

  WorkerPool small(1, 3, stack, 1, std::chrono::seconds(30));
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  auto gate = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return open; });
  };
  int accepted = 0;
  for (int i = 0; i < 10; ++i) accepted += small.enqueue(gate) ? 1 : 0;
  EXPECT_GE(accepted, 3);
  EXPECT_LE(accepted, 4) << "one running, three waiting";
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
  }
  cv.notify_all();
  small.shutdown(); // before the gate goes out of scope
}

// Compute-only jobs (TLS handshake steps) may run on more workers than other jobs; once they are
// gone, other jobs are back within the concurrency.
TEST(WebserverWorkerPool, ComputeOnlyJobsMayUseMoreWorkers) {
  std::atomic<size_t> stack{1 << 20};
  WorkerPool pool(8, 100000, stack, 1, std::chrono::seconds(30), 3);
  std::mutex m;
  std::condition_variable cv;
  int inside = 0, left = 0;
  // Three jobs that wait for one another: they end only when all three run at once.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.enqueue(
        [&] {
          std::unique_lock<std::mutex> lock(m);
          ++inside;
          cv.notify_all();
          cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside >= 3; });
          ++left;
          cv.notify_all();
        },
        true));
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return left == 3; }));
    EXPECT_EQ(inside, 3) << "three compute-only jobs ran at once";
  }
  OverlapCount count;
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(pool.enqueue(count.job()));
  // (Not stopped before: a pool that stops runs what is queued on every worker it has.)
  for (int i = 0; i < 3000 && count.done < 2000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(count.done.load(), 2000);
  EXPECT_EQ(count.most.load(), 1) << "other jobs within the concurrency again";
  pool.shutdown();
}

// A job that blocks (a device, a peer, a lock) does not hold up the jobs behind it: another
// worker is let in, up to the thread bound, while it waits.
TEST(WebserverWorkerPool, BlockedJobsLetOtherWorkersIn) {
  std::atomic<size_t> stack{1 << 20};
  WorkerPool pool(4, 100, stack, 1, std::chrono::milliseconds(2));
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(pool.enqueue([&] {
      std::unique_lock<std::mutex> lock(m);
      ++inside;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }));
  std::atomic<bool> quick{false};
  ASSERT_TRUE(pool.enqueue([&] { quick = true; }));
  {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inside == 3; }))
        << "three blocked jobs run side by side";
  }
  for (int i = 0; i < 3000 && !quick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(quick) << "the job behind them ran on the fourth thread";
  EXPECT_EQ(pool.threads(), 4u);
  {
    std::lock_guard<std::mutex> lock(m);
    open = true;
  }
  cv.notify_all();
  pool.shutdown();
}

// Threads queue their lines apart, yet the file keeps the order of lines queued one after the
// other (each thread writes its next line only once another thread's line before it is queued,
// while other threads write lines of their own all the while), and every line is in it at close.
TEST(WebserverRequestLog, LinesKeepTheirOrderAcrossThreadsAndAllReachTheFile) {
  zrv::testing::TempRoot root;
  const std::string path = root / "/request.log";
  constexpr int kChain = 3000, kThreads = 4, kNoise = 2000;
  {
    RequestLog log;
    ASSERT_TRUE(log.open(path));
    std::atomic<int> turn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // The chain: line n is written by thread n % kThreads once line n - 1 is queued.
        for (int n = t; n < kChain; n += kThreads) {
          while (turn.load() != n) std::this_thread::yield();
          log.write("chain", "GET", "/" + std::to_string(n), 200, "");
          turn.store(n + 1);
        }
      });
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        for (int n = 0; n < kNoise; ++n) log.write("noise" + std::to_string(t), "GET", "/" + std::to_string(n), 200, "");
      });
    for (std::thread &th : threads) th.join();
    log.write("last", "GET", "/", 200, "");
  }
  std::vector<int> chain;
  std::vector<int> noise[2];
  size_t lines = 0, last = 0;
  std::istringstream in(readAll(path));
  for (std::string line; std::getline(in, line);) {
    ++lines;
    std::istringstream fields(line);
    std::string time, client, method, target;
    fields >> time >> client >> method >> target;
    if (client == "chain") chain.push_back(std::stoi(target.substr(1)));
    else if (client.rfind("noise", 0) == 0) noise[client[5] - '0'].push_back(std::stoi(target.substr(1)));
    else if (client == "last") last = lines;
  }
  EXPECT_EQ(lines, static_cast<size_t>(kChain + 2 * kNoise + 1));
  EXPECT_EQ(last, lines) << "the line written last is the last in the file";
  ASSERT_EQ(chain.size(), static_cast<size_t>(kChain));
  for (int n = 0; n < kChain; ++n) ASSERT_EQ(chain[n], n) << "chain line " << n << " out of order";
  for (const std::vector<int> &one : noise) {
    ASSERT_EQ(one.size(), static_cast<size_t>(kNoise));
    for (int n = 0; n < kNoise; ++n) ASSERT_EQ(one[n], n);
  }
}

} // namespace
} // namespace zrv::web
