// The device-identity tables: which devices the array tool manages and which creator builds the
// model object for each. Three tables of rows, matched in row order: local controllers (EISA rows
// first, then PCI rows), host adapters, and the remote devices found behind a host adapter.
//
// The rows are fixed data; only the creator column changes, set by discovery for one pass and
// cleared after it. The creator column is therefore kept beside the rows, one pointer per row.
#ifndef ZRV_ARRAYTOOL_MODEL_DISCOVERY_DEVICE_IDENTITY_H
#define ZRV_ARRAYTOOL_MODEL_DISCOVERY_DEVICE_IDENTITY_H

#include <array>
#include <cstdint>

class YSKADeviceSetup;

constexpr std::uint32_t AnyIdentifier = 0xFFFFFFFFu;
constexpr std::int16_t AnySubsystemWord = -1;
constexpr std::uint8_t AnyDeviceType = 255;

// What builds the object of a row (the creator class of the row).
enum class CreatorKind : std::uint8_t {
  LocalController,
  HostAdapter,
  RemoteController,
  RemoteSwitch,
};

struct DeviceIdentity {
  std::uint32_t identifier;
  std::uint32_t pciClass;
  std::int16_t subsystemVendor;
  std::int16_t subsystemDevice;
  std::uint32_t boardIdentifier;
  std::uint8_t deviceType;
  char vendor[8];
  char product[16];
  // The class the row's creator builds: a family type code for controllers, an adapter type code
  // for host adapters, 0 for the switch.
  CreatorKind creator;
  std::uint16_t creatorClass;
  YSKADeviceSetup *setup; // the creator object during a pass, else null
};

// The tables, one after another: remote devices (8 rows), host adapters (11), local controllers
// (18). The creator column lives in this array, so it is not constant.
extern std::array<DeviceIdentity, 37> gDeviceIdentities;

struct DeviceIdentityTable {
  static DeviceIdentity *remoteBegin() { return gDeviceIdentities.data(); }
  static DeviceIdentity *remoteEnd() { return gDeviceIdentities.data() + 8; }
  static DeviceIdentity *hostAdapterBegin() { return gDeviceIdentities.data() + 8; }
  static DeviceIdentity *hostAdapterEnd() { return gDeviceIdentities.data() + 19; }
  static DeviceIdentity *localBegin() { return gDeviceIdentities.data() + 19; }
  static DeviceIdentity *localEnd() { return gDeviceIdentities.data() + 37; }
};

#endif
