// The controller command set: the request each place sends (code, block word, unit, length,
// direction, CDB bytes) and the answers the library reshapes.
#include "yska_fixture.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

using fakeimgr::Answer;
using fakeimgr::Bytes;
using yskatest::YskaTest;

// These are the direction codes as the fake records them. A command without data is also expected
// as OUT, as the BackgroundActivityControl rows show.
constexpr uint32_t IN = 1, OUT = 2;

// One row pairs a call with the request that the fake must have recorded for it. Adding a place to
// the test means adding a row; the loop stays as it is.
struct BmicCase {
  std::string name;
  // The fixed signature gives the generic lambdas in the rows their parameter types. The table,
  // handle and buffer are passed in at call time, so the rows capture nothing.
  std::function<IFACERESULT(const CallTable &, unsigned short, unsigned char *)> call;
  uint8_t code;
  // This is compared with the recorded details word, into which the library packs small arguments.
  // Drive 3 of IdentifyPhysicalDrive2, for instance, goes into the top byte and gives 0x03000000.
  uint32_t blockWord;
  uint8_t unit;
  uint32_t length;
  uint32_t direction;
  // Only the two BMIC block transfers set this, to the length divided by 512: 1024 bytes give 2,
  // 512 bytes give 1. Other rows expect 0.
  uint32_t blockCount;
};

