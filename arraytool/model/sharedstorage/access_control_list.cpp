/*
 * Edits which hosts may use a logical drive, in two record formats. Each list keeps a host set
 * beside a pending record in a cache: one record per drive in the first version, one table for the
 * whole controller in the second. Granting and revoking take a copy of the pending record, change
 * it, write it back and then adjust the set. The saved record decides whether a revoked host's
 * entry must stay, and `isAccessRemoved` and `isValid` measure the edits against it.
 */
#include "sharedstorage/access_control_list.h"

#include "controller/scsi_controller.h"
#include "drives/logical_drive.h"
#include "drives/one_path_context.h"
#include "rules/logical_drive_attribute_map.h"
#include "sharedstorage/host_id.h"

#include <algorithm>
#include <cstring>

namespace {

using Vlp2Table = QCachedNumericDataAtom<Vlp2ACLEntriesData, QCmdVlp2ACL, 0>;

// The first used entry whose identifier names the host, or -1.
template <class R> int findEntry(const R &record, const WorldWideName &host, bool wide) {
  for (int i = 0; i < record.used(); ++i)
    if (sharedstorage::hostFromBytes(record.entries[i], wide) == host)
      return i;
  return -1;
}

// Moves every later entry one place down, zero-fills the freed last one and lowers the count.
template <class R> void removeEntry(R &record, int index) {
  // `index` must be that of a used entry, so at least one is in use. With three in use and index
  // 0, entries 1 and 2 move to 0 and 1, entry 2 is zeroed and the count becomes 2.
  int used = record.used();
  for (int i = index; i + 1 < used; ++i)
    std::memcpy(record.entries[i], record.entries[i + 1], R::EntrySize);
  std::memset(record.entries[used - 1], 0, R::EntrySize);
  record.count = static_cast<std::uint8_t>(used - 1);
}

// Visits the controller's drives in the containers' label order. A callback that returns true ends
// the walk, but only after the current array is finished.
template <class Each> void forEachLogicalDrive(QScsiController &controller, Each each) {
  auto &arrays = controller.arrays();
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i) {
    QArray *array = arrays.get(arrays.labelAt(i));
    if (!array)
      continue;
    auto &drives = array->logicalDrives();
    bool stop = false;
    for (std::uint16_t j = 0; j < drives.labelCount(); ++j)
      if (QLogicalDrive *drive = drives.get(drives.labelAt(j)))
        stop = each(*drive) || stop;
    if (stop)
      return;
  }
}

} // namespace

// ---- base ----

AccessControlList::AccessControlList(const ContextCapsule &context) : context_(context.clone()) {}
// The copy gets its own clone of the context, so the two lists do not share one.
AccessControlList::AccessControlList(const AccessControlList &other)
    : hosts_(other.hosts_), context_(other.context_->clone()) {}
AccessControlList::~AccessControlList() = default;

// The result is null when the context has no controller part, so each caller tests it.
QScsiController *AccessControlList::controller() const {
  auto *part = dynamic_cast<const ScsiControllerContext *>(context_.get());
  return part ? part->controller() : nullptr;
}

void AccessControlList::revokeAllAccess() {
  // `revokeAccess` erases from `hosts_`, which would invalidate the iterator of a loop over the
  // set itself; hence the copy.
  HostSet copy = hosts_;
  for (const WorldWideName &host : copy)
    revokeAccess(host);
}

// ---- first version ----

Vlp1AccessControlList::Vlp1AccessControlList(const ContextCapsule &context) : AccessControlList(context) {
  // The parameter hides the method of the same name; `this->` reaches the method.
  if (auto *part = dynamic_cast<const LogicalDriveContext *>(&this->context()))
    drive_ = part->getLogicalDrive();
  loadHosts();
}

// The result is a copy, all zero without a drive. A change to it takes effect only through
// `writePending`.
ACLEntriesData Vlp1AccessControlList::pending() const {
  ACLEntriesData record{};
  if (drive_)
    record = ldfield::AccessList(drive_->getNumber(), drive_->cache()).get();
  return record;
}

