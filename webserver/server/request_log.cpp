#include "server/request_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "http/message.h"

namespace zrv::web {
namespace {

// After a write the writer gathers lines this long before the next one: under load a write takes
// many thousand lines, and the writer wakes a few times a second rather than with every few
// requests (each wake and write cost a busy server more than the lines themselves).
constexpr auto kGather = std::chrono::milliseconds(250);

// The time stamp of the current second, made once per second and thread.
std::string_view timeStamp() {
  thread_local time_t second = -1;
  thread_local char text[32];
  time_t now = ::time(nullptr);
  if (now != second) {
    struct tm tm {};
    ::gmtime_r(&now, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    second = now;
  }
  return text;
}

int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The shard a thread queues in: threads take them in turn, once each.
size_t shardOfThisThread(size_t shards) {
  static std::atomic<size_t> next{0};
  thread_local const size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

// A queued line as stored in a shard: its time, its length, its text.
constexpr size_t kRecordHead = sizeof(int64_t) + sizeof(uint32_t);

// Appends the record of the line made of `pieces`, queued at `time`.
void appendRecord(std::string &records, int64_t time, std::initializer_list<std::string_view> pieces) {
  size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  const uint32_t length = static_cast<uint32_t>(size);
  const size_t at = records.size();
  records.resize(at + kRecordHead + size);
  char *to = records.data() + at;
  std::memcpy(to, &time, sizeof time);
  std::memcpy(to + sizeof time, &length, sizeof length);
  to += kRecordHead;
  for (std::string_view piece : pieces) {
    std::memcpy(to, piece.data(), piece.size());
    to += piece.size();
  }
}

// Walks the records of one shard (or of the lines held back) in the order they were queued.
struct RecordReader {
  const std::string *records;
  size_t at = 0;
  bool done() const { return at >= records->size(); }
  int64_t time() const {
    int64_t t;
    std::memcpy(&t, records->data() + at, sizeof t);
    return t;
  }
  std::string_view text() const {
    uint32_t size;
    std::memcpy(&size, records->data() + at + sizeof(int64_t), sizeof size);
    return {records->data() + at + kRecordHead, size};
  }
  void next() { at += kRecordHead + text().size(); }
};

} // namespace

bool RequestLog::open(const std::string &resolvedPath) {
  // The log names users and addresses: readable by its owner and group only.
  const int fd = ::open(resolvedPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  file_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (file_ == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  open_.store(true);
  writer_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zrvweb-log");
    run();
  });
  return true;
}

void RequestLog::write(std::string_view client, std::string_view method, std::string_view path, int status,
                       std::string_view user) {
  char code[16];
  const std::string_view statusText(code, static_cast<size_t>(std::to_chars(code, code + sizeof code, status).ptr - code));
  queue({timeStamp(), " ", client.empty() ? "-" : client, " ", method.empty() ? "-" : method, " ", path, " ", statusText,
         " ", user.empty() ? "-" : user, "\n"});
}

void RequestLog::queue(std::initializer_list<std::string_view> line) {
  if (!open_.load(std::memory_order_acquire)) return;
  {
    Shard &shard = shards_[shardOfThisThread(kShards)];
    std::lock_guard<std::mutex> lock(shard.mutex);
    // (Looked at under the shard's lock: the writer's last batch, which takes every shard's lock
    // after the close began, finds each line that passed this check.)
    if (closing_.load(std::memory_order_acquire)) return;
    appendRecord(shard.records, nowNanoseconds(), line);
  }
  // A writer that has gone to sleep finds this line when it looks once more before sleeping, or
  // is woken here (its flag is set before it looks).
  if (writerAsleep_.load()) {
    std::lock_guard<std::mutex> lock(mutex_);
    cv_.notify_one();
  }
}

bool RequestLog::anyQueued() {
  for (Shard &shard : shards_) {
    std::lock_guard<std::mutex> lock(shard.mutex);
    if (!shard.records.empty()) return true;
  }
  return false;
}

void RequestLog::note(std::string_view text) { queue({timeStamp(), " ", text, "\n"}); }

void RequestLog::run() {
  std::array<std::string, kShards> taken;
  std::string held, stillHeld, batch;
  std::vector<RecordReader> readers;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writerAsleep_.store(true);
    // Asleep until a line comes or the log closes: an idle server's writer never wakes.
    cv_.wait(lock, [&] { return closing_.load() || !held.empty() || anyQueued(); });
    writerAsleep_.store(false);
    const bool last = closing_.load();
    lock.unlock();
    // Every line queued before `cut` is in the shards taken now (a line's time is read under its
    // shard's lock); a later one may be missing from a shard taken early, so lines queued since
    // wait for the next batch, which keeps the file in the order the lines were queued.
    const int64_t cut = last ? INT64_MAX : nowNanoseconds();
    for (size_t k = 0; k < kShards; ++k) {
      std::lock_guard<std::mutex> shardLock(shards_[k].mutex);
      taken[k].swap(shards_[k].records);
    }
    readers.clear();
    if (!held.empty()) readers.push_back({&held});
    for (const std::string &records : taken)
      if (!records.empty()) readers.push_back({&records});
    for (;;) {
      RecordReader *first = nullptr;
      for (RecordReader &r : readers)
        if (!r.done() && (first == nullptr || r.time() < first->time())) first = &r;
      if (first == nullptr) break;
      if (first->time() >= cut) appendRecord(stillHeld, first->time(), {first->text()});
      else batch += first->text();
      first->next();
    }
    held.swap(stillHeld);
    stillHeld.clear();
    for (std::string &records : taken) records.clear();
    const bool wrote = !batch.empty();
    if (wrote) {
      std::fwrite(batch.data(), 1, batch.size(), file_);
      std::fflush(file_);
      batch.clear();
    }
    lock.lock();
    // Lines that come in the next moment join the next batch without waking the writer (a close
    // ends the wait at once).
    if (wrote && !last) cv_.wait_for(lock, kGather, [this] { return closing_.load(); });
    if (last) return;
  }
}

void RequestLog::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_.load() || closing_.load()) return;
    closing_.store(true);
  }
  cv_.notify_one();
  if (writer_.joinable()) writer_.join();
  std::fclose(file_);
  file_ = nullptr;
}

} // namespace zrv::web