TEST_F(YskaTest, YskaBmicPlacesSendTheirRequests) {
  unsigned short h = oneController();
  // Several rows pin down packing rules. SenseMnPAttributes puts 1, 2 and 0x7F into the upper
  // three bytes, giving 0x01027F00; a third argument of 0x80 turns the transfer from in to out.
  // SenseBusParameters puts its first argument lowest, so 0x12 and 0x34 give 0x3412.
  // LockManagement sets bit 31 for a locked timed request, so 30 becomes 0x8000001E, while -1
  // becomes all ones. BackgroundActivityControl maps 0 and 1 to codes 0x98 and 0x99 and still
  // sends a request, with code 0, for 2.
  const BmicCase cases[] = {
      {"IdentifyLogicalDrive", [](auto &t, auto h, auto b) { return t.IdentifyLogicalDrive(h, 5, b); }, 0x10, 0, 5, 512, IN, 0},
      {"IdentifyController", [](auto &t, auto h, auto b) { return t.IdentifyController(h, b); }, 0x11, 0, 0, 512, IN, 0},
      {"SenseLogDrvStatus", [](auto &t, auto h, auto b) { return t.SenseLogDrvStatus(h, 6, b); }, 0x12, 0, 6, 1024, IN, 0},
      {"SenseConfiguration", [](auto &t, auto h, auto b) { return t.SenseConfiguration(h, 7, b); }, 0x50, 0, 7, 512, IN, 0},
      {"SetConfiguration", [](auto &t, auto h, auto b) { return t.SetConfiguration(h, 8, b); }, 0x51, 0, 8, 512, OUT, 0},
      {"ChangeConfiguration", [](auto &t, auto h, auto b) { return t.ChangeConfiguration(h, 9, b); }, 0x54, 0, 9, 512, OUT, 0},
      {"SetControllerParams", [](auto &t, auto h, auto b) { return t.SetControllerParams(h, b); }, 0x63, 0, 0, 512, OUT, 0},
      {"SenseControllerParams", [](auto &t, auto h, auto b) { return t.SenseControllerParams(h, b); }, 0x64, 0, 0, 512, IN, 0},
      {"SetCacheConfiguration", [](auto &t, auto h, auto b) { return t.SetCacheConfiguration(h, b); }, 0xC0, 0, 0, 512, OUT, 0},
      {"SenseCacheStatus", [](auto &t, auto h, auto b) { return t.SenseCacheStatus(h, b); }, 0xC1, 0, 0, 512, IN, 0},
      {"SenseMnPAttributes in", [](auto &t, auto h, auto b) { return t.SenseMnPAttributes(h, 1, 2, 0x7F, b); }, 0xA0, 0x01027F00, 0, 212, IN, 0},
      {"SenseMnPAttributes out", [](auto &t, auto h, auto b) { return t.SenseMnPAttributes(h, 1, 2, 0x80, b); }, 0xA0, 0x01028000, 0, 212, OUT, 0},
      {"ManageMnPParameters read", [](auto &t, auto h, auto b) { return t.ManageMnPParameters(h, 3, 0, b); }, 0xA4, 0x03000000, 0, 128, IN, 0},
      {"ManageMnPParameters write", [](auto &t, auto h, auto b) { return t.ManageMnPParameters(h, 3, 1, b); }, 0xA4, 0x03000001, 0, 128, OUT, 0},
      {"SenseBusParameters", [](auto &t, auto h, auto b) { return t.SenseBusParameters(h, 0x12, 0x34, b); }, 0x65, 0x3412, 0, 512, IN, 0},
      {"SenseSubsystemInfo", [](auto &t, auto h, auto b) { return t.SenseSubsystemInfo(h, b); }, 0x66, 0, 0, 512, IN, 0},
      {"SenseSurfaceStatus", [](auto &t, auto h, auto b) { return t.SenseSurfaceStatus(h, b); }, 0x70, 0, 0, 1536, IN, 0},
      {"SetDriveTrayLEDs", [](auto &t, auto h, auto b) { return t.SetDriveTrayLEDs(h, b); }, 0x16, 0, 0, 512, OUT, 0},
      {"SenseDriveTrayLEDs", [](auto &t, auto h, auto b) { return t.SenseDriveTrayLEDs(h, b); }, 0x17, 0, 0, 512, IN, 0},
      {"LockManagement forever", [](auto &t, auto h, auto b) { return t.LockManagement(h, -1, 1, b); }, 0xD4, 0xFFFFFFFF, 0, 4, IN, 0},
      {"LockManagement 30 s", [](auto &t, auto h, auto b) { return t.LockManagement(h, 30, 0, b); }, 0xD4, 30, 0, 4, IN, 0},
      {"LockManagement locked 30 s", [](auto &t, auto h, auto b) { return t.LockManagement(h, 30, 1, b); }, 0xD4, 0x8000001E, 0, 4, IN, 0},
      {"IdentifyLogicalDriveExtended", [](auto &t, auto h, auto b) { return t.IdentifyLogicalDriveExtended(h, 2, b); }, 0x18, 0, 2, 68, IN, 0},
      {"IdentifyPhysicalDrive2", [](auto &t, auto h, auto b) { return t.IdentifyPhysicalDrive2(h, 3, b); }, 0x15, 0x03000000, 0, 116, IN, 0},
      {"SenseRedControllerParams", [](auto &t, auto h, auto b) { return t.SenseRedControllerParams(h, b); }, 0x82, 0, 0, 512, IN, 0},
      {"SetRedControllerParams", [](auto &t, auto h, auto b) { return t.SetRedControllerParams(h, b); }, 0x81, 0, 0, 512, OUT, 0},
      {"SenseExpansionConfiguration", [](auto &t, auto h, auto b) { return t.SenseExpansionConfiguration(h, b); }, 0x59, 0, 0, 40, IN, 0},
      {"BackgroundActivityControl 0", [](auto &t, auto h, auto) { return t.BackgroundActivityControl(h, 0); }, 0x98, 0, 0, 0, OUT, 0},
      {"BackgroundActivityControl 1", [](auto &t, auto h, auto) { return t.BackgroundActivityControl(h, 1); }, 0x99, 0, 0, 0, OUT, 0},
      {"BackgroundActivityControl 2", [](auto &t, auto h, auto) { return t.BackgroundActivityControl(h, 2); }, 0x00, 0, 0, 0, OUT, 0},
      {"ReadServerNameMapping", [](auto &t, auto h, auto b) { return t.ReadServerNameMapping(h, b, 300); }, 0xD7, 0, 0, 300, IN, 0},
      {"WriteServerNameMapping", [](auto &t, auto h, auto b) { return t.WriteServerNameMapping(h, b, 200); }, 0xD6, 0, 0, 200, OUT, 0},
      {"BMICReadLogDrv", [](auto &t, auto h, auto b) { return t.BMICReadLogDrv(h, 4, 0x1234, b, 1024); }, 0x20, 0x1234, 4, 1024, IN, 2},
      {"BMICWriteLogDrv", [](auto &t, auto h, auto b) { return t.BMICWriteLogDrv(h, 4, 77, b, 512); }, 0x30, 77, 4, 512, OUT, 1},
      {"ReorderLogicalDrives", [](auto &t, auto h, auto b) { return t.ReorderLogicalDrives(h, b); }, 0x56, 0, 0, 32, OUT, 0},
      {"SetSurfaceDelay", [](auto &t, auto h, auto b) { return t.SetSurfaceDelay(h, b); }, 0x60, 0, 0, 512, OUT, 0},
  };
  for (const BmicCase &c : cases) {
    // Clearing first makes the size check below mean that this call sent exactly one request, and
    // keeps a call that sent nothing from being judged by its predecessor's entry.
    fakeimgr::clearJournal();
    // The buffer must be at least as long as the largest transfer in the table, the 1536 bytes of
    // SenseSurfaceStatus.
    static unsigned char buf[2048];
    std::memset(buf, 0x5A, sizeof buf);
    EXPECT_EQ(c.call(t, h, buf), 0u) << c.name;
    ASSERT_EQ(fakeimgr::controls().size(), 1u) << c.name;
    const auto &r = lastControl();
    EXPECT_EQ(r.object, controllerObject) << c.name;
    EXPECT_EQ(r.control, IM_CONTROL_BMIC) << c.name;
    EXPECT_EQ(r.command, c.code) << c.name;
    EXPECT_EQ(r.details, c.blockWord) << c.name;
    // These commands go to the controller object itself, and a logical drive is named only by this
    // unit number. The READ(10) and WRITE(10) places below address the drive's own object instead.
    EXPECT_EQ(r.lun, c.unit) << c.name;
    EXPECT_EQ(r.length, c.length) << c.name;
    EXPECT_EQ(r.direction, c.direction) << c.name;
    EXPECT_EQ(r.blockCount, c.blockCount) << c.name;
    EXPECT_EQ(r.hasBuffer, c.length != 0) << c.name;
    if (c.direction == OUT && c.length != 0) { // the caller's buffer goes out unchanged
      EXPECT_EQ(r.dataOut, Bytes(c.length, 0x5A)) << c.name;
    }
  }
}

