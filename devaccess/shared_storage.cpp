// Shared-storage commands: access-control lists of logical drives, selective presentation, host
// modes and attributes, and the switch configuration of an enclosure. Counts that come from the
// controller are clamped to the answer and to the caller's capacity.
#include "controller_context.h"
#include "byte_order.h"
#include "command_transport.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Builds SCSI commands for access control, host modes and the switch configuration, sends them
// through the Iface_ calls and converts between wire records and the caller's structures. A report
// checks its arguments, fills an ACLCDB, receives into a zeroed buffer and copies out as many
// records as fit; a manage call packs entries into a zeroed list and sends it. The ReportACL and
// ManageACL calls address a logical drive, the others the controller itself. No state is kept
// between calls: each one looks its context up from the handle. A report's count is the capacity
// on entry and the number of entries on success.
constexpr unsigned char kAccessControlIn = 0x86;
constexpr unsigned char kAccessControlOut = 0x87;
// Report and manage can share the value 0 because the operation code, 0x86 or 0x87, already tells
// them apart.
constexpr unsigned char kReportAcl = 0x00, kManageAcl = 0x00, kDisableAccessControls = 0x01;
constexpr unsigned char kHostModes = 0x18, kHostAttributes = 0x19;
constexpr unsigned char kReadBuffer = 0x3C, kWriteBuffer = 0x3B;

// After the 8-byte head this leaves room for (2568 - 8) / 40 = 64 entries, which fits the unsigned
// char count of ReportACL.
constexpr uint32_t kReportAclLength = 2568;      // logical-drive ACL answer
constexpr uint32_t kLunAclEntry = 40;            // one entry of a logical-drive ACL answer
// Has to stay below 65536, since VLPSendCommand takes the length as an unsigned short.
constexpr uint32_t kVlpReportLength = 61160;     // selective-presentation answer
// A record's length field leaves out its first 4 bytes, so the 32-byte head alone counts as 28.
// With two descriptors the field reads 28 + 2 * 20 = 68 and the record takes 72 bytes.
constexpr uint32_t kVlpRecordHead = 32, kVlpDescriptor = 20, kVlpMinRecordLength = 28;
constexpr uint32_t kVlpManageRecord = 672;       // largest record: head and 32 descriptors
// Room for (2588 - 8) / 20 = 129 records after the 8-byte head.
constexpr uint32_t kHostModesLength = 2588, kHostModeRecord = 20;
// Room for (5088 - 8) / 40 = 127 records after the 8-byte head.
constexpr uint32_t kHostAttributesLength = 5088, kHostAttributeRecord = 40;

// Writes the n-byte length and value fields of commands and parameter lists. The matching fields
// in answers are read with zrv_be16 and zrv_be32, so both sides must keep to the same byte order.
void putBig(unsigned char *p, int n, uint32_t v) {
  ConvertValueToLittleEndian(p, n, static_cast<int>(v));
}

// ACLCDB: operation, service action, key (reports), and the allocation or parameter-list length.
struct ACLCDB {
  unsigned char bytes[16] = {};
  // The key takes bytes 2 to 9 and the length bytes 10 to 13. Commands that send a list pass a
  // null key, which leaves those bytes zero, because their key travels in the list.
  ACLCDB(unsigned char operation, unsigned char action, const unsigned char *key,
         uint32_t length) {
    bytes[0] = operation;
    // The service action has only the low five bits of this byte; the mask keeps a larger value
    // out of the upper three.
    bytes[1] = action & 0x1F;
    if (key != nullptr)
      std::memcpy(bytes + 2, key, 8);
    putBig(bytes + 10, 4, length);
  }
};

// Sends one access-control command to the controller's own object.
class VLPSendCommand {
public:
  // Subclasses supply the direction and, where needed, a restriction on the controller, while the
  // lookup and the sending stay in one place.
  virtual ~VLPSendCommand() = default;
  IFACERESULT operator()(unsigned short h, ACLCDB &cdb, void *data, unsigned short length) const {
    const ControllerContext *ctx = PointerFromCtlrHandle(h);
    // The null test must come first, as allowed() gets the dereferenced context. A refused command
    // returns before anything is sent.
    if (ctx == nullptr || !allowed(*ctx))
      return IFACE_NOT_SUPPORTED;
    return Iface_SendSCSICommandToController(ctx->dwInfoMgrObject,
                                             static_cast<InterfaceType>(ctx->dwInterface),
                                             cdb.bytes, sizeof cdb.bytes, data, length,
                                             kHostScsiFlagsNone, direction(), nullptr);
  }

protected:
  virtual unsigned long direction() const = 0;
  // By default any controller with a valid handle is accepted; the three host mode and attribute
  // commands narrow this to the fibre interface.
  virtual bool allowed(const ControllerContext &) const { return true; }
};

