// The target of a script request: the name of the page the request asks for. The dialog controller
// hands it to the page object it makes; in script mode no template is sent, so nothing reads it
// back.
#ifndef ZRV_ARRAYTOOL_APP_QTR_TARGET_H
#define ZRV_ARRAYTOOL_APP_QTR_TARGET_H

#include "base/target.h"

#include <string>
#include <utility>

namespace QTR {

class QTRTarget : public Target {
public:
  explicit QTRTarget(std::string pageName) : path_(std::move(pageName)) {}
  void setPath(const std::string &name) override { path_ = name; }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

} // namespace QTR

#endif
