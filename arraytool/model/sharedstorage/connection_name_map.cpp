/*
 * Keeps a map of host names in step with the name table in a controller's cache. The table is
 * decoded once at construction; after that, setName() and clearName() read it afresh, change one
 * entry and write the whole table back. The map tells whether a host is known, and findEntry()
 * tells where it sits in the table just read. Without a controller, reads give a zeroed table and
 * writes do nothing.
 */
#include "sharedstorage/connection_name_map.h"

#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "drives/one_path_context.h"
#include "sharedstorage/host_id.h"

#include <algorithm>
#include <cstring>

namespace {
using NameTable = QCachedNumericDataAtom<ConnectionNameWWNEntriesMap, QCmdConnectionNameWWNMapping, 0>;

QScsiController *controllerOf(const ContextCapsule *context) {
  auto *part = dynamic_cast<const ScsiControllerContext *>(context);
  return part ? part->controller() : nullptr;
}
} // namespace

ConnectionNameMap::ConnectionNameMap(const ContextCapsule &context)
    : context_(context.clone()), controller_(controllerOf(context_.get())) {
  load();
}

ConnectionNameMap::ConnectionNameMap(QScsiController &controller)
    : context_(controller.context() ? controller.context()->clone() : nullptr), controller_(&controller) {
  load();
}

bool ConnectionNameMap::isValid() const {
  return signature_.isValid() && context_ && controller_ && controller_->isValid();
}

bool ConnectionNameMap::wide() const { return controller_ && sharedstorage::widePerController(*controller_); }

ConnectionNameWWNEntriesMap ConnectionNameMap::read() const {
  ConnectionNameWWNEntriesMap table{};
  if (controller_)
    table = NameTable(&controller_->cache()).get();
  return table;
}

void ConnectionNameMap::write(const ConnectionNameWWNEntriesMap &table) {
  if (!controller_)
    return;
  NameTable(&controller_->cache()).write(table);
}

void ConnectionNameMap::load() {
  ConnectionNameWWNEntriesMap table = read();
  bool w = wide();
  for (int i = 0; i < table.used(); ++i) {
    const std::uint8_t *entry = table.entry(i);
    // The string keeps all 16 bytes, padding included: a stored "disk" comes back as four letters
    // and twelve zero bytes, so it does not equal a plain "disk".
    std::string name(reinterpret_cast<const char *>(entry), ConnectionNameWWNEntriesMap::NameBytes);
    names_.emplace(sharedstorage::hostFromBytes(entry + ConnectionNameWWNEntriesMap::HostOffset, w), name);
  }
}

std::string ConnectionNameMap::nameOf(const WorldWideName &host) const {
  auto it = names_.find(host);
  return it == names_.end() ? std::string() : it->second;
}

// Searches from the front, so for a host that occurs twice it finds the same entry that load()
// kept. Returns -1 when the host is not in the table.
int ConnectionNameMap::findEntry(const ConnectionNameWWNEntriesMap &table, const WorldWideName &host) const {
  bool w = wide();
  for (int i = 0; i < table.used(); ++i)
    if (sharedstorage::hostFromBytes(table.entry(i) + ConnectionNameWWNEntriesMap::HostOffset, w) == host)
      return i;
  return -1;
}

namespace {
// The entry's 16 name bytes: the name's first 16 bytes, zero-padded.
std::string storeName(std::uint8_t *entry, const std::string &name) {
  // Without the zeroing, a shorter name would keep the tail of the old one: "server1" over
  // "database-host" would read "server1e-host". The returned string is what the entry now holds,
  // so the map matches a later reload.
  std::memset(entry, 0, ConnectionNameWWNEntriesMap::NameBytes);
  std::memcpy(entry, name.data(), std::min<std::size_t>(name.size(), ConnectionNameWWNEntriesMap::NameBytes));
  return std::string(reinterpret_cast<const char *>(entry), ConnectionNameWWNEntriesMap::NameBytes);
}
} // namespace

void ConnectionNameMap::setName(const WorldWideName &host, const std::string &name) {
  if (host.isEmpty())
    return;
  ConnectionNameWWNEntriesMap table = read();
  // A host that the map knows but the fresh table lacks gives -1 as well, and is then appended
  // like a new one.
  int index = contains(host) ? findEntry(table, host) : -1;
  if (index >= 0) {
    names_[host] = storeName(table.entry(index), name);
  } else {
    if (table.used() >= maxEntries)
      return; // full: the caller's check refuses a new host
    // The first free entry is the one at index used(): with five entries in use, entry 5 is filled
    // and the count becomes 6. It is zeroed first so that no old bytes remain in it.
    std::uint8_t *entry = table.entry(table.used());
    std::memset(entry, 0, ConnectionNameWWNEntriesMap::EntrySize);
    std::uint8_t *field = entry + ConnectionNameWWNEntriesMap::HostOffset;
    if (host.size() <= 8) {
      std::memcpy(field, host.bytes().data(), host.size());
      std::memcpy(field + 8, host.bytes().data(), host.size());
    } else {
      std::memcpy(field, host.bytes().data(), std::min<std::size_t>(host.size(), 16));
    }
    names_[host] = storeName(entry, name);
    table.setCount(static_cast<std::uint16_t>(table.used() + 1));
  }
  write(table);
}

// Blanks the name but leaves the host and the count, so the entry still takes one of the 63 places
// in the cached table. The map in memory is not changed; a map made afterwards reads 16 zero bytes
// for this host.
void ConnectionNameMap::clearName(const WorldWideName &host) {
  if (!contains(host))
    return;
  ConnectionNameWWNEntriesMap table = read();
  int index = findEntry(table, host);
  if (index < 0)
    return;
  std::memset(table.entry(index), 0, ConnectionNameWWNEntriesMap::NameBytes);
  write(table);
}

void ConnectionNameMap::clearAll() {
  ConnectionNameWWNEntriesMap table{};
  write(table);
  // The map has to be emptied along with the table, so that a following setName() treats each host
  // as new and appends it.
  names_.clear();
}
