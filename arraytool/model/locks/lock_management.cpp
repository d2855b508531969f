/*
 * Builds the lock request in a local command, which passes through the cache three times: fetched,
 * then stored with its fields set, then executed.
 */
#include "locks/lock_management.h"

#include "model/commands/command_cache.h"
#include "model/commands/commands.h"

QLockManagement::~QLockManagement() = default;

std::uint32_t QLockManagement::sendLockCommand(std::uint16_t seconds, bool force) {
  QCache *cache = CacheUser::cache();
  if (!cache)
    return Failed;
  // Fetched before the writes below, so that they come last.
  QCmdLockManagement command;
  cache->get(command);
  std::uint32_t timeout = seconds;
  std::uint32_t flag = force ? 1 : 0; // byte 4 the flag, bytes 5-7 zero
  command.seek(0) << timeout;
  command.seek(4) << flag;
  cache->storeLockManagement(command);
  return static_cast<std::uint32_t>(cache->executeLockManagement(command));
}
