// What the master end reads from a zmaX datagram: which datagrams it takes, and a response's value
// as a variable binding.
#include "zmax_datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// Takes the address and port in host byte order, as INADDR_LOOPBACK and the plain port numbers
// below are, and stores both in the network order a received sockaddr_in has.
sockaddr_in sender(uint32_t address, int port) {
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(address);
  from.sin_port = htons(static_cast<uint16_t>(port));
  return from;
}

// The record starts zeroed, so a description shorter than its field stays terminated. strcpy
// checks no length: the text and its terminator must fit in ZMAX_DESCRIPTION_SIZE bytes.
zmax_record registerRecord(int port, int tree, int pid, const char *description) {
  zmax_record r{};
  zmax_set_kind(&r, ZMAX_REGISTER);
  std::strcpy(reinterpret_cast<char *>(r.bytes + ZMAX_OFF_DESCRIPTION), description);
  zmax_put(&r, ZMAX_OFF_PORT, port);
  zmax_put(&r, ZMAX_OFF_REG_TREE, tree);
  zmax_put(&r, ZMAX_OFF_PID, pid);
  return r;
}

// Only a register is tied to the port it names: the unregister and the response are taken from
// 30002 and 30003, ports that appear nowhere in their records.
TEST(ZmaxDatagram, TakesOnlyWellFormedRecordsFromLoopbackAndRegistersFromTheirOwnPort) {
  const zmax_record reg = registerRecord(30000, 3, 77, "storage peer");
  zmax_record unterminated = reg;
  // Fills the whole field, so no zero byte is left in it to end the text, while the length, sender
  // and port stay right.
  std::memset(unterminated.bytes + ZMAX_OFF_DESCRIPTION, 'x', ZMAX_DESCRIPTION_SIZE);
  zmax_record unreg{};
  zmax_set_kind(&unreg, ZMAX_UNREGISTER);
  zmax_put(&unreg, ZMAX_OFF_TREE, 3);
  zmax_record response{};
  zmax_set_kind(&response, ZMAX_RESPONSE);
  zmax_record request{};
  zmax_set_kind(&request, ZMAX_REQUEST);
  zmax_put(&request, ZMAX_OFF_REQUEST_KIND, ZMAX_GET);
  struct Case {
    // A reference, so the records above must outlive the table.
    const zmax_record &record;
    size_t length;
    sockaddr_in from;
    zma::LinkDatagram::Kind kind;
  } cases[] = {
      {reg, sizeof reg.bytes, sender(INADDR_LOOPBACK, 30000), zma::LinkDatagram::Register},
      {reg, sizeof reg.bytes, sender(INADDR_LOOPBACK, 30001), zma::LinkDatagram::Dropped},   // not the port it names
      {reg, sizeof reg.bytes, sender(0x0A000001, 30000), zma::LinkDatagram::Dropped},        // 10.0.0.1
      {reg, sizeof reg.bytes - 1, sender(INADDR_LOOPBACK, 30000), zma::LinkDatagram::Malformed}, // short
      {unterminated, sizeof reg.bytes, sender(INADDR_LOOPBACK, 30000), zma::LinkDatagram::Malformed},
      {unreg, sizeof unreg.bytes, sender(INADDR_LOOPBACK, 30002), zma::LinkDatagram::Unregister},
      {response, sizeof response.bytes, sender(INADDR_LOOPBACK, 30003), zma::LinkDatagram::Response},
      {request, sizeof request.bytes, sender(INADDR_LOOPBACK, 30003), zma::LinkDatagram::Dropped}, // master's own kind
  };
  for (const Case &c : cases) {
    const zma::LinkDatagram d = zma::decodeDatagram(c.record.bytes, static_cast<ssize_t>(c.length), c.from);
    EXPECT_EQ(d.kind, c.kind) << "from port " << ntohs(c.from.sin_port) << ", " << c.length << " bytes";
    // A malformed datagram must still carry its sender's port; for a dropped one the port is left
    // open.
    if (d.kind != zma::LinkDatagram::Dropped) {
      EXPECT_EQ(d.port, ntohs(c.from.sin_port));
    }
  }
  const zma::Registration r = zma::registrationOf(reg);
  EXPECT_EQ(r.tree, 3);
  EXPECT_EQ(r.pid, 77);
  EXPECT_EQ(r.description, "storage peer");
  EXPECT_EQ(zma::unregisteredTree(unreg), 3);
}

TEST(ZmaxDatagram, AResponseValueBecomesTheBindingOfItsType) {
  // One record and one binding serve all four steps, so fields keep their values until
  // overwritten: the gauge step reads the integer stored for the first.
  zmax_record r{};
  zmax_set_kind(&r, ZMAX_RESPONSE);
  netsnmp_variable_list vb{};

  zmax_put(&r, ZMAX_OFF_TYPE, ZMAX_INTEGER);
  // 2^32 - 2: as a signed integer it reads -2, as a gauge 4294967294.
  zmax_put(&r, ZMAX_OFF_INTEGER, 0xFFFFFFFEu);
  zma::setValue(&vb, r);
  EXPECT_EQ(vb.type, ASN_INTEGER);
  EXPECT_EQ(*vb.val.integer, -2); // the whole 32-bit integer, signed

  zmax_put(&r, ZMAX_OFF_TYPE, ZMAX_GAUGE);
  zma::setValue(&vb, r);
  EXPECT_EQ(vb.type, ASN_GAUGE);
  EXPECT_EQ(static_cast<unsigned long>(*vb.val.integer), 0xFFFFFFFEul);

  zmax_put(&r, ZMAX_OFF_TYPE, ZMAX_OCTETS);
  std::memcpy(r.bytes + ZMAX_OFF_VALUE, "abc", 3);
  zmax_put(&r, ZMAX_OFF_LENGTH, 3);
  zma::setValue(&vb, r);
  EXPECT_EQ(vb.type, ASN_OCTET_STR);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(vb.val.string), vb.val_len), "abc");

  zmax_put(&r, ZMAX_OFF_TYPE, ZMAX_OID);
  // Each sub-identifier takes four bytes, so length 8 gives two of them, 1 and 3.
  zmax_put(&r, ZMAX_OFF_VALUE, 1);
  zmax_put(&r, ZMAX_OFF_VALUE + 4, 3);
  zmax_put(&r, ZMAX_OFF_LENGTH, 8);
  zma::setValue(&vb, r);
  EXPECT_EQ(vb.type, ASN_OBJECT_ID);
  // val_len counts bytes, not sub-identifiers; the assertion stops the test before objid[1] is
  // read from a shorter value.
  ASSERT_EQ(vb.val_len, 2 * sizeof(oid));
  EXPECT_EQ(vb.val.objid[1], 3u);
  // Releases what the binding holds but not the binding, which is on the stack.
  snmp_free_var_internals(&vb);
}

} // namespace
