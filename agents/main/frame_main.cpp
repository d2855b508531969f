// The entry point of a storage agent: everything runs in the frame.
#include "frame.h"

int main(int argc, char **argv) { return agent_frame_main(argc, argv); }
