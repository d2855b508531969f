// Fixed contents that some commands put into their buffers themselves.
#ifndef ZRV_ARRAYTOOL_MODEL_BOOT_RECORDS_H
#define ZRV_ARRAYTOOL_MODEL_BOOT_RECORDS_H

#include <array>
#include <cstdint>

// The standard PC master boot record with an empty partition table.
const std::array<std::uint8_t, 512> &masterBootRecord();
// A system boot record that prints a message, waits for a key and restarts the boot sequence.
const std::array<std::uint8_t, 512> &systemBootRecord();
// The 212-byte notice record written to a drive by a factory initialisation.
const std::array<std::uint8_t, 212> &factoryInitNotice();

#endif
