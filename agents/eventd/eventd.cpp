// The daemon's poll of every array controller, the drain of one controller's events, syslog and
// the main loop with its signals.
#include "eventd.h"
#include "eventd_internal.h"
#include "infomgr_client.h"

#include "host_path.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_terminate = 0;
volatile sig_atomic_t g_user1 = 0;
int g_queue = -1;

void onAlarm(int) {}
void onTerminate(int) { g_terminate = 1; }
void onUser1(int) { g_user1 = 1; }

long periodMs() {
  const char *text = std::getenv("ZRV_EVENTD_PERIOD_MS");
  if (text == nullptr || *text == 0) return EVD_DEFAULT_PERIOD_MS;
  char *end = nullptr;
  long v = std::strtol(text, &end, 10);
  return end != text && *end == 0 && v > 0 ? v : EVD_DEFAULT_PERIOD_MS;
}

void armAlarm(long ms) {
  itimerval t{};
  t.it_value.tv_sec = ms / 1000;
  t.it_value.tv_usec = (ms % 1000) * 1000;
  setitimer(ITIMER_REAL, &t, nullptr);
}

// Closes a handle cell's handle when it holds one.
struct Handle {
  IM_HANDLE h = 0;
  ~Handle() {
    if (h != 0) infomgr_close(h);
  }
};

} // namespace

extern "C" {

int64_t issue_noe(IM_HANDLE handle, uint32_t kind, void *buffer) {
  if (kind != EVQ_KIND_ARRAY && kind != EVQ_KIND_FIBRE) {
    std::fputs("Unsupported type for issuing NOE \n", stderr);
    return -1;
  }
  std::memset(buffer, 0, sizeof(controller_event));
  INFOMGR_BMIC_REQUEST rq{};
  rq.bCommand = 0xD0;
  rq.dwDetails = 1;
  rq.bLUN = 0;
  rq.pIOBuffer = buffer;
  rq.dwIOBufferSize = sizeof(controller_event);
  rq.dwTimeoutInSec = 0;
  uint32_t sizeWord = INFOMGR_BMIC_REQUEST_SIZE_SHORT;
  return infomgr_control(handle, IM_CONTROL_BMIC, IM_DIRECTION_IN, &rq, &sizeWord, 0, 0);
}

int drain_controller_events(IM_HANDLE handle, uint32_t kind, pending_event **pending) {
  int read = 0;
  for (;;) {
    controller_event e{};
    if (issue_noe(handle, kind, &e) != 0) break;
    if (controller_event_is_empty(&e)) break;
    ++read;
    pending_append(pending, &e, event_message_type(kind, &e));
    event_text_record rec{};
    rec.kind = kind;
    format_event(handle, &e, &rec);
    log_event_syslog(rec.message);
    if (event_qualifies_health(e.event_class, e.code, e.detail)) log_event_health(handle, kind, &e);
  }
  return read;
}

int poll_array_events(pending_event **pending) {
  int read = 0;
  // Array class: the root is opened anew for every controller.
  for (uint32_t i = 0;; ++i) {
    Handle root, child;
    if (open_or_enum_object(nullptr, IMC_CLASS_ARRAY, &root.h, 0) != 0) break;
    if (open_or_enum_object(&root.h, IM_RELATION_CONTROLLERS, &child.h, i) != 0) break;
    read += drain_controller_events(child.h, EVQ_KIND_ARRAY, pending);
  }
  // Fibre class: the array controllers among the targets of each host controller.
  for (uint32_t i = 0;; ++i) {
    Handle root, host;
    if (open_or_enum_object(nullptr, IMC_CLASS_FIBRE, &root.h, 0) != 0) break;
    if (open_or_enum_object(&root.h, IM_RELATION_CONTROLLERS, &host.h, i) != 0) break;
    for (uint32_t j = 0;; ++j) {
      Handle target;
      if (open_or_enum_object(&host.h, IM_RELATION_TARGETS, &target.h, j) != 0) break;
      if (evd::is_array_controller_target(target.h))
        read += drain_controller_events(target.h, EVQ_KIND_FIBRE, pending);
    }
  }
  return read;
}

// The record syslog(3) writes with LOG_PID and no host name: "<13>Mmm dd hh:mm:ss ident[pid]: ".
void log_event_syslog(const char *text) {
  time_t now = time(nullptr);
  struct tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%b %e %T", &tm);
  char record[1024];
  int n = std::snprintf(record, sizeof record, "<%d>%s Event Log Daemon:[%d]: %s", 1 << 3 | 5,
                        stamp, int(getpid()), text);
  if (n < 0) return;
  size_t length = std::min<size_t>(size_t(n), sizeof record - 1);
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = zrv::hostPath("/dev/log");
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (sendto(fd, record, length, MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&addr),
               sizeof addr) < 0)
      std::fprintf(stderr, "%s", record + (std::strchr(record, '>') - record) + 1); // LOG_CONS
  }
  close(fd);
}

int evd_main(void) {
  if (chdir("/") != 0) {
    // The daemon keeps no relative path; the working directory only keeps mounts free.
  }
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  sa.sa_handler = onTerminate;
  if (sigaction(SIGINT, &sa, nullptr) != 0) std::fputs("zmaeventd: SIGINT set action failed\n", stderr);
  if (sigaction(SIGTERM, &sa, nullptr) != 0)
    std::fputs("zmaeventd: SIGTERM set action failed\n", stderr);
  sa.sa_handler = onUser1;
  sigaction(SIGUSR1, &sa, nullptr);
  // The signals are held outside the wait, so none is lost between the loop's check and pause.
  sigset_t held, waiting;
  sigemptyset(&held);
  for (int s : {SIGALRM, SIGINT, SIGTERM, SIGUSR1}) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, &waiting);
  sigdelset(&waiting, SIGALRM);
  for (int s : {SIGINT, SIGTERM, SIGUSR1}) sigdelset(&waiting, s);
  // The queue appears only once a termination signal is sure to be handled: a supervisor that
  // waits for the queue may signal the daemon at once.
  g_queue = evd_create_queue();
  long period = periodMs();
  armAlarm(period);
  pending_event *pending = nullptr;
  for (;;) {
    if (!g_terminate) {
      armAlarm(0);
      poll_array_events(&pending);
      armAlarm(period);
      forward_pending(&pending, g_queue, nullptr);
    }
    if (!g_terminate) sigsuspend(&waiting);
    g_user1 = 0;
    if (g_terminate) {
      armAlarm(1000);
      std::fputs("Terminating  zmaeventd...\n", stdout);
      if (g_queue >= 0) msgctl(g_queue, IPC_RMID, nullptr); // identifier 0 is a queue too
      std::fputs(" Done.\n\n", stdout);
      std::fflush(stdout);
      std::exit(1);
    }
  }
}

} // extern "C"
