// Front-end requests: which page a request comes from and asks for, who asks, which object it is
// about (the focus), the image stamp its page was built from (the tag) and the commands to run.
// The web extension builds a `Glue::HTMLRequest` from a posted form; the script replicator and the
// one-line command mode build a `Glue::CLIRequest` per script section.
#ifndef ZRV_ARRAYTOOL_SERVICES_REQUEST_H
#define ZRV_ARRAYTOOL_SERVICES_REQUEST_H

#include "model/commands/glue.h"
#include "services/glue_values.h"
#include "services/set_command.h"
#include "model/commands/signature.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Glue {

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
