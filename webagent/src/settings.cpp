// The daemon's process-wide settings and its start-up log.
#include "daemon.h"

#include "host_path.h"
#include "messages.h"
#include "zrvagent/agentlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

int will_fork = 1;
// Render::FreshnessSeconds uses only values above 0, so -1 leaves the collection interval in
// charge.
int inputflag_CacheTimeout = -1;
int inputflag_Bypass = 0;
volatile int DisplayFilename = 0;
volatile int shutdown_inprogress = 0;
QELOHANDLE CurrentHttpHandle = nullptr;

namespace {
std::string g_logFile;
bool g_logWritten = false;
} // namespace

// Has to run before writeLogFile, which drops lines while the name is empty; it also makes the
// next write start the log afresh.
void initializeLogFile(const std::string &root) {
  g_logFile = root + "/" + GetSystemInfoString(IDS_ISAPI_SUBDIR) + "/" + GetInternationalString(IDS_WEBAG_SYS_DIR) +
              "/" + GetInternationalString(IDS_STARTUP_LOG);
  g_logWritten = false;
}

// The mode given to open counts only for a new file and is cut by the umask, so fchmod sets it on
// an existing one too.
void keepLogPrivate(const std::string &hostPath) {
  const int fd = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return;
  ::fchmod(fd, 0640);
  ::close(fd);
}

void writeLogFile(const std::string &line) {
  if (g_logFile.empty()) return;
  if (!g_logWritten) keepLogPrivate(zrv::hostPath(g_logFile));
  std::ofstream f(zrv::hostPath(g_logFile), g_logWritten ? std::ios::app : std::ios::trunc);
  if (!f) {
    agentlog_fprintf_webd("In writeLogFile: Open %s failed!\n", g_logFile.c_str());
    return;
  }
  // Set only after a successful open, so a failed first write is tried again with truncation.
  g_logWritten = true;
  f << line << "\n";
}