// Three places clear the caller's buffer first, so a short answer leaves zeros behind it.
TEST_F(YskaTest, YskaZeroedPlacesClearTheBuffer) {
  unsigned short h = oneController();
  Answer answer;
  // Three bytes are far fewer than the 512 requested, which makes the part the answer does not
  // cover visible.
  answer.data = {1, 2, 3};
  fakeimgr::scriptControl(controllerObject, {answer});
  // The unary plus turns each lambda into a plain function pointer. Without it the three would
  // have different closure types and the braced list could not be deduced.
  for (auto call : {+[](const CallTable &t, unsigned short h, unsigned char *b) {
                      return t.IdentifyController(h, b);
                    },
                    +[](const CallTable &t, unsigned short h, unsigned char *b) {
                      return t.SenseConfiguration(h, 0, b);
                    },
                    +[](const CallTable &t, unsigned short h, unsigned char *b) {
                      return t.SenseCacheStatus(h, b);
                    }}) {
    unsigned char buf[512];
    // The 0xEE fill is needed because a buffer that was zero to begin with would pass even if the
    // library cleared nothing. It is renewed for each call.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(call(t, h, buf), 0u);
    // The last answer byte must survive, which shows that the clearing happens before the answer
    // is copied in and not after.
    EXPECT_EQ(buf[2], 3);
    for (size_t i = 3; i < sizeof buf; ++i)
      ASSERT_EQ(buf[i], 0) << i;
  }
}

