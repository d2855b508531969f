// The command transport: what comes back from the information manager, mapped to a status and
// the last-error word, with the number of attempts made.
#include "yska_fixture.h"

#include <functional>
#include <string>

namespace {

using fakeimgr::Answer;
using fakeimgr::checkCondition;
using yskatest::YskaTest;

Answer status(IM_STATUS s) {
  Answer a;
  a.status = s;
  return a;
}
Answer device(uint8_t deviceStatus, uint16_t commandStatus = 0) {
  Answer a;
  a.deviceStatus = deviceStatus;
  a.commandStatus = commandStatus;
  return a;
}

struct Case {
  std::string name;
  Answer answer; // repeated on every attempt
  IFACERESULT result;
  COMMANDRESULT lastError; // 9: left as it was (2 beforehand)
  size_t attempts;
};

constexpr COMMANDRESULT kUnchanged = 9;

const Case kCases[] = {
    {"good", device(0), 0, 0, 1},
    {"command status 2 is good", device(0, 2), 0, 0, 1},
    {"command status 3", device(0, 3), 240, 4, 1},
    {"busy", device(0x08), 240, 2, 1},
    {"reservation conflict", device(0x18), 240, 2, 1},
    {"other device status", device(0x28), 240, 4, 1},
    {"no sense", checkCondition(0), 0, 0, 1},
    {"recovered error", checkCondition(1), 0, 0, 1},
    {"not ready, becoming ready", checkCondition(2, 0x04, 0x01), 240, 4, 60},
    {"hardware error, not ready", checkCondition(4, 0x04), 240, 4, 60},
    {"unit attention", checkCondition(6, 0x29), 240, 4, 60},
    {"medium error", checkCondition(3, 0x11), 7, 4, 1},
    {"no medium", checkCondition(2, 0x3A), 7, 2, 1},
    {"miscompare", checkCondition(5, 0x1D), 4, 4, 1},
    {"access denied 20/01", checkCondition(5, 0x20, 0x01), 6, 4, 1},
    {"access denied 20/02", checkCondition(5, 0x20, 0x02), 6, 4, 1},
    {"invalid key 20/03", checkCondition(5, 0x20, 0x03), 3, 4, 1},
    {"other 20/xx", checkCondition(5, 0x20, 0x07), 240, 4, 1},
    {"invalid field in CDB", checkCondition(5, 0x24), 240, 4, 1},
    {"no such logical unit", checkCondition(5, 0x25), 5, 4, 1},
    {"other ASC", checkCondition(5, 0x26), 240, 4, 1},
    {"aborted command", checkCondition(0x0B), 240, 4, 1},
    {"status 1 reads the sense", [] { Answer a = checkCondition(3); a.deviceStatus = 1; return a; }(),
     7, 4, 1},
    {"buffer too big carries an answer", [] { Answer a = device(0x08); a.status = 2; return a; }(),
     240, 2, 1},
    {"driver error", status(IM_STATUS_DRIVER_ERROR), 240, 4, 1},
    {"not present", status(IM_STATUS_NOT_PRESENT), 1, kUnchanged, 1},
    {"buffer too small", status(IM_STATUS_BUFFER_TOO_SMALL), 255, 0, 1},
    {"timeout", status(IM_STATUS_TIMEOUT), 255, 0, 1},
    {"insufficient rights", status(IM_STATUS_INSUFFICIENT_RIGHTS), 255, 0, 1},
    {"invalid handle", status(IM_STATUS_INVALID_HANDLE), 255, 0, 1},
    // Statuses outside the mapping are failures, never success.
    {"no more objects", status(IM_STATUS_NO_MORE_OBJECTS), 255, 0, 1},
    {"not implemented", status(IM_STATUS_NOT_IMPLEMENTED), 255, 0, 1},
    {"unknown status", status(0x1234), 255, 0, 1},
};

TEST_F(YskaTest, YskaBmicResultMapping) {
  unsigned short h = oneController();
  for (const Case &c : kCases) {
    setLastError(h, COMMANDRESULT_LIGHT);
    fakeimgr::scriptControl(controllerObject, {c.answer});
    unsigned char buf[512];
    EXPECT_EQ(t.SenseControllerParams(h, buf), c.result) << c.name;
    COMMANDRESULT expected = c.lastError == kUnchanged ? COMMANDRESULT_LIGHT : c.lastError;
    EXPECT_EQ(t.GetErrorResultCode(), expected) << c.name;
    EXPECT_EQ(fakeimgr::controls().size(), c.attempts) << c.name;
  }
}

TEST_F(YskaTest, YskaScsiResultMapping) {
  unsigned short h = oneController();
  for (const Case &c : kCases) {
    setLastError(h, COMMANDRESULT_LIGHT);
    fakeimgr::scriptControl(controllerObject, {c.answer});
    SCSI_INQUIRY_RECORD record;
    EXPECT_EQ(t.SCSIInquiry(h, &record), c.result) << c.name;
    COMMANDRESULT expected = c.lastError == kUnchanged ? COMMANDRESULT_LIGHT : c.lastError;
    EXPECT_EQ(t.GetErrorResultCode(), expected) << c.name;
    EXPECT_EQ(fakeimgr::controls().size(), c.attempts) << c.name;
  }
}

// A device that becomes ready stops the retries; every request carries the fixed fields.
TEST_F(YskaTest, YskaRetryStopsWhenTheDeviceAnswers) {
  unsigned short h = oneController();
  fakeimgr::scriptControl(controllerObject,
                          {checkCondition(6, 0x29), checkCondition(2, 0x04), device(0)});
  unsigned char buf[512];
  EXPECT_EQ(t.SenseControllerParams(h, buf), 0u);
  EXPECT_EQ(t.GetErrorResultCode(), 0);
  ASSERT_EQ(fakeimgr::controls().size(), 3u);
  for (const auto &c : fakeimgr::controls()) {
    EXPECT_EQ(c.control, IM_CONTROL_BMIC);
    EXPECT_EQ(c.size, 40u);
    EXPECT_EQ(c.timeout, 10000u);
    EXPECT_EQ(c.resultSize, 17u);
  }
}

// The pause between attempts comes from the setting: one longer than the default (2 s) holds the
// retry at least that long, however fast or slow the machine.
TEST_F(YskaTest, YskaRetryPauseIsASetting) {
  unsigned short h = oneController();
  setenv(YSKA_RETRY_DELAY_MS_ENV, "2100", 1);
  fakeimgr::scriptControl(controllerObject, {checkCondition(6), device(0)});
  unsigned char buf[512];
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  EXPECT_EQ(t.SenseControllerParams(h, buf), 0u);
  clock_gettime(CLOCK_MONOTONIC, &end);
  double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
  EXPECT_GE(ms, 2100.0);
}

// A command that cannot reach the information manager (unloaded with the host, or the
// controller's object closed with it) fails with 255 and leaves the last-error word alone.
TEST_F(YskaTest, YskaCommandsThatReachNoInformationManagerKeepTheLastError) {
  unsigned short h = oneController();
  unsigned char buf[512];
  SCSI_INQUIRY_RECORD inquiry;
  const unsigned char key[8] = {};
  struct Case {
    std::string name;
    std::function<IFACERESULT()> call;
  } cases[] = {
      {"BMIC", [&] { return t.SenseControllerParams(h, buf); }},
      {"BMIC blocks", [&] { return t.BMICReadLogDrv(h, 0, 0, buf, 512); }},
      {"SCSI inquiry", [&] { return t.SCSIInquiry(h, &inquiry); }},
      {"SCSI to the controller", [&] { return t.VLP2Disable(h, key); }},
      {"READ BUFFER", [&] { return t.ReadSwitchConfiguration(h, buf); }},
  };
  for (const char *stage : {"unloaded", "registered again"}) {
    if (std::string(stage) == "unloaded") {
      setLastError(h, COMMANDRESULT_LIGHT);
      t.UnRegisterHostContext(hostHandle);
    } else {
      EXPECT_EQ(registerHost(), 1);
    }
    for (const Case &c : cases) {
      EXPECT_EQ(c.call(), 255u) << stage << ": " << c.name;
      EXPECT_EQ(t.GetErrorResultCode(), COMMANDRESULT_LIGHT) << stage << ": " << c.name;
    }
  }
  EXPECT_TRUE(fakeimgr::controls().empty());
}

// Commands to a physical device or a logical drive go to the device's own object; an address
// the controller does not have sends nothing and leaves the last-error word alone.
TEST_F(YskaTest, YskaDeviceCommandsFindTheirObject) {
  unsigned short h = oneController();
  uint32_t disk = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(disk, 1, 2);
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 3);
  setLastError(h, COMMANDRESULT_HARD);
  unsigned char block[512];
  EXPECT_EQ(t.ReadPhysicalBlock(h, 1, 2, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, disk);
  EXPECT_EQ(t.ReadLogDrv(h, 3, 0, block, 512), 0u);
  EXPECT_EQ(lastControl().object, drive);
  setLastError(h, COMMANDRESULT_HARD);
  EXPECT_EQ(t.ReadPhysicalBlock(h, 2, 1, 0, block, 512), 7u);
  EXPECT_EQ(t.ReadLogDrv(h, 4, 0, block, 512), 5u);
  EXPECT_TRUE(fakeimgr::controls().empty());
  EXPECT_EQ(t.GetErrorResultCode(), COMMANDRESULT_HARD);
}

} // namespace
