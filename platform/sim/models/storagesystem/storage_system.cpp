// The simulated storage systems (see storage_system.h).
#include "storage_system.h"
#include "array_commands.h"
#include "byte_order.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace zrv::sim::storagesystem {
namespace {

using nlohmann::json;
using wexa::CoreOutcome;
using wexa::CoreRequest;

// ---- command blocks ----
constexpr uint8_t kBlockRead = ACMD_BLOCK_READ, kBlockWrite = ACMD_BLOCK_WRITE;
// Byte 6 of the CDB selects the controller command. Bytes 2 to 5, where a block number would
// stand, carry the lock word of 0xD4.
constexpr size_t kCdbCommand = 6, kCdbBlock = 2;
constexpr uint8_t kInquiry = 0x12, kAccessControlIn = 0x86, kAccessControlOut = 0x87;
constexpr uint8_t kSaAcl = 0x00, kSaDisable = 0x01;

// Controller commands answered per controller.
constexpr uint8_t kSenseSubsystem = 0x66, kSetRedundant = 0x81, kSenseRedundant = 0x82,
                  kNotifyEvent = 0xD0, kLockManagement = 0xD4, kWriteNames = 0xD6, kReadNames = 0xD7,
                  kInitiators = 0xD8;

// ---- notify on event (0xD0): class at 4, code at 6, data from 10 ----
namespace event {
constexpr size_t kClass = 4, kCode = 6, kData = 10;
constexpr size_t kHotPlugDrive = kData + 4, kFailedDrive = kData + 5; // 1/0 and 4/0, as the core's
} // namespace event

constexpr uint8_t kSenseIllegalRequest = 5;
constexpr uint8_t kAscInvalidField = 0x24, kAscInvalidParameterField = 0x26;

// ---- sense subsystem information (0x66, 512 bytes) ----
constexpr size_t kSubsysSize = 512, kSubsysChassis = 4, kSubsysChassisWidth = 39, kSubsysSerial = 44;

// ---- redundant-controller parameters (0x82, 512 bytes) ----
namespace red {
constexpr size_t kSize = 512;
constexpr size_t kCapability = 0, kPairMode = 1, kFlags = 2, kStatus = 3;
constexpr size_t kPartnerKey = 16, kOwnKey = 48, kKeyWidth = 32, kPairText = 80, kTextWidth = 32;
constexpr size_t kSlotA = 120, kSlotB = 121;
constexpr uint8_t kSlotInfoValid = 0x01, kRedundant = 0x02, kActive = 0x04;
} // namespace red

// ---- access-control records ----
namespace acl1 {
[[maybe_unused]] constexpr size_t kReportSize = 2568, kHead = 8, kEntry = 40;
// The two halves of a HostId lie in swapped order in an entry: bytes 0-7 at 32 and bytes 8-15 at
// 24. The report and manage code must both keep this order for a list to read back as it was sent.
constexpr size_t kFirstName = 32, kSecondName = 24; // in a 40-byte entry
constexpr size_t kManageHead = 20, kMode = 17, kRemoveFlag = 2;
constexpr uint8_t kEnable = 0x81, kDisable = 0x82;
} // namespace acl1
namespace acl2 {
// The length field of a record leaves out its own first four bytes, so the minimum of 28 describes
// a record of 32 bytes, which is exactly kRecordHead with no descriptors.
constexpr size_t kReportHead = 8, kRecordHead = 32, kDescriptor = 20, kMinLength = 28;
constexpr size_t kManageHead = 28, kManageKey = 4, kManageNewKey = 12, kManageValue = 24;
constexpr size_t kFibreName = 16, kWideName = 8, kPort = 5;
constexpr size_t kDisableKey = 4, kDisableSize = 12;
} // namespace acl2

constexpr size_t kJournalLines = 4096;

// Writes exactly width bytes: longer text is cut, shorter text is padded, and no terminator is
// added. The caller must have width bytes free at p.
void putText(uint8_t *p, const std::string &text, size_t width, char pad) {
  for (size_t i = 0; i < width; ++i) p[i] = uint8_t(i < text.size() ? text[i] : pad);
}

// The answer of a read: the record, cut to or zero-filled to the length the caller reads.
CoreOutcome reply(CoreRequest &r, const Bytes &record) {
  // Clearing the whole buffer first means that a record shorter than the caller's length leaves
  // zeros behind it rather than what the buffer held before.
  std::fill(r.data.begin(), r.data.end(), 0);
  std::copy_n(record.begin(), std::min(record.size(), r.data.size()), r.data.begin());
  return {};
}

CoreOutcome invalidField() { return CoreOutcome::check(kSenseIllegalRequest, kAscInvalidField); }
CoreOutcome invalidList() {
  return CoreOutcome::check(kSenseIllegalRequest, kAscInvalidParameterField);
}

// The parameter-list length of an ACCESS CONTROL OUT block, held to the data sent.
size_t parameterLength(const CoreRequest &r) {
  // The length is a big-endian word at CDB byte 10. The manage methods index the data by this
  // length without looking at its real size, so the cut to r.data.size() is what keeps them inside
  // the buffer.
  return std::min<size_t>(zrv_be32(r.cdb + 10), r.data.size());
}

} // namespace

