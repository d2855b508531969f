// Users, groups and sessions. Accounts live in the access-control file ("name:group:hash" lines,
// crypt(3) SHA-512 or yescrypt hashes); there is no built-in account. A session is named by the
// value of the login cookie; the value's random part comes from OpenSSL's generator.
#ifndef ZRV_WEBSERVER_SECURITY_SECURITY_H
#define ZRV_WEBSERVER_SECURITY_SECURITY_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zrv::web {

// Group levels of the rights table.
enum GroupLevel : uint32_t {
  kAnonymous = 1, // also a login in progress
  kUserGroup = 2,
  kOperatorGroup = 3,
  kAdministratorGroup = 4,
};

struct Account {
  std::string name;
  uint32_t level = kAnonymous;
};

// The level of a group name of the access-control file, or 0.
uint32_t groupLevel(const std::string &group);

class AccountStore {
public:
  explicit AccountStore(std::string hostPath) : path_(std::move(hostPath)) {}
  // The account when `password` matches its hash. The file is read again when it has changed.
  std::optional<Account> verify(const std::string &user, const std::string &password);
  // Whether the file names the account (read again when it has changed).
  bool exists(const std::string &user);

private:
  struct Entry {
    uint32_t level;
    std::string hash;
  };
  void reloadIfChanged();

  std::string path_;
  std::mutex mutex_;
  std::map<std::string, Entry> accounts_;
  struct timespec mtime_{-1, 0};
  off_t size_ = -1;
};

class SessionTable {
public:
  using Clock = std::chrono::steady_clock;
  explicit SessionTable(unsigned timeoutSeconds, size_t maxAnonymous = 4096);
  SessionTable(const SessionTable &) = delete;
  SessionTable &operator=(const SessionTable &) = delete;
  // A new session for `account`; returns the cookie value (44 characters), or "" when the random
  // generator fails.
  std::string create(const Account &account);
  // A new session of the anonymous group (no user name: a login in progress) for a browser that
  // has none, so that every later request of that browser carries a session cookie. At most
  // `maxAnonymous` of them are kept: beyond that the one idle longest ends. (From 1,024 on, the
  // sessions are kept in eight groups by their value, each with its own lock and an eighth of the
  // bound, and the one idle longest of its group ends.)
  std::string createAnonymous();
  // The session's account when `value` names a live session (its idle time restarts).
  std::optional<Account> find(const std::string &value);
  // Whether `value` names a live session of a named account; its idle time is left as it was, so
  // that asking about another browser's session does not keep it alive.
  bool isLiveNamed(const std::string &value);
  void remove(const std::string &value);

private:
  static constexpr size_t kValueLength = 44;
  // Each session sits in one of two lists ordered by last use (least recent first), so that
  // ending the idle-longest or expired sessions takes constant time, never a scan of the table;
  // and in the chain of its bucket, linked both ways, so that it leaves the table without a
  // search. The session that gives way to a new anonymous one is reused in place: nothing is
  // made or freed, and few cache lines are touched (most of the cost, with many threads).
  struct Session {
    char value[kValueLength];
    uint64_t hash = 0;
    Account account;
    Clock::time_point lastUse;
    Session *older = nullptr, *newer = nullptr; // in its use list
    Session *next = nullptr;                    // in its bucket's chain
    Session **link = nullptr;                   // what points to it there
  };
  struct UseList {
    Session *oldest = nullptr, *newest = nullptr;
    size_t size = 0;
    void remove(Session *s);
    void append(Session *s);
  };
  struct Shard {
    std::mutex mutex;
    std::vector<Session *> buckets = std::vector<Session *>(64); // a power of two of them
    size_t count = 0;
    UseList anonymousByUse; // sessions of the anonymous group
    UseList namedByUse;     // sessions of named users
    ~Shard();
    // With mutex held: a new session named `value`; `reuse`, when given, is a session that gives
    // way and whose record the new one takes over. Returns the value.
    std::string add(const Account &account, std::string value, uint64_t hash, Session *reuse = nullptr);
    Session *find(const std::string &value, uint64_t hash) const; // with mutex held
    void erase(Session *s);                                        // with mutex held
    void dropExpired(UseList &list, Clock::time_point now, std::chrono::seconds timeout); // with mutex held
    void link(Session *s);
    void unlink(Session *s);
    // (A session of the anonymous group has no user name.)
    UseList &listOf(const Account &account) { return account.name.empty() ? anonymousByUse : namedByUse; }
  };
  // A new cookie value for `account` (no lock needed), or "" when the random generator fails.
  std::string newValue(const Account &account);
  // The table's hash of a value: from its random part, which is random in a value this table
  // made (any string gets one).
  static uint64_t hashOf(const std::string &value);
  Shard &shardOf(uint64_t hash);

