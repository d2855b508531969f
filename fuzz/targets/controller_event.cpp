// A controller event as the event-log daemon takes it from a controller: routed, turned into its
// syslog text and, where it qualifies, into its management-log entry. The controller's other
// answers (drive address, chassis name, INQUIRY product, slot) come from the input as well, through
// the scripted information manager. The run's host root (fuzz/run.sh) has no device nodes, so no
// device is reached.
//
// Input: byte 0 kind (even: array class, odd: behind a fibre host), 1 INQUIRY type, 2-3 drive bus
// and target, 4-35 chassis name, 36-51 INQUIRY product, 52-53 slot, then the 512-byte event.
#include "eventd.h"
#include "fake_infomgr.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  constexpr size_t kHeader = 54;
  if (size < kHeader) return 0;
  fakeim::reset();
  fakeim::Controller c;
  c.driveBus = data[2];
  c.driveTarget = data[3];
  c.chassis.assign(reinterpret_cast<const char *>(data + 4), 32);
  c.info.wSlotNumber = uint16_t(data[52] | data[53] << 8);
  fakeim::state().array = {c};
  fakeim::state().fibre = {fakeim::Controller{}};
  fakeim::state().fibreTargets = {c};
  fakeim::state().targetType = data[1];
  fakeim::state().targetProduct.assign(reinterpret_cast<const char *>(data + 36), 16);

  controller_event e{};
  std::memcpy(&e, data + kHeader, std::min(size - kHeader, sizeof e));
  bool fibre = data[0] & 1;
  IM_HANDLE root = 0, ctl = 0, target = 0;
  InfoMgrOpenObject(0, fibre ? 1 : 2, &root, 0, 0);
  InfoMgrEnumObject(root, IM_RELATION_CONTROLLERS, 0, &ctl, 0, 0);
  if (fibre) InfoMgrEnumObject(ctl, IM_RELATION_TARGETS, 0, &target, 0, 0);
  uint32_t kind = fibre ? EVQ_KIND_FIBRE : EVQ_KIND_ARRAY;
  IM_HANDLE h = fibre ? target : ctl;

  volatile size_t sum = 0;
  sum = sum + size_t(event_message_type(kind, &e));
  event_text_record rec{};
  rec.kind = kind;
  format_event(h, &e, &rec);
  sum = sum + std::strlen(rec.message) + std::strlen(rec.location) + std::strlen(rec.description);
  char name[32] = {};
  std::memcpy(name, c.chassis.data(), 31);
  mgmt_log_record entry{};
  if (event_qualifies_health(e.event_class, e.code, e.detail) &&
      build_health_entry(&e, uint8_t(c.info.wSlotNumber), name, data[2], &entry))
    sum = sum + log_entry_data_length(entry.log_class, entry.log_code, std::strlen(name));
  return 0;
}