// READ(10)/WRITE(10): 512 to 1024 bytes, CDB with the block and the count of 512-byte blocks.
TEST_F(YskaTest, YskaBlockPlacesSendReadWrite10) {
  unsigned short h = oneController();
  // The addresses have to match the arguments used below: the disk at 0 and 4 is what
  // ReadPhysicalBlock(h, 0, 4, ...) finds, and the drive at 0 and 1 is what ReadLogDrv(h, 1, ...)
  // finds.
  uint32_t disk = fakeimgr::addChild(controllerObject, IM_RELATION_PHYSICAL_DEVICES);
  fakeimgr::setAddress(disk, 0, 4);
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 1);
  // One byte more than the largest legal length, so the rejected 1025-byte calls still get a
  // buffer as long as they claim.
  unsigned char buf[1025] = {};
  // In each CDB the block number stands most significant byte first in bytes 2 to 5, and the block
  // count in bytes 7 and 8. The count is rounded down: 600 bytes give 600 / 512 = 1 block, while
  // the transfer length stays 600.
  struct Case {
    std::string name;
    std::function<IFACERESULT()> call;
    uint32_t object;
    Bytes cdb;
    uint32_t length, direction;
  } cases[] = {
      {"ReadLogDrv", [&] { return t.ReadLogDrv(h, 1, 0x01020304, buf, 1024); }, drive,
       {0x28, 0, 1, 2, 3, 4, 0, 0, 2, 0}, 1024, IN},
      {"WriteLogDrv", [&] { return t.WriteLogDrv(h, 1, 0xA0B0C0D0, buf, 512); }, drive,
       {0x2A, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 1, 0}, 512, OUT},
      {"ReadPhysicalBlock", [&] { return t.ReadPhysicalBlock(h, 0, 4, 9, buf, 600); }, disk,
       {0x28, 0, 0, 0, 0, 9, 0, 0, 1, 0}, 600, IN},
      {"WritePhysicalBlock", [&] { return t.WritePhysicalBlock(h, 0, 4, 0x100, buf, 1024); },
       disk, {0x2A, 0, 0, 0, 1, 0, 0, 0, 2, 0}, 1024, OUT},
  };
  for (const Case &c : cases) {
    fakeimgr::clearJournal();
    EXPECT_EQ(c.call(), 0u) << c.name;
    const auto &r = lastControl();
    EXPECT_EQ(r.control, IM_CONTROL_SCSI) << c.name;
    EXPECT_EQ(r.object, c.object) << c.name;
    EXPECT_EQ(r.cdb, c.cdb) << c.name;
    EXPECT_EQ(r.length, c.length) << c.name;
    EXPECT_EQ(r.direction, c.direction) << c.name;
    // Block transfers carry host flags of 2, whereas SCSIInquiry below sends 0, so the flags
    // depend on the place and are not fixed for all SCSI requests.
    EXPECT_EQ(r.hostFlags, 2u) << c.name;
  }
  // Lengths outside 512-1024 send nothing.
  fakeimgr::clearJournal();
  // 511 and 1025 lie just outside the two limits, and 0 is refused as well. The BMIC block places
  // keep the same range. The answer is 255, and the empty journal shows that the check comes
  // before anything is sent.
  EXPECT_EQ(t.ReadLogDrv(h, 1, 0, buf, 511), 255u);
  EXPECT_EQ(t.WriteLogDrv(h, 1, 0, buf, 1025), 255u);
  EXPECT_EQ(t.ReadPhysicalBlock(h, 0, 4, 0, buf, 0), 255u);
  EXPECT_EQ(t.BMICReadLogDrv(h, 1, 0, buf, 511), 255u);
  EXPECT_EQ(t.BMICWriteLogDrv(h, 1, 0, buf, 1025), 255u);
  EXPECT_TRUE(fakeimgr::controls().empty());
}

