#include "security/security.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

#include "host_path.h"
#include "server/adaptive_mutex.h"

namespace zrv::web {
namespace {

void appendHex(std::string &out, const unsigned char *bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  size_t at = out.size();
  out.resize(at + 2 * n);
  for (size_t i = 0; i < n; ++i) {
    out[at + 2 * i] = digits[bytes[i] >> 4];
    out[at + 2 * i + 1] = digits[bytes[i] & 15];
  }
}

std::string hex(const unsigned char *bytes, size_t n) {
  std::string out;
  appendHex(out, bytes, n);
  return out;
}

// Four hex digits naming the user in the cookie value (the first two bytes of the name's MD5).
std::string digestTag(const std::string &name) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(name.data(), name.size(), md, &len, EVP_md5(), nullptr) || len < 2) return "0000";
  return hex(md, 2);
}

// The tag of the anonymous group (no name) is made once: a browser without a session gets one
// with every answer, and a digest each time would cost more than the rest of the session.
const std::string &userTag(const std::string &name) {
  static const std::string anonymous = digestTag(std::string());
  thread_local std::string named;
  if (name.empty()) return anonymous;
  named = digestTag(name);
  return named;
}

bool acceptedHash(const std::string &hash) {
  return hash.rfind("$6$", 0) == 0 || hash.rfind("$y$", 0) == 0 || hash.rfind("$5$", 0) == 0;
}

} // namespace

uint32_t groupLevel(const std::string &group) {
  if (group == "administrator") return kAdministratorGroup;
  if (group == "operator") return kOperatorGroup;
  if (group == "user") return kUserGroup;
  return 0;
}

void AccountStore::reloadIfChanged() {
  std::string resolved = zrv::hostPath(path_);
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) {
    accounts_.clear();
    mtime_ = {-1, 0};
    size_ = -1;
    return;
  }
  if (st.st_mtim.tv_sec == mtime_.tv_sec && st.st_mtim.tv_nsec == mtime_.tv_nsec && st.st_size == size_) return;
  mtime_ = st.st_mtim;
  size_ = st.st_size;
  accounts_.clear();
  std::ifstream in(resolved);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t a = line.find(':');
    size_t b = a == std::string::npos ? a : line.find(':', a + 1);
    if (b == std::string::npos) continue;
    std::string name = line.substr(0, a);
    uint32_t level = groupLevel(line.substr(a + 1, b - a - 1));
    std::string hash = line.substr(b + 1);
    if (name.empty() || level == 0 || !acceptedHash(hash)) continue;
    accounts_.emplace(name, Entry{level, hash});
  }
}

bool AccountStore::exists(const std::string &user) {
  std::lock_guard<std::mutex> lock(mutex_);
  reloadIfChanged();
  return accounts_.count(user) != 0;
}

std::optional<Account> AccountStore::verify(const std::string &user, const std::string &password) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reloadIfChanged();
    auto it = accounts_.find(user);
    if (it == accounts_.end()) return std::nullopt;
    entry = it->second;
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char *computed = crypt_r(password.c_str(), entry.hash.c_str(), data.get());
  if (computed == nullptr || computed[0] == '*') return std::nullopt;
  if (std::strlen(computed) != entry.hash.size() ||
      CRYPTO_memcmp(computed, entry.hash.data(), entry.hash.size()) != 0)
    return std::nullopt;
  return Account{user, entry.level};
}

SessionTable::SessionTable(unsigned timeoutSeconds, size_t maxAnonymous) : timeout_(timeoutSeconds) {
  size_t shards = maxAnonymous >= 1024 ? 8 : 1;
  maxAnonymous_ = maxAnonymous / shards; // (never more in all than the bound)
  for (size_t i = 0; i < shards; ++i) {
    shards_.push_back(std::make_unique<Shard>());
    makeAdaptive(shards_.back()->mutex);
  }
}

