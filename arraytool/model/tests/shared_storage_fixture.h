// A shared controller over a stateful fake call table, for the shared-storage tests.
//
// The fake keeps every shared-storage record the way a controller would: the first-version
// access record of each logical drive (count, entries, switch), the second-version table, the
// connection-name table, the logged-in initiators, the offered host modes and the host
// attributes; a write replaces what the next read returns. The controller (key 7) has drives
// 0:0-0:2 in one array holding the logical drives the test configures before `build`. Its family
// answers which access-list version it speaks, whether it has a world wide name of its own and
// whether it offers host modes.
#ifndef ZRV_ARRAYTOOL_MODEL_TESTS_SHARED_STORAGE_FIXTURE_H
#define ZRV_ARRAYTOOL_MODEL_TESTS_SHARED_STORAGE_FIXTURE_H

#include "drive_fixture.h"

#include "array.h"
#include "controller/scsi_controller.h"
#include "families/local_controllers.h"
#include "model/commands/commands.h"
#include "model/commands/data_atoms.h"
#include "model/commands/shared_storage_records.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

class SharedFamily : public QDefaultController {
public:
  bool vlp1 = false, vlp2 = false, worldWideName = true, hostModes = false;
  bool supportsVlp1() const override { return vlp1; }
  bool supportsVlp2() const override { return vlp2; }
  bool hasWorldWideName() const override { return worldWideName; }
  bool supportsHostModes() const override { return hostModes; }
  std::int32_t getLockStatus() override { return 0; }
  std::int32_t refreshLock() override { return 0; }
  QAbstractController *clone() const override { return new SharedFamily(*this); }
};

// A family that, like the real external ones, offers the first-version access lists and host
// modes only from a firmware release on, and reads the firmware from the current controller's
// identify reply: its answers about a controller hold only while that controller is current.
class FirmwareGatedFamily : public SharedFamily {
public:
  static constexpr float FirstRelease = 2.0f;
  bool supportsVlp1() const override { return fields().firmware() >= FirstRelease; }
  bool supportsHostModes() const override { return fields().firmware() >= FirstRelease; }
  QAbstractController *clone() const override { return new FirmwareGatedFamily(*this); }
};

// 8 bytes of a narrow host: 20 00 0A 11 22 33 44 xx.
inline WorldWideName narrowHost(std::uint8_t last) {
  std::uint8_t b[8] = {0x20, 0x00, 0x0A, 0x11, 0x22, 0x33, 0x44, last};
  return WorldWideName(b, false);
}
// A wide host: the text in 16 zero-padded bytes.
inline WorldWideName wideHost(const std::string &text) {
  std::uint8_t b[16] = {};
  std::memcpy(b, text.data(), text.size() < 16 ? text.size() : 16);
  return WorldWideName(b, true);
}

class SharedStorageTest : public FakeDriveController {
protected:
  struct AclImage {
    ACLEntriesData record{};
    std::uint8_t enabled = 0;
  };
  std::array<AclImage, 32> acl{};
  Vlp2ACLEntriesData vlp2{};
  ConnectionNameWWNEntriesMap names{};
  LoggedInDevices initiators{};
  ReportHostModesData modes{};
  HostAttributesData attributes{};
  static constexpr std::uint16_t FirmwareOffset = 5; // of the identify-controller reply
  int aclWrites = 0, vlp2Writes = 0, nameWrites = 0, attributeWrites = 0;
  SharedFamily family;
  std::unique_ptr<QScsiController> controller;
  OnePathContext own;
  std::vector<int> failedDrives;

