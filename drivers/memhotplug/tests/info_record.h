// An answer of the information ioctl as the tests read it.
#ifndef ZMHP_TESTS_INFO_RECORD_H
#define ZMHP_TESTS_INFO_RECORD_H

#include "zmhp.h"
#include "byte_order.h"

#include <cstring>
#include <vector>

namespace zmhptest {

struct InfoAnswer {
  int result;
  uint16_t length;
  std::vector<uint8_t> record;
  // The offset counts bytes, so the second 32-bit field is u32(4), and at + 4 must not pass the
  // end of the record.
  uint32_t u32(size_t at) const { return zrv_le32(record.data() + at); }
};

inline ZmhpInfoRequest infoRequest(uint16_t type, uint8_t cart, uint8_t dimm, uint16_t limit = 1025) {
  ZmhpInfoRequest req{};
  req.type = type;
  req.maxLength = limit;
  req.cartridge = cart;
  req.dimm = dimm;
  return req;
}

inline InfoAnswer infoAnswer(int result, const ZmhpInfoRequest &req) {
  // Copies the whole array whatever the length says, so a test can look past a cut-off answer.
  return {result, req.length, std::vector<uint8_t>(req.record, req.record + sizeof req.record)};
}

} // namespace zmhptest

#endif
