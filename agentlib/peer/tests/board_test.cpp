// The management board: finding the way to it, and the trap message built for it.
#include "peer.h"

#include "testing/sim_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using zrv::testing::SimProcess;
using zrv::testing::TempRoot;

// Copies the bytes because the offset need not be aligned for a uint32_t; the value is read in
// host byte order.
uint32_t word(const unsigned char *b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b + off, 4);
  return v;
}

TEST(Board, NoNodeAndNoChannelDriverMeansNoBoard) {
  TempRoot root;
  // The handle and the node start with values other than the expected ones, so the checks prove
  // that the call overwrites both.
  ZRVCI_HANDLE handle = reinterpret_cast<ZRVCI_HANDLE>(1);
  int node = 7;
  EXPECT_EQ(initializeRemoteLumara(&handle, &node), 0);
  EXPECT_EQ(getRLBClass(), 0);
  EXPECT_EQ(node, -1);
  EXPECT_EQ(handle, nullptr);
}

TEST(Board, TheChannelDriverGivesClassFive) {
  TempRoot root;
  // Declared after root, so it is destroyed before the directory it works in.
  SimProcess sim(root.path(), R"({"zrvci": {}})");
  ZRVCI_HANDLE handle = nullptr;
  int node = 7;
  EXPECT_EQ(initializeRemoteLumara(&handle, &node), 5);
  EXPECT_EQ(node, -1);
  ASSERT_NE(handle, nullptr);
  ZrvCiClose(handle);
}

TEST(Board, TrapMessageCarriesTheBindingsInOrder) {
  netsnmp_pdu *pdu = snmp_pdu_create(SNMP_MSG_TRAP);
  pdu->specific_type = 11020;
  const oid sysName[] = {1, 3, 6, 1, 2, 1, 1, 5};
  const oid flags[] = {1, 3, 6, 1, 4, 1, 52807, 11, 2, 11, 1};
  const oid counter[] = {1, 3, 6, 1, 4, 1, 52807, 11, 9};
  snmp_pdu_add_variable(pdu, sysName, 8, ASN_OCTET_STR, "host", 4);
  long five = 5;
  snmp_pdu_add_variable(pdu, flags, 11, ASN_INTEGER, &five, sizeof five);
  u_long seven = 7;
  snmp_pdu_add_variable(pdu, counter, 9, ASN_COUNTER, &seven, sizeof seven);
  unsigned char buffer[4104];
  int length = rlb_trap_build(pdu, buffer, sizeof buffer);
  // A 52-byte header, then for each binding 12 bytes of type, identifier count and value length, 4
  // bytes per sub-identifier and the value: 52 + 48 + 60 + 52 = 212. The integers take 4 bytes
  // each, even where long has 8.
  const int expected = 52 + (12 + 32 + 4) + (12 + 44 + 4) + (12 + 36 + 4);
  ASSERT_EQ(length, expected);
  uint16_t total, type;
  std::memcpy(&total, buffer, 2);
  std::memcpy(&type, buffer + 4, 2);
  EXPECT_EQ(total, expected);
  EXPECT_EQ(type, 14);
  EXPECT_EQ(word(buffer, 8), 6u);
  EXPECT_EQ(word(buffer, 12), 11020u);
  EXPECT_EQ(word(buffer, 16), 3u);
  EXPECT_EQ(word(buffer, 20), 7u);
  EXPECT_EQ(word(buffer, 48), 52807u);
  // First binding: OCTET STRING, 8 sub-identifiers, 4 bytes.
  EXPECT_EQ(word(buffer, 52), static_cast<uint32_t>(ASN_OCTET_STR));
  EXPECT_EQ(word(buffer, 56), 8u);
  EXPECT_EQ(word(buffer, 60), 4u);
  // The first binding starts at 52, its identifiers at 64, and eight of them take 32 bytes, which
  // puts the value at 96.
  EXPECT_EQ(std::memcmp(buffer + 64 + 32, "host", 4), 0);
  // Third binding: a Counter travels as INTEGER (2).
  const size_t third = 52 + 48 + 60;
  EXPECT_EQ(word(buffer, third), static_cast<uint32_t>(ASN_INTEGER));
  // The third binding starts at 160, so its value lies at 160 + 12 + 36 = 208, the last 4 of the
  // 212 bytes.
  EXPECT_EQ(word(buffer, third + 12 + 36), 7u);
  EXPECT_EQ(rlb_trap_build(pdu, buffer, 100), -1); // does not fit
  snmp_free_pdu(pdu);
}

} // namespace
