#include "model/commands/drive_blink.h"

#include "model/commands/data_atoms.h"
#include "model/commands/drive_bitmap.h"

// A position outside the controller's shape (4 buses of its targets per bus) has no drive number
// of its own: its computed number is another drive's, so it is ignored rather than blinking that one.
void DriveBlinkRequest::addDrive(std::uint8_t bus, std::uint8_t target) {
  if (bus >= QDriveBitmap::MaxBuses || target >= physicalDriveTargetsPerBus(cache_))
    return;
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