ACLEntriesData Vlp1AccessControlList::reference() const {
  return drive_ ? drive_->getSavedAclEntries() : ACLEntriesData{};
}

void Vlp1AccessControlList::writePending(const ACLEntriesData &record) {
  if (drive_)
    ldfield::AccessList(drive_->getNumber(), drive_->cache()).write(record);
}

void Vlp1AccessControlList::writeEnabled(std::uint8_t value) {
  if (drive_)
    ldfield::AccessListFlag(drive_->getNumber(), drive_->cache()).write(value);
}

void Vlp1AccessControlList::loadHosts() {
  ACLEntriesData record = pending();
  for (int i = 0; i < record.used(); ++i)
    if (record.entries[i][ACLEntriesData::RemoveByte] == 0)
      hosts_.insert(sharedstorage::hostFromBytes(record.entries[i], false));
}

std::uint8_t Vlp1AccessControlList::getEntryCount() const {
  // Entries marked for removal count too, so this can exceed the number of hosts in the set.
  return pending().count;
}

bool Vlp1AccessControlList::isEnabled() const {
  return drive_ && ldfield::AccessListFlag(drive_->getNumber(), drive_->cache()).get() != 0;
}

bool Vlp1AccessControlList::canGrantAccess(const WorldWideName &host, QError &error) {
  // A full list still takes back a host of the saved record: its entry is kept on revoking, so
  // granting it again needs no new place.
  if (getEntryCount() >= ACLEntriesData::Capacity && findEntry(reference(), host, false) < 0) {
    error = QError(aclerror::LogicalDriveListFull);
    return false;
  }
  if (hosts_.size() >= std::size_t(MaxHosts)) {
    error = QError(aclerror::LogicalDriveListFull);
    return false;
  }
  // Hosts with access over the whole controller, drive by drive in container order; once the limit
  // is passed the rest of the current array is still visited, then no further array.
  bool refused = false;
  if (QScsiController *owner = controller()) {
    // Being a set, this counts a host with access to several drives once.
    HostSet all;
    forEachLogicalDrive(*owner, [&](QLogicalDrive &drive) {
      if (auto list = drive.getAccessControlList())
        all.insert(list->begin(), list->end());
      if (all.size() > MaxControllerHosts) {
        error = QError(aclerror::ControllerHostsFull);
        refused = true;
      }
      return refused;
    });
  }
  return !refused;
}

// Gives no error when the record is full, so `canGrantAccess` has to be asked first to learn the
// reason. Neither the record nor the set changes in that case.
void Vlp1AccessControlList::grantAccess(const WorldWideName &host) {
  if (hasHost(host) || host.isEmpty())
    return;
  ACLEntriesData record = pending();
  // A host of the saved record may still have an entry with the remove byte set; clearing that
  // byte restores it without a second entry for the same host.
  int index = findEntry(reference(), host, false) >= 0 ? findEntry(record, host, false) : -1;
  if (index >= 0) {
    record.entries[index][ACLEntriesData::RemoveByte] = 0;
  } else {
    if (record.used() >= ACLEntriesData::Capacity)
      return; // full: the limit check refuses such a grant
    std::uint8_t *entry = record.entries[record.used()];
    std::memset(entry, 0, ACLEntriesData::EntrySize);
    // The identifier is stored twice, at bytes 0 and 8, using at most 8 bytes each time; a shorter
    // one leaves zeros from the memset behind it.
    std::size_t n = std::min<std::size_t>(host.size(), 8);
    std::memcpy(entry, host.bytes().data(), n);
    std::memcpy(entry + 8, host.bytes().data(), n);
    record.count = static_cast<std::uint8_t>(record.used() + 1);
  }
  writePending(record);
  hosts_.insert(host);
}

