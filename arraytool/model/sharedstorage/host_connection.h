// The hosts of a shared controller.
//
// A `HostConnection` describes one host: its world wide name, its connection name, whether it is
// logged in to the controller, where it is (0 this system's own adapter, 1 another host that is
// logged in, 2 not logged in) and its host mode. A `HostConnectionList` holds every host that
// matters to one controller, merged from five sources: this system's adapters of the matching
// kind, named hosts, hosts of any access list, logged-in initiators and hosts with a host-mode
// entry; it is a snapshot of the cached records, built again by `refresh`.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_CONNECTION_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_CONNECTION_H

#include "model/commands/context_capsule.h"
#include "hostadapters/world_wide_name.h"
#include "model/commands/signature.h"

#include <memory>
#include <set>
#include <string>

class QScsiController;

class HostConnection {
public:
  enum Location { Local = 0, Remote = 1, Absent = 2 };

  HostConnection(const WorldWideName &name, const std::string &connectionName, bool loggedIn, int location,
                 const std::string &hostMode);

  const WorldWideName &worldWideName() const { return name_; }
  std::string worldWideNameText() const;
  bool hasConnectionName() const { return !connectionName_.empty(); }
  const std::string &connectionName() const { return connectionName_; }
  int location() const { return location_; }
  bool isLoggedIn() const { return loggedIn_; }
  bool hasHostMode() const { return !hostMode_.empty(); }
  const std::string &hostMode() const { return hostMode_; }
  // A logged-in host is local or remote; one that is not logged in is local or absent.
  bool isConsistent() const;

  bool operator==(const HostConnection &other) const;
  bool operator<(const HostConnection &other) const { return name_ < other.name_; }

private:
  CSignature signature_;
  WorldWideName name_;
  std::string connectionName_;
  bool loggedIn_;
  int location_;
  std::string hostMode_;
};

class HostConnectionList {
public:
  using Hosts = std::set<HostConnection>;

  explicit HostConnectionList(const ContextCapsule &context);
  // The list of a controller's own context.
  explicit HostConnectionList(QScsiController &controller);

  void refresh();
  Hosts::const_iterator begin() const { return hosts_.begin(); }
  Hosts::const_iterator end() const { return hosts_.end(); }
  std::size_t size() const { return hosts_.size(); }
  // The host with this world wide name, or none.
  const HostConnection *find(const WorldWideName &name) const;
  bool isValid() const { return signature_.isValid() && context_ != nullptr; }

private:
  void build();

  CSignature signature_;
  std::unique_ptr<ContextCapsule> context_;
  QScsiController *controller_ = nullptr;
  Hosts hosts_;
};

#endif
