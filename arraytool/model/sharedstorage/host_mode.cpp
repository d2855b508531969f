/*
 * Reads the controller's mode table and host-attribute record from its cache into maps, and edits
 * a private copy of the attributes that is written back whole. `load` fills the maps; `entries_`
 * tells which hosts own an entry, while `findAttribute` gives the entry's place in the record. An
 * edit changes the copy and ends in `writeAttributes`. `applyTo` reads the cache rather than the
 * private copy, so it carries what that write has put there.
 */
#include "sharedstorage/host_mode.h"

#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "sharedstorage/controller_refresh.h"
#include "sharedstorage/host_id.h"

#include <algorithm>
#include <cstring>

namespace {
using HostModes = QCachedNumericDataAtom<ReportHostModesData, QCmdReportHostModes, 0>;
using HostAttributes = QCachedNumericDataAtom<HostAttributesData, QCmdHostAttributes, 0>;

// The entries this code reads: at most 126, whatever count the controller reports.
int usedAttributes(const HostAttributesData &data) { return std::min(data.used(), HostMode::maxHostEntries); }

bool isZero(const std::uint8_t *bytes, std::size_t n) {
  return std::all_of(bytes, bytes + n, [](std::uint8_t b) { return b == 0; });
}

std::uint32_t deleteFlag(const std::uint8_t *entry) {
  return sharedrecord::readLe32(entry + HostAttributesData::DeleteFlagOffset);
}
} // namespace

bool HostMode::isSupported(QScsiController &controller, QError &error) {
  if (!controller.behaviour().supportsHostModes()) {
    error = QError(hostmodeerror::NotOffered);
    return false;
  }
  auto &drives = controller.physicalDrives();
  // Checked before the loop: with no drives `allFailed` would stay true and the caller would get
  // 1114 instead of 1093.
  if (drives.count() == 0) {
    error = QError(hostmodeerror::NoPhysicalDrives);
    return false;
  }
  bool allFailed = true;
  // Stops at the first drive that has not failed, so one working drive is enough.
  for (auto d = drives.begin(); d.isValid() && allFailed; ++d)
    allFailed = d->hasFailed();
  if (allFailed) {
    error = QError(hostmodeerror::AllDrivesFailed);
    return false;
  }
  return true;
}

HostMode::HostMode(QScsiController &controller) : controller_(&controller) { load(); }

bool HostMode::isValid() const { return signature_.isValid() && controller_ && controller_->isValid(); }

bool HostMode::wide() const { return sharedstorage::widePerController(*controller_); }

void HostMode::load() {
  names_.clear();
  offered_.clear();
  entries_.clear();
  ReportHostModesData modes = HostModes(&controller_->cache()).get();
  attributes_ = HostAttributes(&controller_->cache()).get();
  for (int i = 0; i < modes.used(); ++i) {
    const std::uint8_t *entry = modes.entries[i];
    // Byte 0 is the code and the name starts at byte 1. A 16-character name has no terminator, so
    // the length is bounded.
    const char *text = reinterpret_cast<const char *>(entry + 1);
    std::string name(text, strnlen(text, 16));
    names_.emplace(entry[0], name); // the first entry of a code wins
    offered_.push_back(name);
  }
  bool w = wide();
  for (int j = 0; j < usedAttributes(attributes_); ++j) {
    const std::uint8_t *entry = attributes_.entries[j];
    // Such an entry gets no place in the map but still counts as used, so the record can be full
    // while `entries_` holds fewer than 126 hosts.
    if (isZero(entry + HostAttributesData::NameOffset, 8))
      continue;
    // Entries marked for deletion are added too, so `hasHostEntry` is true for them and a later
    // set finds their slot.
    entries_.emplace(sharedstorage::hostFromBytes(entry + HostAttributesData::NameOffset, w), entry[0]);
  }
}

bool HostMode::isOfferedMode(const std::string &name) const {
  return std::find(offered_.begin(), offered_.end(), name) != offered_.end();
}