// The top three bits of the opcode are its group: 0x12 is group 0 and gives 6 bytes, 0x86 is group
// 4 and gives 16. Groups without a case of their own get 10.
uint8_t scsiCdbLength(uint8_t opcode) {
  switch (opcode >> 5) {
  case 0: return 6;
  case 4: return 16;
  case 5: return 12;
  default: return 10;
  }
}

// The result is built in a local and copied at the end, so out is untouched on failure. Sixteen
// digits fill the first 8 bytes and leave the rest zero, which makes such a name equal to the
// 32-digit one that ends in sixteen zeros.
bool parseHostId(const std::string &text, HostId &out) {
  if (text.size() != 16 && text.size() != 32) return false;
  HostId id{};
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    id[i / 2] = uint8_t(hi << 4 | lo);
  }
  out = id;
  return true;
}

// ---- a box ----

StorageSystem::StorageSystem(Sim &sim, const json &cfg, int number) {
  product_ = cfg.value("model", "ARRAY CONTROLLER");
  name_ = cfg.value("name", "");
  json coreCfg = cfg;
  // The core gets the box's configuration without the controller list, since the core is shared
  // and the per-controller state lives in ArrayController.
  coreCfg.erase("controllers");
  coreCfg["chassis"] = name_;
  if (!coreCfg.contains("number")) coreCfg["number"] = number;
  core_ = wexa::makeControllerCore(sim, coreCfg);
  // A box that lists no controllers gets one, built entirely from defaults.
  const json list = cfg.value("controllers", json::array({json::object()}));
  for (size_t i = 0; i < list.size(); ++i) {
    int partner = list[i].value("partner", -1);
    // The value -1 means no partner. Any other value must be the index of a different controller
    // in this list. The link is checked in one direction only: the partner need not name this
    // controller back.
    if (partner != -1 && (partner < 0 || size_t(partner) >= list.size() || size_t(partner) == i))
      throw std::runtime_error("storage system " + name_ + ": controller " + std::to_string(i) +
                               " names no other controller of the box as its partner");
    // Controllers are stored in list order, so a partner number can be used directly as an index
    // into controllers_. The core must exist by now, because the ArrayController constructor asks
    // it for the box serial.
    controllers_.push_back(std::make_unique<ArrayController>(*this, list[i], unsigned(i)));
  }
  // Made last, so that the box passed in already has its core and its controllers.
  fibre_ = FibreParts::fromConfig(sim, cfg, *this);
}

// ---- one array controller ----

ArrayController::ArrayController(StorageSystem &box, const json &cfg, unsigned index)
    : box_(box), index_(index) {
  // Without a serial of its own, a controller takes the box's with its index added: box serial
  // "ABC" gives "ABC-0" and "ABC-1".
  serial_ = cfg.value("serial", box.core().serial() + "-" + std::to_string(index));
  std::string key = cfg.value("key", serial_);
  // A key longer than 32 bytes is cut and a shorter one keeps the zeros ownKey_ starts with.
  std::copy_n(key.begin(), std::min(key.size(), ownKey_.size()), ownKey_.begin());
  partner_ = cfg.value("partner", -1);
  capable_ = cfg.value("redundant_capable", true);
  active_ = cfg.value("active", true);
  pairMode_ = partner_ >= 0 ? 1 : 0;
  status_ = uint8_t(cfg.value("status", 0));
  if (cfg.contains("slots")) {
    slotsValid_ = true;
    slotA_ = uint8_t(cfg["slots"].at(0).get<unsigned>());
    slotB_ = uint8_t(cfg["slots"].at(1).get<unsigned>());
  }
  for (const auto &t : cfg.value("initiators", json::array())) {
    HostId id;
    if (!parseHostId(t.get<std::string>(), id))
      throw std::runtime_error("storage system: bad initiator name " + t.get<std::string>());
    if (std::find(initiators_.begin(), initiators_.end(), id) == initiators_.end())
      initiators_.push_back(id);
  }
  // control() does not use the controller name in args[1], so an empty one serves here. A lock
  // name it does not know ends in the usage error and stops construction.
  if (cfg.contains("lock")) control({"lock", "", cfg["lock"].get<std::string>()});
}