void Vlp1AccessControlList::revokeAccess(const WorldWideName &host) {
  if (!hasHost(host))
    return;
  ACLEntriesData record = pending();
  int index = findEntry(record, host, false);
  if (index >= 0) {
    // A saved entry is only marked, and `isValid` relies on finding it still in the pending
    // record. An entry added since then is taken out: a grant that raised the count from 3 to 4 is
    // undone to 3.
    if (findEntry(reference(), host, false) >= 0)
      record.entries[index][ACLEntriesData::RemoveByte] = 1; // the controller is told to drop it
    else
      removeEntry(record, index);
    writePending(record);
  }
  hosts_.erase(host);
}

void Vlp1AccessControlList::clearAccess() {
  revokeAllAccess();
  disable();
}

bool Vlp1AccessControlList::isAccessRemoved() const {
  if (!drive_ || !drive_->isConfigured())
    return false;
  bool pendingOn = isEnabled();
  // Turning the list on counts as a removal even when no host was revoked. With the list off now,
  // the result is false whatever the hosts are.
  if (drive_->getSavedAclFlag() == 0 && pendingOn)
    return true;
  if (!pendingOn)
    return false;
  // With the list on both before and now, one saved host missing from the set is enough; added
  // hosts do not matter.
  ACLEntriesData ref = reference();
  for (int i = 0; i < ref.used(); ++i)
    if (!hasHost(sharedstorage::hostFromBytes(ref.entries[i], false)))
      return true;
  return false;
}

bool Vlp1AccessControlList::isValid() const {
  if (!AccessControlList::isValid() || !drive_)
    return false;
  ACLEntriesData now = pending(), ref = reference();
  // Every host of the set needs a pending entry that is not marked for removal.
  for (const WorldWideName &host : hosts_) {
    int i = findEntry(now, host, false);
    if (i < 0 || now.entries[i][ACLEntriesData::RemoveByte] != 0)
      return false;
  }
  // Revoking marks saved entries instead of deleting them, so the pending record can only be as
  // long as the saved one or longer, and must still name every saved host.
  if (now.used() < ref.used())
    return false;
  std::size_t inReference = 0;
  for (int i = 0; i < ref.used(); ++i)
    if (findEntry(now, sharedstorage::hostFromBytes(ref.entries[i], false), false) < 0)
      return false;
  for (const WorldWideName &host : hosts_)
    if (findEntry(ref, host, false) >= 0)
      ++inReference;
  // The pending record must have grown by exactly the hosts that are new. With 3 saved entries,
  // one host revoked and one added, the set has 3 hosts, 2 of them saved, and the record 4
  // entries: 3 + 3 = 2 + 4.
  return hosts_.size() + std::size_t(ref.used()) == inReference + std::size_t(now.used());
}

// ---- second version ----

Vlp2AccessControlList::Vlp2AccessControlList(const ContextCapsule &context) : AccessControlList(context) {
  if (auto *part = dynamic_cast<const LogicalDriveContext *>(&this->context()))
    drive_ = part->getLogicalDrive();
  // The number has to be set before `loadHosts`, which uses it to pick the access byte.
  if (drive_)
    number_ = drive_->getNumber();
  loadHosts();
}

bool Vlp2AccessControlList::wide() const {
  QScsiController *owner = controller();
  return owner && sharedstorage::widePerController(*owner);
}

// The table belongs to the controller, so lists of different drives edit the same one. A write
// through one list does not update the host set of another; `isValid` is what compares a set with
// the table.
Vlp2ACLEntriesData Vlp2AccessControlList::pending() const {
  Vlp2ACLEntriesData record{};
  if (QScsiController *owner = controller())
    record = Vlp2Table(&owner->cache()).get();
  return record;
}

Vlp2ACLEntriesData Vlp2AccessControlList::stored() const {
  QScsiController *owner = controller();
  return owner ? owner->getVlp2AccessData() : Vlp2ACLEntriesData{};
}

void Vlp2AccessControlList::writePending(const Vlp2ACLEntriesData &record) {
  if (QScsiController *owner = controller())
    Vlp2Table(&owner->cache()).write(record);
}

