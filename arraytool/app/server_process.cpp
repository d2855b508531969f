// Start of the web-server daemon from a terminal, its run until a stop request, and the stop from a
// second invocation, through the named semaphores.
//
// The front process waits until the daemon's web server runs. The daemon reports over a pipe: 0 once
// it has released the front process's trigger, the web server's error code when the start failed.
// The front process then ends with status 0, or prints message 1013 with the code and ends with 1.
#include "app/command_line_application.h"

#include "app/daemonize.h"
#include "base/error_message_map.h"
#include "host_path.h"
#include "app/named_semaphore.h"
#include "services/save_records.h"
#include "app/web_start.h"
#include "base/version_number.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

const char *const InstallationVariable = "YELMO_BIN_INSTALLATION_DIR";
constexpr int ServerStartMessage = 1013;
// Message 1013 is formatted into a text of at most this many characters.
constexpr std::size_t ServerStartMessageLength = 199;
constexpr std::size_t LongestInstallationDirectory = 259;
constexpr int ConsoleGuiMode = 2;

// The daemon's end of the start report (-1: nobody waits for it).
int startReport = -1;

std::string serverStartFailure(int code) {
  char text[ServerStartMessageLength + 1];
  std::snprintf(text, sizeof text, getMessageString(ServerStartMessage).c_str(), code);
  return text;
}

// The daemon's start report to the front process: the web server's error code (0 started) and, once
// started, the ports it listens on, which the front process names in the checklist.
struct StartReport {
  std::int32_t code;
  std::uint32_t httpPort;
  std::uint32_t httpsPort;
};
static_assert(sizeof(StartReport) == 12 && offsetof(StartReport, httpPort) == 4 && offsetof(StartReport, httpsPort) == 8);

// Sends the start result to the front process once.
void reportStart(std::int32_t code) {
  if (startReport < 0)
    return;
  StartReport report{code, 0, 0};
  unsigned http = 0, https = 0;
  if (code == 0 && webServerPorts(http, https)) {
    report.httpPort = http;
    report.httpsPort = https;
  }
  ssize_t written;
  do
    written = ::write(startReport, &report, sizeof report);
  while (written < 0 && errno == EINTR);
  ::close(startReport);
  startReport = -1;
}

// The installation directory under the host root; false with the refusal written when it is not
// set or too long.
bool installationDirectory(std::string &directory) {
  const char *value = std::getenv(InstallationVariable);
  if (value == nullptr) {
    std::cerr << InstallationVariable << " is not set: the installation directory is not known." << std::endl;
    return false;
  }
  directory = zrv::hostPath(value);
  if (directory.size() > LongestInstallationDirectory) {
    std::cerr << InstallationVariable << " is too long: " << directory << " has more than "
              << LongestInstallationDirectory << " characters." << std::endl;
    return false;
  }
  return true;
}

// The front process: waits until the daemon reports its start, or until the front trigger (opened
// before the fork, so that its removal cannot come first) is removed by the daemon or by a forced
// stop, writes the checklist (naming the ports the daemon reported, else the standard ones) and the
// remote-connection text, and ends the process.
[[noreturn]] void awaitDaemonStart(int report, int frontTrigger, const std::string &remoteText) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) == 0) {
    std::thread([end = wake[1], frontTrigger] {
      semaphoreWait(frontTrigger);
      const char byte = 0;
      [[maybe_unused]] ssize_t n = ::write(end, &byte, 1);
    }).detach();
  } else {
    wake[0] = -1;
  }
  pollfd watched[2] = {{report, POLLIN, 0}, {wake[0], POLLIN, 0}};
  while (::poll(watched, wake[0] < 0 ? 1 : 2, -1) < 0 && errno == EINTR) {
  }
  // The daemon lets the trigger go just before it reports: woken by the trigger, the report (or the
  // end of a daemon that died) is at most moments away.
  if (watched[0].revents == 0) {
    pollfd pending = {report, POLLIN, 0};
    while (::poll(&pending, 1, 30000) < 0 && errno == EINTR) {
    }
    watched[0].revents = pending.revents;
  }
  int status = 0;
  StartReport started{0, 0, 0};
  ssize_t n = 0;
  if (watched[0].revents != 0) {
    do
      n = ::read(report, &started, sizeof started);
    while (n < 0 && errno == EINTR);
  }
  const bool reported = n == static_cast<ssize_t>(sizeof started);
  std::cout << (reported && started.code == 0 && started.httpPort != 0
                    ? securityChecklist(started.httpPort, started.httpsPort)
                    : SecurityChecklist)
            << remoteText << std::endl;
  if (watched[0].revents != 0) {
    const std::int32_t code = started.code;
    if (reported && code != 0) {
      std::cerr << serverStartFailure(code) << std::endl;
      status = 1;
    } else if (!reported) {
      // The daemon ended without a report: released only when the trigger is gone as well.
      pollfd trigger = {wake[0], POLLIN, 0};
      if (wake[0] < 0 || ::poll(&trigger, 1, 0) != 1) {
        std::cerr << serverStartFailure(-1) << std::endl;
        status = 1;
      }
    }
  }
  std::cout.flush();
  std::cerr.flush();
  ::_exit(status);
}

