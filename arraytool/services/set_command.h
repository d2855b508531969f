// Set commands: a command id of the string dictionary and at most one typed value, made from the
// value text of a form field or script line and applied to a set service with the request's error
// receiver. The value's type is decided from the text alone (`makeCommand`).
#ifndef ZRV_ARRAYTOOL_SERVICES_SET_COMMAND_H
#define ZRV_ARRAYTOOL_SERVICES_SET_COMMAND_H

#include "services/service_base.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Glue {

class SetCommand {
public:
  explicit SetCommand(std::int32_t command) : command_(command) {}
  SetCommand(const SetCommand &) = delete;
  SetCommand &operator=(const SetCommand &) = delete;
  virtual void apply(Service::SetService &service, Service::JErrorReceiver &receiver) const = 0;
  virtual ~SetCommand() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual std::int32_t commandId() const { return command_; }
  // The write kind of the value this command carries.
  virtual int kind() const = 0;

private:
  CSignature signature_;
  std::int32_t command_;
};

class SetNoParametersCommand : public SetCommand {
public:
  using SetCommand::SetCommand;
  void apply(Service::SetService &service, Service::JErrorReceiver &receiver) const override {
    service.setNoValue(commandId(), receiver);
  }
  int kind() const override { return Service::WriteNoValue; }
};

template <class T> class SetParameterCommand : public SetCommand {
public:
  SetParameterCommand(std::int32_t command, T value) : SetCommand(command), value_(std::move(value)) {}
  void apply(Service::SetService &service, Service::JErrorReceiver &receiver) const override;
  int kind() const override;
  const T &value() const { return value_; }

private:
  T value_;
};

template <> inline void SetParameterCommand<Option::EnChoice>::apply(Service::SetService &s, Service::JErrorReceiver &r) const {
  s.setChoice(commandId(), value_, r);
}
template <> inline void SetParameterCommand<unsigned long long>::apply(Service::SetService &s, Service::JErrorReceiver &r) const {
  s.setNumber(commandId(), value_, r);
}
template <> inline void SetParameterCommand<Service::NumberList>::apply(Service::SetService &s, Service::JErrorReceiver &r) const {
  s.setNumberList(commandId(), value_, r);
}
template <> inline void SetParameterCommand<Unit::Percent>::apply(Service::SetService &s, Service::JErrorReceiver &r) const {
  s.setPercent(commandId(), value_, r);
}
template <> inline void SetParameterCommand<std::string>::apply(Service::SetService &s, Service::JErrorReceiver &r) const {
  s.setText(commandId(), value_, r);
}
template <> inline int SetParameterCommand<Option::EnChoice>::kind() const { return Service::WriteChoice; }
template <> inline int SetParameterCommand<unsigned long long>::kind() const { return Service::WriteNumber; }
template <> inline int SetParameterCommand<Service::NumberList>::kind() const { return Service::WriteNumberList; }
template <> inline int SetParameterCommand<Unit::Percent>::kind() const { return Service::WritePercent; }
template <> inline int SetParameterCommand<std::string>::kind() const { return Service::WriteText; }

// The value recognisers and readers. Numbers read like atoi/atoll but saturate beyond their range.
bool isChoice(std::string_view value);
bool isPercent(std::string_view value);
bool isNumber(std::string_view value);
bool isNumberList(std::string_view value);
Option::EnChoice choiceId(std::string_view value);
Unit::Percent readPercent(std::string_view value);
unsigned long long readNumber(std::string_view value);
Service::NumberList readNumberList(std::string_view value);

// The first rule that holds decides: exactly "DEFAULT" (no value), a choice name, a percent pair
// ("25:75"), digits (a number), a digit-led "+" list without "++" (a number list); else a text,
// less one leading "*" ("*123" passes the digits as a text).
std::unique_ptr<SetCommand> makeCommand(std::int32_t command, std::string_view value);
// Looks the name up among the dictionary's commands (84 when it is not there).
std::unique_ptr<SetCommand> makeCommandByName(std::string_view name, std::string_view value);

} // namespace Glue

#endif