class InCommand : public VLPSendCommand {
  unsigned long direction() const override { return IM_DIRECTION_IN; }
};
class OutCommand : public VLPSendCommand {
  unsigned long direction() const override { return IM_DIRECTION_OUT; }
};
class ReportACLSendCommand : public InCommand {};
class ManageACLSendCommand : public OutCommand {};
class DisableVLPSendCommand : public OutCommand {};

// Host modes and attributes exist only on an array behind a fibre-channel host.
bool behindFibreHost(const ControllerContext &ctx) { return ctx.dwInterface == INTERFACE_FCM; }
class ReportHostModesSendCommand : public InCommand {
  bool allowed(const ControllerContext &c) const override { return behindFibreHost(c); }
};
class ReportHostAttributesSendCommand : public InCommand {
  bool allowed(const ControllerContext &c) const override { return behindFibreHost(c); }
};
class MaintainHostAttributesSendCommand : public OutCommand {
  bool allowed(const ControllerContext &c) const override { return behindFibreHost(c); }
};

// Clears the caller's entries before a report fills them. A caller that asks only for the state
// passes no entries and a capacity of 0: nothing is touched then.
template <typename Entry> void clearEntries(Entry *entries, size_t capacity) {
  // The whole capacity is cleared, not just the part a report will fill, so the array must really
  // hold that many entries.
  if (entries != nullptr && capacity != 0)
    std::memset(entries, 0, capacity * sizeof(Entry));
}

// Number of whole records in an answer whose first word gives its total length (4-byte head and
// state word first), bounded by the answer buffer and the caller's capacity.
uint32_t recordsInAnswer(uint32_t total, uint32_t answerLength, uint32_t recordLength,
                         uint32_t capacity) {
  // Without this test a total below 4 would wrap round in the unsigned subtraction and look like a
  // huge list.
  if (total < 4)
    return 0;
  // The 4 taken off is the state word. With 20-byte records a total of 44 gives (44 - 4) / 20 = 2,
  // and a partial record at the end is dropped by the division.
  uint32_t n = (total - 4) / recordLength;
  // Here 8 bytes come off because the buffer also holds the total itself, which the total does not
  // count.
  uint32_t fits = (answerLength - 8) / recordLength;
  if (n > fits)
    n = fits;
  return n < capacity ? n : capacity;
}

// Head of a selective-presentation or host-attribute parameter list: the current and the new key,
// and the 32-bit value.
std::vector<unsigned char> manageList(uint32_t size, const unsigned char *key,
                                      const unsigned char *newKey, uint32_t value) {
  // The size must be at least 28, the end of the value field; callers add their records to that.
  // Bytes 0 to 3 and 20 to 23 stay zero.
  std::vector<unsigned char> list(size, 0);
  std::memcpy(&list[4], key, 8);
  std::memcpy(&list[12], newKey, 8);
  putBig(&list[24], 4, value);
  return list;
}

// READ BUFFER / WRITE BUFFER of the 352-byte switch configuration.
IFACERESULT switchBuffer(unsigned short h, unsigned char operation, void *record,
                         unsigned long direction) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  // The record must point to SWITCH_CONFIGURATION_SIZE bytes, since that length is transferred
  // whatever the caller allocated.
  if (ctx == nullptr || record == nullptr)
    return IFACE_NOT_SUPPORTED;
  unsigned char cdb[10] = {operation, 0x01, 0x01};
  // The transfer length is a 3-byte field at bytes 6 to 8 of the 10-byte command.
  ConvertValueToLittleEndian(cdb + 6, 3, SWITCH_CONFIGURATION_SIZE);
  return Iface_SendSCSICommandToController(
      ctx->dwInfoMgrObject, static_cast<InterfaceType>(ctx->dwInterface), cdb, sizeof cdb, record,
      SWITCH_CONFIGURATION_SIZE, kHostScsiFlagsData, direction, nullptr);
}

