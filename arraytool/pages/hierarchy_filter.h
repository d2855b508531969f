// The hierarchy filter: lets a page walk one controller's configuration tree through the hierarchy
// service without being a tree receiver itself. The page registers one member function per kind of
// node it draws; the filter turns the walk's levels into each node's depth below the controller
// (0 the controller; 1 arrays, unassigned drives and tape devices; 2 logical drives, array drives
// and unused space) and passes each node of a registered kind to its handler. A node of a kind
// without a handler is dropped: it is not passed on and does not become an ancestor.
#ifndef ZRV_ARRAYTOOL_PAGES_HIERARCHY_FILTER_H
#define ZRV_ARRAYTOOL_PAGES_HIERARCHY_FILTER_H

#include "services/hierarchy_service.h"
#include "pages/presentation.h"
#include "model/commands/signature.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

template <class T> class HierarchyFilter : public Service::HierarchyReceiver {
public:
  // A handler: a member function of T, ordinary or virtual, taking (depth, focus text).
  using Handler = void (T::*)(std::uint16_t depth, std::string focusText);

  explicit HierarchyFilter(ServiceHandle hierarchy) : hierarchy_(std::move(hierarchy)) {}
  HierarchyFilter(const HierarchyFilter &) = delete;
  HierarchyFilter &operator=(const HierarchyFilter &) = delete;

  // The filter's own signature is alive and the hierarchy service reports itself valid.
  bool isValid() const override {
    return signature_.isValid() && HierarchyReceiver::isValid() && hierarchy_ && hierarchy_->isValid();
  }

  void clearHandlers() { handlers_ = Handlers{}; }
  void setControllerHandler(Handler h) { handlers_.controller = h; }
  void setArrayHandler(Handler h) { handlers_.array = h; }
  void setLogicalDriveHandler(Handler h) { handlers_.logicalDrive = h; }
  void setArrayPhysicalDriveHandler(Handler h) { handlers_.arrayDrive = h; }
  void setUnassignedDriveHandler(Handler h) { handlers_.unassignedDrive = h; }
  void setTapeDeviceHandler(Handler h) { handlers_.tape = h; }
  void setUnusedSpaceHandler(Handler h) { handlers_.unusedSpace = h; }

  // Walks the focused controller with the target receiving the calls; the target is held only
  // while the walk runs, and every walk starts with an empty path.
  void run(T &target) {
    auto *hierarchy = dynamic_cast<Service::Hierarchy *>(hierarchy_.get());
    if (!hierarchy) return;
    ancestors_.clear();
    target_ = &target;
    struct Reset {
      T *&target;
      ~Reset() { target = nullptr; }
    } reset{target_};
    hierarchy->walk(*this);
  }

  void controllerItem(Service::Level level, std::string focus) override {
    pass(handlers_.controller, level, std::move(focus));
  }
  void arrayItem(Service::Level level, std::string focus) override { pass(handlers_.array, level, std::move(focus)); }
  void logicalDriveItem(Service::Level level, std::string focus) override {
    pass(handlers_.logicalDrive, level, std::move(focus));
  }
  void arrayDriveItem(Service::Level level, std::string focus) override {
    pass(handlers_.arrayDrive, level, std::move(focus));
  }
  void unassignedDriveItem(Service::Level level, std::string focus) override {
    pass(handlers_.unassignedDrive, level, std::move(focus));
  }
  void tapeItem(Service::Level level, std::string focus) override { pass(handlers_.tape, level, std::move(focus)); }
  void unusedSpaceItem(Service::Level level, std::string focus) override {
    pass(handlers_.unusedSpace, level, std::move(focus));
  }

  bool hasTarget() const { return target_ != nullptr; }

private:
  struct Handlers {
    Handler controller = nullptr;
    Handler array = nullptr;
    Handler logicalDrive = nullptr;
    Handler arrayDrive = nullptr;
    Handler unassignedDrive = nullptr;
    Handler tape = nullptr;
    Handler unusedSpace = nullptr;
  };
  struct Ancestor {
    std::int32_t level;
    std::string focus;
  };

  void pass(Handler handler, Service::Level level, std::string focus) {
    // Siblings and the deeper descendants of earlier siblings leave the path.
    while (!ancestors_.empty() && ancestors_.back().level >= level.depth()) ancestors_.pop_back();
    if (!handler) return;
    ancestors_.push_back({level.depth(), focus});
    const auto depth = static_cast<std::uint16_t>(ancestors_.size() - 1);
    if (target_) (target_->*handler)(depth, std::move(focus));
  }

  CSignature signature_;
  T *target_ = nullptr;
  ServiceHandle hierarchy_;
  Handlers handlers_;
  std::vector<Ancestor> ancestors_;
};

#endif
