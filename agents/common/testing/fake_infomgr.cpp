// The scripted information manager of fake_infomgr.h.
#include "fake_infomgr.h"

#include <cstdio>
#include <cstring>

namespace fakeim {

namespace {
// Answers the information manager's C entry points from one process-wide State that a test fills,
// so client code can run without hardware. Open and enumerate calls create handles through add(),
// which records in g_objects what a handle stands for and marks it open; later calls look it up
// there and reach the scripted controller through controllerOf(). Open, close, enumerate and
// information calls are logged before they are checked, so refused ones show in the log too. State
// and handles outlive a test, so reset() has to run between tests.
State g_state;
// What a handle stands for: a class root, a controller (class, index) or a fibre target.
struct Object {
  int cls = 0;
  int kind = 0; // 0 root, 1 controller, 2 target
  // A position, not a pointer: a list the test changes after enumeration leaves nothing dangling,
  // and controllerOf() checks the range at each use.
  uint32_t index = 0;
};
std::map<IM_HANDLE, Object> g_objects;
IM_HANDLE g_next = 1;

IM_HANDLE add(const Object &o) {
  IM_HANDLE h = g_next++;
  g_objects[h] = o;
  g_state.open.insert(h);
  return h;
}

// Returns null for a root and for an index past the end of its list. Targets resolve in
// fibreTargets whatever their class. The pointer holds only until that vector changes.
Controller *controllerOf(const Object &o) {
  if (o.kind == 1) {
    auto &list = o.cls == 2 ? g_state.array : g_state.fibre;
    return o.index < list.size() ? &list[o.index] : nullptr;
  }
  if (o.kind == 2) return o.index < g_state.fibreTargets.size() ? &g_state.fibreTargets[o.index] : nullptr;
  return nullptr;
}

std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%X", v);
  return b;
}
} // namespace

State &state() { return g_state; }
void reset() {
  g_state = State{};
  g_objects.clear();
  g_next = 1;
}

} // namespace fakeim

using namespace fakeim;

extern "C" {

IM_STATUS InfoMgrOpenObject(uint32_t, uint32_t cls, IM_HANDLE *handle, uint32_t, uint32_t) {
  g_state.calls.push_back("open " + std::to_string(cls));
  if (g_state.rootsFail) return IM_STATUS_NOT_PRESENT;
  if (cls != 1 && cls != 2) return IM_STATUS_INVALID_PARAMETER;
  *handle = add({int(cls), 0, 0});
  return IM_STATUS_SUCCESS;
}

IM_STATUS InfoMgrCloseObject(IM_HANDLE handle) {
  g_state.calls.push_back("close");
  g_state.open.erase(handle);
  return g_objects.erase(handle) ? IM_STATUS_SUCCESS : IM_STATUS_INVALID_HANDLE;
}

IM_STATUS InfoMgrEnumObject(IM_HANDLE parent, uint32_t relation, uint32_t index, IM_HANDLE *child,
                            uint32_t, uint32_t) {
  g_state.calls.push_back("enum " + hex(relation) + " " + std::to_string(index));
  auto it = g_objects.find(parent);
  if (it == g_objects.end()) return IM_STATUS_INVALID_HANDLE;
  Object p = it->second;
  if (p.kind == 0 && relation == IM_RELATION_CONTROLLERS) {
    size_t n = p.cls == 2 ? g_state.array.size() : g_state.fibre.size();
    // The first index past the end finishes a caller's walk: with two controllers, indexes 0 and 1
    // succeed and 2 stops it.
    if (index >= n) return IM_STATUS_NO_MORE_OBJECTS;
    *child = add({p.cls, 1, index});
    return IM_STATUS_SUCCESS;
  }
  if (p.kind == 1 && relation == IM_RELATION_TARGETS) {
    Controller *c = controllerOf(p);
    // A fibre host has as many targets as fibreTargets has entries; an array controller has the
    // plain number in its targets field.
    size_t n = p.cls == 1 ? g_state.fibreTargets.size() : size_t(c ? c->targets : 0);
    if (index >= n) return IM_STATUS_NO_MORE_OBJECTS;
    *child = add({p.cls, 2, index});
    return IM_STATUS_SUCCESS;
  }
  return IM_STATUS_NO_MORE_OBJECTS;
}

IM_STATUS InfoMgrGetObjectInfo(IM_HANDLE handle, uint32_t type, uint32_t, void *buffer,
                               uint32_t *length) {
  g_state.calls.push_back("info " + std::to_string(type) + " " + std::to_string(*length));
  auto it = g_objects.find(handle);
  if (it == g_objects.end()) return IM_STATUS_INVALID_HANDLE;
  Controller *c = controllerOf(it->second);
  if (type != IM_INFO_HOST_DEVICE || c == nullptr || c->failOpen) return IM_STATUS_UNSUPPORTED;
  // The size must match exactly, so a larger buffer is refused with the same status.
  if (*length != sizeof c->info) return IM_STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, &c->info, sizeof c->info);
  return IM_STATUS_SUCCESS;
}

