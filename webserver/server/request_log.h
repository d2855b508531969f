// The request log: one line per request, written by a background writer in batches so that no
// request thread waits for the disk. Lines reach the file at least once a second (at once when
// the writer is idle) and all of them at close.
#ifndef ZRV_WEBSERVER_SERVER_REQUEST_LOG_H
#define ZRV_WEBSERVER_SERVER_REQUEST_LOG_H

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "server/adaptive_mutex.h"

namespace zrv::web {

class RequestLog {
public:
  RequestLog() { makeAdaptive(mutex_); }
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
  void run();
  void queue(const std::string &line);

  std::mutex mutex_;
  std::condition_variable cv_;
  std::string pending_;
  bool open_ = false;
  bool closing_ = false;
  bool writerAsleep_ = false; // waiting for lines (not gathering them): a new line wakes it
  FILE *file_ = nullptr;
  std::thread writer_;
};

} // namespace zrv::web

#endif
