// Ports of a controller and sets of ports.
//
// `QPort` is one port seen through the controller's physical-drive container; it can walk the
// drives on it. Port ranges are half-open intervals [first, end) of ports: all four, those the
// controller supports (0 to its port count) and those it does not (its port count to 4). The port
// count is the one the controller's current cache was made with, read through the range's context.
// `PortAspect` walks the ports of a range.
#ifndef ZRV_ARRAYTOOL_MODEL_PORTS_PORT_H
#define ZRV_ARRAYTOOL_MODEL_PORTS_PORT_H

#include "model/commands/context_capsule.h"
#include "drives/physical_drive.h"

#include <cstdint>
#include <memory>

class PortPredicate {
public:
  virtual PortPredicate *clone() const = 0;
  virtual bool test(const QPhysicalDrive &drive) const = 0;
  virtual ~PortPredicate() = default;
};

class SpecificPortPredicate : public PortPredicate {
public:
  explicit SpecificPortPredicate(std::int32_t port) : port_(port) {}
  PortPredicate *clone() const override { return new SpecificPortPredicate(*this); }
  bool test(const QPhysicalDrive &drive) const override { return drive.getPort() == port_; }

private:
  std::int32_t port_;
};

class NullPortPredicate : public PortPredicate {
public:
  PortPredicate *clone() const override { return new NullPortPredicate(*this); }
  bool test(const QPhysicalDrive &) const override { return false; }
};

class PortPredicateHolder {
public:
  explicit PortPredicateHolder(const PortPredicate &predicate) : predicate_(predicate.clone()) {}
  PortPredicateHolder(const PortPredicateHolder &other) : predicate_(other.predicate_->clone()) {}
  PortPredicateHolder &operator=(const PortPredicateHolder &other) {
    if (this != &other)
      predicate_.reset(other.predicate_->clone());
    return *this;
  }
  bool test(const QPhysicalDrive &drive) const { return predicate_->test(drive); }

private:
  std::unique_ptr<PortPredicate> predicate_;
};

using PhysicalDriveContainer = QContainer<QPhysicalDrive>;

// The drives of a container that the predicate accepts, in number order.
class PortDriveIterator {
public:
  PortDriveIterator(PhysicalDriveContainer *container, const PortPredicate &predicate);
  PortDriveIterator &operator++();
  QPhysicalDrive &operator*() const { return *position_; }
  bool atEnd() const { return position_ == container_->end(); }
  bool operator==(const PortDriveIterator &other) const {
    return (atEnd() && other.atEnd()) || (container_ == other.container_ && position_ == other.position_);
  }
  bool operator!=(const PortDriveIterator &other) const { return !(*this == other); }

private:
  void skipRejected();
  PortPredicateHolder predicate_;
  PhysicalDriveContainer *container_;
  PhysicalDriveContainer::iterator position_;
};

class QPort {
public:
  QPort(std::int32_t port, PhysicalDriveContainer *container) : port_(port), container_(container) {}
  virtual ~QPort() = default;
  virtual bool isValid() const;

  std::int32_t getPort() const { return port_; }
  PortDriveIterator drivesBegin() { return PortDriveIterator(container_, SpecificPortPredicate(port_)); }
  PortDriveIterator drivesEnd() { return PortDriveIterator(&empty_, NullPortPredicate()); }
  bool hasDrives() { return drivesBegin() != drivesEnd(); }

private:
  std::int32_t port_;
  PhysicalDriveContainer *container_;
  PhysicalDriveContainer empty_;
};

class PortAspect;

class IPortRange {
public:
  virtual ~IPortRange() = default;
  virtual bool isValid() const { return true; }
  virtual IPortRange *clone() const = 0;
  virtual std::int32_t getFirstPort() const = 0;
  virtual std::int32_t getEndPort() const = 0;
};

class QPortRange : public IPortRange, public ContextReceiver<PortAspect> {
public:
  void setContext(const ContextCapsule &) override {}
};

class AllPortsRange : public QPortRange {
public:
  IPortRange *clone() const override { return new AllPortsRange(*this); }
  std::int32_t getFirstPort() const override { return 0; }
  std::int32_t getEndPort() const override { return 4; }
};

// A range that reads the controller's port count through its own context clone.
class ContextPortRange : public QPortRange {
public:
  ContextPortRange() = default;
  ContextPortRange(const ContextPortRange &other) : context_(other.context_ ? other.context_->clone() : nullptr) {}
  void setContext(const ContextCapsule &context) override { context_.reset(context.clone()); }

protected:
  // The port count of the context's cache; 4 without one.
  std::int32_t portCount() const;

private:
  std::unique_ptr<ContextCapsule> context_;
};

class SupportedPortsRange : public ContextPortRange {
public:
  IPortRange *clone() const override { return new SupportedPortsRange(*this); }
  std::int32_t getFirstPort() const override { return 0; }
  std::int32_t getEndPort() const override { return portCount(); }
};

class UnsupportedPortsRange : public ContextPortRange {
public:
  IPortRange *clone() const override { return new UnsupportedPortsRange(*this); }
  std::int32_t getFirstPort() const override { return portCount(); }
  std::int32_t getEndPort() const override { return 4; }
};

class PortIterator {
public:
  PortIterator(PhysicalDriveContainer *container, std::int32_t end, std::int32_t current)
      : container_(container), end_(end), current_(current) {}
  PortIterator &operator++() {
    ++current_;
    return *this;
  }
  PortIterator operator++(int) {
    PortIterator before = *this;
    ++current_;
    return before;
  }
  QPort operator*() const { return QPort(current_, container_); }
  bool operator==(const PortIterator &o) const {
    return container_ == o.container_ && end_ == o.end_ && current_ == o.current_;
  }
  bool operator!=(const PortIterator &o) const { return !(*this == o); }

private:
  PhysicalDriveContainer *container_;
  std::int32_t end_;
  std::int32_t current_;
};

class PortAspect {
public:
  // Takes ownership of the range and hands it the context.
  PortAspect(const ContextCapsule &context, PhysicalDriveContainer *container, IPortRange *range);
  PortAspect(const PortAspect &other);
  PortAspect &operator=(const PortAspect &other);
  virtual ~PortAspect() = default;
  virtual bool isValid() const;

  void setRange(IPortRange *range);
  PortIterator begin() const;
  PortIterator end() const;

private:
  void handContext();
  std::unique_ptr<ContextCapsule> context_;
  PhysicalDriveContainer *container_;
  std::unique_ptr<IPortRange> range_;
};

#endif
