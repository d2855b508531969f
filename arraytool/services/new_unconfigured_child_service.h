// The new unconfigured child service (id 33, read only): the focus text of the array or logical
// drive that a page or a script section has just created in the working copy and that the
// controller does not hold yet, so that the next page can focus on it.
//
// With an array in focus: its last logical drive in creation order when that drive is not
// configured. With only a controller: its last array in creation order when that array's first
// logical drive is not configured (or it has none). Otherwise, and without a controller, "".
// The answer is worked out once, when the service is built.
#ifndef ZRV_ARRAYTOOL_SERVICES_NEW_UNCONFIGURED_CHILD_SERVICE_H
#define ZRV_ARRAYTOOL_SERVICES_NEW_UNCONFIGURED_CHILD_SERVICE_H

#include "base/vocabulary.h"
#include "services/service_base.h"

namespace Service {

class NewUnconfiguredChildService {
public:
  static constexpr int FOCUS = KeyId::FOCUS;

  explicit NewUnconfiguredChildService(ContextPtr context);
  bool isValid() const { return signature_.isValid() && context_ && context_->isValid(); }

  std::string focus() { return answer_; }

  static const ReadTable<NewUnconfiguredChildService> *readTable();

private:
  CSignature signature_;
  ContextPtr context_;
  std::string answer_;
};

} // namespace Service

#endif
