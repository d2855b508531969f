// The daemon's process-wide settings and its start-up log.
#include "daemon.h"

#include "host_path.h"
#include "messages.h"
#include "zrvagent/agentlog.h"

#include <fstream>

int will_fork = 1;
int inputflag_CacheTimeout = -1;
int inputflag_Bypass = 0;
volatile int DisplayFilename = 0;
volatile int shutdown_inprogress = 0;
QELOHANDLE CurrentHttpHandle = nullptr;

namespace {
std::string g_logFile;
bool g_logWritten = false;
} // namespace

void initializeLogFile(const std::string &root) {
  g_logFile = root + "/" + GetSystemInfoString(IDS_ISAPI_SUBDIR) + "/" + GetInternationalString(IDS_WEBAG_SYS_DIR) +
              "/" + GetInternationalString(IDS_STARTUP_LOG);
  g_logWritten = false;
}

void writeLogFile(const std::string &line) {
  if (g_logFile.empty()) return;
  std::ofstream f(zrv::hostPath(g_logFile), g_logWritten ? std::ios::app : std::ios::trunc);
  if (!f) {
    agentlog_fprintf_webd("In writeLogFile: Open %s failed!\n", g_logFile.c_str());
    return;
  }
  g_logWritten = true;
  f << line << "\n";
}