void Vlp2AccessControlList::loadHosts() {
  Vlp2ACLEntriesData record = pending();
  bool w = wide();
  for (int i = 0; i < record.used(); ++i) {
    const std::uint8_t *entry = record.entries[i];
    // The all-drives byte grants access by itself; otherwise the byte of this drive decides, read
    // only when the list has a drive number.
    if (entry[Vlp2ACLEntriesData::AllDrivesByte] != 0 ||
        (hasLogicalDrive() && entry[Vlp2ACLEntriesData::AccessBytes + number_] == 1))
      hosts_.insert(sharedstorage::hostFromBytes(entry, w));
  }
}

void Vlp2AccessControlList::setLogicalDriveNumber(std::uint16_t number) {
  number_ = number;
  loadHosts();
}

bool Vlp2AccessControlList::isInForce() const {
  return pending().grantsAnyDrive();
}

std::uint8_t Vlp2AccessControlList::getEntryCount() const {
  return pending().count;
}

bool Vlp2AccessControlList::canGrantAccess(const WorldWideName &host, QError &error) {
  // A host of the stored table passes even when the table is full, because revoking keeps its
  // entry and a new grant only sets a byte in it.
  if (getEntryCount() < Vlp2ACLEntriesData::Capacity || findEntry(stored(), host, wide()) >= 0)
    return true;
  error = QError(aclerror::ControllerHostsFull);
  return false;
}

void Vlp2AccessControlList::grantAccess(const WorldWideName &host) {
  if (hasHost(host) || host.isEmpty() || !hasLogicalDrive())
    return;
  Vlp2ACLEntriesData record = pending();
  int index = findEntry(record, host, wide());
  // One entry serves a host for all drives: a host with access to drive 0 that is granted drive 3
  // has both bytes at 1, and the count stays. An entry with the all-drives byte already covers
  // this drive and is left as it is.
  if (index >= 0) {
    if (record.entries[index][Vlp2ACLEntriesData::AllDrivesByte] == 0)
      record.entries[index][Vlp2ACLEntriesData::AccessBytes + number_] = 1;
  } else {
    if (record.used() >= Vlp2ACLEntriesData::Capacity)
      return; // full: the limit check refuses such a grant
    std::uint8_t *entry = record.entries[record.used()];
    std::memset(entry, 0, Vlp2ACLEntriesData::EntrySize);
    // At most 16 bytes of the identifier are copied; the memset leaves a shorter one padded with
    // zeros and all other access bytes off.
    std::memcpy(entry, host.bytes().data(), std::min<std::size_t>(host.size(), 16));
    entry[Vlp2ACLEntriesData::AccessBytes + number_] = 1;
    record.count = static_cast<std::uint8_t>(record.used() + 1);
  }
  writePending(record);
  hosts_.insert(host);
}

void Vlp2AccessControlList::revokeAccess(const WorldWideName &host) {
  if (!hasHost(host) || !hasLogicalDrive())
    return;
  Vlp2ACLEntriesData record = pending();
  bool w = wide();
  int index = findEntry(record, host, w);
  if (index >= 0) {
    std::uint8_t *entry = record.entries[index];
    std::uint8_t *access = entry + Vlp2ACLEntriesData::AccessBytes;
    bool all = entry[Vlp2ACLEntriesData::AllDrivesByte] != 0;
    bool other = false;
    for (int n = 0; n < 32; ++n)
      other = other || (n != number_ && access[n] == 1);
    // The entry is deleted only if it is not in the stored table and grants no other drive. A
    // stored one stays even with no access left, since `isValid` looks for every stored host in
    // the pending table.
    if (findEntry(stored(), host, w) >= 0 || all || other) {
      if (all) {
        // The host keeps every other logical drive of the controller.
        entry[Vlp2ACLEntriesData::AllDrivesByte] = 0;
        if (QScsiController *owner = controller())
          forEachLogicalDrive(*owner, [&](QLogicalDrive &drive) {
            if (drive.getNumber() < 32)
              access[drive.getNumber()] = 1;
            return false;
          });
      }
      // This must follow the walk, which sets the byte of this drive too. With drives 0, 1 and 2
      // and the all-drives byte set, revoking for drive 1 leaves access bytes 1, 0, 1.
      access[number_] = 0;
    } else {
      removeEntry(record, index);
    }
    writePending(record);
  }
  hosts_.erase(host);
}

