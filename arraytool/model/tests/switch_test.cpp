// The fibre switch over a stateful fake: its record as read and as edited, save with and without
// failure, blink, field views, slot text and the address check.
#include "model_fixture.h"

#include "switches/switch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Stands in for one switch behind three calls of the fake table: place 68 gives its name, 105
// reads its 352-byte record and 106 writes it. An accepted write becomes the record that later
// reads return, so a test can follow an edit through save and reload.
class SwitchTest : public FakeSysTest {
protected:
  std::vector<std::uint8_t> record = std::vector<std::uint8_t>(352, 0);
  // Holds each record sent, including those answered with a failure, so a test can inspect what a
  // refused save tried to write.
  std::vector<std::vector<std::uint8_t>> writes;
  int reads = 0;
  IfaceResult writeStatus = 0;
  // The handler looks at this pointer when it is called, so a test can change it to give switches
  // made later another name. It must fit 17 bytes with its terminator.
  const char *name = "1000000A11223308";

  void SetUp() override {
    record[2] = 0x00;
    // Bytes 2 and 3 form a little-endian word, here 0x8000.
    record[3] = 0x80; // link up
    std::memcpy(record.data() + 4, "\x0A\x00\x00\x05", 4);
    std::memcpy(record.data() + 32, "fabric-a", 8);
    fake.on(68, [this](FakeCall &c) {
      std::strcpy(c.ptr<char>(1), name);
      return IfaceResult(0);
    });
    fake.on(105, [this](FakeCall &c) {
      ++reads;
      std::memcpy(c.ptr(1), record.data(), 352);
      return IfaceResult(0);
    });
    fake.on(106, [this](FakeCall &c) {
      writes.emplace_back(c.ptr(1), c.ptr(1) + 352);
      // A refused write leaves the record alone, so the switch goes on reporting its old values.
      if (writeStatus == 0)
        record = writes.back();
      return writeStatus;
    });
  }
  Switch make() { return Switch(sys, 40, QHostControllerHandle(QSystemBoardHostController())); }
};

TEST_F(SwitchTest, SaveSendsOnlyEditsAndKeepsThemWhenTheWriteFails) {
  Switch s = make();
  ASSERT_TRUE(s.isValid());
  QError error;
  s.save(error);
  EXPECT_TRUE(writes.empty()) << "nothing to save";
  s.setIpAddress({10, 0, 0, 9});
  s.setReadCommunity("private-read");
  writeStatus = 255;
  // Taken before the failing save, so that the comparison below counts only the reads made by that
  // save.
  int readsBefore = reads;
  s.save(error);
  EXPECT_EQ(1104, error.code());
  ASSERT_EQ(1u, writes.size());
  EXPECT_EQ(9, writes[0][7]);
  EXPECT_TRUE(s.isModified()) << "the edits stay";
  EXPECT_TRUE(s.workingCopy().isLoaded());
  EXPECT_EQ(readsBefore, reads) << "a loaded record is sent without reading the switch first";
  writeStatus = 0;
  // A fresh error object, so the 1104 of the failed save cannot be mistaken for the result of this
  // one.
  QError second;
  s.save(second);
  EXPECT_EQ(0, second.code());
  EXPECT_EQ(2u, writes.size());
  EXPECT_FALSE(s.isModified()) << "reloaded: the working copy is what the switch reports";
  EXPECT_EQ("private-read", s.readCommunity());
}

TEST_F(SwitchTest, BlinkSendsTheReadRecordNotTheEdits) {
  Switch s = make();
  s.setIpAddress({192, 168, 0, 1});
  s.blink();
  s.unblink();
  ASSERT_EQ(2u, writes.size());
  EXPECT_EQ(5, writes[0][7]) << "the address as read";
  // The blink word is little-endian in bytes 16 and 17: 1000 is 0xE8 followed by 0x03, and unblink
  // sends 0 in the same place.
  EXPECT_EQ(1000, writes[0][16] | writes[0][17] << 8);
  EXPECT_EQ(0, writes[1][16] | writes[1][17] << 8);
  EXPECT_TRUE(s.isModified());
}

TEST_F(SwitchTest, FieldsAndSlotText) {
  struct Link {
    std::uint16_t word;
    bool up;
  } links[] = {{0x8000, true}, {0x8001, false}, {0x0000, false}};
  // The word 0x8001 has its top bit set and still means down, so testing that bit alone would not
  // be enough.
  for (const Link &l : links) {
    record[2] = std::uint8_t(l.word);
    record[3] = std::uint8_t(l.word >> 8);
    EXPECT_EQ(l.up, make().isLinkUp()) << l.word;
  }
  Switch s = make();
  EXPECT_EQ("2", s.slotText());
  name = "1000000A11223307";
  EXPECT_EQ("1", make().slotText());
  EXPECT_EQ("fabric-a", s.switchName());
  // The community text holds 32 characters: 35 are given and the last three are cut off.
  std::string full(32, 'c');
  s.setWriteCommunity(full + "xyz");
  EXPECT_EQ(full, s.writeCommunity());
  // A shorter text must replace the whole field, or the rest of the earlier 32 characters would
  // follow it.
  s.setWriteCommunity("short");
  EXPECT_EQ("short", s.writeCommunity());
  s.undo();
  EXPECT_FALSE(s.isModified());
}

TEST_F(SwitchTest, AddressCheck) {
  struct Case {
    Switch::Address ip, mask, gateway;
    bool ok;
  } cases[] = {
      {{10, 0, 0, 5}, {255, 255, 255, 0}, {10, 0, 0, 1}, true},
      {{10, 0, 0, 5}, {255, 255, 255, 0}, {10, 0, 1, 1}, false},
      {{10, 0, 0, 5}, {255, 255, 255, 0}, {0, 0, 0, 0}, true},
      {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, false},
  };
  Switch s = make();
  for (const Case &c : cases) {
    s.setIpAddress(c.ip);
    s.setSubnetMask(c.mask);
    s.setGatewayAddress(c.gateway);
    EXPECT_EQ(c.ok, s.checkAddresses()) << int(c.gateway[2]) << int(c.ip[3]);
  }
}

TEST_F(SwitchTest, ACopyTakesTheRecordAsReadAndSharesTheKey) {
  Switch s = make();
  s.setIpAddress({10, 9, 9, 9});
  Switch copy(s);
  // The original's edited address ends in 9. The copy shows the 5 from the record as read, so
  // unsaved edits do not travel with it.
  EXPECT_EQ(5, copy.ipAddress()[3]);
  EXPECT_EQ(s.getId(), copy.getId());
  Switch assigned = make();
  assigned = s;
  EXPECT_FALSE(assigned.isModified());
}

// A switch is the same switch by its world wide name, whichever device handle reached it; only
// switches whose names could not be read are told apart by their handles.
TEST_F(SwitchTest, SwitchesAreTheSameByTheirWorldWideName) {
  QHostControllerHandle adapter{QSystemBoardHostController()};
  Switch first(sys, 40, adapter);
  EXPECT_TRUE(first == Switch(sys, 41, adapter));
  name = "1000000A11223307";
  // Both use device handle 40, but the names differ, and the name decides.
  EXPECT_FALSE(first == Switch(sys, 40, adapter));
  // Replaces the name handler for the switches made from here on, which leaves only the handle to
  // compare.
  fake.on(68, [](FakeCall &) { return IfaceResult(255); }); // no name to read
  EXPECT_TRUE(Switch(sys, 40, adapter) == Switch(sys, 40, adapter));
  EXPECT_FALSE(Switch(sys, 40, adapter) == Switch(sys, 41, adapter));
}

} // namespace
