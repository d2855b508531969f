// Test support for pages that walk a configuration tree: a scripted hierarchy service. Its walk
// reports the scripted nodes, in order, with the levels the real walk gives their kinds (1 the
// controller; 2 arrays, unassigned drives, tapes; 3 array drives, logical drives, unused space).
// It is also a scripted read service, for its FOCUS text.
#ifndef ZRV_ARRAYTOOL_PAGES_TESTING_FAKE_HIERARCHY_SERVICE_H
#define ZRV_ARRAYTOOL_PAGES_TESTING_FAKE_HIERARCHY_SERVICE_H

#include "services/hierarchy_service.h"
#include "pages/testing/wizard_fake_service.h"

#include <string>
#include <utility>
#include <vector>

namespace PagesTesting {

enum class NodeKind { Controller, Array, LogicalDrive, ArrayDrive, UnassignedDrive, Tape, UnusedSpace };

struct TreeNode {
  NodeKind kind;
  std::string focus;
};

inline int levelOf(NodeKind kind) {
  switch (kind) {
  case NodeKind::Controller: return 1;
  case NodeKind::Array:
  case NodeKind::UnassignedDrive:
  case NodeKind::Tape: return 2;
  default: return 3;
  }
}

class FakeHierarchyService : public WizardFakeService, public Service::Hierarchy {
public:
  explicit FakeHierarchyService(std::vector<TreeNode> nodes = {}, std::string requestFocus = {})
      : WizardFakeService(std::move(requestFocus)), nodes_(std::move(nodes)) {}

  bool isValid() const override { return WizardFakeService::isValid() && Hierarchy::isValid(); }
  void walk(Service::HierarchyReceiver &receiver) override {
    ++walks;
    for (const TreeNode &node : nodes_) {
      const Service::Level level(levelOf(node.kind));
      switch (node.kind) {
      case NodeKind::Controller: receiver.controllerItem(level, node.focus); break;
      case NodeKind::Array: receiver.arrayItem(level, node.focus); break;
      case NodeKind::LogicalDrive: receiver.logicalDriveItem(level, node.focus); break;
      case NodeKind::ArrayDrive: receiver.arrayDriveItem(level, node.focus); break;
      case NodeKind::UnassignedDrive: receiver.unassignedDriveItem(level, node.focus); break;
      case NodeKind::Tape: receiver.tapeItem(level, node.focus); break;
      case NodeKind::UnusedSpace: receiver.unusedSpaceItem(level, node.focus); break;
      }
    }
  }
  bool isLastChild(const std::string &, int) override { return false; }

  int walks = 0;

private:
  std::vector<TreeNode> nodes_;
};

} // namespace PagesTesting

#endif
