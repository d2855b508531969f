/*
 * Runs a tree walk from a fake service through the filter and records which handlers of the target
 * are called, with what depth and focus. The filter passes a node on only if its kind has a
 * handler, and counts only such nodes as ancestors when it works out the depth. Its target is set
 * for the length of a run, so handlers must be registered first and events outside a run go
 * nowhere.
 */
#include "pages/testing/fake_hierarchy_service.h"
#include "pages/hierarchy_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using PagesTesting::FakeHierarchyService;
using PagesTesting::NodeKind;
using PagesTesting::TreeNode;

// Records each call as "kind:depth:focus" and whether the filter held it as its target.
struct Recorder {
  std::vector<std::string> calls;
  // Set this before a run: record treats a null filter as a missing target and turns the flag
  // below false.
  HierarchyFilter<Recorder> *filter = nullptr;
  bool targetSetDuringCalls = true;

  void record(const char *kind, std::uint16_t depth, const std::string &focus) {
    calls.push_back(std::string(kind) + ":" + std::to_string(depth) + ":" + focus);
    // Sticky: one call without a target keeps the flag false for good, so a single check after the
    // run covers every call.
    targetSetDuringCalls = targetSetDuringCalls && filter && filter->hasTarget();
  }
  void controller(std::uint16_t d, std::string f) { record("C", d, f); }
  void array(std::uint16_t d, std::string f) { record("A", d, f); }
  void logical(std::uint16_t d, std::string f) { record("L", d, f); }
  void drive(std::uint16_t d, std::string f) { record("P", d, f); }
  void unassigned(std::uint16_t d, std::string f) { record("U", d, f); }
  void tape(std::uint16_t d, std::string f) { record("T", d, f); }
  void unused(std::uint16_t d, std::string f) { record("S", d, f); }
};

// Clears first, so repeated use on one filter starts from the same state. Passing false leaves
// unused space as the one kind without a handler.
void registerAll(HierarchyFilter<Recorder> &filter, bool withUnused = true) {
  filter.clearHandlers();
  filter.setControllerHandler(&Recorder::controller);
  filter.setArrayHandler(&Recorder::array);
  filter.setLogicalDriveHandler(&Recorder::logical);
  filter.setArrayPhysicalDriveHandler(&Recorder::drive);
  filter.setUnassignedDriveHandler(&Recorder::unassigned);
  filter.setTapeDeviceHandler(&Recorder::tape);
  if (withUnused) filter.setUnusedSpaceHandler(&Recorder::unused);
}

// Nodes in walk order, parents before their children. Unused space carries the focus of its array,
// A0-, which is why it is recorded as S:2:A0-.
const std::vector<TreeNode> kTree = {
    {NodeKind::Controller, "C-"},   {NodeKind::UnassignedDrive, "U1-"}, {NodeKind::UnassignedDrive, "U2-"},
    {NodeKind::Array, "A0-"},       {NodeKind::ArrayDrive, "A0-P1-"},   {NodeKind::LogicalDrive, "A0-L1-"},
    {NodeKind::UnusedSpace, "A0-"}, {NodeKind::Array, "A1-"},           {NodeKind::LogicalDrive, "A1-L2-"},
    {NodeKind::Tape, "T1-"},
};

TEST(HierarchyFilter, DepthsFollowThePathAndRunsRepeat) {
  auto service = std::make_shared<FakeHierarchyService>(kTree);
  HierarchyFilter<Recorder> filter(service);
  EXPECT_TRUE(filter.isValid());
  Recorder target;
  target.filter = &filter;
  registerAll(filter);
  filter.run(target);
  // The depth must fall as well as rise: after S at depth 2 the path drops back to the controller,
  // so array A1- is at 1 again.
  const std::vector<std::string> expected = {"C:0:C-",   "U:1:U1-",    "U:1:U2-",  "A:1:A0-", "P:2:A0-P1-",
                                             "L:2:A0-L1-", "S:2:A0-", "A:1:A1-", "L:2:A1-L2-", "T:1:T1-"};
  EXPECT_EQ(target.calls, expected);
  EXPECT_TRUE(target.targetSetDuringCalls);
  EXPECT_FALSE(filter.hasTarget());

  // A second run must not inherit path or target from the first. The counter shows that each run
  // walks the tree once.
  target.calls.clear();
  filter.run(target);
  EXPECT_EQ(target.calls, expected);
  EXPECT_EQ(service->walks, 2);
}

TEST(HierarchyFilter, UnregisteredKindsAreNeitherPassedOnNorAncestors) {
  // The unused space dropped: the next array is still at depth 1.
  auto service = std::make_shared<FakeHierarchyService>(kTree);
  HierarchyFilter<Recorder> filter(service);
  Recorder target;
  target.filter = &filter;
  registerAll(filter, false);
  filter.run(target);
  EXPECT_EQ(std::count(target.calls.begin(), target.calls.end(), "A:1:A1-"), 1);
  EXPECT_EQ(std::find(target.calls.begin(), target.calls.end(), "S:2:A0-"), target.calls.end());

  // Without an array handler its drives nest directly under the controller.
  filter.clearHandlers();
  // Depth counts registered ancestors, so without arrays the logical drives move from depth 2 to
  // 1.
  filter.setControllerHandler(&Recorder::controller);
  filter.setLogicalDriveHandler(&Recorder::logical);
  target.calls.clear();
  filter.run(target);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"C:0:C-", "L:1:A0-L1-", "L:1:A1-L2-"}));

  // No handlers at all: nothing.
  filter.clearHandlers();
  target.calls.clear();
  filter.run(target);
  EXPECT_TRUE(target.calls.empty());
}

TEST(HierarchyFilter, LoneControllerAndNoTargetOutsideRun) {
  auto service = std::make_shared<FakeHierarchyService>(std::vector<TreeNode>{{NodeKind::Controller, "C-"}});
  HierarchyFilter<Recorder> filter(service);
  registerAll(filter);
  // Events outside a run reach nobody.
  filter.controllerItem(Service::Level(1), "C-");
  Recorder target;
  target.filter = &filter;
  filter.run(target);
  EXPECT_EQ(target.calls, std::vector<std::string>{"C:0:C-"});

  HierarchyFilter<Recorder> empty(nullptr);
  EXPECT_FALSE(empty.isValid());
  empty.run(target); // no service: no walk
  // The one call left is from the run above, so the filter without a service added none.
  EXPECT_EQ(target.calls.size(), 1u);
}

} // namespace