// The two 16-bit fields of the switch configuration that travel big-endian.
void swapSwitchFields(unsigned char *record) {
  // Swaps bytes 2 and 3, and 16 and 17. Swapping twice restores the record, so one function serves
  // both reading and writing.
  for (size_t offset : {2u, 16u})
    std::swap(record[offset], record[offset + 1]);
}

IFACERESULT TestUnitReady(unsigned short h) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr)
    return IFACE_NOT_SUPPORTED;
  // Six zero bytes are the complete TEST UNIT READY command, whose operation code is 0. It moves
  // no data, hence the null buffer.
  unsigned char cdb[6] = {};
  return Iface_SendSCSICommandToController(ctx->dwInfoMgrObject,
                                           static_cast<InterfaceType>(ctx->dwInterface), cdb,
                                           sizeof cdb, nullptr, 0, kHostScsiFlagsData,
                                           IM_DIRECTION_IN, nullptr);
}

} // namespace

extern "C" {

// On success, count holds the entries copied and entries beyond it keep their old contents. On
// failure none of the outputs change. A capacity of 0 with null entries fetches just the flag.
IFACERESULT ReportACL(unsigned short h, unsigned char drive, const unsigned char *key,
                      unsigned char *count, ACL_ENTRY *entries, unsigned char *flag) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr || key == nullptr || count == nullptr || flag == nullptr ||
      (entries == nullptr && *count != 0))
    return IFACE_NOT_SUPPORTED;
  ACLCDB cdb(kAccessControlIn, kReportAcl, key, kReportAclLength);
  std::vector<unsigned char> answer(kReportAclLength, 0);
  IFACERESULT status = Iface_SendSCSICommandToLogicalDrive(
      ctx->dwInfoMgrObject, static_cast<InterfaceType>(ctx->dwInterface), drive, cdb.bytes,
      sizeof cdb.bytes, answer.data(), kReportAclLength, kHostScsiFlagsData, IM_DIRECTION_IN,
      nullptr);
  if (status != IFACE_SUCCESS)
    return status;
  // The entry count is a 16-bit field and may claim more than was received, so it is cut first to
  // the 64 entries the buffer can hold and then to the caller's capacity.
  uint32_t n = zrv_be16(&answer[2]);
  uint32_t fits = (kReportAclLength - 8) / kLunAclEntry;
  if (n > fits)
    n = fits;
  if (n > *count)
    n = *count;
  *flag = answer[1] & 0x01;
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char *e = &answer[8 + kLunAclEntry * i];
    // The first name lies after the second on the wire, at byte 32 against byte 24; ManageACL
    // writes them at the same places.
    std::memcpy(entries[i].bFirstName, e + 32, 8);
    std::memcpy(entries[i].bSecondName, e + 24, 8);
    entries[i].bFlag = 0;
  }
  *count = static_cast<unsigned char>(n);
  return status;
}

IFACERESULT ManageACL(unsigned short h, unsigned char drive, const unsigned char *key,
                      const unsigned char *newKey, unsigned char count, const ACL_ENTRY *entries,
                      signed char mode) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr || key == nullptr || newKey == nullptr || count > ACL_MAX_ENTRIES ||
      (entries == nullptr && count != 0))
    return IFACE_NOT_SUPPORTED;
  // A 20-byte head plus 40 bytes an entry: three entries make 3 * 40 + 20 = 140 bytes.
  uint32_t length = count * kLunAclEntry + 20;
  std::vector<unsigned char> list(length, 0);
  // This head differs from the one manageList builds: the keys start at byte 0 and there is no
  // 32-bit value.
  std::memcpy(&list[0], key, 8);
  std::memcpy(&list[8], newKey, 8);
  // Any nonzero mode gives 0x81, and zero gives 0x82.
  list[17] = static_cast<unsigned char>(0x80 + (mode != 0 ? 1 : 2));
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char *e = &list[20 + kLunAclEntry * i];
    e[1] = 0x26;
    // Only the lowest bit of the flag is sent. ReportACL sets the flag to 0, so it does not
    // survive a report followed by a manage call.
    e[2] = entries[i].bFlag & 0x01;
    e[10] = 0x01;
    e[11] = 0x1C;
    e[12] = 0x03;
    std::memcpy(e + 24, entries[i].bSecondName, 8);
    std::memcpy(e + 32, entries[i].bFirstName, 8);
  }
  ACLCDB cdb(kAccessControlOut, 0x01, nullptr, length);
  return Iface_SendSCSICommandToLogicalDrive(
      ctx->dwInfoMgrObject, static_cast<InterfaceType>(ctx->dwInterface), drive, cdb.bytes,
      sizeof cdb.bytes, list.data(), length, kHostScsiFlagsData, IM_DIRECTION_OUT, nullptr);
}