uint64_t SessionTable::hashOf(const std::string &value) {
  // The last 16 characters, hex digits in a value this table made; any other byte still counts.
  uint64_t h = value.size();
  size_t from = value.size() > 16 ? value.size() - 16 : 0;
  for (size_t i = from; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    h = (h << 4) ^ (h >> 60) ^ (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return h;
}

SessionTable::Shard &SessionTable::shardOf(uint64_t hash) {
  // By the hash's lowest four bits; the buckets use the bits above them.
  return *shards_[(hash & 15) % shards_.size()];
}

std::string SessionTable::create(const Account &account) {
  std::string value = newValue(account);
  if (value.empty()) return {};
  uint64_t hash = hashOf(value);
  Shard &shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.dropExpired(shard.namedByUse, Clock::now(), timeout_);
  return shard.add(account, std::move(value), hash);
}

std::string SessionTable::createAnonymous() {
  Account anonymous{"", kAnonymous};
  std::string value = newValue(anonymous);
  if (value.empty()) return {};
  uint64_t hash = hashOf(value);
  Shard &shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.dropExpired(shard.anonymousByUse, Clock::now(), timeout_);
  // The session idle longest gives way to the new one, which takes over its record.
  Session *oldest = shard.anonymousByUse.size >= maxAnonymous_ ? shard.anonymousByUse.oldest : nullptr;
  return shard.add(anonymous, std::move(value), hash, oldest);
}

void SessionTable::UseList::remove(Session *s) {
  (s->older != nullptr ? s->older->newer : oldest) = s->newer;
  (s->newer != nullptr ? s->newer->older : newest) = s->older;
  s->older = s->newer = nullptr;
  --size;
}

void SessionTable::UseList::append(Session *s) {
  s->older = newest;
  s->newer = nullptr;
  (newest != nullptr ? newest->newer : oldest) = s;
  newest = s;
  ++size;
}

SessionTable::Shard::~Shard() {
  for (UseList *list : {&anonymousByUse, &namedByUse})
    for (Session *s = list->oldest; s != nullptr;) {
      Session *newer = s->newer;
      delete s;
      s = newer;
    }
}

void SessionTable::Shard::link(Session *s) {
  Session *&head = buckets[s->hash >> 4 & (buckets.size() - 1)];
  s->next = head;
  if (head != nullptr) head->link = &s->next;
  s->link = &head;
  head = s;
}

void SessionTable::Shard::unlink(Session *s) {
  *s->link = s->next;
  if (s->next != nullptr) s->next->link = s->link;
  s->next = nullptr;
  s->link = nullptr;
}

SessionTable::Session *SessionTable::Shard::find(const std::string &value, uint64_t hash) const {
  if (value.size() != kValueLength) return nullptr;
  for (Session *s = buckets[hash >> 4 & (buckets.size() - 1)]; s != nullptr; s = s->next)
    if (s->hash == hash && std::memcmp(s->value, value.data(), kValueLength) == 0) return s;
  return nullptr;
}

void SessionTable::Shard::dropExpired(UseList &list, Clock::time_point now, std::chrono::seconds timeout) {
  while (list.oldest != nullptr && now - list.oldest->lastUse >= timeout) erase(list.oldest);
}

void SessionTable::Shard::erase(Session *s) {
  if (s == nullptr) return;
  unlink(s);
  listOf(s->account).remove(s);
  --count;
  delete s;
}

namespace {
// Random bytes for session values, drawn from OpenSSL's generator a block at a time by each
// thread (a browser without a session gets one with every answer, and no lock is needed for
// them); each part is wiped from the block once taken, and the rest when the thread ends.
struct RandomBlock {
  unsigned char bytes[1024];
  size_t used = sizeof bytes;
  ~RandomBlock() { OPENSSL_cleanse(bytes, sizeof bytes); }
  bool take(unsigned char *out, size_t n) {
    if (used + n > sizeof bytes) {
      if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
      used = 0;
    }
    std::memcpy(out, bytes + used, n);
    OPENSSL_cleanse(bytes + used, n);
    used += n;
    return true;
  }
};
thread_local RandomBlock t_random;
} // namespace

std::string SessionTable::newValue(const Account &account) {
  unsigned char random[16];
  if (!t_random.take(random, sizeof random)) return {};
  uint32_t serial = serial_.load(std::memory_order_relaxed);
  if (serial == 0) {
    uint32_t seed = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char *>(&seed), sizeof seed) != 1) {
      OPENSSL_cleanse(random, sizeof random);
      return {};
    }
    serial_.compare_exchange_strong(serial, seed, std::memory_order_relaxed);
  }
  serial = serial_.fetch_add(1, std::memory_order_relaxed) + 1;
  unsigned char serialBytes[4] = {static_cast<unsigned char>(serial >> 24), static_cast<unsigned char>(serial >> 16),
                                  static_cast<unsigned char>(serial >> 8), static_cast<unsigned char>(serial)};
  std::string value;
  value.reserve(44);
  appendHex(value, serialBytes, 4);
  value.append(userTag(account.name));
  appendHex(value, random, sizeof random);
  OPENSSL_cleanse(random, sizeof random);
  return value;
}

std::string SessionTable::Shard::add(const Account &account, std::string value, uint64_t hash, Session *reuse) {
  if (value.size() != kValueLength) return {};
  // A value that names a live session already (never seen in practice): the new one takes its
  // place.
  if (Session *same = find(value, hash); same != nullptr && same != reuse) erase(same);
  Session *s = reuse;
  if (s != nullptr) {
    unlink(s);
    listOf(s->account).remove(s);
  } else {
    if (count + 1 > buckets.size()) {
      // Twice the buckets, and every session linked again.
      std::vector<Session *> all;
      all.reserve(count);
      for (Session *head : buckets)
        for (Session *c = head; c != nullptr; c = c->next) all.push_back(c);
      buckets.assign(buckets.size() * 2, nullptr);
      for (Session *c : all) link(c);
    }
    s = new Session;
    ++count;
  }
  std::memcpy(s->value, value.data(), kValueLength);
  s->hash = hash;
  s->account = account;
  s->lastUse = Clock::now();
  link(s);
  listOf(account).append(s);
  return value;
}