void ArrayController::journalLine(const std::string &line) {
  // The oldest line goes first once the limit is reached, so the journal holds the latest 4096
  // lines.
  if (journal_.size() >= kJournalLines) journal_.pop_front();
  journal_.push_back(line);
}

// Builds the block afresh from the current state, so changes made through control() show in the
// next read. With slots given, a partner and the active state, the flag byte is 1 | 2 | 4 = 7.
Bytes ArrayController::redundantBlock() const {
  Bytes b(red::kSize, 0);
  b[red::kCapability] = capable_ ? 0x01 : 0;
  b[red::kPairMode] = pairMode_;
  b[red::kFlags] = uint8_t((slotsValid_ ? red::kSlotInfoValid : 0) |
                           (pairMode_ ? red::kRedundant : 0) | (active_ ? red::kActive : 0));
  b[red::kStatus] = status_;
  const auto &all = box_.controllers();
  // The partner key is read from the partner object itself. Without a partner the field stays
  // zero.
  if (partner_ >= 0 && size_t(partner_) < all.size())
    std::copy(all[size_t(partner_)]->ownKey_.begin(), all[size_t(partner_)]->ownKey_.end(),
              b.begin() + red::kPartnerKey);
  std::copy(ownKey_.begin(), ownKey_.end(), b.begin() + red::kOwnKey);
  // The name is held to 31 bytes so that the last byte of the 32-byte field stays zero and ends
  // the text.
  putText(b.data() + red::kPairText, box_.name(), std::min(box_.name().size(), red::kTextWidth - 1),
          0);
  b[red::kSlotA] = slotA_;
  b[red::kSlotB] = slotB_;
  (void)red::kKeyWidth;
  return b;
}

// The logged-in initiators: the count of all of them, then as many as fit the length.
Bytes ArrayController::initiatorList(size_t length) const {
  // At least 8 bytes are made even for a shorter request, so that the count can be written;
  // reply() then cuts the record to the caller's buffer.
  Bytes b(std::max<size_t>(length, 8), 0);
  zrv_put_be32(b.data(), uint32_t(initiators_.size()));
  // An entry is written if it fits whole: a length of 40 holds (40 - 8) / 16 = 2 entries, while
  // the count at the front still gives the full number.
  for (size_t i = 0; i < initiators_.size() && 8 + 16 * (i + 1) <= b.size(); ++i)
    std::copy(initiators_[i].begin(), initiators_[i].end(), b.begin() + 8 + 16 * i);
  return b;
}

// Indexes acl1_ without a check, so drive must be below 32.
Bytes ArrayController::reportAcl1(unsigned drive, size_t length) const {
  const Acl1 &list = acl1_[drive];
  Bytes b(std::max<size_t>(length, acl1::kHead), 0);
  b[1] = list.enabled ? 1 : 0;
  // This is the size of the full list, which can be more than the entries that fit below.
  zrv_put_be16(b.data() + 2, uint16_t(list.hosts.size()));
  for (size_t i = 0; i < list.hosts.size(); ++i) {
    size_t at = acl1::kHead + acl1::kEntry * i;
    if (at + acl1::kEntry > b.size()) break;
    std::copy_n(list.hosts[i].begin(), 8, b.begin() + at + acl1::kFirstName);
    std::copy_n(list.hosts[i].begin() + 8, 8, b.begin() + at + acl1::kSecondName);
  }
  return b;
}

