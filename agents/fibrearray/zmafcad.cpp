// zmafcad: the fibre-array agent. The frame runs the program and calls back fca_agent.cpp's four
// functions; the agent's other sources form a library that its unit tests link as well.
#include "frame.h"

int main(int argc, char **argv) { return agent_frame_main(argc, argv); }