// For a controller reached through a fibre host, the block word holds the plain drive number
// instead of the number shifted into the top byte.
TEST_F(YskaTest, YskaBlockWordBehindAFibreHostIsTheDriveNumber) {
  addFibreClass();
  uint32_t hba = addController(fibreRoot, 1, 0xF0F0F0F0, 0x0C0400);
  fakeimgr::setInfo(hba, IM_INFO_FIBRE_DEVICE, yskatest::fibreDeviceInfo(1, 2, 0, 0, 1));
  uint32_t array = fakeimgr::addChild(hba, IM_RELATION_TARGETS);
  fakeimgr::setInfo(array, IM_INFO_FIBRE_DEVICE, yskatest::fibreDeviceInfo(3, 4, 0, 0, 2));
  registerHost();
  // The target's handle is reached in steps: the host adapter is discovered and passed to
  // MakeHost, GetTarget fills a context for its target 0, and registering that context yields the
  // handle used for the command.
  unsigned short host = discover(0, 0xFFFFFFFF, 0x0C0400);
  t.MakeHost(hostHandle, host);
  ControllerContext ctx = {};
  ASSERT_EQ(t.GetTarget(hostHandle, host, &ctx, 0), 1u);
  unsigned short target = t.RegisterCtlrContext(&ctx);
  unsigned char buf[116];
  EXPECT_EQ(t.IdentifyPhysicalDrive2(target, 3, buf), 0u);
  // The same call with drive 3 on a local controller sends 0x03000000, as the request table above
  // expects.
  EXPECT_EQ(lastControl().details, 3u);
  // The request must go to the array behind the adapter, not to the adapter through which it was
  // found.
  EXPECT_EQ(lastControl().object, array);
}

TEST_F(YskaTest, YskaScsiInquiryReshapesTheAnswer) {
  unsigned short h = oneController();
  Answer answer;
  // Byte i holds 0xC0 + i, so each value tells which offset it came from. 0xC8 in the vendor field
  // is byte 8, 0xDF at the end of the product field is byte 31, and 0xE3 at the end of the
  // revision is byte 35.
  for (int i = 0; i < 40; ++i)
    answer.data.push_back(static_cast<uint8_t>(0xC0 + i));
  fakeimgr::scriptControl(controllerObject, {answer});
  SCSI_INQUIRY_RECORD record;
  std::memset(&record, 0xEE, sizeof record);
  EXPECT_EQ(t.SCSIInquiry(h, &record), 0u);
  // Opcode 0x12 is INQUIRY, and its allocation length of 0x28 equals the 40-byte transfer length
  // checked next.
  EXPECT_EQ(lastControl().cdb, (Bytes{0x12, 0, 0, 0, 0x28, 0}));
  EXPECT_EQ(lastControl().length, 40u);
  EXPECT_EQ(lastControl().hostFlags, 0u);
  // Only the low five bits are the device type. The upper three, the qualifier, are masked off, so
  // 0xC0 becomes 0.
  EXPECT_EQ(record.bPeripheralType, 0xC0 & 0x1F);
  EXPECT_EQ(record.bVendorId[0], 0xC8);
  EXPECT_EQ(record.bProductId[15], 0xDF);
  EXPECT_EQ(record.bRevision[3], 0xE3);
  // Only answer bytes 36-39 follow; nothing is read past the 40-byte answer.
  EXPECT_EQ(std::memcmp(record.bInquiry36, "\xE4\xE5\xE6\xE7", 4), 0);
  // The record was filled with 0xEE, so zeros here must have been written by the library.
  for (unsigned char b : record.bZero40)
    EXPECT_EQ(b, 0);
}

