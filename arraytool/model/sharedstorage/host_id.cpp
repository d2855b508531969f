#include "sharedstorage/host_id.h"

#include "controller/scsi_controller.h"

#include <cctype>
#include <cstring>

namespace sharedstorage {

bool widePerController(const QScsiController &controller) { return !controller.hasWorldWideName(); }

bool bytesNameHost(const std::uint8_t *bytes, const WorldWideName &host) {
  return !host.isEmpty() && std::memcmp(bytes, host.bytes().data(), host.size()) == 0;
}

bool hostFromText(const std::string &text, bool wide, WorldWideName &out) {
  if (wide) {
    if (text.empty() || text.size() > 16)
      return false;
  } else {
    if (text.size() != 16)
      return false;
    for (char c : text)
      if (!std::isxdigit(static_cast<unsigned char>(c)))
        return false;
  }
  WorldWideName host = worldWideNameFromText(text, wide);
  host.setWide(wide);
  out = host;
  return true;
}

std::string hostText(const WorldWideName &host) { return worldWideNameToText(host); }

} // namespace sharedstorage
