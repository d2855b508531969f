// The example device's ioctl interface (see example_device.cpp), shared with its tests.
#ifndef ZRV_SIM_EXAMPLE_DEVICE_H
#define ZRV_SIM_EXAMPLE_DEVICE_H

#include <stdint.h>

struct ExampleTransfer {
  uint32_t length; // bytes at `buffer`
  uint32_t sum;    // out: byte sum of the buffer before the transform
  uint64_t buffer; // address of a second buffer in the caller
};

#define EXAMPLE_TRANSFORM 0x5a450001UL
#define EXAMPLE_FAIL 0x5a450002UL
#define EXAMPLE_HANG_UP 0x5a450003UL
#define EXAMPLE_COUNT 0x5a450004UL
#define EXAMPLE_WAIT_GATE 0x5a450005UL
#define EXAMPLE_OPEN_GATE 0x5a450006UL

#endif
