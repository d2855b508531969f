// A scripted information manager for tests: libzrvimgr.so built into a test-only directory. A test
// builds an object tree, scripts the answers of each call (per attempt for controls), and reads a
// journal of the calls afterwards. Every handle handed out is tracked: closing a handle that is not
// open (a double close) is recorded as an error.
#ifndef ZRV_DEVACCESS_FAKE_IMGR_H
#define ZRV_DEVACCESS_FAKE_IMGR_H

#include "infomgr.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fakeimgr {

using Bytes = std::vector<uint8_t>;

// One scripted answer of InfoMgrControlObject. `data` is copied into the request's buffer (at most
// its length); `sense` into the 17-byte result.
struct Answer {
  IM_STATUS status = IM_STATUS_SUCCESS;
  uint8_t deviceStatus = 0;
  uint16_t commandStatus = 0;
  Bytes sense;
  Bytes data;
};

// Sense data with a key, ASC and ASCQ; device status CHECK CONDITION.
Answer checkCondition(uint8_t key, uint8_t asc = 0, uint8_t ascq = 0);

// A request as the fake saw it.
struct Control {
  uint32_t object = 0; // object id
  uint32_t control = 0, direction = 0, size = 0;
  // BMIC fields.
  uint8_t command = 0;
  uint32_t details = 0;
  uint8_t lun = 0;
  uint32_t blockCount = 0, resultSize = 0, timeout = 0;
  // SCSI fields.
  Bytes cdb;
  uint32_t hostFlags = 0;
  // Both.
  uint32_t length = 0;
  bool hasBuffer = false;
  Bytes dataOut; // the buffer's bytes when the request was sent (direction out)
};

// A journal line: entry point, object id (0 = none) and up to two numbers.
struct Call {
  std::string name;
  uint32_t object = 0;
  uint32_t a = 0, b = 0;
};

void reset();
void setInitStatus(IM_STATUS status);

// Objects. A class root answers InfoMgrOpenObject for each of its class ids.
uint32_t addClass(std::vector<uint32_t> classIds);
uint32_t addChild(uint32_t parent, uint32_t relation);
// Scripts the answer of InfoMgrGetObjectInfo for one object and type (bytes and status).
void setInfo(uint32_t object, uint32_t type, Bytes bytes, IM_STATUS status = IM_STATUS_SUCCESS);
void setAddress(uint32_t object, uint8_t bus, uint8_t target, uint8_t lun = 0);
// Replaces the enumeration answer at one index of a parent's relation.
void setEnumStatus(uint32_t parent, uint32_t relation, uint32_t index, IM_STATUS status);
// Enumeration past the children answers this (default: no more objects).
void setEnumEnd(uint32_t parent, uint32_t relation, IM_STATUS status);
// Answer of InfoMgrSetObjectInfo for one object.
void setSetInfoStatus(uint32_t object, IM_STATUS status);
// Answers of InfoMgrControlObject for one object, one per attempt; the last one repeats.
void scriptControl(uint32_t object, std::vector<Answer> answers);

const std::vector<Call> &journal();
const std::vector<Control> &controls();
size_t count(const std::string &name);
void clearJournal();
// Handles that are open now, and errors seen (double closes, unknown handles).
size_t openHandles();
const std::vector<std::string> &errors();

} // namespace fakeimgr

#endif
