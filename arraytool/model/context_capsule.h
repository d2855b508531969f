// Contexts: how the model hands the objects a request is about to services, aspects and rules.
//
// A context capsule is made of parts, each naming at most one object of one kind; code finds the
// part it needs by its type (`dynamic_cast`). `clone` makes an owned copy whose parts name the same
// objects; `visit` reports the named objects' ids to a path receiver.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTEXT_CAPSULE_H
#define ZRV_ARRAYTOOL_MODEL_CONTEXT_CAPSULE_H

#include "signature.h"

#include <cstdint>

// Receives the ids of a path of model objects (the focus of a request is one).
class PathReceiver {
public:
  virtual ~PathReceiver() = default;
  // The discovery level: receivers that do not keep it ignore it.
  virtual bool setDiscoveryId(std::int32_t) { return true; }
  virtual bool setControllerId(std::int32_t id) = 0;
  virtual bool setArrayId(std::int32_t id) = 0;
  virtual bool setLogicalDriveId(std::int32_t id) = 0;
  virtual bool setPhysicalDriveId(std::int32_t id) = 0;
  virtual bool setTapeId(std::int32_t id) = 0;
  virtual bool setSwitchId(std::int32_t id) = 0;
};

class ContextCapsule {
public:
  ContextCapsule() = default;
  ContextCapsule(const ContextCapsule &) = default;
  ContextCapsule &operator=(const ContextCapsule &) = default;
  virtual ~ContextCapsule() = default;
  virtual ContextCapsule *clone() const = 0;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual bool visit(PathReceiver &) const { return false; }

private:
  CSignature signature_;
};

using QContext = ContextCapsule;

// Something that keeps the context it was made in.
template <class T> class ContextReceiver {
public:
  virtual ~ContextReceiver() = default;
  virtual void setContext(const ContextCapsule &context) = 0;
};

#endif
