#include "server/request_log.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <ctime>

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

} // namespace

bool RequestLog::open(const std::string &resolvedPath) {
  // The log names users and addresses: readable by its owner and group only.
  const int fd = ::open(resolvedPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  file_ = fd >= 0 ? ::fdopen(fd, "a") : nullptr;
  if (file_ == nullptr) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  open_ = true;
  writer_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "zrvweb-log");
    run();
  });
  return true;
}

void RequestLog::write(std::string_view client, std::string_view method, std::string_view path, int status,
                       std::string_view user) {
  thread_local std::string line; // (keeps its memory from line to line)
  char code[16];
  const std::string_view statusText(code, static_cast<size_t>(std::to_chars(code, code + sizeof code, status).ptr - code));
  line.clear();
  appendJoined(line, {timeStamp(), " ", client.empty() ? "-" : client, " ", method.empty() ? "-" : method, " ", path, " ",
                      statusText, " ", user.empty() ? "-" : user, "\n"});
  queue(line);
}

void RequestLog::queue(const std::string &line) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || closing_) return;
    wake = writerAsleep_ && pending_.empty();
    pending_ += line;
  }
  if (wake) cv_.notify_one();
}

void RequestLog::note(std::string_view text) {
  std::string line(timeStamp());
  line.append(" ").append(text).append("\n");
  queue(line);
}

void RequestLog::run() {
  std::string batch;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    writerAsleep_ = true;
    // Asleep until a line comes or the log closes: an idle server's writer never wakes.
    cv_.wait(lock, [this] { return closing_ || !pending_.empty(); });
    writerAsleep_ = false;
    batch.swap(pending_);
    const bool last = closing_, wrote = !batch.empty();
    lock.unlock();
    if (wrote) {
      std::fwrite(batch.data(), 1, batch.size(), file_);
      std::fflush(file_);
      batch.clear();
    }
    lock.lock();
    // Lines that come in the next moment join the next batch without waking the writer (a close
    // ends the wait at once).
    if (wrote && !last) cv_.wait_for(lock, kGather, [this] { return closing_; });
    if (last && pending_.empty()) return;
  }
}

void RequestLog::close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_ || closing_) return;
    closing_ = true;
  }
  cv_.notify_one();
  if (writer_.joinable()) writer_.join();
  std::fclose(file_);
  file_ = nullptr;
}

} // namespace zrv::web