// The list becomes the entries without the remove flag, in order, each host once.
bool ArrayController::manageAcl1(unsigned drive, const Bytes &data, size_t length) {
  if (length < acl1::kManageHead) return false;
  // A trailing part of an entry is ignored: a length of 100 gives (100 - 20) / 40 = 2 entries.
  size_t count = (length - acl1::kManageHead) / acl1::kEntry;
  uint8_t mode = data[acl1::kMode];
  if (mode != acl1::kEnable && mode != acl1::kDisable) return false;
  // The new list is collected aside and put in place after the last check, so a refused command
  // leaves the old list as it was. Because the list is replaced, a host that the command does not
  // mention is dropped just like a flagged one.
  std::vector<HostId> kept;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t *e = data.data() + acl1::kManageHead + acl1::kEntry * i;
    if (e[acl1::kRemoveFlag] & 1) continue;
    HostId id{};
    std::copy_n(e + acl1::kFirstName, 8, id.begin());
    std::copy_n(e + acl1::kSecondName, 8, id.begin() + 8);
    if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
  }
  // The limit applies to what is left after flagged entries and duplicates are gone, not to the
  // number of entries sent.
  if (kept.size() > kMaxAcl1Entries) return false;
  Acl1 &list = acl1_[drive];
  list.hosts = std::move(kept);
  list.enabled = mode == acl1::kEnable;
  std::copy_n(data.begin() + 8, 8, list.key.begin());
  return true;
}

// Writes variable-length records one after another behind an 8-byte head. fibreHost chooses the
// form of the name, and manageAcl2 reads both forms back by testing byte 5 of the record.
Bytes ArrayController::reportAcl2(size_t length, bool fibreHost) const {
  Bytes b(std::max<size_t>(length, acl2::kReportHead), 0);
  size_t at = acl2::kReportHead;
  for (const Acl2Entry &e : acl2_) {
    unsigned ports = 0;
    // Counts the set bits, since each port adds one 20-byte descriptor. Ports 0x05 give 2, so the
    // length field is 28 + 40 = 68 and the record takes 72 bytes.
    for (unsigned k = 0; k < 32; ++k) ports += (e.ports >> k) & 1;
    size_t recordLength = acl2::kMinLength + (e.allPorts ? 0 : acl2::kDescriptor * ports);
    size_t size = recordLength + 4;
    if (at + size > b.size()) break; // the answer holds what fits
    uint8_t *rec = b.data() + at;
    rec[0] = e.allPorts ? 1 : 0;
    zrv_put_be16(rec + 2, uint16_t(recordLength));
    zrv_put_be16(rec + 6, 24);
    if (fibreHost) {
      rec[5] = 1;
      rec[8] = 1;
      // The fibre form has room for 8 bytes, so the second half of a 16-byte name is not reported
      // here.
      std::copy_n(e.name.begin(), 8, rec + acl2::kFibreName);
    } else {
      rec[4] = 0x80;
      std::copy_n(e.name.begin(), 16, rec + acl2::kWideName);
    }
    if (!e.allPorts) {
      uint8_t *d = rec + acl2::kRecordHead;
      for (unsigned k = 0; k < 32; ++k) {
        if (!((e.ports >> k) & 1)) continue;
        d[4] = d[12] = 0x40;
        // Bit k becomes port number k. manageAcl2 takes it from offset 5 of the descriptor and
        // does not read the second copy at 13.
        d[5] = d[13] = uint8_t(k);
        d += acl2::kDescriptor;
      }
    }
    at += size;
  }
  // The total leaves out its own four bytes: an empty table gives 8 - 4 = 4, and one record for
  // all ports gives 40 - 4 = 36. Records that did not fit are not counted.
  zrv_put_be32(b.data(), uint32_t(at - 4));
  zrv_put_be32(b.data() + 4, acl2State_);
  return b;
}

