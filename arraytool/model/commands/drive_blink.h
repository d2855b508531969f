// Blinking the LEDs of drive trays: a request collects drives and sends one blink command with a
// duration and a map of the drives (one byte per controller drive number); stopping sends the
// same command with an empty map. Failures are left in the cache's failure list.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVE_BLINK_H
#define ZRV_ARRAYTOOL_MODEL_DRIVE_BLINK_H

#include "model/commands/command_cache.h"

#include <cstdint>

class DriveBlinkRequest {
public:
  explicit DriveBlinkRequest(QCache *cache) : drives_(256), cache_(cache) {}

  bool isValid() const { return cache_ && cache_->isValid(); }
  void addDrive(std::uint8_t bus, std::uint8_t target);
  // Writes duration x 10 into the cached command (offset 0), then writes the drive map
  // (offset 8) through the cache to the controller. Runs with the request's controller current.
  void start(std::uint32_t duration);
  void stop();
  const STRUCT &drives() const { return drives_; }

private:
  void sendMap();

  STRUCT drives_;
  QCache *cache_;
};

#endif
