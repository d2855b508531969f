// World-wide names: text form, comparison, copies and the maker's prefixes.
#include "fc_wwn.h"

#include <gtest/gtest.h>

namespace {

const unsigned char kNode[8] = {0x20, 0x00, 0x00, 0xE0, 0x8B, 0x01, 0x02, 0x03};
const unsigned char kPort[8] = {0x0A, 0xFF, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78};

TEST(YskaFcWWN, TextIsThePortNameInUpperCaseHex) {
  // The constructor is given the first byte of each array, yet the expected text covers all eight
  // bytes of the port name.
  FcWWN wwn(kNode[0], kPort[0]);
  EXPECT_EQ(wwn.oWorldWideName(), "0AFF000112345678");
  EXPECT_EQ(FcWWN::ByteString(kPort, 0), "");
  // Two digits per byte with zeros kept: 0x20, 0x00, 0x00 gives six characters.
  EXPECT_EQ(FcWWN::ByteString(kNode, 3), "200000");
  EXPECT_EQ(FcWWN::bNodeLen(), 8);
  EXPECT_EQ(FcWWN::bPortLen(), 8);
}

TEST(YskaFcWWN, EqualityNeedsBothNames) {
  const unsigned char otherNode[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // b differs from a in the node name alone, which must be enough to make them unequal.
  FcWWN a(kNode[0], kPort[0]), b(otherNode[0], kPort[0]), c(kNode[0], kPort[0]);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == c);
}

TEST(YskaFcWWN, CopiesAndAssignment) {
  FcWWN a(kNode[0], kPort[0]);
  FcWWN copy(a);
  EXPECT_TRUE(copy == a);
  // Compares addresses, not bytes: the copy must hold its own storage.
  EXPECT_NE(copy.bPortName(), a.bPortName());
  FcWWN empty;
  empty = a;
  EXPECT_TRUE(empty == a);
  FcWWN &self = a;
  a = self;
  EXPECT_EQ(a.oWorldWideName(), "0AFF000112345678");
}

// The second case has the first one's four leading bytes reversed. The prefix does not count in
// the node name, nor one byte into the port name.
TEST(YskaFcWWN, MakersPrefixesAtTheStartOfThePortName) {
  struct Case {
    unsigned char node[8], port[8];
    bool zorvan;
  } cases[] = {
      {{0}, {0x50, 0x09, 0xA4, 0xE1, 0, 0, 0, 1}, true},
      {{0}, {0xE1, 0xA4, 0x09, 0x50, 0, 0, 0, 1}, true},
      {{0x50, 0x09, 0xA4, 0xE1, 0, 0, 0, 1}, {0x10, 0, 0, 0, 0, 0, 0, 1}, false},
      {{0}, {0x10, 0x50, 0x09, 0xA4, 0xE1, 0, 0, 1}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(FcWWN(c.node[0], c.port[0]).isZorvanDevice(), c.zorvan);
}

} // namespace
