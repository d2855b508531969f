/*
 * Builds a fixed set of structures for each socket, linked by handle: the type 17 record points to
 * its type 18 record, and the others point back to the type 17.
 */
#include "mhp_smbios.h"

#include "mhp_controller.h"

#include <string>

namespace zrv::sim::mhp {

void addSmbiosStructures(SmbiosTable &w) {
  for (int k = 0; k < 2; k++) w.add(19, 15, static_cast<uint16_t>(0x1300 + k));
  for (int c = 0; c < kCarts; c++) {
    for (int d = 0; d < kSockets; d++) {
      // Every handle adds c * 8 + d to a base, except type 20, which needs two per socket:
      // cartridge 1, socket 2, k = 1 gives 0x2000 + 10 * 2 + 1 = 0x2015.
      uint16_t h17 = deviceHandle(c, d), h18 = errorHandle(c, d);
      size_t at = w.add(17, 27, h17, {"Cartridge " + std::to_string(c + 1) + " DIMM " + std::to_string(d + 1)});
      w.put16(at + 4, 0x1000);
      w.put16(at + 6, h18);
      w.put16(at + 8, 72);
      w.put16(at + 10, 64);
      w[at + 14] = 9;  // DIMM
      w[at + 16] = 1;  // device locator string
      w[at + 18] = 15; // SDRAM
      w.add(18, 23, h18);
      for (int k = 0; k < 2; k++) {
        size_t a20 = w.add(20, 19, static_cast<uint16_t>(0x2000 + (c * 8 + d) * 2 + k));
        w.put16(a20 + 12, h17);
      }
      size_t a202 = w.add(202, 8, static_cast<uint16_t>(0x2200 + c * 8 + d));
      w.put16(a202 + 4, h17);
      w[a202 + 6] = static_cast<uint8_t>(c + 1);
      w[a202 + 7] = static_cast<uint8_t>(d + 1);
      size_t a200 = w.add(200, 16, static_cast<uint16_t>(0x2300 + c * 8 + d));
      w.put16(a200 + 4, h17);
      size_t a206 = w.add(206, 7, static_cast<uint16_t>(0x2400 + c * 8 + d));
      w.put16(a206 + 4, h17);
    }
  }
}

} // namespace zrv::sim::mhp
