// The block nodes of a controller's logical drives ("/dev/zwexa/c%dd%d", drive numbers 0 to 15)
// as the block-device request (29) reads them, and the reads of one run of such requests kept.
//
// A run of block-device requests (the requests for every logical drive of a controller, one after
// the other) asks about the same nodes again and again: about the nodes of its own controller,
// and, for a drive without a node there, about those of every following controller. A run keeps
// what it read of each controller's nodes together with the controller's logical LUN report of
// that moment; a later request of the run takes a controller's nodes from it only while that
// report reads the same, and reads again a node it would answer with and the nodes that did not
// answer for a reason the report does not show. Any other request ends the run. So a drive created or deleted, a node taken away or
// brought back, or a controller pulled or failed, is seen at the next request.
#ifndef ZRV_PLUGINS_WEXA_DRIVE_NODES_H
#define ZRV_PLUGINS_WEXA_DRIVE_NODES_H

#include "zwexa_ioctl.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zrv::wexa {

// What ZWEXA_GETLUNINFO answered on one node; `read` is false for a node that did not open or
// answer, `error` then the reason.
struct DriveNode {
  bool read = false;
  int error = 0;
  LogvolInfo_struct info{};
  bool holds(uint32_t volume) const { return read && (info.LunID & 0x3FFFFFFF) == volume; }
  // A node that did not answer because no configured drive is behind it (ENXIO) answers once the
  // controller reports one, which the logical LUN report shows; any other failure (a node taken
  // away, a node busy) may pass without the report changing.
  bool mayAnswerLater() const { return !read && error != ENXIO; }
};

using DriveNodes = std::array<DriveNode, ZWEXA_MAX_LOGICAL_NODES>;

// Opens drive node `drive` of controller `controller` read-only, reads ZWEXA_GETLUNINFO, closes it.
DriveNode readDriveNode(int controller, int drive);
// Every drive node of a controller, in drive-number order.
DriveNodes readDriveNodes(int controller);
// Whether a node may answer later (see DriveNode::mayAnswerLater).
bool anyMayAnswerLater(const DriveNodes &nodes);
// Reads again the nodes that may answer later; true when one of them answers now.
bool readNodesThatMayAnswer(int controller, DriveNodes &nodes);
// The first node whose volume id (low 30 bits of its LunID) is `volume`; -1 when none is.
int nodeHolding(const DriveNodes &nodes, uint32_t volume);

class DriveNodeRun {
public:
  // The nodes of `controller` kept in this run under the same report; false when there are none.
  bool find(int controller, const uint8_t *report, size_t length, DriveNodes &nodes);
  void keep(int controller, const uint8_t *report, size_t length, const DriveNodes &nodes);
  // Ends the run.
  void end();

private:
  struct Kept {
    int controller;
    std::vector<uint8_t> report;
    DriveNodes nodes;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;
};

} // namespace zrv::wexa

#endif
