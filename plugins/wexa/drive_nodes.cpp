/*
 * Reads a controller's drive nodes through hwio and searches the results. A failure stays in that
 * node's own entry, so a scan carries on past it. DriveNodeRun keeps one entry per controller
 * under a mutex and gives out copies, matched on the exact report bytes.
 */
#include "drive_nodes.h"

#include "hwio.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zrv::wexa {

DriveNode readDriveNode(int controller, int drive) {
  char path[64];
  std::snprintf(path, sizeof path, ZWEXA_NODE_FORMAT, controller, drive);
  DriveNode node;
  int fd = hwio_open(path, O_RDONLY);
  if (fd < 0) {
    node.error = errno;
    return node;
  }
  node.read = hwio_ioctl(fd, ZWEXA_GETLUNINFO, &node.info) >= 0;
  if (!node.read) {
    // Saved before hwio_close, which may overwrite errno.
    node.error = errno;
    node.info = LogvolInfo_struct{};
  }
  hwio_close(fd);
  return node;
}

DriveNodes readDriveNodes(int controller) {
  DriveNodes nodes;
  for (int d = 0; d < ZWEXA_MAX_LOGICAL_NODES; ++d) nodes[d] = readDriveNode(controller, d);
  return nodes;
}

bool anyMayAnswerLater(const DriveNodes &nodes) {
  return std::any_of(nodes.begin(), nodes.end(), [](const DriveNode &n) { return n.mayAnswerLater(); });
}

bool readNodesThatMayAnswer(int controller, DriveNodes &nodes) {
  bool answered = false;
  for (int d = 0; d < ZWEXA_MAX_LOGICAL_NODES; ++d) {
    if (!nodes[d].mayAnswerLater()) continue;
    nodes[d] = readDriveNode(controller, d);
    // The read comes before this test, so later candidates are still read after one has answered.
    answered = answered || nodes[d].read;
  }
  return answered;
}

// The top two bits of LunID are masked off: 0x40000005 matches volume 5, while a volume above
// 0x3FFFFFFF matches nothing.
int nodeHolding(const DriveNodes &nodes, uint32_t volume) {
  for (int d = 0; d < ZWEXA_MAX_LOGICAL_NODES; ++d)
    if (nodes[d].holds(volume)) return d;
  return -1;
}

bool DriveNodeRun::find(int controller, const uint8_t *report, size_t length, DriveNodes &nodes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Kept &k : kept_) {
    if (k.controller != controller) continue;
    // Sizes are compared first because std::equal would run past a shorter kept report. On a
    // mismatch `nodes` stays untouched.
    if (k.report.size() != length || !std::equal(report, report + length, k.report.begin()))
      return false;
    nodes = k.nodes;
    return true;
  }
  return false;
}

void DriveNodeRun::keep(int controller, const uint8_t *report, size_t length,
                        const DriveNodes &nodes) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find_if(kept_.begin(), kept_.end(),
                         [&](const Kept &k) { return k.controller == controller; });
  // Insertion may reallocate kept_, so the returned iterator replaces the old one.
  if (it == kept_.end()) it = kept_.insert(kept_.end(), Kept{controller, {}, {}});
  it->report.assign(report, report + length);
  it->nodes = nodes;
}

void DriveNodeRun::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.clear();
}

} // namespace zrv::wexa
