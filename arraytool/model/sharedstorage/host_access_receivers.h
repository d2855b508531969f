// Receivers through which the shared-storage editors report to the selective-presentation
// service: the connection-name limits, the hosts of a controller and whether a list has a switch,
// and the hosts with access to a logical drive and its switch. The bases ignore what they get.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_ACCESS_RECEIVERS_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_ACCESS_RECEIVERS_H

#include "sharedstorage/host_connection.h"
#include "model/commands/signature.h"

#include <set>

class ConnectionNameCapabilityReceiver {
public:
  virtual ~ConnectionNameCapabilityReceiver() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void setMaxConnectionNameLength(int) {}
  virtual void setMaxConnectionNames(int) {}

private:
  CSignature signature_;
};

class HostAccessCapabilityReceiver : public ConnectionNameCapabilityReceiver {
public:
  virtual void setHostConnections(HostConnectionList::Hosts::const_iterator, HostConnectionList::Hosts::const_iterator) {}
  virtual void setHasEnableSwitch(bool) {}
};

class HostAccessReceiver {
public:
  using Hosts = std::set<HostConnection>;
  virtual ~HostAccessReceiver() = default;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual void setHostsWithAccess(Hosts::const_iterator, Hosts::const_iterator) {}
  virtual void setAccessEnabled(bool) {}

private:
  CSignature signature_;
};

#endif
