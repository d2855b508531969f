// The target of a request: the path of the template that answers it. The web entry answers with an
// `OSKTarget`; the script replicator has a target of its own.
#ifndef ZRV_ARRAYTOOL_BASE_TARGET_H
#define ZRV_ARRAYTOOL_BASE_TARGET_H

#include <string>

#include "model/commands/signature.h"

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
