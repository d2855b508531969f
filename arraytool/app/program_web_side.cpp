// Stand-in of the web side until the embedded web server with the tool's extension is linked: the
// start succeeds without serving anything.
#include "program_web_side.h"

int startWebServer() { return 0; }
void stopWebServer() {}
void setRemoteEnabled(bool) {}
void setGuiFactoryMode(int) {}
