// The management identifier key: the 8 ASCII characters that the array tool installs as a
// controller's key on every access-control and host-attribute write, and presents with every
// report. It is a setting: the file "/opt/zorvan/storage/arraytool/management.key" (under
// ZRV_ROOT), read when it is a regular file owned by root or by this user and not readable by
// group or others, and holding exactly 8 printable ASCII characters (a final line end is
// allowed). Otherwise the built-in default applies. The key is never logged or shown.
#ifndef ZRV_ARRAYTOOL_MODEL_MANAGEMENT_KEY_H
#define ZRV_ARRAYTOOL_MODEL_MANAGEMENT_KEY_H

#include <array>
#include <cstdint>

using ManagementKey = std::array<std::uint8_t, 8>;

constexpr const char *kManagementKeyFile = "/opt/zorvan/storage/arraytool/management.key";

// The built-in default value.
const ManagementKey &defaultManagementKey();

// The tool's key: read from the setting on first use, then kept.
const ManagementKey &managementIdentifierKey();

// Reads the setting again (after it changed; tests).
void reloadManagementKey();

#endif
