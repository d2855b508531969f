// Where the tool finds its program directory and its page templates.
#ifndef ZRV_ARRAYTOOL_BASE_INSTALL_PATHS_H
#define ZRV_ARRAYTOOL_BASE_INSTALL_PATHS_H

#include <string>

// A path beginning with "/" unchanged; any other path with the installation directory
// (YELMO_BIN_INSTALLATION_DIR, which ends with "/") put in front, no separator added. Without the
// variable the installation directory is empty and the path stays relative.
std::string installPath(const std::string &path);

// installPath("./"), the program directory, and installPath("../html"), the template root. Read
// once, on first use.
const std::string &programDirectory();
const std::string &htmlRoot();

#endif
