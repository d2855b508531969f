// What the program's server mode asks of the web side: start and stop the embedded web server with
// the tool's extension, and the two settings the command line makes before the start.
#ifndef ZRV_ARRAYTOOL_APP_PROGRAM_WEB_SIDE_H
#define ZRV_ARRAYTOOL_APP_PROGRAM_WEB_SIDE_H

// 0 once the web server runs with the extension registered, else the web server's error code.
int startWebServer();
void stopWebServer();
// Whether callers other than 127.0.0.1 are served.
void setRemoteEnabled(bool enabled);
void setGuiFactoryMode(int mode);

#endif
