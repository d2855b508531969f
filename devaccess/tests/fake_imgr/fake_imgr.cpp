/*
 * Answers the InfoMgr entry points from a scripted object tree held in one static State. Tests
 * build the tree and its answers by object id through the fakeimgr functions; the extern "C"
 * functions get handles instead, which objectOf turns back into ids. Each entry point that takes a
 * handle resolves it, journals the call and only then answers, so calls that fail are journalled
 * too. Object id 0 stands for no object. Since reset replaces the whole State, a test has to build
 * its tree after calling it.
 */
#include "fake_imgr.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace fakeimgr {
namespace {

struct Object {
  std::vector<uint32_t> classIds;
  std::map<uint32_t, std::vector<uint32_t>> children; // by relation
  std::map<uint32_t, std::pair<Bytes, IM_STATUS>> info;
  // Keyed by relation and index, and looked up before the children, so an entry can also answer
  // for an index past the last child.
  std::map<std::pair<uint32_t, uint32_t>, IM_STATUS> enumOverride;
  std::map<uint32_t, IM_STATUS> enumEnd;
  IM_STATUS setInfoStatus = IM_STATUS_SUCCESS;
  std::vector<Answer> answers;
  size_t attempts = 0;
};

struct State {
  IM_STATUS initStatus = IM_STATUS_SUCCESS;
  std::map<uint32_t, Object> objects;
  uint32_t nextObject = 1;
  // One object may have several open handles, and each needs its own close.
  std::map<IM_HANDLE, uint32_t> open; // handle -> object
  // Only counts up, so a closed handle is not handed out again before reset and a late use of it
  // is noticed.
  IM_HANDLE nextHandle = 0x1000;
  std::vector<Call> journal;
  std::vector<Control> controls;
  std::vector<std::string> errors;
};

State &state() {
  static State s;
  return s;
}

void log(const char *name, uint32_t object, uint32_t a = 0, uint32_t b = 0) {
  state().journal.push_back({name, object, a, b});
}

IM_HANDLE handOut(uint32_t object) {
  IM_HANDLE h = state().nextHandle++;
  state().open[h] = object;
  return h;
}

// The object behind an open handle, or 0 (recorded as an error).
uint32_t objectOf(IM_HANDLE h, const char *call) {
  auto it = state().open.find(h);
  if (it == state().open.end()) {
    state().errors.push_back(std::string(call) + " with handle " + std::to_string(h) +
                             " that is not open");
    return 0;
  }
  return it->second;
}

// Picks the answer for this attempt and repeats the last one: with two answers, attempts 0, 1, 2
// take answers 0, 1, 1. An object without a script gets a default Answer, which is success with no
// data. The empty check must come first, because size() - 1 would wrap around.
Answer nextAnswer(Object &o) {
  if (o.answers.empty())
    return {};
  size_t i = std::min(o.attempts, o.answers.size() - 1);
  ++o.attempts;
  return o.answers[i];
}

// Copies the shorter of the two lengths; bytes of the buffer beyond the data keep their old
// values, and a null buffer is skipped.
void copyOut(void *buffer, uint32_t length, const Bytes &data) {
  if (buffer != nullptr && !data.empty())
    std::memcpy(buffer, data.data(), std::min<size_t>(length, data.size()));
}

} // namespace

// Fixed-format sense data (0x70) with the key in byte 2, ASC in 12 and ASCQ in 13. The Answer's
// own status stays IM_STATUS_SUCCESS, without which InfoMgrControlObject would not deliver the
// sense bytes.
Answer checkCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
  Answer a;
  a.deviceStatus = 0x02;
  a.sense.assign(17, 0);
  a.sense[0] = 0x70;
  a.sense[2] = key;
  a.sense[12] = asc;
  a.sense[13] = ascq;
  return a;
}

void reset() { state() = State{}; }
void setInitStatus(IM_STATUS status) { state().initStatus = status; }

uint32_t addClass(std::vector<uint32_t> classIds) {
  uint32_t id = state().nextObject++;
  state().objects[id].classIds = std::move(classIds);
  return id;
}

uint32_t addChild(uint32_t parent, uint32_t relation) {
  uint32_t id = state().nextObject++;
  // Indexing the map inserts an empty Object, whose information queries answer
  // IM_STATUS_UNSUPPORTED until setInfo is called.
  state().objects[id];
  state().objects[parent].children[relation].push_back(id);
  return id;
}

