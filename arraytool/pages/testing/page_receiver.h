// Test support for requests run through the dialog: the target that notes the template a request
// chose, and the receiver of the page it delivered.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_PAGE_RECEIVER_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_PAGE_RECEIVER_H

#include "base/target.h"
#include "services/output_callback.h"

#include <memory>
#include <string>

namespace PagesTesting {

class PathTarget : public Target {
public:
  void setPath(const std::string &name) override { path = name; }
  std::string path;
};

class PageReceiver : public OutputCallbackSource {
public:
  void setSink(std::shared_ptr<OutputCallbackSink> sink) override { page = std::move(sink); }
  std::shared_ptr<OutputCallbackSink> page;
};

} // namespace PagesTesting

#endif
