/*
 * Filters a container's drives by a predicate and supplies port ranges with the context they need.
 * A drive iterator rests on an accepted drive or at the end, both after construction and after
 * each step. A port aspect owns its context and range but borrows the container, which must
 * outlive it.
 */
#include "ports/port.h"

#include "model/commands/command_cache.h"

PortDriveIterator::PortDriveIterator(PhysicalDriveContainer *container, const PortPredicate &predicate)
    : predicate_(predicate), container_(container), position_(container->begin()) {
  skipRejected();
}

void PortDriveIterator::skipRejected() {
  // The end test comes first because the end position must not be dereferenced.
  while (!atEnd() && !predicate_.test(*position_))
    ++position_;
}

PortDriveIterator &PortDriveIterator::operator++() {
  if (!atEnd())
    ++position_;
  skipRejected();
  return *this;
}

bool QPort::isValid() const {
  // `drivesEnd` walks `empty_`, so a drive in it would break the end comparison.
  return container_ && container_->isValid() && empty_.isValid() && empty_.count() == 0;
}

std::int32_t ContextPortRange::portCount() const {
  auto *cache = dynamic_cast<const CacheContext *>(context_.get());
  // With 4, the supported range becomes [0, 4) and the unsupported one [4, 4), which is empty.
  if (!cache || !cache->cache())
    return 4;
  return cache->cache()->portCount();
}

PortAspect::PortAspect(const ContextCapsule &context, PhysicalDriveContainer *container, IPortRange *range)
    : context_(context.clone()), container_(container), range_(range) {
  handContext();
}

PortAspect::PortAspect(const PortAspect &other)
    : context_(other.context_->clone()), container_(other.container_), range_(other.range_->clone()) {}

PortAspect &PortAspect::operator=(const PortAspect &other) {
  if (this != &other) {
    context_.reset(other.context_->clone());
    container_ = other.container_;
    range_.reset(other.range_->clone());
  }
  return *this;
}

bool PortAspect::isValid() const {
  return context_ && container_ && container_->isValid() && range_ && range_->isValid();
}

void PortAspect::setRange(IPortRange *range) {
  range_.reset(range);
  handContext();
}

void PortAspect::handContext() {
  if (auto *receiver = dynamic_cast<ContextReceiver<PortAspect> *>(range_.get()))
    receiver->setContext(*context_);
}

// Iterators compare their end port too, so the port count must stay the same between `begin` and
// `end`.
PortIterator PortAspect::begin() const { return PortIterator(container_, range_->getEndPort(), range_->getFirstPort()); }
PortIterator PortAspect::end() const { return PortIterator(container_, range_->getEndPort(), range_->getEndPort()); }
