// An OID in dotted form, for comparing in tests.
#ifndef ZRV_AGENTLIB_TESTS_OID_TEXT_H
#define ZRV_AGENTLIB_TESTS_OID_TEXT_H

#include "zrvagent/oid.h"

#include <string>

inline std::string dot(const zrvoid *oid) {
  char buf[512];
  zrv_make_dot_from_oid(oid, buf, sizeof buf);
  return buf;
}

#endif
