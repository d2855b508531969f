// The lock command of a shared storage-system controller.
//
// Each call puts one 8-byte `QCmdLockManagement` request (time-out in seconds at byte 0, force
// flag at byte 4) into the current controller's cache and sends it at once. The device-access
// library turns it into management command 0xD4 with the lock word (the time-out, bit 31 set when
// forced) and hands back the controller's 4-byte answer word.
#ifndef ZRV_ARRAYTOOL_MODEL_LOCKS_LOCK_MANAGEMENT_H
#define ZRV_ARRAYTOOL_MODEL_LOCKS_LOCK_MANAGEMENT_H

#include "model/commands/signature.h"

#include <cstdint>

class QLockManagement : public QSignature {
public:
  // The controller's lease on the lock, seconds.
  static constexpr std::uint16_t LeaseSeconds = 3600;
  // The answer when the command could not be sent or failed (also without a current controller).
  static constexpr std::uint32_t Failed = 9;

  QLockManagement() = default;
  ~QLockManagement() override;

  std::uint32_t lockWithTimeout(std::uint16_t seconds) { return sendLockCommand(seconds, false); }
  std::uint32_t forceLockWithTimeout(std::uint16_t seconds) { return sendLockCommand(seconds, true); }
  std::uint32_t lockWithoutTimeout() { return sendLockCommand(0, false); }
  std::uint32_t forceLockWithoutTimeout() { return sendLockCommand(0, true); }
  // Sends one lock command on the current controller; the controller's answer word, or `Failed`.
  std::uint32_t sendLockCommand(std::uint16_t seconds, bool force);
};

#endif
