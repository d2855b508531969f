// The web agent daemon's process-wide settings, its start-up log and the object that runs the
// embedded web server with the agent registered in it.
#ifndef ZRV_WEBAGENT_DAEMON_H
#define ZRV_WEBAGENT_DAEMON_H

#include <string>

#include "qelo.h"

extern int will_fork;
extern int inputflag_CacheTimeout;
extern int inputflag_Bypass;
extern volatile int DisplayFilename;
extern volatile int shutdown_inprogress;
extern QELOHANDLE CurrentHttpHandle;

void initializeLogFile(const std::string &root);
void writeLogFile(const std::string &line);
// Makes the log file at `hostPath` (already resolved under the host root) if it is missing and
// keeps it readable by its owner and group only: the agent's logs are no one else's.
void keepLogPrivate(const std::string &hostPath);

class HTTPServer {
public:
  // Starts the server, registers the agent, exports its tags and blocks until the server stops.
  explicit HTTPServer(const std::string &root);
  ~HTTPServer();
  bool IsRunning() const { return mHandle != nullptr && mRunning; }

private:
  QELOHANDLE mHandle = nullptr;
  bool mRunning = false;
};

// The extension's entry points and its initialisation.
bool InitializeAgent();
bool UninitializeAgent();
extern "C" int GetExtensionVersion(HSE_VERSION_INFO *info);
extern "C" uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK *ecb);
extern "C" int TerminateExtension(uint32_t flags);
// The two tag sets lent to the server's form engine.
extern "C" int ProcessInstalledExtensionsTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *user);
extern "C" int ProcessSNMPTagsTag(EXTENSION_CONTROL_BLOCK *ecb, QELOTagWriter writer, void *user);

inline unsigned long MAKELONG(unsigned low, unsigned high) { return (low & 0xFFFFu) | ((high & 0xFFFFu) << 16); }

#endif
