/*
 * Gathers the drives to blink as one byte per drive, then writes that map, with the blink time
 * when starting, into the cached blink command.
 */
#include "drive_blink.h"

#include "data_atoms.h"

void DriveBlinkRequest::addDrive(std::uint8_t bus, std::uint8_t target) {
  drives_[makePhysicalDriveIndex(bus, target, cache_)] = 1;
}

void DriveBlinkRequest::sendMap() {
  QWriteThruCachedStructureDataAtom<STRUCT, 256, QCmdBlinkDriveTrayLEDs, 8> map(cache_);
  map.write(drives_);
}

void DriveBlinkRequest::start(std::uint32_t duration) {
  QCachedNumericDataAtom<std::uint32_t, QCmdBlinkDriveTrayLEDs, 0> time;
  time.write(duration * 10);
  sendMap();
}

void DriveBlinkRequest::stop() {
  drives_ = STRUCT(256);
  sendMap();
}
