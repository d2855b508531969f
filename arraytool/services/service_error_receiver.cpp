/*
 * Ties listening on the aspect to this object's lifetime, and rebuilds each passing fault from its
 * code alone, so nothing else the fault carries reaches the receiver.
 */
#include "services/service_error_receiver.h"

#include "model/creation/create_logical_drive_aspect.h"

#include <algorithm>

namespace Service {

ServiceErrorReceiver::ServiceErrorReceiver(CreateLogicalDriveAspect &aspect, JErrorReceiver &receiver,
                                           FaultCodes include, FaultCodes exclude)
    : aspect_(&aspect), receiver_(&receiver), include_(include), exclude_(exclude) {
  aspect_->setErrorReceiver(this);
}

ServiceErrorReceiver::~ServiceErrorReceiver() {
  aspect_->clearErrorReceiver(this);
  aspect_ = nullptr;
  receiver_ = nullptr;
}

bool ServiceErrorReceiver::passes(std::int32_t code, FaultCodes include, FaultCodes exclude) {
  auto holds = [code](FaultCodes list) { return std::find(list.begin(), list.end(), code) != list.end(); };
  // With include {5, 7} and exclude {7}, code 5 passes, 7 is stopped by the exclude list and 9 by
  // the include list.
  return (include.empty() || holds(include)) && (exclude.empty() || !holds(exclude));
}

void ServiceErrorReceiver::receive(const QError &fault) {
  if (receiver_ && passes(fault.code(), include_, exclude_))
    receiver_->receive(Glue::JError(fault.code()));
}

} // namespace Service
