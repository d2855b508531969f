// The array tool's web side as the program's server mode sees it: start the embedded web server with
// the tool's extension "/ZAK-QV", stop it again, and the settings the command line makes before the
// start. The installation paths come from installPath (YELMO_BIN_INSTALLATION_DIR under ZRV_ROOT).
#ifndef ZRV_ARRAYTOOL_APP_WEB_START_H
#define ZRV_ARRAYTOOL_APP_WEB_START_H

// Starts the web server under the tool's name, starts a discovery of the controllers and registers
// the extension. 0 once the server runs with the extension registered, else the web server's error
// code (the command line prints it with message 1013). After a failure the caller still calls
// stopWebServer.
int startWebServer();
// Stops the web server, releases the page of the last posted request and every object registered
// for release. Returns once the server's threads have ended.
void stopWebServer();
// The ports the started web server listens on; false before a start.
bool webServerPorts(unsigned &http, unsigned &https);

// Whether callers other than 127.0.0.1 are served (true at start). Set before startWebServer.
void setRemoteEnabled(bool enabled);
bool isRemoteEnabled();
// The notifier mode of the request entry (2 at start: a console notifier that does nothing).
void setGuiFactoryMode(int mode);

// The request mutex (ZRVYELMO_HTTP_REQUEST_MUTEX) that posted requests, the discovery thread and the
// filling of "Request" tags run under. The program installs the named semaphore's lock (try-lock,
// then a blocking lock when held) and unlock here before startWebServer; without them an in-process
// mutex serves (tests, a program without the semaphores).
struct RequestMutexOps {
  void (*lock)();
  void (*unlock)();
};
void setRequestMutexOps(RequestMutexOps ops);

#endif