// The context is needed here as well as in the send command, because the interface type decides
// how names are laid out. With a capacity of 0 the state is still delivered and the count becomes
// 0.
IFACERESULT VLP2ReportACL(unsigned short h, const unsigned char *key, unsigned char *count,
                          VLP2_ACLENTRY *entries, uint32_t *state) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr || key == nullptr || count == nullptr || state == nullptr ||
      (entries == nullptr && *count != 0))
    return IFACE_NOT_SUPPORTED;
  ACLCDB cdb(kAccessControlIn, kReportAcl, key, kVlpReportLength);
  std::vector<unsigned char> answer(kVlpReportLength, 0);
  IFACERESULT status = ReportACLSendCommand()(h, cdb, answer.data(),
                                              static_cast<unsigned short>(kVlpReportLength));
  if (status != IFACE_SUCCESS)
    return status;
  // The capacity is saved and the entries are cleared only after the command succeeded. The
  // clearing matters: below, only ports that are present get set, and a fibre name fills just 8
  // bytes.
  unsigned capacity = *count;
  clearEntries(entries, capacity);
  // The total counts the bytes after its own four (the state and the records), so the answer
  // ends at total + 4; an empty list has total 4.
  uint64_t total = zrv_be32(&answer[0]);
  *state = zrv_be32(&answer[4]);
  // The total is held in 64 bits so that adding 4 cannot wrap. For one record with two descriptors
  // and one with none, it is 4 + 72 + 32 = 108 and the answer ends at 112.
  const uint64_t end = std::min<uint64_t>(total + 4, kVlpReportLength);
  bool fibre = ctx->dwInterface == INTERFACE_FCM;
  unsigned i = 0;
  uint32_t offset = 8;
  while (i < VLP2_MAX_REPORT_ENTRIES && i < capacity && offset + 12 < total) {
    const unsigned char *record = &answer[offset];
    uint32_t length = zrv_be16(record + 2);
    if (length < kVlpMinRecordLength)
      break; // a record shorter than its head ends the walk
    // A length of 68 gives (68 - 28) / 20 = 2 descriptors, so a record at offset 8 is followed by
    // one at 8 + 32 + 40 = 80.
    uint32_t descriptors = (length - kVlpMinRecordLength) / kVlpDescriptor;
    uint32_t next = offset + kVlpRecordHead + kVlpDescriptor * descriptors;
    if (next > end)
      break; // a record that runs past the answer is not read
    VLP2_ACLENTRY &entry = entries[i];
    // Behind a fibre host the name is 8 bytes at offset 16, otherwise 16 bytes at offset 8.
    // VLP2ManageACL uses the same two layouts.
    if (fibre)
      std::memcpy(entry.bName, record + 16, 8);
    else
      std::memcpy(entry.bName, record + 8, 16);
    entry.bAllPorts = record[0] == 1 ? 1 : 0;
    // Byte 5 of a descriptor is the port; the mask limits the index to 0 to 31, the range
    // VLP2ManageACL scans.
    for (uint32_t d = 0; d < descriptors; ++d)
      entry.bPort[record[kVlpRecordHead + kVlpDescriptor * d + 5] & 0x1F] = 1;
    ++i;
    offset = next;
  }
  *count = static_cast<unsigned char>(i);
  return status;
}

