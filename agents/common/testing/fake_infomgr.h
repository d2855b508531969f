// A scripted information manager for unit tests of the client routines and the event-log daemon.
// A test program links fake_infomgr.cpp in place of libzrvimgr.so and fills `fakeim::state()`.
#ifndef ZRV_AGENTS_COMMON_TESTING_FAKE_INFOMGR_H
#define ZRV_AGENTS_COMMON_TESTING_FAKE_INFOMGR_H

#include "event_queue.h"
#include "infomgr.h"

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakeim {

struct Controller {
  IM_HOST_DEVICE_INFO info{};
  int targets = 0;                         // array-controller targets behind it (relation 0x8007)
  std::deque<controller_event> events;     // answers of notify-on-event (0xD0), then empty records
  uint8_t driveBus = 0, driveTarget = 0;   // answer of identify physical drive (0x15)
  bool drivePulled = false;                // 0x15 answers an empty record (a drive not there)
  uint8_t drivesPerBus = 0;                // identify controller (0x11): byte 53, bit 7 of 41 when set
  std::string chassis;                     // answer of controller parameters (0x64) at 82
  bool failOpen = false;                   // information type 1 fails
};

struct State {
  std::vector<Controller> array;           // class 2
  std::vector<Controller> fibre;           // class 1: host controllers; their targets are remote
  std::vector<Controller> fibreTargets;    // the array controllers behind fibre host 0, in order
  uint8_t targetType = 0x0C;               // INQUIRY peripheral type of fibre targets
  std::string targetProduct = "ARRAY CONTROLLER";
  bool rootsFail = false;
  std::vector<std::string> calls;          // "open 2", "enum 0x8000 1", "info 1 84", "bmic 0xD0" ...
  std::set<IM_HANDLE> open;                // handles not yet closed
  int noeCount = 0;
};

State &state();
void reset();

} // namespace fakeim

#endif
