// Host identifiers of shared storage as this code reads and writes them: from record bytes (8
// bytes, or 16 with the wide flag) and from the text a user types.
#ifndef ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_ID_H
#define ZRV_ARRAYTOOL_MODEL_SHAREDSTORAGE_HOST_ID_H

#include "hostadapters/world_wide_name.h"

#include <cstdint>
#include <string>

class QScsiController;

namespace sharedstorage {

// Hosts are 16-byte (wide) names exactly when the controller has no world wide name of its own.
bool widePerController(const QScsiController &controller);

// The host an entry names: its first 16 bytes when wide, else its first 8.
inline WorldWideName hostFromBytes(const std::uint8_t *bytes, bool wide) { return WorldWideName(bytes, wide); }

// True when `bytes` (a record's identifier field) names `host`: the host's 8 or 16 bytes match.
bool bytesNameHost(const std::uint8_t *bytes, const WorldWideName &host);

// A host typed as text (`textToHostId`): exactly 16 hexadecimal digits when narrow, 1-16
// characters when wide. Anything else names no host: false, and `out` is left as it was.
bool hostFromText(const std::string &text, bool wide, WorldWideName &out);

// The text form of a host (`hostIdToText`).
std::string hostText(const WorldWideName &host);

} // namespace sharedstorage

#endif
