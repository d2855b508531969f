// The client side of `zrvsim ctl`: one command line to the control socket of the simulator
// running under `root`, one reply ("ok\n<body>" or "error: <message>\n") back.
#ifndef ZRV_SIM_SIM_CONTROL_H
#define ZRV_SIM_SIM_CONTROL_H

#include <string>

namespace zrv::sim {

std::string sendControl(const std::string &root, const std::string &command, bool &ok);

} // namespace zrv::sim

#endif
