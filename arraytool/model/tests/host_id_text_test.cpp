// The text form of host identifiers.
#include "hostadapters/world_wide_name.h"
#include "model_fixture.h"

#include <string>
#include <vector>

namespace {

// Appends byte by byte to a default identifier, so the bytes keep the order of the list and the
// result compares equal to what textToHostId gives for a text that is not wide.
WorldWideName narrow(std::vector<std::uint8_t> bytes) {
  WorldWideName id;
  for (std::uint8_t b : bytes)
    id.append(b);
  return id;
}

TEST(HostIdText, NarrowIdentifiersRoundTrip) {
  WorldWideName id = narrow({0x20, 0x00, 0x0A, 0x11, 0x22, 0x33, 0x44, 0x0F});
  // Each byte gives two digits, high half first, and small bytes keep their leading zero: 0x0A
  // becomes "0A" and 0x0F becomes "0F", so 8 bytes make 16 characters.
  EXPECT_EQ(hostIdToText(id), "20000A112233440F");
  WorldWideName back = textToHostId("20000A112233440F", false);
  EXPECT_EQ(back, id);
  EXPECT_FALSE(back.isWide());
  EXPECT_EQ(textToHostId("20000a112233440f", false), id) << "lower-case digits read the same";
}

TEST(HostIdText, WideIdentifiers) {
  // The initializer sets five letters and leaves the other 11 bytes zero. The text of a wide
  // identifier ends at the first zero byte.
  std::uint8_t block[16] = {'H', 'O', 'S', 'T', 'A'};
  WorldWideName id(block, true);
  EXPECT_EQ(hostIdToText(id), "HOSTA");
  WorldWideName back = textToHostId("HOSTA", true);
  EXPECT_EQ(back, id);
  EXPECT_TRUE(back.isWide());
  EXPECT_EQ(back.size(), 16u);
  std::uint8_t full[16];
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ(hostIdToText(WorldWideName(full, true)), std::string(16, 'x')) << "no end byte: 16 characters";
}

// Texts that name no host: the result is the empty identifier.
TEST(HostIdText, RefusedTexts) {
  struct Case {
    const char *text;
    bool wide;
  };
  // A narrow text needs exactly 16 hex digits: those of 4, 14 and 17 characters fail on length,
  // while the ones with G, a space or a plus sign have 16 characters and fail on content. A wide
  // text needs 1 to 16 characters, so the 17 letters are refused.
  const Case cases[] = {
      {"", false},                   {"200a", false},          {"20000A11223344", false},
      {"20000A112233440F0", false},  {"20000A112233440G", false}, {"20000A11 233440F", false},
      {"+0000A112233440F", false},   {"", true},               {"ABCDEFGHIJKLMNOPQ", true},
  };
  for (const Case &c : cases) {
    EXPECT_FALSE(isHostIdText(c.text, c.wide)) << c.text;
    EXPECT_TRUE(textToHostId(c.text, c.wide).isEmpty()) << c.text;
  }
  EXPECT_TRUE(isHostIdText("ABCDEFGHIJKLMNOP", true)) << "16 characters are the most a wide text has";
  EXPECT_TRUE(isHostIdText("a", true));
}

TEST(HostIdText, HexPairs) {
  struct Case {
    char high, low;
    std::uint8_t byte;
  };
  // The first character is the high half: 'B', 'c' is 11 * 16 + 12 = 0xBC, whatever the case of
  // either digit.
  const Case cases[] = {{'2', '0', 0x20}, {'0', 'a', 0x0A}, {'0', 'A', 0x0A}, {'f', 'F', 0xFF},
                        {'9', '9', 0x99}, {'0', '0', 0x00}, {'B', 'c', 0xBC}};
  for (const Case &c : cases)
    EXPECT_EQ(hexPairToByte(c.high, c.low), c.byte) << c.high << c.low;
}

class HostIdDeviceTest : public FakeSysTest {};

TEST_F(HostIdDeviceTest, ReadsTheDevicesText) {
  fake.on(68, [](FakeCall &c) {
    // 17 bytes are the 16 digits and the closing zero.
    std::memcpy(c.ptr(1), "20000A112233440F", 17);
    return IfaceResult(0);
  });
  EXPECT_EQ(hostIdToText(readHostIdText(sys, 150, false)), "20000A112233440F");
  EXPECT_EQ(fake.last(68)->u(0), 150u);
  fake.answer(68, 3);
  EXPECT_TRUE(readHostIdText(sys, 150, true).isEmpty()) << "a failed call names no host";
}

} // namespace
