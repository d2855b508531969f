/*
 * Fills one array with the rows that discovery matches devices against, using three small builders
 * so that a row spells out just the values that tell it apart. Each builder leaves the creator
 * pointer null; discovery sets it for the length of a pass. The header cuts the array into its
 * tables by fixed offsets, so the order and number of rows here must agree with them.
 */
#include "discovery/device_identity.h"

namespace {
// The device type is 0 and the inquiry strings stay zeroed, so identifier, class and board alone
// tell these rows apart.
constexpr DeviceIdentity local(std::uint32_t eisa, std::uint32_t pciClass, std::uint32_t board, std::uint16_t family) {
  return {eisa, pciClass, AnySubsystemWord, AnySubsystemWord, board, 0, {}, {}, CreatorKind::LocalController, family,
          nullptr};
}
constexpr DeviceIdentity adapter(std::uint32_t eisa, std::uint32_t pciClass, std::uint32_t board, std::uint8_t type,
                                 std::uint16_t adapterType) {
  return {eisa, pciClass, AnySubsystemWord, AnySubsystemWord, board, type, {}, {}, CreatorKind::HostAdapter,
          adapterType, nullptr};
}
// The array-reference parameters take only literals of exactly 8 and 16 characters plus the
// terminator, so a name with missing padding does not compile.
constexpr DeviceIdentity remote(std::uint8_t type, const char (&vendor)[9], const char (&product)[17], CreatorKind kind,
                                std::uint16_t family) {
  DeviceIdentity row{0x7A3D4030, 0x018000, AnySubsystemWord, AnySubsystemWord, 0x7A3D4030, type, {}, {}, kind,
                     family, nullptr};
  // The fixed identifier, class and board set above are wrong for a switch, so wildcards replace
  // them and the inquiry strings describe the row.
  if (kind == CreatorKind::RemoteSwitch) {
    row.identifier = AnyIdentifier;
    row.pciClass = AnyIdentifier;
    row.boardIdentifier = AnyIdentifier;
  }
  // The terminator is left out because the fields hold exactly 8 and 16 bytes; they are not C
  // strings and need length-bound comparison.
  for (int i = 0; i < 8; ++i)
    row.vendor[i] = vendor[i];
  for (int i = 0; i < 16; ++i)
    row.product[i] = product[i];
  return row;
}
constexpr std::uint32_t Any = AnyIdentifier;
} // namespace

// The tables start at offsets 0, 8 and 19, and 8 + 11 + 18 gives 37, so adding a row means
// changing the array size and every offset behind it. Within a table the order matters too: the
// adapter row of class 0x0C0400 that takes any board stands after the rows of that class that name
// one.
std::array<DeviceIdentity, 37> gDeviceIdentities = {{
    // Remote devices behind a host adapter.
    remote(12, "ZORVAN  ", "ARRAY CONTROLLER", CreatorKind::RemoteController, 5),
    remote(12, "ZORVAN  ", "WRA2200         ", CreatorKind::RemoteController, 16),
    remote(12, "ZORVAN  ", "RAID ARRAY 7300 ", CreatorKind::RemoteController, 16),
    remote(255, "Zorvan  ", "WRA Fabric Sw 6 ", CreatorKind::RemoteSwitch, 0),
    remote(12, "ZORVAN  ", "KELDA ARRAY CL  ", CreatorKind::RemoteController, 18),
    remote(12, "ZORVAN  ", "KA-C7300        ", CreatorKind::RemoteController, 18),
    remote(12, "ZORVAN  ", "KA CLUSTER 7300 ", CreatorKind::RemoteController, 18),
    remote(12, "ZORVAN  ", "RAID ARRAY 7300S", CreatorKind::RemoteController, 18),
    // Host adapters.
    adapter(0x7A3D7200, Any, Any, 0, 1),
    adapter(Any, 0x028000, 0x7A3DA0EC, 0, 2),
    adapter(Any, 0x0C0400, 0x7A3DA0FC, 0, 4),
    adapter(Any, 0x0C0400, 0xF0957A3D, 0, 6),
    adapter(Any, 0x0C0400, 0xF09510DF, 0, 6),
    adapter(Any, 0x010400, 0x7A3D4080, 14, 7),
    adapter(Any, 0x010400, 0x7A3D4082, 14, 8),
    adapter(Any, 0x010400, 0x7A3D4083, 14, 9),
    adapter(Any, 0x010400, 0x7A3D409A, 14, 11),
    adapter(Any, 0x010400, 0x7A3D409B, 14, 12),
    adapter(Any, 0x0C0400, Any, 0, 10),
    // Local controllers.
    local(0x7A3D4030, Any, Any, 2),
    local(Any, 0x018000, 0x7A3D4030, 3),
    local(Any, 0x018000, 0x7A3D4033, 4),
    local(Any, 0x018000, 0x7A3D4031, 6),
    local(Any, 0x018000, 0x7A3D4032, 7),
    local(Any, 0x018000, 0x7A3D4034, 8),
    local(Any, 0x010400, 0x7A3D4040, 9),
    local(Any, 0x010400, 0x7A3D4050, 10),
    local(Any, 0x010400, 0x7A3D4051, 11),
    local(Any, 0x010400, 0x7A3D4058, 12),
    local(Any, 0x010400, 0x7A3D4070, 13),
    local(Any, 0x010400, 0x7A3D4080, 14),
    local(Any, 0x010400, 0x7A3D4082, 15),
    local(Any, 0x010400, 0x7A3D4083, 17),
    local(Any, 0x010400, 0x7A3D409A, 19),
    local(Any, 0x010400, 0x7A3D409B, 20),
    local(Any, 0x010400, 0x7A3D409C, 21),
    local(Any, 0x010400, 0x7A3D409D, 22),
}};
