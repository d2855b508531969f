/*
 * Collects the hosts that matter to a controller and describes each by connection name, login
 * state, location and host mode. The build first merges host names from this system's adapters,
 * the name table, the access lists of the logical drives, the logged-in initiators and, where
 * supported, the host mode entries. A second pass then looks up the details of each name.
 * refresh() empties the list and repeats the build.
 */
#include "sharedstorage/host_connection.h"

#include "controller/scsi_controller.h"
#include "model/commands/data_atoms.h"
#include "drives/one_path_context.h"
#include "sharedstorage/access_control_list.h"
#include "sharedstorage/connection_name_map.h"
#include "sharedstorage/host_id.h"
#include "sharedstorage/host_mode.h"

HostConnection::HostConnection(const WorldWideName &name, const std::string &connectionName, bool loggedIn,
                               int location, const std::string &hostMode)
    : name_(name), connectionName_(connectionName), loggedIn_(loggedIn), location_(location), hostMode_(hostMode) {}

std::string HostConnection::worldWideNameText() const { return sharedstorage::hostText(name_); }

// A logged-in host is either local or remote; one that is not logged in is either local or absent.
// The location chosen in build() keeps to these pairs.
bool HostConnection::isConsistent() const {
  return loggedIn_ ? (location_ == Local || location_ == Remote) : (location_ == Local || location_ == Absent);
}

// Compares the whole description, not just the name: the same host before and after a login counts
// as different.
bool HostConnection::operator==(const HostConnection &other) const {
  return name_ == other.name_ && connectionName_ == other.connectionName_ && loggedIn_ == other.loggedIn_ &&
         location_ == other.location_ && hostMode_ == other.hostMode_;
}

namespace {
using Initiators = QCachedNumericDataAtom<LoggedInDevices, QCmdGetInitiatorList, 0>;
using NameSet = std::set<WorldWideName>;

QScsiController *controllerOf(const ContextCapsule *context) {
  auto *part = dynamic_cast<const ScsiControllerContext *>(context);
  return part ? part->controller() : nullptr;
}

// This system's adapters of the kind that reaches the controller, by their non-empty names.
NameSet localAdapters(const ContextCapsule &context, const QScsiController &controller) {
  NameSet names;
  auto *part = dynamic_cast<const SystemPropertyContext *>(&context);
  SystemPropertySource *source = part ? part->getSystemPropertySource() : nullptr;
  // Without a property source the set is empty, and build() then marks no host as local.
  if (!source)
    return names;
  for (auto a = source->hostAdaptersBegin(); a != source->hostAdaptersEnd(); ++a) {
    // The two flags must agree: a dedicated adapter counts only for a controller that has a world
    // wide name, other adapters only for one that has none.
    if (a->isEmpty() || a->isDedicatedAdapter() != controller.hasWorldWideName())
      continue;
    WorldWideName name = a->getWorldWideName();
    if (!name.isEmpty())
      names.insert(name);
  }
  return names;
}

NameSet loggedIn(const QScsiController &controller, bool wide) {
  NameSet names;
  LoggedInDevices list = Initiators(&controller.cache()).get();
  for (int i = 0; i < list.used(); ++i)
    names.insert(sharedstorage::hostFromBytes(list.entry(i), wide));
  return names;
}
} // namespace

HostConnectionList::HostConnectionList(const ContextCapsule &context)
    : context_(context.clone()), controller_(controllerOf(context_.get())) {
  build();
}

HostConnectionList::HostConnectionList(QScsiController &controller)
    : context_(controller.context() ? controller.context()->clone() : nullptr), controller_(&controller) {
  build();
}

void HostConnectionList::refresh() {
  // Emptying first drops hosts that have disappeared and outdated descriptions. Pointers from
  // find() and iterators into the list are invalid afterwards.
  hosts_.clear();
  build();
}

// Looks at the name alone, so the caller need not know the other fields. The result points into
// the list, which keeps ownership, and is null for an unknown host.
const HostConnection *HostConnectionList::find(const WorldWideName &name) const {
  for (const HostConnection &host : hosts_)
    if (host.worldWideName() == name)
      return &host;
  return nullptr;
}

void HostConnectionList::build() {
  if (!controller_ || !context_)
    return;
  CurrentScope scope(*controller_);
  // The name map decodes its hosts with the same width setting as the initiator list here, so a
  // host found in both gives one name and not two.
  bool wide = sharedstorage::widePerController(*controller_);

  NameSet all = localAdapters(*context_, *controller_);
  // Copied before the other sources are merged in, because this set alone decides who is local.
  // Taken later, it would make remote and absent hosts local too.
  NameSet locals = all;
  ConnectionNameMap names(*controller_);
  for (const auto &[host, name] : names)
    all.insert(host);
  auto &arrays = controller_->arrays();
  for (std::uint16_t i = 0; i < arrays.labelCount(); ++i)
    if (QArray *array = arrays.get(arrays.labelAt(i))) {
      auto &drives = array->logicalDrives();
      for (std::uint16_t j = 0; j < drives.labelCount(); ++j)
        if (QLogicalDrive *drive = drives.get(drives.labelAt(j)))
          if (auto list = drive->getAccessControlList())
            all.insert(list->begin(), list->end());
    }
  // Selects the controller again after the walk over the drives, so the reads below do not depend
  // on what their lists left current.
  scope.select(*controller_);
  NameSet initiators = loggedIn(*controller_, wide);
  all.insert(initiators.begin(), initiators.end());
  // Missing host mode support is no failure here: modes stays null and each host gets an empty
  // mode.
  QError ignored;
  std::unique_ptr<HostMode> modes;
  if (HostMode::isSupported(*controller_, ignored)) {
    modes = std::make_unique<HostMode>(*controller_);
    for (auto e = modes->hostEntriesBegin(); e != modes->hostEntriesEnd(); ++e)
      all.insert(e->first);
  }

  for (const WorldWideName &host : all) {
    bool in = initiators.count(host) != 0;
    // Local wins over the login state. An adapter of this system is local whether logged in or
    // not; an initiator that is not one of its adapters is remote; a host known only from a name,
    // an access list or a mode entry is absent.
    int location = locals.count(host) ? HostConnection::Local : in ? HostConnection::Remote : HostConnection::Absent;
    std::string mode = modes && modes->hasHostEntry(host) ? modes->getHostMode(host) : std::string();
    hosts_.insert(HostConnection(host, names.nameOf(host), in, location, mode));
  }
}