  std::chrono::seconds timeout_;
  size_t maxAnonymous_; // in each shard
  std::vector<std::unique_ptr<Shard>> shards_;
  std::atomic<uint32_t> serial_{0};
};

// A session cookie is named by its server instance: this prefix and the instance's HTTPS port
// ("ZrvSession2381"). Browsers keep one cookie jar per host, whatever the port, so two servers on
// one host must not share a name: a login to one would end the session of the other.
constexpr const char *kSessionCookie = "ZrvSession";
std::string sessionCookieName(unsigned httpsPort);

// Form tokens. Every form of a page carries the token of the session the page was made for (the
// template tag <!=FormToken>, or a hidden field of the server's own forms), and a state-changing
// request must present its session's token: another site's page can make a browser post to this
// server with its session cookie, but cannot read a page of this server to learn the token. A
// token is a keyed hash (HMAC-SHA256, 128 bits) of the session's cookie value under a key drawn at
// start-up, so no table is kept, and a token ends with its session or its server.
constexpr const char *kFormTokenField = "ZrvFormToken";
constexpr const char *kFormTokenHeader = "X-Zrv-Form-Token";
constexpr const char *kFormTokenTag = "FormToken";

class FormTokens {
public:
  FormTokens();
  ~FormTokens();
  FormTokens(const FormTokens &) = delete;
  FormTokens &operator=(const FormTokens &) = delete;
  // The token of a session (32 hex digits), or "" when no key could be drawn.
  std::string of(std::string_view session) const;
  bool matches(std::string_view session, std::string_view token) const;

private:
  unsigned char key_[32];
  bool keyed_ = false;
};

// Slows down password guessing. Failed logins are counted for the account from one address (5 in
// a row allowed), for the account from any address (50) and for the address whatever the account
// (20; not for a loopback address, which every local user shares: there junk names would keep out
// an administrator's correct password). Past a count's allowance each further failure refuses that
// count's logins, unchecked, for a time that starts at `delay` and doubles with each failure, up to
// an hour. A successful login clears the counts of its account from its address and of its
// address.
//
// The table holds at most `maxCounts` counts. To make room it drops counts that block nothing, the
// one unused longest first, and of those first the counts that concern no account of the access
// file (names tried in a flood), then an account's count from one address; an account's own count
// is never dropped, so that no flood of other failures resets the count of an account under attack.
class LoginThrottle {
public:
  using Clock = std::chrono::steady_clock;
  explicit LoginThrottle(std::chrono::seconds delay, size_t maxCounts = 16384) : delay_(delay), maxCounts_(maxCounts) {}
  // Seconds until a login of `user` from `address` is checked again; 0: check it now.
  unsigned wait(const std::string &user, const std::string &address);
  // A failed login; `account`: the name is an account of the access file.
  void failed(const std::string &user, const std::string &address, bool account);
  void succeeded(const std::string &user, const std::string &address);
  size_t counts();

private:
  struct Count {
    unsigned failures = 0;
    Clock::time_point blockedUntil{};
    Clock::time_point last{};
    // What dropping the count costs: 0 it concerns no account, 1 an account from one address, 2 an
    // account's own count (never dropped).
    int keep = 0;
  };
  bool makeRoom(Clock::time_point now);
  void failedOne(const std::string &key, unsigned allowed, int keep, Clock::time_point now);
  std::chrono::seconds delay_;
  size_t maxCounts_;
  std::mutex mutex_;
  std::map<std::string, Count> counts_;
};

} // namespace zrv::web

#endif
