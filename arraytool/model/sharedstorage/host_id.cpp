/*
 * Converts hosts between typed text, record bytes and text form, with the width chosen per
 * controller.
 */
#include "sharedstorage/host_id.h"

#include "controller/scsi_controller.h"

#include <cstring>

namespace sharedstorage {

bool widePerController(const QScsiController &controller) { return !controller.hasWorldWideName(); }

bool bytesNameHost(const std::uint8_t *bytes, const WorldWideName &host) {
  // An empty host is turned away first, because comparing zero bytes would match every entry.
  return !host.isEmpty() && std::memcmp(bytes, host.bytes().data(), host.size()) == 0;
}

bool hostFromText(const std::string &text, bool wide, WorldWideName &out) {
  if (!isHostIdText(text, wide))
    return false;
  out = textToHostId(text, wide);
  return true;
}

std::string hostText(const WorldWideName &host) { return hostIdToText(host); }

} // namespace sharedstorage