// Parses into a local table and replaces acl2_ after the last check, so a false return means that
// nothing changed. length must not exceed data.size().
bool ArrayController::manageAcl2(const Bytes &data, size_t length) {
  if (length < acl2::kManageHead) return false;
  std::vector<Acl2Entry> table;
  size_t at = acl2::kManageHead;
  while (at + acl2::kRecordHead <= length) {
    const uint8_t *rec = data.data() + at;
    Acl2Entry e;
    e.allPorts = rec[0] == 1;
    size_t recordLength = zrv_be16(rec + 2);
    // The minimum makes size at least 32, which keeps the name fields inside the record and makes
    // sure the loop moves forward.
    if (recordLength < acl2::kMinLength) return false;
    size_t size = recordLength + 4;
    // A record that claims to run past the list refuses the whole command, while a tail shorter
    // than a 32-byte record head simply ends the loop.
    if (at + size > length) return false;
    if (rec[5] == 1)
      std::copy_n(rec + acl2::kFibreName, 8, e.name.begin());
    else
      std::copy_n(rec + acl2::kWideName, 16, e.name.begin());
    if (!e.allPorts)
      for (size_t d = acl2::kRecordHead; d + acl2::kDescriptor <= size; d += acl2::kDescriptor)
        e.ports |= 1u << (rec[d + acl2::kPort] & 0x1F);
    // A later record for the same host replaces the earlier one in its place; their ports are not
    // merged.
    auto same = [&](const Acl2Entry &x) { return x.name == e.name; };
    auto it = std::find_if(table.begin(), table.end(), same);
    if (it != table.end())
      *it = e;
    else
      table.push_back(e);
    at += size;
  }
  if (table.size() > kMaxAcl2Entries) return false;
  acl2_ = std::move(table);
  // The state value is kept as sent and returned at offset 4 of the next report.
  acl2State_ = zrv_be32(data.data() + acl2::kManageValue);
  std::copy_n(data.begin() + acl2::kManageNewKey, 8, acl2Key_.begin());
  (void)acl2::kManageKey;
  return true;
}

// The core and its journal are shared by the controllers of the box. Emptying that journal right
// after the command, with the box's mutex still held, puts the lines under the controller that ran
// it.
CoreOutcome ArrayController::toCore(CoreRequest &r) {
  CoreOutcome o = box_.core().execute(r);
  for (std::string &line : box_.core().takeJournal()) journalLine(line);
  return o;
}

CoreOutcome ArrayController::accessControl(const StorageTarget &to, CoreRequest &r) {
  // The service action is the low five bits of byte 1.
  uint8_t action = r.cdb[1] & 0x1F;
  bool drive = to.kind == StorageTarget::Kind::LogicalDrive;
  // 0x25 is the SCSI code for a logical unit that is not supported.
  if (drive && !box_.core().logicalDriveConfigured(to.drive))
    return CoreOutcome::check(kSenseIllegalRequest, 0x25);
  if (r.cdb[0] == kAccessControlIn) {
    if (action != kSaAcl) return invalidField();
    size_t length = std::min<size_t>(zrv_be32(r.cdb + 10), r.data.size());
    return reply(r, drive ? reportAcl1(to.drive, length) : reportAcl2(length, to.fibreHost));
  }
  size_t length = parameterLength(r);
  char head[32];
  if (drive) {
    // Manage is service action 1 for a logical drive but 0 for the controller, where 1 means
    // disable.
    if (action != 0x01) return invalidField();
    if (!manageAcl1(to.drive, r.data, length)) return invalidList();
    std::snprintf(head, sizeof head, "0x87 ld %u ", to.drive);
  } else if (action == kSaAcl) {
    if (!manageAcl2(r.data, length)) return invalidList();
    std::snprintf(head, sizeof head, "0x87 sa 0 ");
  } else if (action == kSaDisable) {
    if (length < acl2::kDisableSize) return invalidList();
    // Empties the second-version table alone: the state value, the stored key and the lists of the
    // logical drives remain.
    acl2_.clear();
    (void)acl2::kDisableKey;
    std::snprintf(head, sizeof head, "0x87 sa 1 ");
  } else {
    return invalidField(); // host modes and attributes answer only behind fibre hosts
  }
  // Refused commands have returned by now, so the journal holds accepted lists only.
  journalLine(head + wexa::journalHex(r.data.data(), length));
  return {};
}

