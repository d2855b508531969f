// Where the tool finds its program directory and its page templates, and the target of a request:
// the path of the template that answers it.
#ifndef ZRV_ARRAYTOOL_BASE_INSTALL_PATHS_H
#define ZRV_ARRAYTOOL_BASE_INSTALL_PATHS_H

#include <string>

#include "model/commands/signature.h"

// A path beginning with "/" unchanged; any other path with the installation directory
// (YELMO_BIN_INSTALLATION_DIR, which ends with "/") put in front, no separator added. Without the
// variable the installation directory is empty and the path stays relative.
std::string installPath(const std::string &path);

// installPath("./"), the program directory, and installPath("../html"), the template root. Read
// once, on first use.
const std::string &programDirectory();
const std::string &htmlRoot();

// The template that answers a request.
class Target {
public:
  Target() = default;
  Target(const Target &) = default;
  Target &operator=(const Target &) = default;
  virtual void setPath(const std::string &name) = 0;
  virtual ~Target() = default;
  virtual bool isValid() const { return signature_.isValid(); }

private:
  CSignature signature_;
};

// The web front end's target: a name not beginning with "/" is a template under the template root.
class OSKTarget : public Target {
public:
  explicit OSKTarget(std::string path = std::string()) : path_(std::move(path)) {}
  void setPath(const std::string &name) override;
  std::string path() const { return path_; }

private:
  std::string path_;
};

#endif