IFACERESULT VLP2ManageACL(unsigned short h, const unsigned char *key, const unsigned char *newKey,
                          unsigned char count, const VLP2_ACLENTRY *entries, uint32_t value) {
  const ControllerContext *ctx = PointerFromCtlrHandle(h);
  if (ctx == nullptr || key == nullptr || newKey == nullptr || count > VLP2_MAX_MANAGE_ENTRIES ||
      (entries == nullptr && count != 0))
    return IFACE_NOT_SUPPORTED;
  // Reserves the largest size per entry, 32 + 32 * 20 = 672 bytes. Records are packed without
  // gaps, so the offset can only fall short of this size or reach it.
  uint32_t size = count * kVlpManageRecord + 28;
  std::vector<unsigned char> list = manageList(size, key, newKey, value);
  bool fibre = ctx->dwInterface == INTERFACE_FCM;
  uint32_t offset = 28;
  for (unsigned i = 0; i < count; ++i) {
    unsigned char *record = &list[offset];
    putBig(record + 6, 2, 24);
    if (fibre) {
      record[5] = 1;
      record[8] = 1;
      std::memcpy(record + 16, entries[i].bName, 8);
    } else {
      record[5] = 0;
      std::memcpy(record + 8, entries[i].bName, 16);
      record[4] |= 0x80;
    }
    uint32_t descriptors = 0;
    // Any nonzero value selects all ports; bPort is then ignored and the record carries no
    // descriptors.
    if (entries[i].bAllPorts != 0) {
      record[0] = 1;
    } else {
      record[0] = 0;
      for (unsigned char port = 0; port < 32; ++port) {
        // A port counts only if its value is exactly 1, which is what VLP2ReportACL stores.
        if (entries[i].bPort[port] != 1)
          continue;
        unsigned char *d = record + kVlpRecordHead + kVlpDescriptor * descriptors++;
        d[4] = 0x40;
        d[12] = 0x40;
        // The port number goes into both halves of the descriptor, at bytes 5 and 13; the report
        // reads only the first.
        d[5] = port;
        d[13] = port;
      }
    }
    putBig(record + 2, 2, kVlpDescriptor * descriptors + kVlpMinRecordLength);
    // An entry for ports 0 and 3 gets a length field of 68 and moves the offset from 28 to 28 + 32
    // + 40 = 100, where the next record starts.
    offset += kVlpRecordHead + kVlpDescriptor * descriptors;
  }
  ACLCDB cdb(kAccessControlOut, kManageAcl, nullptr, offset);
  return ManageACLSendCommand()(h, cdb, list.data(), static_cast<unsigned short>(size));
}

IFACERESULT VLP2Disable(unsigned short h, const unsigned char *key) {
  if (key == nullptr)
    return IFACE_NOT_SUPPORTED;
  // Four zero bytes and the 8-byte key. No new key is sent, and a bad handle is caught by the send
  // command.
  unsigned char data[12] = {};
  std::memcpy(data + 4, key, 8);
  ACLCDB cdb(kAccessControlOut, kDisableAccessControls, nullptr, sizeof data);
  return DisableVLPSendCommand()(h, cdb, data, sizeof data);
}

IFACERESULT ReportHostModes(unsigned short h, const unsigned char *key, uint32_t *count,
                            HOST_MODE_ENTRY *entries, uint32_t *state) {
  // The handle is not checked here; the send command refuses an unknown one, and also a controller
  // not behind a fibre host.
  if (key == nullptr || count == nullptr || state == nullptr ||
      (entries == nullptr && *count != 0))
    return IFACE_NOT_SUPPORTED;
  ACLCDB cdb(kAccessControlIn, kHostModes, key, kHostModesLength);
  std::vector<unsigned char> answer(kHostModesLength, 0);
  IFACERESULT status = ReportHostModesSendCommand()(h, cdb, answer.data(), kHostModesLength);
  if (status != IFACE_SUCCESS)
    return status;
  clearEntries(entries, *count);
  uint32_t n = recordsInAnswer(zrv_be32(&answer[0]), kHostModesLength, kHostModeRecord, *count);
  for (uint32_t i = 0; i < n; ++i) {
    // The mode is byte 0 of the 20-byte record and the name fills bytes 4 to 19.
    entries[i].bMode = answer[8 + kHostModeRecord * i];
    std::memcpy(entries[i].bName, &answer[12 + kHostModeRecord * i], 16);
  }
  *count = n;
  *state = zrv_be32(&answer[4]);
  return status;
}