IM_STATUS InfoMgrSetObjectInfo(IM_HANDLE, uint32_t, uint32_t, void *, uint32_t *) {
  return IM_STATUS_UNSUPPORTED;
}

IM_STATUS InfoMgrControlObject(IM_HANDLE handle, uint32_t control, uint32_t, void *request,
                               uint32_t *size, uint32_t, uint32_t) {
  auto it = g_objects.find(handle);
  if (it == g_objects.end()) return IM_STATUS_INVALID_HANDLE;
  Controller *c = controllerOf(it->second);
  if (c == nullptr) return IM_STATUS_INVALID_PARAMETER;
  if (control == IM_CONTROL_BMIC) {
    auto *rq = static_cast<INFOMGR_BMIC_REQUEST *>(request);
    g_state.calls.push_back("bmic " + hex(rq->bCommand) + " size " + std::to_string(*size));
    auto *out = static_cast<uint8_t *>(rq->pIOBuffer);
    // Clearing first lets the cases set only the bytes they need. The buffer must reach the
    // highest offset written: 54 bytes for 0x11, 114 for 0x64.
    std::memset(out, 0, rq->dwIOBufferSize);
    switch (rq->bCommand) {
    case 0xD0:
      ++g_state.noeCount;
      // With no event left the zeroed record goes out as an empty event, still with success.
      if (!c->events.empty()) {
        std::memcpy(out, &c->events.front(), sizeof(controller_event));
        c->events.pop_front();
      }
      return IM_STATUS_SUCCESS;
    case 0x15:
      if (c->drivePulled) return IM_STATUS_SUCCESS;
      out[0] = c->driveBus;
      out[1] = c->driveTarget;
      // High byte of a little-endian word at 2: 2 << 8 = 512. Likewise byte 6 of the count at 4
      // gives 0x10 << 16.
      out[3] = 2;    // 512-byte blocks
      out[6] = 0x10; // 1,048,576 of them
      return IM_STATUS_SUCCESS;
    case 0x11:
      if (c->drivesPerBus) {
        out[41] = 0x80;
        out[53] = c->drivesPerBus;
      }
      return IM_STATUS_SUCCESS;
    case 0x64:
      // Cut at 32 bytes and not terminated; a shorter name is followed by the cleared zeros.
      std::memcpy(out + 82, c->chassis.data(), std::min<size_t>(c->chassis.size(), 32));
      return IM_STATUS_SUCCESS;
    default:
      return IM_STATUS_UNSUPPORTED;
    }
  }
  if (control == IM_CONTROL_SCSI) {
    auto *rq = static_cast<INFOMGR_SCSI_REQUEST *>(request);
    const uint8_t *cdb = static_cast<const uint8_t *>(rq->pCDB);
    g_state.calls.push_back("scsi " + hex(cdb[0]));
    if (cdb[0] != 0x12) return IM_STATUS_UNSUPPORTED;
    auto *out = static_cast<uint8_t *>(rq->pIOBuffer);
    std::memset(out, 0, rq->dwIOBufferSize);
    out[0] = g_state.targetType;
    std::memcpy(out + 8, "ZORVAN  ", 8);
    std::string product = g_state.targetProduct;
    // INQUIRY text fields have fixed width: short names are padded with spaces, long ones cut to
    // 16.
    product.resize(16, ' ');
    std::memcpy(out + 16, product.data(), 16);
    return IM_STATUS_SUCCESS;
  }
  return IM_STATUS_INVALID_PARAMETER;
}

} // extern "C"
