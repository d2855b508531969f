// Firmware version texts: the four characters at byte 5 of the identify-controller reply.
//
// Versions are compared either as numbers (the leading decimal number of the text, as the C
// library's atof reads it in the "C" locale whatever the process locale; 0 when the text starts
// with no number) or as texts (byte strings, first differing byte by unsigned value, a prefix
// first).
#ifndef ZRV_ARRAYTOOL_MODEL_FIRMWARE_VERSION_H
#define ZRV_ARRAYTOOL_MODEL_FIRMWARE_VERSION_H

#include <string>

// The leading decimal number of `text`, read in the "C" locale.
double firmwareNumber(const char *text);
inline double firmwareNumber(const std::string &text) { return firmwareNumber(text.c_str()); }
// The same narrowed to single precision.
inline float firmwareFloat(const std::string &text) { return static_cast<float>(firmwareNumber(text)); }
// Text order: < 0, 0 or > 0 as strcmp.
int compareFirmwareText(const std::string &a, const std::string &b);

class QCache;

// The firmware text in `cache`'s identify-controller reply (the current cache's when null).
std::string firmwareTextOf(QCache *cache);
// The firmware text of the current controller (the current cache's identify-controller reply).
inline std::string currentFirmwareText() { return firmwareTextOf(nullptr); }

#endif