void setInfo(uint32_t object, uint32_t type, Bytes bytes, IM_STATUS status) {
  state().objects[object].info[type] = {std::move(bytes), status};
}

void setAddress(uint32_t object, uint8_t bus, uint8_t target, uint8_t lun) {
  setInfo(object, IM_INFO_SCSI_ADDR, {bus, target, lun});
}

void setEnumStatus(uint32_t parent, uint32_t relation, uint32_t index, IM_STATUS status) {
  state().objects[parent].enumOverride[{relation, index}] = status;
}

void setEnumEnd(uint32_t parent, uint32_t relation, IM_STATUS status) {
  state().objects[parent].enumEnd[relation] = status;
}

void setSetInfoStatus(uint32_t object, IM_STATUS status) {
  state().objects[object].setInfoStatus = status;
}

void scriptControl(uint32_t object, std::vector<Answer> answers) {
  Object &o = state().objects[object];
  o.answers = std::move(answers);
  // Without this, a script set after three earlier attempts would start at its fourth answer or
  // its last.
  o.attempts = 0;
}

const std::vector<Call> &journal() { return state().journal; }
const std::vector<Control> &controls() { return state().controls; }
size_t count(const std::string &name) {
  const auto &j = state().journal;
  return static_cast<size_t>(
      std::count_if(j.begin(), j.end(), [&](const Call &c) { return c.name == name; }));
}
// Errors, open handles and the position in each control script are kept.
void clearJournal() {
  state().journal.clear();
  state().controls.clear();
}
size_t openHandles() { return state().open.size(); }
const std::vector<std::string> &errors() { return state().errors; }

} // namespace fakeimgr

using namespace fakeimgr;

