// Front-end requests: which page a request comes from and asks for, who asks, which object it is
// about (the focus), the image stamp its page was built from (the tag) and the commands to run.
// The web extension builds a `Glue::HTMLRequest` from a posted form; the script replicator and the
// one-line command mode build a `Glue::CLIRequest` per script section.
#ifndef ZRV_ARRAYTOOL_SERVICES_REQUEST_H
#define ZRV_ARRAYTOOL_SERVICES_REQUEST_H

#include "model/commands/glue.h"
#include "services/glue_values.h"
#include "services/service_base.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Glue {

// Set commands: a command id of the string dictionary and at most one typed value, made from the
// value text of a form field or script line and applied to a set service with the request's error
// receiver. The value's type is decided from the text alone (`makeCommand`).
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

// ---- Requests ----

using CommandList = std::vector<std::shared_ptr<const SetCommand>>;

class Request {
public:
  Request() = default;
  Request(const Request &) = delete;
  Request &operator=(const Request &) = delete;
  virtual ~Request() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual std::string sourcePage() const = 0;
  virtual std::string targetPage() const = 0;
  virtual User user() const = 0;
  virtual Focus focus() const = 0;
  virtual Tag tag() const = 0;
  virtual CommandList::const_iterator commandsBegin() const = 0;
  virtual CommandList::const_iterator commandsEnd() const = 0;

private:
  CSignature signature_;
};

class HTMLRequest : public Request {
public:
  // The cookie text (HTTP_COOKIE), the request path in upper case and the posted form data.
  // The user is characters 8-11 of the cookie value (empty when the value is shorter than 8).
  // Fields FOCUS, NEW_FOCUS, TAG, SOURCE and NO_COMMAND are the request's own (a later one
  // replaces an earlier one); a posted USER never replaces the cookie's user, so a caller cannot
  // act as another user's lock holder. Every other field appends one command.
  HTMLRequest(std::string_view cookie, std::string_view upperPath, std::string_view formData);

  bool isValid() const override;
  std::string sourcePage() const override { return source_; }
  std::string targetPage() const override { return target_; }
  User user() const override { return user_; }
  // The new focus when it is not empty, else the focus.
  Focus focus() const override;
  Tag tag() const override { return tag_; }
  CommandList::const_iterator commandsBegin() const override { return commands_.begin(); }
  CommandList::const_iterator commandsEnd() const override { return commands_.end(); }
  const CommandList &commands() const { return commands_; }

  // The user name a cookie text carries.
  static std::string userFromCookie(std::string_view cookie);
  // The page name of a path: after the last "/", up to the last ".HTM", in upper case.
  static std::string pageFromPath(std::string_view upperPath);

private:
  void processField(std::string_view field);

  User user_;
  Focus focus_;
  Focus newFocus_;
  Tag tag_;
  std::string source_;
  std::string target_;
  CommandList commands_;
};

class CLIRequest : public Request {
public:
  // The fixed user of command-line requests.
  static constexpr std::string_view UserName = "CLI_ZRV_YELMO_USER";

  CLIRequest(std::string_view focusText, std::string source, std::string target);
  void addCommand(std::int32_t command, std::string_view value) { commands_.push_back(makeCommand(command, value)); }

  bool isValid() const override;
  std::string sourcePage() const override { return source_; }
  std::string targetPage() const override { return target_; }
  User user() const override { return user_; }
  Focus focus() const override { return focus_; }
  Tag tag() const override { return tag_; }
  CommandList::const_iterator commandsBegin() const override { return commands_.begin(); }
  CommandList::const_iterator commandsEnd() const override { return commands_.end(); }

private:
  User user_;
  Focus focus_;
  Tag tag_;
  std::string source_;
  std::string target_;
  CommandList commands_;
};

} // namespace Glue

#endif
