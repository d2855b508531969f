// The aspects a controller hands out about its redundant pair and its host connections, as far as
// the controller object builds and shares them. Their checks and record access come with the
// redundant-controller and host-connection features; until then a pair reports no problem.
#ifndef ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_ASPECTS_H
#define ZRV_ARRAYTOOL_MODEL_REDUNDANCY_REDUNDANT_ASPECTS_H

#include "command_cache.h"
#include "context_capsule.h"
#include "error.h"

#include <memory>

class QScsiController;

class RedundantControllerAspect {
public:
  explicit RedundantControllerAspect(QScsiController &controller) : controller_(&controller) {}
  // True with the error set when the redundant pair has a problem.
  bool checkStatus(QError &) const { return false; }
  QScsiController *controller() const { return controller_; }

private:
  QScsiController *controller_;
};

class RedundantControllerDataAccessAspect {
public:
  explicit RedundantControllerDataAccessAspect(QCache *cache) : cache_(cache) {}
  QCache *cache() const { return cache_; }

private:
  QCache *cache_;
};

#endif
