// Runs controller commands against one controller and keeps every failure as a `QError`:
// 515 not present, 516 not supported or no call table, 517 failed (or empty answer), 518 the
// light failure that marks a controller as gone. It never throws and never stops on a failure.
#ifndef ZRV_ARRAYTOOL_MODEL_COMMAND_EXECUTOR_H
#define ZRV_ARRAYTOOL_MODEL_COMMAND_EXECUTOR_H

#include "model/commands/command.h"
#include "model/commands/error.h"

enum CommandFailure : int {
  ErrCommandNotPresent = 515,
  ErrCommandNotSupported = 516,
  ErrCommandFailed = 517,
  ErrControllerDropped = 518,
};

class CommandExecutor {
public:
  CommandExecutor(QSysInterface &sys, std::uint16_t controller) : sys_(&sys), controller_(controller) {}
  CommandExecutor(const CommandExecutor &) = default;
  CommandExecutor &operator=(const CommandExecutor &) = default;
  virtual ~CommandExecutor() = default;
  virtual bool isValid() const { return true; }

  void load(QCommand &command);
  void loadPart(QCommand &command, std::uint16_t offset, std::uint16_t length);
  void send(QCommand &command);
  void sendAlways(QCommand &command);
  void recordFailure(const QCommand &command);

  bool hasErrors() const { return errors_.hasErrors(); }
  QErrorIterator errors() const { return errors_.errors(); }
  const QErrorList &errorList() const { return errors_; }
  void clearErrors() { errors_.clear(); }

  QSysInterface &sys() const { return *sys_; }
  std::uint16_t controller() const { return controller_; }

private:
  void checked(const QCommand &command) {
    if (!command.succeeded())
      recordFailure(command);
  }

  QErrorList errors_;
  QSysInterface *sys_;
  std::uint16_t controller_;
};

#endif
