// Contexts: how the model hands the objects a request is about to services, aspects and rules.
//
// A context capsule is made of parts, each naming at most one object of one kind; code finds the
// part it needs by its type (`dynamic_cast`). `clone` makes an owned copy whose parts name the same
// objects; `visit` reports the named objects' ids to a path receiver.
#ifndef ZRV_ARRAYTOOL_MODEL_CONTEXT_CAPSULE_H
#define ZRV_ARRAYTOOL_MODEL_CONTEXT_CAPSULE_H

#include "model/commands/signature.h"

#include <cstdint>

// Receives the ids of a path of model objects (the focus of a request is one), one step per level.
// Every step does nothing by default, so a receiver overrides only the levels it cares about and a
// path producer may call every step its path holds. Steps 4, 9 and 10 have no level of their own;
// no receiver of the tool uses them.
class PathReceiver {
public:
  PathReceiver() = default;
  PathReceiver(const PathReceiver &) = default;
  PathReceiver &operator=(const PathReceiver &) = default;
  virtual ~PathReceiver() = 0;
  virtual bool isValid() const { return signature_.isValid(); }
  virtual bool setControllerId(std::int32_t) { return true; }
  // The discovery level: receivers that do not keep it ignore it.
  virtual bool setDiscoveryId(std::int32_t) { return true; }
  virtual bool setFurtherStep4(std::int32_t) { return true; }
  virtual bool setArrayId(std::int32_t) { return true; }
  virtual bool setLogicalDriveId(std::int32_t) { return true; }
  virtual bool setPhysicalDriveId(std::int32_t) { return true; }
  virtual bool setTapeId(std::int32_t) { return true; }
  virtual bool setFurtherStep9(std::int32_t) { return true; }
  virtual bool setFurtherStep10(std::int32_t) { return true; }
  virtual bool setSwitchId(std::int32_t) { return true; }

private:
  CSignature signature_;
};
inline PathReceiver::~PathReceiver() = default;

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