TEST_F(YskaTest, YskaSpecialInquiryFillsTheRecordAndDeviceStatus) {
  unsigned short h = oneController();
  // The answer holds three sections of 266 bytes after a 4-byte start: they begin at 4, 270 and
  // 536, and 4 + 3 * 266 = 802. Each opens with the command byte, followed by the status one byte
  // later; the sense key lies three bytes in.
  auto answerWith = [](uint8_t cmd1, uint8_t st1, uint8_t key1, uint8_t cmd2, uint8_t st2,
                       uint8_t key2, uint8_t cmd3) {
    Answer a;
    a.data.assign(802, 0);
    // With i * 7 as filler, neighbouring bytes differ, so a field copied from a slightly wrong
    // offset does not match. The section headers are written afterwards because the filler would
    // otherwise overwrite them.
    for (size_t i = 0; i < 802; ++i)
      a.data[i] = static_cast<uint8_t>(i * 7);
    uint8_t *d = a.data.data();
    d[4] = cmd1, d[5] = st1, d[7] = key1;
    d[270] = cmd2, d[271] = st2, d[273] = key2;
    d[536] = cmd3, d[537] = 0;
    return a;
  };
  // The device status is drawn from all three sections. Status 2 with key 2 in the first means not
  // ready, while status 2 with key 6 there still counts as good. In the second, status 2 with key
  // 5 or status 8 means failed. In the third, command 0x28 means failed, but 0x22 and 0x12 are
  // accepted.
  struct Case {
    Answer answer;
    ESCSIDEVICESTATUS status;
  } cases[] = {
      {answerWith(0x12, 0, 0, 0x00, 0, 0, 0x22), SCSI_DEVICE_GOOD},
      {answerWith(0x12, 2, 2, 0x00, 0, 0, 0x22), SCSI_DEVICE_NOT_READY},
      {answerWith(0x12, 0, 0, 0x00, 2, 5, 0x22), SCSI_DEVICE_FAILED},
      {answerWith(0x12, 0, 0, 0x00, 8, 0, 0x22), SCSI_DEVICE_FAILED},
      {answerWith(0x12, 0, 0, 0x00, 0, 0, 0x28), SCSI_DEVICE_FAILED},
      {answerWith(0x12, 2, 6, 0x00, 0, 0, 0x12), SCSI_DEVICE_GOOD},
  };
  for (const Case &c : cases) {
    fakeimgr::scriptControl(controllerObject, {c.answer});
    SPECIAL_INQUIRY_RECORD record;
    // The status starts at a value other than the expected one, so a call that never writes it
    // can't pass.
    ESCSIDEVICESTATUS status = SCSI_DEVICE_FAILED;
    if (c.status == SCSI_DEVICE_FAILED)
      status = SCSI_DEVICE_GOOD;
    EXPECT_EQ(t.PassThroughSpecialInquiry(h, 2, &record, &status), 0u);
    EXPECT_EQ(status, c.status);
    const auto &r = lastControl();
    EXPECT_EQ(r.command, 0x92);
    EXPECT_EQ(r.details, 0x02000000u);
    EXPECT_EQ(r.length, 802u);
    const uint8_t *a = c.answer.data.data();
    // The first section's inquiry data begins at byte 14, which puts the vendor at 14 + 8 = 22 and
    // the product at 14 + 16 = 30. The third section's begins at 546, giving 554 and 562. Byte 14
    // loses only its top bit here, unlike the five-bit mask in SCSIInquiry.
    EXPECT_EQ(record.bPeripheralType, a[14] & 0x7F);
    EXPECT_EQ(std::memcmp(record.bVendorId, a + 22, 8), 0);
    EXPECT_EQ(std::memcmp(record.bProductId, a + 30, 16), 0);
    EXPECT_EQ(std::memcmp(record.bThirdVendorId, a + 554, 8), 0);
    EXPECT_EQ(std::memcmp(record.bThirdProductId, a + 562, 16), 0);
    EXPECT_EQ(std::memcmp(record.bSecondData, a + 284, 64), 0);
  }
}

// Only the value 2 in that byte counts as installed; 1 does not.
TEST_F(YskaTest, YskaDaughterBoardIsByte113OfIdentify) {
  unsigned short h = oneController();
  Answer answer;
  answer.data.assign(512, 0);
  answer.data[113] = 2;
  fakeimgr::scriptControl(controllerObject, {answer});
  EXPECT_EQ(t.isWEXAFCDaughterBoardInstalled(h), 1u);
  answer.data[113] = 1;
  fakeimgr::scriptControl(controllerObject, {answer});
  EXPECT_EQ(t.isWEXAFCDaughterBoardInstalled(h), 0u);
  // A failed identify command gives the same 0 as an absent board, so a caller can't tell the two
  // apart from the result alone.
  fakeimgr::scriptControl(controllerObject, {fakeimgr::checkCondition(5, 0x24)});
  EXPECT_EQ(t.isWEXAFCDaughterBoardInstalled(h), 0u);
}

