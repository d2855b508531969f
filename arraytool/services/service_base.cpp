/*
 * Routes a typed command value to the handler registered for its command id and value kind. A
 * setter first gives the receiver the notice, then looks up the handler's position and passes it
 * to the apply method of that kind. Positions count within one kind, so the kind and the apply
 * method named in a setter must belong together.
 */
#include "services/service_base.h"

namespace Service {

int ParameterTables::findParameter(int id, int kind) const {
  // The sign is tested before the cast, which would turn a negative kind into a huge index. A kind
  // out of range answers like an unknown id.
  if (kind < 0 || static_cast<std::size_t>(kind) >= tables_.size())
    return -1;
  for (const auto &[paramId, position] : tables_[kind])
    if (paramId == id)
      return position;
  return -1;
}

namespace {
// Notice first, then the handler or 2561.
template <class Apply>
void dispatch(const SetService &service, int command, int kind, JErrorReceiver &receiver, Apply apply) {
  const int position = service.findParameter(command, kind);
  // The lambda runs before dispatch returns, so its captured references to the setter's arguments
  // stay valid.
  if (SetService::isFound(position))
    apply(position);
  else
    receiver.receive(Glue::JError(Glue::JError::NoHandler));
}
} // namespace

void SetService::setNoValue(int command, JErrorReceiver &receiver) {
  // The notice comes before the lookup so that the receiver knows the command when NoHandler
  // arrives.
  receiver.noteParameter(command);
  dispatch(*this, command, WriteNoValue, receiver, [&](int p) { applyNoValue(p, receiver); });
}
void SetService::setChoice(int command, Option::EnChoice value, JErrorReceiver &receiver) {
  receiver.noteParameter(command, value);
  dispatch(*this, command, WriteChoice, receiver, [&](int p) { applyChoice(p, value, receiver); });
}
void SetService::setNumber(int command, const unsigned long long &value, JErrorReceiver &receiver) {
  // The notice gets the address of the caller's number, which may be a temporary that ends with
  // the call.
  receiver.noteParameter(command, &value);
  dispatch(*this, command, WriteNumber, receiver, [&](int p) { applyNumber(p, value, receiver); });
}
void SetService::setNumberList(int command, const NumberList &value, JErrorReceiver &receiver) {
  receiver.noteParameter(command, value);
  dispatch(*this, command, WriteNumberList, receiver, [&](int p) { applyNumberList(p, value, receiver); });
}
void SetService::setPercent(int command, Unit::Percent value, JErrorReceiver &receiver) {
  receiver.noteParameter(command, value);
  dispatch(*this, command, WritePercent, receiver, [&](int p) { applyPercent(p, value, receiver); });
}
void SetService::setReservedKind(int command, const ReservedValue &value, JErrorReceiver &receiver) {
  receiver.noteParameter(command, value);
  dispatch(*this, command, WriteReserved, receiver, [&](int p) { applyReserved(p, value, receiver); });
}
void SetService::setTextList(int command, const TextList &value, JErrorReceiver &receiver) {
  receiver.noteParameter(command, value);
  dispatch(*this, command, WriteTextList, receiver, [&](int p) { applyTextList(p, value, receiver); });
}
void SetService::setText(int command, const std::string &value, JErrorReceiver &receiver) {
  receiver.noteParameter(command, value);
  dispatch(*this, command, WriteText, receiver, [&](int p) { applyText(p, value, receiver); });
}

} // namespace Service
