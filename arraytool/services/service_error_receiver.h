// The error filter of one set call on a logical-drive creation aspect: registered as the aspect's
// error listener for the call, it turns each fault the aspect reports into a request error when
// the fault's code passes both lists (the include list empty or holding the code, the exclude list
// empty or not holding it), and hands it to the request's receiver. It unregisters itself when it
// is destroyed, so the aspect never calls a receiver that is gone.
#ifndef ZRV_ARRAYTOOL_SERVICES_SERVICE_ERROR_RECEIVER_H
#define ZRV_ARRAYTOOL_SERVICES_SERVICE_ERROR_RECEIVER_H

#include "model/creation/qerror_receiver.h"
#include "services/error_receiver.h"

#include <cstdint>
#include <span>

class CreateLogicalDriveAspect;

namespace Service {

using FaultCodes = std::span<const std::int32_t>;

class ServiceErrorReceiver : public ::ErrorReceiver {
public:
  // Registers with the aspect at once.
  ServiceErrorReceiver(CreateLogicalDriveAspect &aspect, JErrorReceiver &receiver, FaultCodes include = {},
                       FaultCodes exclude = {});
  ~ServiceErrorReceiver() override;
  ServiceErrorReceiver(const ServiceErrorReceiver &) = delete;
  ServiceErrorReceiver &operator=(const ServiceErrorReceiver &) = delete;

  bool isValid() const override { return ::ErrorReceiver::isValid() && receiver_ && receiver_->isValid(); }
  void receive(const QError &fault) override;

  // Whether a fault code is reported under the two lists.
  static bool passes(std::int32_t code, FaultCodes include, FaultCodes exclude);

private:
  CreateLogicalDriveAspect *aspect_;
  JErrorReceiver *receiver_;
  FaultCodes include_;
  FaultCodes exclude_;
};

} // namespace Service

#endif