// Two reads: the count, then the names. A count above what the list holds is cut to 127 names.
TEST_F(YskaTest, YskaWorldWideNameListIsBoundedByTheList) {
  unsigned short h = oneController();
  // The count stands most significant byte first in the first four bytes, and four more bytes
  // complete the 8-byte header.
  auto header = [](uint32_t n) {
    Answer a;
    a.data = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0};
    return a;
  };
  // The reported count is independent of the number of names supplied, so the two can disagree.
  // Each byte from 8 on holds the low byte of its own index, which lets the copy be checked
  // against its position.
  auto list = [](uint32_t reported, size_t names) {
    Answer a;
    a.data.assign(8 + names * 16, 0);
    a.data[0] = uint8_t(reported >> 24);
    a.data[1] = uint8_t(reported >> 16);
    a.data[2] = uint8_t(reported >> 8);
    a.data[3] = uint8_t(reported);
    for (size_t i = 8; i < a.data.size(); ++i)
      a.data[i] = static_cast<uint8_t>(i);
    return a;
  };
  // The second length is 8 + 16 * min(header count, 127): 2 names give 40, and 1000 are cut to 127
  // and give 2040. In the last case the header says 3 but the list then claims 200; only 56 bytes
  // were requested, so only 3 names may be written.
  struct Case {
    uint32_t headerCount, listCount;
    uint32_t secondLength, written;
  } cases[] = {{2, 2, 40, 2}, {0, 0, 8, 0}, {1000, 1000, 127 * 16 + 8, 127}, {3, 200, 56, 3}};
  for (const Case &c : cases) {
    fakeimgr::clearJournal();
    fakeimgr::scriptControl(controllerObject, {header(c.headerCount), list(c.listCount, 127)});
    // The 64 extra bytes give an overrun room to show up as a changed byte rather than as a write
    // past the vector.
    std::vector<uint8_t> out(WORLD_WIDE_NAME_LIST_SIZE + 64, 0xEE);
    EXPECT_EQ(t.GetWorldWideNameList(h, out.data()), 0u);
    ASSERT_EQ(fakeimgr::controls().size(), 2u);
    EXPECT_EQ(fakeimgr::controls()[0].command, 0xD8);
    EXPECT_EQ(fakeimgr::controls()[0].length, 8u);
    EXPECT_EQ(fakeimgr::controls()[1].length, c.secondLength);
    // The caller gets the count in the machine's own byte order, unlike the big-endian count in
    // the device's answer.
    uint32_t written;
    std::memcpy(&written, out.data(), 4);
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(out[4], 0xEE); // bytes 4-7 are not written
    for (size_t i = 8; i < 8 + c.written * 16; ++i)
      ASSERT_EQ(out[i], static_cast<uint8_t>(i));
    // The first byte behind the last name must still hold the fill, so exactly the reported number
    // of names was copied.
    EXPECT_EQ(out[8 + c.written * 16], 0xEE);
  }
  fakeimgr::scriptControl(controllerObject, {fakeimgr::checkCondition(5, 0x24)});
  std::vector<uint8_t> out(WORLD_WIDE_NAME_LIST_SIZE, 0xEE);
  // When the command fails, the caller gets 240 and not even the count is written, so the list
  // must not be read after an error.
  EXPECT_EQ(t.GetWorldWideNameList(h, out.data()), 240u);
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(YskaTest, YskaReadLogDrvInfo) {
  unsigned short h = oneController();
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 0);
  // The status word takes bytes 24 and 25: 3 and 'A' (0x41) read in little-endian order give
  // 0x4103. The name fills all 24 bytes before it, so the library has to force the last one to
  // zero, at the cost of one character.
  Bytes details(26, 'A'); // an access name without terminator
  details[24] = 3;
  // Unsupported, driver error and no more objects are reported as success with a cleared record,
  // so a result of 0 does not prove that details were found. Not present and timeout also clear
  // the record but return an error and set the last error to 2.
  struct Case {
    IM_STATUS status;
    IFACERESULT result;
    COMMANDRESULT lastError;
    bool zero;
  } cases[] = {
      {IM_STATUS_SUCCESS, 0, 4, false},
      {IM_STATUS_UNSUPPORTED, 0, 4, true},
      {IM_STATUS_DRIVER_ERROR, 0, 4, true},
      {IM_STATUS_NO_MORE_OBJECTS, 0, 4, true},
      {IM_STATUS_NOT_PRESENT, 7, 2, true},
      {IM_STATUS_TIMEOUT, 240, 2, true},
  };
  for (const Case &c : cases) {
    // Setting the last error again for each case keeps the 2 left by a failing one from being
    // taken for the result of the next.
    setLastError(h, COMMANDRESULT_HARD);
    fakeimgr::setInfo(drive, IM_INFO_DRIVE_DETAILS, details, c.status);
    IM_DRIVE_DETAILS record;
    std::memset(&record, 0xEE, sizeof record);
    EXPECT_EQ(t.ReadLogDrvInfo(h, 0, &record), c.result) << std::hex << c.status;
    EXPECT_EQ(t.GetErrorResultCode(), c.lastError) << std::hex << c.status;
    EXPECT_EQ(record.szOSName[23], 0);
    EXPECT_EQ(record.szOSName[0], c.zero ? 0 : 'A');
    EXPECT_EQ(record.wDriveStatus, c.zero ? 0 : 0x4103);
  }
  IM_DRIVE_DETAILS record;
  // A drive number that matches no child gives 5, distinct from the 7 for a drive that exists but
  // reports not present.
  EXPECT_EQ(t.ReadLogDrvInfo(h, 9, &record), 5u);
  EXPECT_EQ(t.GetErrorResultCode(), 2);
}

