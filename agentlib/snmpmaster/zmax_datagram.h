// What the master end reads from a zmaX datagram, apart from what it then does with it.
//
// A datagram is read only when it comes from 127.0.0.1 and passes zmax_check(); a register record
// counts only when it comes from the port it names. A response's OID and value are turned into
// net-snmp's forms here. Who may register, unregister or answer (the registration table and the
// owners of the sending port) is the module's business (zma_module.cpp, zrvagent/link_owner.h).
#ifndef ZRV_ZMA_ZMAX_DATAGRAM_H
#define ZRV_ZMA_ZMAX_DATAGRAM_H

#include "zmax.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <netinet/in.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace zma {

// One datagram as the link takes it: dropped, or a record of one of the kinds the master reads,
// with the port it came from.
struct LinkDatagram {
  enum Kind { Dropped, Malformed, Register, Unregister, Response };
  Kind kind = Dropped;
  int port = -1;
  zmax_record record{};
};

// Reads a received datagram. One that fails zmax_check() is Malformed (the module logs it); one from
// another address, of a kind the master does not take, or a register sent from another port than
// it names, is Dropped.
LinkDatagram decodeDatagram(const unsigned char *datagram, ssize_t length, const sockaddr_in &from);

// The fields of a register record.
struct Registration {
  int tree;
  int pid;
  std::string description;
};
Registration registrationOf(const zmax_record &r);

// The tree an unregister record names.
int unregisteredTree(const zmax_record &r);

// Whether a response answers the request: the error answer (no OID) always does; any other answer
// to a get or a set carries the OID asked, and a getnext's an OID beyond it. A response that does
// not is a late answer to an earlier request that timed out.
bool answers(const zmax_record &request, const zmax_record &response);

// Whether a response is the error answer (first OID word 0).
bool refused(const zmax_record &r);

// The OID a response carries.
std::vector<oid> answerName(const zmax_record &response);

// Puts a response's value into the variable binding.
void setValue(netsnmp_variable_list *vb, const zmax_record &response);

} // namespace zma

#endif
