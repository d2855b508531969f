// The request log: one line per request, written by a background writer in batches so that no
// request thread waits for the disk. Lines reach the file at least once a second (at once when
// the writer is idle) and all of them at close. Each thread queues its lines in a shard of its
// own, so that busy threads do not contend for one lock; the writer puts them back in the order
// they were queued (a line queued after another has returned comes after it in the file).
#ifndef ZRV_WEBSERVER_SERVER_REQUEST_LOG_H
#define ZRV_WEBSERVER_SERVER_REQUEST_LOG_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/adaptive_mutex.h"

namespace zrv::web {

class RequestLog {
public:
  RequestLog() {
    for (Shard &s : shards_) makeAdaptive(s.mutex);
  }
  ~RequestLog() { close(); }
  RequestLog(const RequestLog &) = delete;
  RequestLog &operator=(const RequestLog &) = delete;

  // Opens `resolvedPath` for appending and starts the writer; false when it cannot be opened
  // (lines are then dropped).
  bool open(const std::string &resolvedPath);
  // "time client method path status user"; the time is taken now.
  void write(std::string_view client, std::string_view method, std::string_view path, int status,
             std::string_view user);
  // "time text": a note of the server's own (a setting it did not take as written).
  void note(std::string_view text);
  // Writes every line queued so far, closes the file and stops the writer. Idempotent.
  void close();

private:
  // Lines queued by the threads that use this shard, each as its time of queueing (steady clock,
  // nanoseconds), its length and its text.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::string records;
  };
  static constexpr size_t kShards = 16;

  void run();
  // Queues the line made of `line`'s pieces.
  void queue(std::initializer_list<std::string_view> line);
  bool anyQueued();

  std::array<Shard, kShards> shards_;
  alignas(64) std::mutex mutex_; // the writer's wait
  std::condition_variable cv_;
  std::atomic<bool> open_{false};
  std::atomic<bool> closing_{false};
  std::atomic<bool> writerAsleep_{false}; // waiting for lines (not gathering them): a new line wakes it
  FILE *file_ = nullptr;
  std::thread writer_;
};

} // namespace zrv::web

#endif
