// Context parts of the drive model and the full path context.
//
// `OnePathContext` has one part of every kind (system properties, controller, array, logical
// drive, physical drive, cache, tape device, switch); each part names one object or none and owns
// nothing. It is the prototype context that discovery hands its creators, and the context that a
// focus is turned into: once filled, code finds its objects through the parts.
#ifndef ZRV_ARRAYTOOL_MODEL_DRIVES_ONE_PATH_CONTEXT_H
#define ZRV_ARRAYTOOL_MODEL_DRIVES_ONE_PATH_CONTEXT_H

#include "model/commands/command_cache.h"
#include "model/commands/context_capsule.h"
#include "hostadapters/host_controller.h"
#include "model/commands/scsi_controller_context.h"

#include <list>

class QArray;
class QLogicalDrive;
class QPhysicalDrive;
class QTapeDevice;
class Switch;

// What code holding a context can learn about the whole system: the host adapters discovery found.
class SystemPropertySource {
public:
  using AdapterIterator = std::list<QHostControllerHandle>::const_iterator;
  virtual ~SystemPropertySource() = default;
  virtual bool isSystemPropertySourceValid() const = 0;
  virtual AdapterIterator hostAdaptersBegin() const = 0;
  virtual AdapterIterator hostAdaptersEnd() const = 0;
};

class SystemPropertyContext {
public:
  virtual ~SystemPropertyContext() { source_ = nullptr; }
  virtual bool isValid() const { return !source_ || source_->isSystemPropertySourceValid(); }
  bool hasSystemPropertySource() const { return source_ != nullptr; }
  SystemPropertySource *getSystemPropertySource() const { return source_; }
  void setSystemPropertySource(SystemPropertySource *source) { source_ = source; }

private:
  SystemPropertySource *source_ = nullptr;
};

class ArrayContext {
public:
  virtual ~ArrayContext() { array_ = nullptr; }
  virtual bool isValid() const;
  bool hasArray() const { return array_ != nullptr; }
  QArray *array() const { return array_; }
  void setArray(QArray *array) { array_ = array; }

private:
  QArray *array_ = nullptr;
};

class LogicalDriveContext {
public:
  virtual ~LogicalDriveContext() { drive_ = nullptr; }
  virtual bool isValid() const;
  virtual LogicalDriveContext *clone() const = 0;
  bool hasLogicalDrive() const { return drive_ != nullptr; }
  QLogicalDrive *getLogicalDrive() const { return drive_; }
  void setLogicalDrive(QLogicalDrive *drive) { drive_ = drive; }

private:
  QLogicalDrive *drive_ = nullptr;
};

class PhysicalDriveContext {
public:
  virtual ~PhysicalDriveContext() { drive_ = nullptr; }
  virtual bool isValid() const;
  bool hasPhysicalDrive() const { return drive_ != nullptr; }
  QPhysicalDrive *getPhysicalDrive() const { return drive_; }
  void setPhysicalDrive(QPhysicalDrive *drive) { drive_ = drive; }
  bool hasDrive() const { return hasPhysicalDrive(); }
  QPhysicalDrive *getDrive() const { return drive_; }
  void setDrive(QPhysicalDrive *drive) { drive_ = drive; }

private:
  QPhysicalDrive *drive_ = nullptr;
};

class TapeDeviceContext {
public:
  virtual ~TapeDeviceContext() { tape_ = nullptr; }
  virtual bool isValid() const;
  bool hasTapeDevice() const { return tape_ != nullptr; }
  QTapeDevice *getTapeDevice() const { return tape_; }
  void setTapeDevice(QTapeDevice *tape) { tape_ = tape; }

private:
  QTapeDevice *tape_ = nullptr;
};

class SwitchContext {
public:
  virtual ~SwitchContext() { switch_ = nullptr; }
  virtual bool isValid() const;
  bool hasSwitch() const { return switch_ != nullptr; }
  Switch *getSwitch() const { return switch_; }
  void setSwitch(Switch *s) { switch_ = s; }

private:
  Switch *switch_ = nullptr;
};

class OnePathContext : public ContextCapsule,
                       public SystemPropertyContext,
                       public ScsiControllerContext,
                       public ArrayContext,
                       public LogicalDriveContext,
                       public PhysicalDriveContext,
                       public CacheContext,
                       public TapeDeviceContext,
                       public SwitchContext {
public:
  OnePathContext() = default;
  OnePathContext(const OnePathContext &) = default;
  OnePathContext &operator=(const OnePathContext &) = default;
  ~OnePathContext() override = default;

  OnePathContext *clone() const override { return new OnePathContext(*this); }
  bool isValid() const override;
  bool visit(PathReceiver &receiver) const override;
};

#endif