IFACERESULT ReportHostAttributes(unsigned short h, const unsigned char *key, uint32_t *count,
                                 HOST_MODE_ATTRIBUTE *entries, uint32_t *state) {
  if (key == nullptr || count == nullptr || state == nullptr ||
      (entries == nullptr && *count != 0))
    return IFACE_NOT_SUPPORTED;
  ACLCDB cdb(kAccessControlIn, kHostAttributes, key, kHostAttributesLength);
  std::vector<unsigned char> answer(kHostAttributesLength, 0);
  IFACERESULT status =
      ReportHostAttributesSendCommand()(h, cdb, answer.data(), kHostAttributesLength);
  if (status != IFACE_SUCCESS)
    return status;
  clearEntries(entries, *count);
  uint32_t n = recordsInAnswer(zrv_be32(&answer[0]), kHostAttributesLength, kHostAttributeRecord,
                               *count);
  for (uint32_t i = 0; i < n; ++i) {
    const unsigned char *r = &answer[8 + kHostAttributeRecord * i];
    std::memcpy(entries[i].bBytes, r, 2);
    std::memcpy(entries[i].bWorldWideName, r + 8, 8);
    std::memcpy(entries[i].bName, r + 16, 16);
    // The value is copied in the byte order in which it arrives, unlike the state, which goes
    // through zrv_be32.
    std::memcpy(&entries[i].dwValue, r + 32, 4);
  }
  *count = n;
  *state = zrv_be32(&answer[4]);
  return status;
}

IFACERESULT MaintainHostAttributes(unsigned short h, const unsigned char *key,
                                   const unsigned char *newKey, uint32_t count,
                                   const HOST_MODE_ATTRIBUTE *entries, uint32_t value) {
  // The parameter list travels with a 16-bit length.
  constexpr uint32_t kMaxEntries = (0xFFFF - 28) / kHostAttributeRecord;
  // The limit is 65507 / 40 = 1637 entries, making 1637 * 40 + 28 = 65508 bytes. Testing the count
  // before the multiplication also keeps the 32-bit product from overflowing.
  if (key == nullptr || newKey == nullptr || count > kMaxEntries ||
      (entries == nullptr && count != 0))
    return IFACE_NOT_SUPPORTED;
  uint32_t length = count * kHostAttributeRecord + 28;
  std::vector<unsigned char> list = manageList(length, key, newKey, value);
  for (uint32_t i = 0; i < count; ++i) {
    unsigned char *r = &list[28 + kHostAttributeRecord * i];
    r[0] = entries[i].bBytes[0];
    // The flag moves from bit 0 in the caller's entry to bit 7 of the record's second byte. The
    // entry's bBytes[1] and dwValue are not sent.
    if (entries[i].bFlags[0] & 0x01)
      r[1] |= 0x80;
    std::memcpy(r + 8, entries[i].bWorldWideName, 8);
    std::memcpy(r + 16, entries[i].bName, 16);
  }
  ACLCDB cdb(kAccessControlOut, kHostAttributes, nullptr, length);
  return MaintainHostAttributesSendCommand()(h, cdb, list.data(),
                                             static_cast<unsigned short>(length));
}

IFACERESULT ReadSwitchConfiguration(unsigned short h, void *record) {
  IFACERESULT status = switchBuffer(h, kReadBuffer, record, IM_DIRECTION_IN);
  // The fields are swapped only after a successful read, so a failed one does not alter the record
  // further.
  if (status == IFACE_SUCCESS)
    swapSwitchFields(static_cast<unsigned char *>(record));
  return status;
}

IFACERESULT WriteSwitchConfiguration(unsigned short h, void *record) {
  // Checked before the swap, although switchBuffer checks again, so that a refused call leaves the
  // caller's record as it was.
  if (PointerFromCtlrHandle(h) == nullptr || record == nullptr)
    return IFACE_NOT_SUPPORTED;
  // The caller's record is left in the controller's byte order.
  swapSwitchFields(static_cast<unsigned char *>(record));
  // The returned status is that of the write alone; the result of the readiness test after it is
  // dropped.
  IFACERESULT status = switchBuffer(h, kWriteBuffer, record, IM_DIRECTION_OUT);
  if (status == IFACE_SUCCESS)
    TestUnitReady(h); // its retries wait while the controller is not ready
  return status;
}

} // extern "C"