// A case that breaks, for example on a read command sent as a write, passes the command on to the
// core. Lock management and the name-table write refuse a wrong direction or size themselves.
CoreOutcome ArrayController::controllerCommand(const StorageTarget &to, CoreRequest &r) {
  switch (r.cdb[kCdbCommand]) {
  case kSenseSubsystem: {
    if (r.cdb[0] != kBlockRead) break;
    Bytes b(kSubsysSize, 0);
    putText(b.data() + kSubsysChassis, box_.name(),
            std::min(box_.name().size(), kSubsysChassisWidth), 0);
    putText(b.data() + kSubsysSerial, serial_, 32, 0);
    return reply(r, b);
  }
  case kSenseRedundant:
    if (r.cdb[0] != kBlockRead) break;
    return reply(r, redundantBlock());
  case kSetRedundant:
    if (r.cdb[0] != kBlockWrite) break;
    journalLine("0x81"); // the block reports the pair as the controllers find it
    return {};
  case kLockManagement: {
    if (r.cdb[0] != kBlockRead || r.data.size() != 4) return invalidField();
    uint32_t word = zrv_be32(r.cdb + kCdbBlock);
    uint32_t answer = wexa::lockManagementAnswer(lock_, word);
    Bytes b(4, 0);
    // The word arrives big-endian in the CDB but the answer goes out little-endian: 0x11223344 is
    // sent as 44 33 22 11.
    for (int i = 0; i < 4; ++i) b[i] = uint8_t(answer >> (8 * i));
    char line[32];
    std::snprintf(line, sizeof line, "0xD4 %08X", unsigned(word));
    journalLine(line);
    return reply(r, b);
  }
  case kInitiators:
    if (r.cdb[0] != kBlockRead) break;
    return reply(r, initiatorList(r.data.size()));
  case kNotifyEvent: {
    // A box controller's hot-plug (1/0) and failed-drive (4/0) events also carry the drive number
    // in data byte 0, where a host of an "ARRAY CONTROLLER" box looks for it.
    CoreOutcome o = toCore(r);
    // The size check covers the highest offset used below, 15, so shorter buffers go back as the
    // core filled them.
    if (!o.ok() || r.data.size() <= event::kFailedDrive) return o;
    const unsigned cls = zrv_le16(r.data.data() + event::kClass), code = zrv_le16(r.data.data() + event::kCode);
    if (cls == 1 && code == 0) r.data[event::kData] = r.data[event::kHotPlugDrive];
    if (cls == 4 && code == 0) r.data[event::kData] = r.data[event::kFailedDrive];
    return o;
  }
  case kReadNames:
    if (r.cdb[0] != kBlockRead) break;
    return reply(r, names_);
  case kWriteNames: {
    if (r.cdb[0] != kBlockWrite || r.data.size() != kNameTableSize) return invalidField();
    Bytes table = r.data;
    // The count is little-endian. With 63 entries the used part ends at 2 + 32 * 63 = 2018, inside
    // the 2048-byte table, so the fill below starts within it.
    size_t count = std::min<size_t>(size_t(table[0] | table[1] << 8), kMaxNames);
    table[0] = uint8_t(count);
    table[1] = 0;
    std::fill(table.begin() + 2 + kNameEntry * count, table.end(), 0);
    names_ = std::move(table);
    // table has been moved from, so the journal must read names_.
    journalLine("0xD6 " + wexa::journalHex(names_.data(), 2 + kNameEntry * count));
    return {};
  }
  default:
    break;
  }
  (void)to;
  return toCore(r);
}

// A box with fibre parts answers some commands from them and completes others.
CoreOutcome ArrayController::execute(const StorageTarget &to, CoreRequest &r) {
  FibreParts *fibre = box_.fibre();
  if (!fibre) return executeOwn(to, r);
  // An answer from before() ends the command: neither this controller nor after() sees it.
  // Otherwise after() gets the outcome and can still change it.
  if (auto answered = fibre->before(index_, to, r)) return *answered;
  CoreOutcome o = executeOwn(to, r);
  fibre->after(index_, to, r, o);
  return o;
}