  void SetUp() override {
    FakeDriveController::SetUp();
    fake.on(17, fillWith(1, 512, 0));
    fake.on(90, [this](FakeCall &c) { // ReportACL(h, drive, key, count, entries, flag)
      std::size_t n = c.u(1);
      if (n >= 32)
        return IfaceResult(255);
      *c.ptr(3) = acl[n].record.count;
      std::memcpy(c.ptr(4), acl[n].record.entries, sizeof acl[n].record.entries);
      *c.ptr(5) = acl[n].enabled;
      return IfaceResult(0);
    });
    fake.on(91, [this](FakeCall &c) { // ManageACL(h, drive, key, newKey, count, entries, mode)
      std::size_t n = c.u(1);
      acl[n].record.count = static_cast<std::uint8_t>(c.u(4));
      std::memcpy(acl[n].record.entries, c.ptr(5), sizeof acl[n].record.entries);
      acl[n].enabled = static_cast<std::uint8_t>(c.u(6));
      ++aclWrites;
      return IfaceResult(0);
    });
    fake.on(92, [this](FakeCall &c) {
      std::memcpy(c.ptr(1), names.bytes, sizeof names.bytes);
      return IfaceResult(0);
    });
    fake.on(93, [this](FakeCall &c) {
      std::memcpy(names.bytes, c.ptr(1), sizeof names.bytes);
      ++nameWrites;
      return IfaceResult(0);
    });
    fake.on(94, [this](FakeCall &c) {
      std::memcpy(c.ptr(1), initiators.bytes, sizeof initiators.bytes);
      return IfaceResult(0);
    });
    fake.on(99, [this](FakeCall &c) { // VLP2ReportACL(h, key, count, entries, state)
      *c.ptr(2) = vlp2.count;
      std::memcpy(c.ptr(3), vlp2.entries, sizeof vlp2.entries);
      return IfaceResult(0);
    });
    fake.on(100, [this](FakeCall &c) { // VLP2ManageACL(h, key, newKey, count, entries, value)
      vlp2.count = static_cast<std::uint8_t>(c.u(3));
      std::memcpy(vlp2.entries, c.ptr(4), sizeof vlp2.entries);
      ++vlp2Writes;
      return IfaceResult(0);
    });
    fake.on(116, [this](FakeCall &c) { // ReportHostModes(h, key, count, entries, state)
      *c.ptr<std::uint32_t>(2) = modes.rawCount();
      std::memcpy(c.ptr(3), modes.entries, sizeof modes.entries);
      return IfaceResult(0);
    });
    fake.on(117, [this](FakeCall &c) {
      *c.ptr<std::uint32_t>(2) = attributes.rawCount();
      std::memcpy(c.ptr(3), attributes.entries, sizeof attributes.entries);
      return IfaceResult(0);
    });
    fake.on(118, [this](FakeCall &c) { // MaintainHostAttributes(h, key, newKey, count, entries, value)
      attributes.setCount(static_cast<std::uint32_t>(c.u(3)));
      std::memcpy(attributes.entries, c.ptr(4), sizeof attributes.entries);
      ++attributeWrites;
      return IfaceResult(0);
    });
  }
  void TearDown() override {
    controller.reset();
    FakeDriveController::TearDown();
  }

  // Logical drive n, configured on the controller: 100 units of 32 sectors per member.
  void layDrive(int n) {
    std::uint32_t space = 3200;
    configure(n, 0, 3, 0x7, space, std::uint32_t(n) * space, 3 * space, 1, 32, static_cast<std::uint16_t>(3 * space / 32));
  }

  // The controller with the configured logical drives `drives` in one array of drives 0:0-0:2.
  void build(std::initializer_list<std::uint8_t> drives) {
    controller = std::make_unique<QScsiController>(sys, 150, caps);
    controller->setBehaviour(family);
    controller->setDKey(7);
    controller->makeCurrent();
    own = OnePathContext();
    own.setCache(&controller->cache());
    own.setController(controller.get());
    for (int t = 0; t < 3; ++t) {
      physicalDrive(128 + t, 512, 100000, "X");
      bool failed = std::find(failedDrives.begin(), failedDrives.end(), t) != failedDrives.end();
      controller->physicalDrives().insert(QPhysicalDrive(own, 0, std::uint8_t(t), 7, false, failed));
    }
    QLabelledContainer<QLogicalDrive> lds;
    for (std::uint8_t n : drives)
      lds.insert(QLogicalDrive(own, DKey(7), ControllerRaidTable(), n, false, true));
    QDriveBitmap members(16, QDriveBitmap::MaxBuses);
    for (int t = 0; t < 3; ++t)
      members.set(0, t);
    controller->arrays().insert(
        QArray(own, 7, members, controller->physicalDrives(), lds, ControllerRaidTable(), false));
    controller->adoptContext(own);
    controller->recordState();
  }

  // The controller's firmware text as its identify reply gives it (4 characters).
  void setFirmware(const char *text) { std::memcpy(identify.data() + FirmwareOffset, text, 4); }
  // A copy of the controller whose cache holds the firmware `text` instead, made current: what
  // another controller's page or service leaves current.
  std::unique_ptr<QScsiController> currentOtherWithFirmware(const char *text) {
    auto other = std::make_unique<QScsiController>(*controller);
    QCachedStringDataAtom<STRING, 4, QCmdIdController, FirmwareOffset>(&other->cache()).write(STRING(text));
    other->makeCurrent();
    return other;
  }

  QArray &array() { return *controller->arrays().begin(); }
  QLogicalDrive &drive(std::uint8_t n) { return *array().logicalDrives().get(n); }
  const ContextCapsule &contextOf(std::uint8_t n) { return *drive(n).context(); }

  // Record entries as the controller stores them.
  static void aclEntry(ACLEntriesData &r, const WorldWideName &host, std::uint8_t remove = 0) {
    std::uint8_t *e = r.entries[r.count++];
    std::memcpy(e, host.bytes().data(), 8);
    std::memcpy(e + 8, host.bytes().data(), 8);
    e[16] = remove;
  }
  static void vlp2Entry(Vlp2ACLEntriesData &r, const WorldWideName &host, std::initializer_list<int> drives,
                        bool all = false) {
    std::uint8_t *e = r.entries[r.count++];
    std::memcpy(e, host.bytes().data(), host.size());
    for (int d : drives)
      e[16 + d] = 1;
    e[48] = all ? 1 : 0;
  }
};

#endif
