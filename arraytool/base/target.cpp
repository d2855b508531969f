/*
 * Keeps a path beginning with "/" as given; other names, even an empty one, go under `htmlRoot()`.
 */
#include "base/target.h"

#include "base/install_paths.h"

void OSKTarget::setPath(const std::string &name) {
  if (!name.empty() && name[0] == '/')
    path_ = name;
  else
    path_ = htmlRoot() + "/" + name;
}