// The request mutex of the web side: a try-lock, and when it is held a blocking lock on the returned
// id; given back by a try-unlock by name.
void lockRequestMutex() {
  bool held = false;
  const int id = trySemaphoreLock(ZRVYELMO_HTTP_REQUEST_MUTEX, held);
  if (held)
    semaphoreLock(id);
}

void unlockRequestMutex() { trySemaphoreUnlock(std::string(ZRVYELMO_HTTP_REQUEST_MUTEX)); }

} // namespace

void RunLinuxCommandLineApplication::setGuiMode() { setGuiFactoryMode(ConsoleGuiMode); }

int RunLinuxCommandLineApplication::startServerMode(bool remoteEnabled) {
  showVersion(std::string());
  const std::string text = remoteEnabled ? RemoteConnectionEnabledText : RemoteConnectionDisabledText;
  if (!startServerProcess(text))
    return 1;
  setRemoteEnabled(remoteEnabled);
  runServer();
  return 0;
}

bool RunLinuxCommandLineApplication::startServerProcess(const std::string &remoteText) {
  if (!checkRoot())
    return false;
  std::string directory;
  if (!installationDirectory(directory) || !takeSingleInstance())
    return false;
  reportInterruptedSaves();
  std::cerr.flush();

  // Started from init nothing forks and nobody waits for a report: the checklist names the standard
  // ports before the start. Otherwise the front process writes it once the daemon has reported.
  int report[2] = {-1, -1};
  if (::getppid() != 1 && ::pipe2(report, O_CLOEXEC) != 0)
    report[0] = report[1] = -1;
  if (report[0] < 0)
    std::cout << SecurityChecklist << remoteText << std::endl;
  std::cout.flush();
  const int frontTrigger = openSemaphore(ZRVZAK_FRONT_PROCESS_STOP_TRIGGER);
  if (daemonize(true, report[1])) {
    if (report[1] >= 0)
      ::close(report[1]);
    if (report[0] < 0) {
      semaphoreWait(frontTrigger);
      std::exit(0);
    }
    awaitDaemonStart(report[0], frontTrigger, remoteText);
  }
  // The daemon: report[0] was closed with the other descriptors. It becomes the single instance's
  // holder while the front process, which took it, still waits for the report.
  claimSingleInstance();
  SaveRecords::setProgram("the zrvyelmo configuration pages");
  startReport = report[1];
  // A front process that is gone must not end the daemon with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  [[maybe_unused]] int changed = ::chdir(directory.c_str());
  return true;
}

bool RunLinuxCommandLineApplication::startServer() {
  setRequestMutexOps({&lockRequestMutex, &unlockRequestMutex});
  const int rc = startWebServer();
  if (rc != 0) {
    std::cerr << serverStartFailure(rc) << std::endl;
    reportStart(rc);
  }
  return rc == 0;
}

void RunLinuxCommandLineApplication::waitForStop() {
  removeSemaphore(ZRVZAK_FRONT_PROCESS_STOP_TRIGGER);
  reportStart(0);
  semaphoreWait(ZRVZAK_STOP_TRIGGER);
}

void RunLinuxCommandLineApplication::shutdownServer() {
  stopWebServer();
  removeSemaphore(ZRVZAK_STOP_TRIGGER);
  removeSemaphore(ZRVZAK_MUTEX);
}

int RunLinuxCommandLineApplication::stopServer(const std::string &) {
  int result = 1;
  if (!checkRoot() || !checkSemaphoreKeys())
    return 1;
  bool busy = false;
  const int stopId = trySemaphoreLock(ZRVZAK_STOP_PROCESS_RUNNING, busy);
  if (busy) {
    removeSemaphore(ZRVZAK_STOP_TRIGGER);
    removeSemaphore(ZRVZAK_FRONT_PROCESS_STOP_TRIGGER);
    removeSemaphore(ZRVZAK_MUTEX);
    removeSemaphore(ZRVYELMO_HTTP_REQUEST_MUTEX);
  } else {
    bool running = false;
    trySingleInstanceLock(running);
    if (running) {
      semaphorePost(ZRVZAK_STOP_TRIGGER);
      singleInstanceLockWhileHolderLives(openSemaphore(ZRVZAK_MUTEX));
      result = 0;
    }
    removeSemaphore(ZRVYELMO_HTTP_REQUEST_MUTEX);
    removeSemaphore(ZRVZAK_STOP_TRIGGER);
    removeSemaphore(ZRVZAK_MUTEX);
  }
  trySemaphoreUnlock(stopId);
  // The stop's own semaphore goes with it: each stop would otherwise leave a set behind.
  removeSemaphore(ZRVZAK_STOP_PROCESS_RUNNING);
  return result;
}