// Rewrites the LUN before a command goes to the core. The address that came in can name this
// controller among several, while the core expects addresses within its own box.
CoreOutcome ArrayController::executeOwn(const StorageTarget &to, CoreRequest &r) {
  bool access = r.cdb[0] == kAccessControlIn || r.cdb[0] == kAccessControlOut;
  switch (to.kind) {
  case StorageTarget::Kind::Controller: {
    if (r.cdb[0] == kBlockRead || r.cdb[0] == kBlockWrite) {
      std::memset(r.lun, 0, 8);
      return controllerCommand(to, r);
    }
    if (r.cdb[0] == kInquiry)
      return reply(r, wexa::standardInquiry(0x0C, "ZORVAN", box_.product(), box_.core().firmware()));
    if (access) return accessControl(to, r);
    std::memset(r.lun, 0, 8);
    return toCore(r);
  }
  case StorageTarget::Kind::PhysicalDrive:
    std::memset(r.lun, 0, 8);
    r.lun[6] = uint8_t(to.target);
    // The bus is stored plus one, because zero in byte 7 does not name a drive: bus 1, target 5
    // becomes 5 in byte 6 and 2 in byte 7. BehindWexa::target undoes this.
    r.lun[7] = uint8_t((to.bus + 1) & 0x3F);
    return toCore(r);
  case StorageTarget::Kind::LogicalDrive:
    if (access) return accessControl(to, r);
    std::memset(r.lun, 0, 8);
    r.lun[0] = uint8_t(to.drive);
    r.lun[3] = 0x40;
    return toCore(r);
  }
  return invalidField();
}

// A verb with an unknown word or the wrong number of operands matches no branch and reaches the
// usage error at the end. Only the journal verb returns text.
std::string ArrayController::control(const std::vector<std::string> &args) {
  const char *usage = "usage: lock <ctl>.<n> free|here|elsewhere|expired | "
                      "redundancy <ctl>.<n> active|standby|status N | login|logout <ctl>.<n> WWN | "
                      "journal <ctl>.<n> [clear] | fail|pull|insert <ctl>.<n> <bus> <target> | "
                      "event <ctl>.<n> <class> <code> <detail> [text]";
  if (args.size() < 2) throw std::runtime_error(usage);
  const std::string &verb = args[0];
  if (verb == "lock" && args.size() == 3 && wexa::lockStateNamed(args[2], lock_)) return "";
  if (verb == "redundancy" && args.size() >= 3) {
    if (args[2] == "active" && args.size() == 3) {
      active_ = true;
      return "";
    }
    if (args[2] == "standby" && args.size() == 3) {
      // The pair mode is not touched. A paired controller stops presenting volumes on standby,
      // while an unpaired one goes on doing so.
      active_ = false;
      return "";
    }
    if (args[2] == "status" && args.size() == 4) {
      // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal, so 0x10 means 16. Text that
      // is no number makes stoul throw.
      unsigned long n = std::stoul(args[3], nullptr, 0);
      if (n > 255) throw std::runtime_error("redundancy status is a byte");
      status_ = uint8_t(n);
      return "";
    }
  }
  if ((verb == "login" || verb == "logout") && args.size() == 3) {
    HostId id;
    if (!parseHostId(args[2], id)) throw std::runtime_error("bad world wide name " + args[2]);
    auto it = std::find(initiators_.begin(), initiators_.end(), id);
    if (verb == "logout") {
      if (it != initiators_.end()) initiators_.erase(it);
    } else if (it == initiators_.end()) {
      // Checked after the search, so a host already in the list can log in again even when the
      // list is full. That login, like the logout of an unknown host, changes nothing.
      if (initiators_.size() >= kMaxInitiators) throw std::runtime_error("initiator list full");
      initiators_.push_back(id);
    }
    return "";
  }
  if (verb == "journal" && (args.size() == 2 || (args.size() == 3 && args[2] == "clear"))) {
    std::string out;
    if (args.size() == 2)
      for (const std::string &line : journal_) out += line + "\n";
    // Reading also empties the journal, so two reads in a row do not repeat lines. With "clear"
    // the lines are dropped without being returned.
    journal_.clear();
    return out;
  }
  if (verb == "fail" || verb == "pull" || verb == "insert" || verb == "event") {
    std::vector<std::string> operands(args.begin(), args.end());
    // Removes the controller name, which means nothing to the core: fail 0.1 0 5 is passed on as
    // fail 0 5.
    operands.erase(operands.begin() + 1);
    box_.core().control(operands);
    return "";
  }
  throw std::runtime_error(usage);
}

// ---- behind a local WEXA controller ----
namespace {

// Gives one array controller a LUN address behind a local controller. It shares ownership of the
// box, which keeps the reference c_ valid, and takes the box's mutex in the methods that reach box
// state, as ArrayController requires of its caller.
class BehindWexa : public wexa::RemoteUnit {
public:
  BehindWexa(std::shared_ptr<StorageSystem> box, ArrayController &c, unsigned n)
      : box_(std::move(box)), c_(c), n_(uint8_t(n)) {}

