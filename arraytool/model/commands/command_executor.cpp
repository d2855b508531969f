/*
 * Runs commands against one controller and, after each call, turns an unsuccessful outcome into
 * one code in the error list.
 */
#include "model/commands/command_executor.h"

void CommandExecutor::load(QCommand &command) {
  // A loaded command is not read again, but its stored status is still checked.
  if (!command.isLoaded())
    command.read(*sys_, controller_);
  checked(command);
}

void CommandExecutor::loadPart(QCommand &command, std::uint16_t offset, std::uint16_t length) {
  if (command.isLoaded())
    command.readPart(*sys_, offset, length, controller_);
  else
    command.read(*sys_, controller_);
  checked(command);
}

void CommandExecutor::send(QCommand &command) {
  // An empty command is not written, yet the check still judges the status it already had.
  if (command.hasData())
    command.write(*sys_, controller_);
  checked(command);
}

void CommandExecutor::sendAlways(QCommand &command) {
  command.write(*sys_, controller_);
  checked(command);
}

void CommandExecutor::recordFailure(const QCommand &command) {
  int code;
  // Status 240 with detail 2 is a success, so it matches no branch and adds nothing.
  if (command.isNotPresent())
    code = ErrCommandNotPresent;
  else if (command.isHardFailure())
    code = ErrCommandFailed;
  else if (command.isEmptyResult())
    code = ErrCommandFailed;
  else if (command.isNotSupported())
    code = ErrCommandNotSupported;
  else if (command.isStatusTwo())
    code = ErrControllerDropped;
  else if (command.hasOtherFailure())
    code = ErrCommandFailed;
  else
    return;
  errors_.addCode(code);
}
