#include "security/security.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <tuple>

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

SessionTable::Shard &SessionTable::shardOf(const std::string &value) {
  if (shards_.size() == 1) return *shards_[0];
  // By the last hex digit, which is random in a value this table made (any value picks a shard).
  unsigned char last = value.empty() ? 0 : static_cast<unsigned char>(value.back());
  unsigned digit = last <= '9' ? last - '0' : last - 'a' + 10;
  return *shards_[digit % shards_.size()];
}

std::string SessionTable::create(const Account &account) {
  std::string value = newValue(account);
  if (value.empty()) return {};
  Shard &shard = shardOf(value);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.dropExpired(shard.namedByUse, Clock::now(), timeout_);
  return shard.add(account, std::move(value));
}

std::string SessionTable::createAnonymous() {
  Account anonymous{"", kAnonymous};
  std::string value = newValue(anonymous);
  if (value.empty()) return {};
  Shard &shard = shardOf(value);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.dropExpired(shard.anonymousByUse, Clock::now(), timeout_);
  // The session idle longest gives way to the new one, which takes over its entry.
  if (shard.anonymousByUse.size() >= maxAnonymous_ && !shard.anonymousByUse.empty())
    return shard.add(anonymous, std::move(value), shard.sessions.extract(shard.anonymousByUse.front()->first));
  return shard.add(anonymous, std::move(value));
}

void SessionTable::Shard::dropExpired(UseList &list, Clock::time_point now, std::chrono::seconds timeout) {
  while (!list.empty() && now - list.front()->second.lastUse >= timeout) erase(sessions.find(list.front()->first));
}

void SessionTable::Shard::erase(Table::iterator it) {
  if (it == sessions.end()) return;
  listOf(it->second.account).erase(it->second.byUse);
  sessions.erase(it);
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

std::string SessionTable::Shard::add(const Account &account, std::string value, Table::node_type reuse) {
  UseList &list = listOf(account);
  Clock::time_point now = Clock::now();
  Table::iterator it;
  if (reuse) {
    UseList &from = listOf(reuse.mapped().account);
    reuse.key() = value; // (the same length: the key keeps its memory)
    auto placed = sessions.insert(std::move(reuse));
    it = placed.position;
    if (placed.inserted) {
      // The entry keeps its use-list element, which moves to the back as the most recent.
      list.splice(list.end(), from, it->second.byUse);
      it->second.account = account;
      it->second.lastUse = now;
      return value;
    }
    // The value names a live session already (never seen in practice): the new one takes its
    // place, and the entry taken over goes.
    from.erase(placed.node.mapped().byUse);
    listOf(it->second.account).erase(it->second.byUse);
  } else {
    bool fresh;
    std::tie(it, fresh) = sessions.try_emplace(value);
    if (!fresh) listOf(it->second.account).erase(it->second.byUse);
  }
  list.push_back(&*it);
  it->second = Session{account, now, std::prev(list.end())};
  return value;
}

std::optional<Account> SessionTable::find(const std::string &value) {
  Shard &shard = shardOf(value);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.sessions.find(value);
  if (it == shard.sessions.end()) return std::nullopt;
  Clock::time_point now = Clock::now();
  if (now - it->second.lastUse >= timeout_) {
    shard.erase(it);
    return std::nullopt;
  }
  it->second.lastUse = now;
  UseList &list = shard.listOf(it->second.account);
  list.splice(list.end(), list, it->second.byUse);
  return it->second.account;
}

void SessionTable::remove(const std::string &value) {
  Shard &shard = shardOf(value);
  std::lock_guard<std::mutex> lock(shard.mutex);
  shard.erase(shard.sessions.find(value));
}

} // namespace zrv::web