std::optional<Account> SessionTable::find(const std::string &value) {
  uint64_t hash = hashOf(value);
  Shard &shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  Session *s = shard.find(value, hash);
  if (s == nullptr) return std::nullopt;
  Clock::time_point now = Clock::now();
  if (now - s->lastUse >= timeout_) {
    shard.erase(s);
    return std::nullopt;
  }
  s->lastUse = now;
  UseList &list = shard.listOf(s->account);
  list.remove(s);
  list.append(s);
  return s->account;
}

bool SessionTable::isLiveNamed(const std::string &value) {
  uint64_t hash = hashOf(value);
  Shard &shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  const Session *s = shard.find(value, hash);
  return s != nullptr && !s->account.name.empty() && Clock::now() - s->lastUse < timeout_;
}

void SessionTable::remove(const std::string &value) {
  uint64_t hash = hashOf(value);
  Shard &shard = shardOf(hash);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.erase(shard.find(value, hash));
}

std::string sessionCookieName(unsigned httpsPort) { return kSessionCookie + std::to_string(httpsPort); }

FormTokens::FormTokens() { keyed_ = RAND_bytes(key_, sizeof key_) == 1; }

FormTokens::~FormTokens() { OPENSSL_cleanse(key_, sizeof key_); }

std::string FormTokens::of(std::string_view session) const {
  if (!keyed_) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key_, sizeof key_, reinterpret_cast<const unsigned char *>(session.data()), session.size(),
           md, &len) == nullptr ||
      len < 16)
    return {};
  return hex(md, 16);
}

bool FormTokens::matches(std::string_view session, std::string_view token) const {
  const std::string expected = of(session);
  return !expected.empty() && token.size() == expected.size() &&
         CRYPTO_memcmp(token.data(), expected.data(), expected.size()) == 0;
}

namespace {
// The counts a login touches: the account from its address, the account, the address (not a
// loopback one: all local callers share it).
struct ThrottleKey {
  std::string key;
  unsigned allowed;
  int keep; // of an account: 1 from one address, 2 its own
};
bool isLoopbackAddress(const std::string &address) {
  return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}
std::vector<ThrottleKey> throttleKeys(const std::string &user, const std::string &address) {
  std::vector<ThrottleKey> keys = {{"pair\n" + user + "\n" + address, 5, 1}, {"user\n" + user, 50, 2}};
  if (!isLoopbackAddress(address)) keys.push_back({"addr\n" + address, 20, 0});
  return keys;
}
constexpr auto kLongestBlock = std::chrono::hours(1);
} // namespace

unsigned LoginThrottle::wait(const std::string &user, const std::string &address) {
  const Clock::time_point now = Clock::now();
  Clock::time_point until = now;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ThrottleKey &k : throttleKeys(user, address)) {
    auto it = counts_.find(k.key);
    if (it != counts_.end()) until = std::max(until, it->second.blockedUntil);
  }
  if (until <= now) return 0;
  return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(until - now).count());
}

// Drops one count that blocks nothing: of those that cost least to drop, the one unused longest.
// False when every count blocks or is an account's own.
bool LoginThrottle::makeRoom(Clock::time_point now) {
  auto drop = counts_.end();
  for (auto it = counts_.begin(); it != counts_.end(); ++it) {
    const Count &c = it->second;
    if (c.keep >= 2 || c.blockedUntil > now) continue;
    if (drop == counts_.end() || c.keep < drop->second.keep ||
        (c.keep == drop->second.keep && c.last < drop->second.last))
      drop = it;
  }
  if (drop == counts_.end()) return false;
  counts_.erase(drop);
  return true;
}

void LoginThrottle::failedOne(const std::string &key, unsigned allowed, int keep, Clock::time_point now) {
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    // A full table takes a new count only in the room of one that blocks nothing; an account's own
    // count is always taken.
    if (counts_.size() >= maxCounts_ && !makeRoom(now) && keep < 2) return;
    it = counts_.emplace(key, Count{}).first;
  }
  Count &c = it->second;
  c.keep = std::max(c.keep, keep);
  // A count that has seen no failure for an hour starts afresh.
  if (now - c.last > kLongestBlock && c.blockedUntil <= now) c = Count{0, {}, {}, c.keep};
  c.last = now;
  if (++c.failures < allowed) return;
  const unsigned doublings = std::min(c.failures - allowed, 12u);
  const auto block = std::min<Clock::duration>(delay_ * (1u << doublings), kLongestBlock);
  c.blockedUntil = now + block;
}

void LoginThrottle::failed(const std::string &user, const std::string &address, bool account) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ThrottleKey &k : throttleKeys(user, address)) failedOne(k.key, k.allowed, account ? k.keep : 0, now);
}

void LoginThrottle::succeeded(const std::string &user, const std::string &address) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const ThrottleKey &k : throttleKeys(user, address))
    if (k.keep != 2) counts_.erase(k.key);
}

size_t LoginThrottle::counts() {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_.size();
}

} // namespace zrv::web