TEST_F(YskaTest, YskaManageOSRegistration) {
  unsigned short h = oneController();
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 2);
  // An action of 0 registers and 1 deregisters; the journal's last entry shows which was sent to
  // the drive.
  EXPECT_EQ(t.ManageOSRegistration(h, 2, 0), 0u);
  EXPECT_EQ(fakeimgr::journal().back().a, IM_SET_RESCAN_OR_REGISTER);
  EXPECT_EQ(t.ManageOSRegistration(h, 2, 1), 0u);
  EXPECT_EQ(fakeimgr::journal().back().a, IM_SET_DEREGISTER);
  // The count is taken first because an unknown action such as 5 also returns 0; only an unchanged
  // count shows that nothing was sent.
  size_t sets = fakeimgr::count("InfoMgrSetObjectInfo");
  EXPECT_EQ(t.ManageOSRegistration(h, 2, 5), 0u);
  EXPECT_EQ(fakeimgr::count("InfoMgrSetObjectInfo"), sets);
  fakeimgr::setSetInfoStatus(drive, IM_STATUS_TIMEOUT);
  EXPECT_EQ(t.ManageOSRegistration(h, 2, 0), 240u);
  EXPECT_EQ(t.GetErrorResultCode(), 2);
  // Both actions return 240 when the set call fails, but they leave different last errors: 2 after
  // registering, 4 after deregistering.
  EXPECT_EQ(t.ManageOSRegistration(h, 2, 1), 240u);
  EXPECT_EQ(t.GetErrorResultCode(), 4);
  EXPECT_EQ(t.ManageOSRegistration(h, 7, 0), 240u); // no such drive
  EXPECT_EQ(t.GetErrorResultCode(), 2);
}

TEST_F(YskaTest, YskaWorldWideNameOfALocalControllerIsEmpty) {
  unsigned short h = oneController();
  char text[WORLD_WIDE_NAME_TEXT_SIZE];
  // Filling the text with 'x' means that the empty string can only come from a terminator written
  // by the library.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(t.GetWorldWideName(h, text), 0u);
  EXPECT_STREQ(text, "");
  // The text is filled again so that the terminator from the first call can't make the second one
  // pass. Handle 999 was not handed out here, yet the call still returns 0 and an empty name
  // instead of an error.
  std::memset(text, 'x', sizeof text);
  EXPECT_EQ(t.GetWorldWideName(999, text), 0u);
  EXPECT_STREQ(text, "");
}

} // namespace