// Gives the first used entry that names the host, or -1. The delete flag is not looked at, so a
// cleared entry is found as well.
int HostMode::findAttribute(const WorldWideName &host) const {
  for (int j = 0; j < usedAttributes(attributes_); ++j)
    if (sharedstorage::bytesNameHost(attributes_.entries[j] + HostAttributesData::NameOffset, host))
      return j;
  return -1;
}

std::string HostMode::getHostMode(const WorldWideName &host) const {
  int j = findAttribute(host);
  if (j < 0 || deleteFlag(attributes_.entries[j]) != 0)
    return std::string();
  auto name = names_.find(attributes_.entries[j][0]);
  return name == names_.end() ? std::string() : name->second;
}

bool HostMode::canSetHostMode(const WorldWideName &host, const std::string &, QError &error) const {
  if (hasHostEntry(host))
    return true;
  // A new host needs a new entry: refused once 126 hosts have one, or the record is full.
  if (hostEntryCount() >= std::size_t(maxHostEntries) || usedAttributes(attributes_) >= maxHostEntries) {
    error = QError(hostmodeerror::AttributeListFull);
    return false;
  }
  return true;
}

void HostMode::setHostMode(const WorldWideName &host, const std::string &mode) {
  for (const auto &[code, name] : names_) {
    // `names_` is ordered by code: if codes 3 and 7 share a name, 3 is taken and the break leaves
    // 7 alone.
    if (name != mode)
      continue;
    int j = findAttribute(host);
    if (hasHostEntry(host) && j >= 0) {
      entries_[host] = code;
      attributes_.entries[j][0] = code;
      // Takes back an earlier clear, which would otherwise keep hiding the new mode.
      sharedrecord::writeLe32(attributes_.entries[j] + HostAttributesData::DeleteFlagOffset, 0);
    } else if (!host.isEmpty() && usedAttributes(attributes_) < maxHostEntries) {
      // The new entry goes just past the used ones: with 5 in use it is index 5 and the count
      // becomes 6. Zeroing it first leaves the delete flag at 0 and clears old bytes behind an
      // 8-byte name.
      std::uint8_t *entry = attributes_.entries[usedAttributes(attributes_)];
      std::memset(entry, 0, HostAttributesData::EntrySize);
      entry[0] = code;
      std::memcpy(entry + HostAttributesData::NameOffset, host.bytes().data(), std::min<std::size_t>(host.size(), 16));
      attributes_.setCount(std::uint32_t(usedAttributes(attributes_) + 1));
      entries_[host] = code;
    }
    break;
  }
  writeAttributes();
}

bool HostMode::canClearHostMode(const WorldWideName &host, QError &error) const {
  if (!hasHostEntry(host)) {
    error = QError(hostmodeerror::NoHostEntry);
    return false;
  }
  int j = findAttribute(host);
  if (j >= 0 && attributes_.entries[j][1] == 1) {
    error = QError(hostmodeerror::PersistentEntry);
    return false;
  }
  return true;
}

void HostMode::clearHostMode(const WorldWideName &host) {
  int j = findAttribute(host);
  if (j < 0)
    return;
  // Only the flag changes; the mode byte stays, but `getHostMode` answers empty from now on.
  sharedrecord::writeLe32(attributes_.entries[j] + HostAttributesData::DeleteFlagOffset, 1);
  writeAttributes();
}

void HostMode::writeAttributes() {
  CurrentScope scope(*controller_);
  HostAttributes(&controller_->cache()).write(attributes_);
  sharedstorage::refreshController(*controller_);
}

void HostMode::applyTo(QScsiController &target) {
  CurrentScope scope(*controller_);
  HostAttributesData data = HostAttributes(&controller_->cache()).get();
  // The source record is read before the switch, so each cache is used while its own controller is
  // current. The whole record is copied, deletion marks included, and replaces the target's
  // entries instead of merging with them.
  scope.select(target);
  HostAttributes(&target.cache()).write(data);
  sharedstorage::refreshController(target);
}