namespace {
// No entry without the all-drives byte grants any logical drive.
bool isOpen(const Vlp2ACLEntriesData &table) {
  // An empty table counts as open.
  for (int i = 0; i < table.used(); ++i) {
    const std::uint8_t *entry = table.entries[i];
    if (entry[Vlp2ACLEntriesData::AllDrivesByte] != 0)
      continue;
    for (int n = 0; n < 32; ++n)
      if (entry[Vlp2ACLEntriesData::AccessBytes + n] != 0)
        return false;
  }
  return true;
}
} // namespace

bool Vlp2AccessControlList::isAccessRemoved() const {
  if (!drive_ || !drive_->isConfigured() || !hasLogicalDrive())
    return false;
  Vlp2ACLEntriesData now = pending(), then = stored();
  // The order matters: a table that is open now took nothing away, whatever was stored, and one
  // that was open and no longer is counts as a removal without a look at single hosts.
  if (isOpen(now))
    return false;
  if (isOpen(then))
    return true;
  bool w = wide();
  for (int i = 0; i < then.used(); ++i) {
    const std::uint8_t *was = then.entries[i];
    int j = findEntry(now, sharedstorage::hostFromBytes(was, w), w);
    // A host that has lost its entry gives null here, and both flags below become false.
    const std::uint8_t *is = j >= 0 ? now.entries[j] : nullptr;
    bool isAll = is && is[Vlp2ACLEntriesData::AllDrivesByte] != 0;
    bool isDrive = is && is[Vlp2ACLEntriesData::AccessBytes + number_] == 1;
    // A stored all-drives entry is still honoured by a pending one that names just this drive:
    // with only byte 3 set now, drive 3 has lost nothing, while drive 4 has.
    if (was[Vlp2ACLEntriesData::AllDrivesByte] != 0) {
      if (!isAll && !isDrive)
        return true;
    } else if (!isAll && was[Vlp2ACLEntriesData::AccessBytes + number_] == 1 && !isDrive) {
      return true;
    }
  }
  return false;
}

bool Vlp2AccessControlList::isValid() const {
  if (!AccessControlList::isValid() || !controller())
    return false;
  Vlp2ACLEntriesData now = pending(), then = stored();
  bool w = wide();
  // A host with the all-drives byte has access too (the host set holds such hosts).
  for (const WorldWideName &host : hosts_) {
    // The table may have been changed through another drive's list, so each host is looked up
    // again.
    int i = findEntry(now, host, w);
    if (i < 0)
      return false;
    const std::uint8_t *entry = now.entries[i];
    bool granted = entry[Vlp2ACLEntriesData::AllDrivesByte] != 0 ||
                   (hasLogicalDrive() && entry[Vlp2ACLEntriesData::AccessBytes + number_] == 1);
    if (!granted)
      return false;
  }
  if (now.used() < then.used())
    return false;
  std::size_t inStored = 0;
  for (int i = 0; i < then.used(); ++i)
    if (findEntry(now, sharedstorage::hostFromBytes(then.entries[i], w), w) < 0)
      return false;
  for (const WorldWideName &host : hosts_)
    if (findEntry(then, host, w) >= 0)
      ++inStored;
  // The hosts new to this drive's set must fit into the growth of the table. It is not an equality
  // as in the first version, because other drives' lists add entries too: with 3 stored and 5
  // pending entries, and 4 hosts of which 3 are stored, 5 + 3 >= 4 + 3 holds.
  return std::size_t(now.used()) + inStored >= hosts_.size() + std::size_t(then.used());
}
