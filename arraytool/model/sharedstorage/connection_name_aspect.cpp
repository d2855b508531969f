/*
 * Edits the connection names of a controller on a working copy and then writes the finished set to
 * a target. Construction copies the controller and builds a host list on the copy. Each edit makes
 * a fresh name map over the copy, changes one host, and refreshes first the copy and then the host
 * list. The target's name table changes only in applyTo(), which commit() calls with the aspect's
 * own context.
 */
#include "sharedstorage/connection_name_aspect.h"

#include "controller/scsi_controller.h"
#include "sharedstorage/connection_name_map.h"
#include "sharedstorage/controller_refresh.h"
#include "sharedstorage/host_id.h"

namespace {
QScsiController *controllerOf(const ContextCapsule &context) {
  auto *part = dynamic_cast<const ScsiControllerContext *>(&context);
  return part ? part->controller() : nullptr;
}
} // namespace

ConnectionNameAspect::ConnectionNameAspect(const ContextCapsule &context) : context_(context.clone()) {
  if (QScsiController *own = controllerOf(*context_)) {
    CurrentScope scope;
    working_ = std::make_unique<QScsiController>(*own);
    hosts_ = std::make_unique<HostConnectionList>(*working_);
  }
}

ConnectionNameAspect::~ConnectionNameAspect() {
  // The host list keeps a plain pointer to the working copy, so it has to go first.
  hosts_.reset();
  working_.reset();
}

// A context without a controller gives false and leaves error untouched, so a caller cannot count
// on an error being set.
bool ConnectionNameAspect::isSupported(const ContextCapsule &context, QError &error) {
  QScsiController *controller = controllerOf(context);
  if (!controller)
    return false;
  CurrentScope scope(*controller);
  if (!controller->checkVlpSupport(error))
    return false;
  if (controller->physicalDrives().count() == 0) {
    error = QError(nameerror::NoPhysicalDrives);
    return false;
  }
  return true;
}

bool ConnectionNameAspect::isValid() const {
  return signature_.isValid() && context_ && hosts_ && hosts_->isValid() && working_ && working_->isValid() &&
         (!receiver_ || receiver_->isValid());
}

bool ConnectionNameAspect::setConnectionName(const std::string &hostText, const std::string &name) {
  return edit(hostText, [&](ConnectionNameMap &map, const WorldWideName &host) {
    // The limit concerns new hosts only: with 63 names stored, renaming one of them still passes,
    // while a 64th host is refused.
    if (!map.contains(host) && map.size() >= std::size_t(ConnectionNameMap::maxEntries)) {
      if (receiver_)
        receiver_->receive(QError(nameerror::NameTableFull));
      // The refusal only skips the refresh. edit() still returns true, so a caller learns of a
      // full table through the receiver and not from the result.
      return false;
    }
    map.setName(host, name);
    return true;
  });
}

bool ConnectionNameAspect::clearConnectionName(const std::string &hostText) {
  return edit(hostText, [](ConnectionNameMap &map, const WorldWideName &host) {
    map.clearName(host);
    return true;
  });
}

// One edit of the working copy's names: the host from its text, the change on a fresh map, then
// the working copy and the host list refreshed. False only for a text that names no host.
template <class Change> bool ConnectionNameAspect::edit(const std::string &hostText, Change change) {
  if (!working_)
    return false;
  CurrentScope scope(*working_);
  WorldWideName host;
  if (!sharedstorage::hostFromText(hostText, sharedstorage::widePerController(*working_), host))
    return false;
  ConnectionNameMap map(*working_);
  if (change(map, host)) {
    sharedstorage::refreshController(*working_);
    hosts_->refresh();
  }
  return true;
}

void ConnectionNameAspect::commit() { applyTo(*context_); }

void ConnectionNameAspect::applyTo(const ContextCapsule &context) {
  QScsiController *target = controllerOf(context);
  if (!target || !working_)
    return;
  CurrentScope scope(*working_);
  // The names are loaded into memory before the target is selected and cleared. Because the source
  // is a map, a host that occurs twice is written once: five entries with one repeated host become
  // four.
  ConnectionNameMap source(*working_);
  scope.select(*target);
  ConnectionNameMap names(*target);
  names.clearAll();
  for (const auto &[host, name] : source)
    names.setName(host, name);
  sharedstorage::refreshController(*target);
}

void ConnectionNameAspect::reportCapabilities(ConnectionNameCapabilityReceiver &receiver) const {
  // Without a working copy the receiver is not called and keeps the limits it had.
  if (working_) {
    CurrentScope scope(*working_);
    receiver.setMaxConnectionNameLength(int(ConnectionNameMap::maxNameLength));
    receiver.setMaxConnectionNames(ConnectionNameMap::maxEntries);
  }
}