  void address(uint8_t lun[8]) const override {
    const uint8_t a[8] = {n_, 0, 0, 0xC0, 0, 0, 0, 0};
    std::memcpy(lun, a, 8);
  }
  bool owns(const uint8_t l[8]) const override { return target(l, nullptr); }

  CoreOutcome execute(CoreRequest &r) override {
    StorageTarget to;
    // Needs no lock, because target() reads just the address and n_, which does not change after
    // construction.
    if (!target(r.lun, &to)) return invalidField();
    std::lock_guard<std::mutex> lock(box_->mutex());
    return c_.execute(to, r);
  }

  void presentedVolumes(std::vector<uint8_t> &entries) override {
    std::lock_guard<std::mutex> lock(box_->mutex());
    if (!c_.presentsVolumes()) return;
    for (unsigned d = 0; d < 32; ++d) {
      if (!box_->core().logicalDriveConfigured(d)) continue;
      // For unit 1 and drive 3 the entry is 03 00 02 40 02 00 00 00, the form that target()
      // accepts as a logical drive. The two must change together.
      const uint8_t e[8] = {uint8_t(d), 0, uint8_t(n_ + 1), 0x40, uint8_t(n_ + 1), 0, 0, 0};
      entries.insert(entries.end(), e, e + 8);
    }
  }

  std::string control(const std::vector<std::string> &args) override {
    std::lock_guard<std::mutex> lock(box_->mutex());
    return c_.control(args);
  }

private:
  // What a LUN address names on this unit, when it names anything on it.
  bool target(const uint8_t l[8], StorageTarget *out) const {
    StorageTarget to;
    if (l[3] == 0xC0 && l[0] == n_ && l[1] == 0 && l[2] == 0 && l[4] == 0 && l[5] == 0) {
      if (l[6] == 0 && l[7] == 0) {
        to.kind = StorageTarget::Kind::Controller;
      } else if ((l[7] & 0x3F) != 0) {
        // For unit 2 the address 02 00 00 C0 00 00 05 01 is bus 0, target 5. A target with a zero
        // bus field is refused, since it would leave no bus after subtracting one.
        to.kind = StorageTarget::Kind::PhysicalDrive;
        to.target = l[6];
        to.bus = (l[7] & 0x3Fu) - 1;
      } else {
        return false;
      }
    } else if (l[3] == 0x40 && l[2] == uint8_t(n_ + 1) && l[4] == uint8_t(n_ + 1) && l[1] == 0 &&
               l[5] == 0 && l[6] == 0 && l[7] == 0 && l[0] < 32) {
      to.kind = StorageTarget::Kind::LogicalDrive;
      to.drive = l[0];
    } else {
      return false;
    }
    // out is written on success only, and owns() passes null because it needs just the yes or no.
    if (out) *out = to;
    return true;
  }

  std::shared_ptr<StorageSystem> box_;
  ArrayController &c_;
  uint8_t n_;
};

} // namespace

std::vector<std::shared_ptr<wexa::RemoteUnit>>
buildBehindController(Sim &sim, const json &systems, int controllerNumber) {
  std::vector<std::shared_ptr<wexa::RemoteUnit>> units;
  // Each local controller starts its own run of 16 numbers: 256 for controller 0, 272 for
  // controller 1. The runs stay apart while a controller has no more than 16 boxes.
  int boxNumber = 0x100 + 16 * controllerNumber; // apart from the local controllers' 0-31
  for (const auto &cfg : systems) {
    auto box = std::make_shared<StorageSystem>(sim, cfg, boxNumber++);
    for (auto &c : box->controllers()) {
      // The limit keeps n at 254 or below, so that n + 1, which logical drive addresses carry in a
      // byte, does not wrap to 0.
      if (units.size() >= 255)
        throw std::runtime_error("storage systems: too many array controllers behind WEXA controller " +
                                 std::to_string(controllerNumber));
      // The unit number counts on across boxes: two boxes of two controllers give units 0 to 3,
      // whereas partner numbers start at 0 in each box.
      units.push_back(std::make_shared<BehindWexa>(box, *c, unsigned(units.size())));
    }
  }
  return units;
}

} // namespace zrv::sim::storagesystem