extern "C" {

__attribute__((visibility("default"))) IM_STATUS InfoMgrInitStatus(void) {
  log("InfoMgrInitStatus", 0);
  return state().initStatus;
}

__attribute__((visibility("default"))) IM_STATUS
InfoMgrOpenObject(uint32_t, uint32_t classId, IM_HANDLE *handle, uint32_t, uint32_t) {
  // The map runs in ascending id order, so if two roots share a class id, the one added first
  // answers.
  for (auto &[id, o] : state().objects) {
    if (std::find(o.classIds.begin(), o.classIds.end(), classId) != o.classIds.end()) {
      *handle = handOut(id);
      log("InfoMgrOpenObject", id, classId);
      return IM_STATUS_SUCCESS;
    }
  }
  log("InfoMgrOpenObject", 0, classId);
  return IM_STATUS_UNSUPPORTED;
}

#ifndef FAKE_IMGR_WITHOUT_CLOSE
__attribute__((visibility("default"))) IM_STATUS InfoMgrCloseObject(IM_HANDLE handle) {
  // Resolved before the erase so that the journal can name the object. A second close finds no
  // entry, which records an error and returns IM_STATUS_INVALID_HANDLE.
  uint32_t object = objectOf(handle, "InfoMgrCloseObject");
  log("InfoMgrCloseObject", object, handle);
  if (object == 0)
    return IM_STATUS_INVALID_HANDLE;
  state().open.erase(handle);
  return IM_STATUS_SUCCESS;
}
#endif

__attribute__((visibility("default"))) IM_STATUS
InfoMgrEnumObject(IM_HANDLE parent, uint32_t relation, uint32_t index, IM_HANDLE *child, uint32_t,
                  uint32_t) {
  uint32_t p = objectOf(parent, "InfoMgrEnumObject");
  log("InfoMgrEnumObject", p, relation, index);
  if (p == 0)
    return IM_STATUS_INVALID_HANDLE;
  Object &o = state().objects[p];
  // An override wins even where a child exists; no handle is opened and *child is left alone.
  auto over = o.enumOverride.find({relation, index});
  if (over != o.enumOverride.end())
    return over->second;
  const auto &kids = o.children[relation];
  if (index >= kids.size()) {
    auto end = o.enumEnd.find(relation);
    return end == o.enumEnd.end() ? IM_STATUS_NO_MORE_OBJECTS : end->second;
  }
  *child = handOut(kids[index]);
  return IM_STATUS_SUCCESS;
}

__attribute__((visibility("default"))) IM_STATUS
InfoMgrGetObjectInfo(IM_HANDLE handle, uint32_t type, uint32_t, void *buffer, uint32_t *length) {
  uint32_t object = objectOf(handle, "InfoMgrGetObjectInfo");
  log("InfoMgrGetObjectInfo", object, type, length ? *length : 0);
  if (object == 0)
    return IM_STATUS_INVALID_HANDLE;
  Object &o = state().objects[object];
  auto it = o.info.find(type);
  if (it == o.info.end())
    return IM_STATUS_UNSUPPORTED;
  // Length goes in as the buffer's size and comes back as the bytes copied: 8 offered for a 3-byte
  // address returns 3. With a failure status or a null length, nothing is written.
  if (it->second.second == IM_STATUS_SUCCESS && length != nullptr) {
    copyOut(buffer, *length, it->second.first);
    *length = static_cast<uint32_t>(std::min<size_t>(*length, it->second.first.size()));
  }
  return it->second.second;
}

__attribute__((visibility("default"))) IM_STATUS
InfoMgrSetObjectInfo(IM_HANDLE handle, uint32_t type, uint32_t, void *, uint32_t *length) {
  uint32_t object = objectOf(handle, "InfoMgrSetObjectInfo");
  log("InfoMgrSetObjectInfo", object, type, length ? *length : 0);
  if (object == 0)
    return IM_STATUS_INVALID_HANDLE;
  return state().objects[object].setInfoStatus;
}

__attribute__((visibility("default"))) IM_STATUS
InfoMgrControlObject(IM_HANDLE handle, uint32_t control, uint32_t direction, void *request,
                     uint32_t *size, uint32_t, uint32_t) {
  uint32_t object = objectOf(handle, "InfoMgrControlObject");
  log("InfoMgrControlObject", object, control, direction);
  if (object == 0)
    return IM_STATUS_INVALID_HANDLE;
  Control c;
  c.object = object;
  c.control = control;
  c.direction = direction;
  c.size = size ? *size : 0;
  // Taken only after the handle check, so a call on a handle that is not open uses up no scripted
  // answer.
  Answer answer = nextAnswer(state().objects[object]);
  void *buffer = nullptr;
  uint8_t *result = nullptr;
  uint32_t resultSize = 0;
  if (control == IM_CONTROL_BMIC) {
    auto *r = static_cast<INFOMGR_BMIC_REQUEST *>(request);
    c.command = r->bCommand;
    c.details = r->dwDetails;
    c.lun = r->bLUN;
    c.length = r->dwIOBufferSize;
    c.timeout = r->dwTimeoutInSec;
    c.resultSize = r->dwBMICResultSize;
    // The caller's size tells whether its structure reaches dwBlockCount; for a smaller one the
    // field is not read and 0 is recorded.
    c.blockCount = c.size >= INFOMGR_BMIC_REQUEST_SIZE ? r->dwBlockCount : 0;
    buffer = r->pIOBuffer;
    result = static_cast<uint8_t *>(r->pBMICResult);
    resultSize = r->dwBMICResultSize;
    // Device and command status are written whatever the answer's status, unlike data and sense
    // below.
    r->bDeviceStatus = answer.deviceStatus;
    r->wCommandStatus = answer.commandStatus;
  } else {
    auto *r = static_cast<INFOMGR_SCSI_REQUEST *>(request);
    c.cdb.assign(static_cast<uint8_t *>(r->pCDB), static_cast<uint8_t *>(r->pCDB) + r->bCDBSize);
    c.length = r->dwIOBufferSize;
    c.hostFlags = r->dwHostSCSIFlags;
    c.timeout = r->dwTimeoutInSec;
    c.resultSize = r->dwSCSIResultSize;
    buffer = r->pIOBuffer;
    result = static_cast<uint8_t *>(r->pSCSIResult);
    resultSize = r->dwSCSIResultSize;
    r->bDeviceStatus = answer.deviceStatus;
    r->wCommandStatus = answer.commandStatus;
  }
  c.hasBuffer = buffer != nullptr;
  if (buffer != nullptr && direction == IM_DIRECTION_OUT)
    c.dataOut.assign(static_cast<uint8_t *>(buffer), static_cast<uint8_t *>(buffer) + c.length);
  // Recorded before the outcome is looked at, so requests scripted to fail also appear in
  // controls().
  state().controls.push_back(c);
  // IM_STATUS_BUFFER_TOO_BIG still delivers data and sense; other failures leave both buffers
  // untouched.
  if (answer.status == IM_STATUS_SUCCESS || answer.status == IM_STATUS_BUFFER_TOO_BIG) {
    if (direction == IM_DIRECTION_IN)
      copyOut(buffer, c.length, answer.data);
    copyOut(result, resultSize, answer.sense);
  }
  return answer.status;
}

} // extern "C"
