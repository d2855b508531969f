// Stand-in of the web side until the embedded web server with the tool's extension is linked: the
// start succeeds without serving anything.
#include "web_start.h"

namespace {
bool remoteEnabled = true;
}

int startWebServer() { return 0; }
void stopWebServer() {}
void setRemoteEnabled(bool enabled) { remoteEnabled = enabled; }
bool isRemoteEnabled() { return remoteEnabled; }
void setGuiFactoryMode(int) {}
void setRequestMutexOps(RequestMutexOps) {}
