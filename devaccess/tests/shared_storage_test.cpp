// Shared-storage commands: the access-control records sent and the answers unpacked, with counts
// from the controller bounded by the answer and the caller's capacity.
#include "yska_fixture.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

using fakeimgr::Answer;
using fakeimgr::Bytes;
using yskatest::big32;
using yskatest::YskaTest;

// Both keys are exactly eight characters with no terminating zero, so they are copied with a
// length of 8 and must not be handled as strings.
const unsigned char kKey[8] = {'K', 'E', 'Y', '0', '0', '0', '0', '1'};
const unsigned char kNewKey[8] = {'N', 'E', 'W', 'K', 'E', 'Y', '0', '2'};

// Writes the low n bytes of v at offset at, most significant byte first. For example, 500 (0x01F4)
// with n = 2 at offset 2 gives b[2] = 0x01 and b[3] = 0xF4. The buffer is not grown, so it must
// already reach at + n.
void putBig(Bytes &b, size_t at, uint32_t v, int n = 4) {
  for (int i = 0; i < n; ++i)
    b[at + i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

// Builds the 16-byte CDB that the access-control tests compare against: opcode, action, key in
// bytes 2 to 9, then the length in bytes 10 to 13. A length of 2568 becomes 00 00 0A 08. A null
// key leaves bytes 2 to 9 zero, as the 0x87 commands need, because their keys travel in the
// parameter list.
Bytes aclCdb(uint8_t op, uint8_t action, const unsigned char *key, uint32_t length) {
  Bytes cdb(16, 0);
  cdb[0] = op;
  cdb[1] = action;
  if (key)
    std::memcpy(&cdb[2], key, 8);
  putBig(cdb, 10, length);
  return cdb;
}

class YskaSharedStorage : public YskaTest {
protected:
  // An array behind a fibre-channel host adapter, registered, and its logical drive 0.
  unsigned short fibreArray() {
    addFibreClass();
    // The adapter gets class code 0x0C0400, and the discover call below has to ask for the same
    // code to find it.
    uint32_t hba = addController(fibreRoot, 1, 0xF0F0F0F0, 0x0C0400);
    fakeimgr::setInfo(hba, IM_INFO_FIBRE_DEVICE, yskatest::fibreDeviceInfo(1, 2, 0, 0, 1));
    array = fakeimgr::addChild(hba, IM_RELATION_TARGETS);
    fakeimgr::setInfo(array, IM_INFO_FIBRE_DEVICE, yskatest::fibreDeviceInfo(3, 4, 0, 0, 2));
    registerHost();
    unsigned short host = discover(0, 0xFFFFFFFF, 0x0C0400);
    // MakeHost has to come before GetTarget, which finds the array through the host handle.
    t.MakeHost(hostHandle, host);
    ControllerContext ctx = {};
    EXPECT_EQ(t.GetTarget(hostHandle, host, &ctx, 0), 1u);
    // Dropping the requests made during setup lets a test look only at the commands it sends
    // itself.
    fakeimgr::clearJournal();
    return t.RegisterCtlrContext(&ctx);
  }
  // Object id of the target behind the adapter, set by fibreArray. Tests use it to script answers
  // and to check where a command went.
  uint32_t array = 0;
};

TEST_F(YskaSharedStorage, YskaReportACLUnpacksEntriesUpToTheCapacity) {
  unsigned short h = oneController();
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 1);
  Answer answer;
  // 2568 bytes are an 8-byte header and 64 records of 40 bytes. The count of 500 written below
  // therefore has to be cut to 64.
  answer.data.assign(2568, 0);
  answer.data[1] = 0x01;
  putBig(answer.data, 2, 500, 2); // far more than the answer holds
  // Byte b of record i holds i + b, so a value read back tells its offset: in record 1 the first
  // name starts with 33 (offset 32) and the second with 25 (offset 24).
  for (size_t i = 0; i < 64; ++i)
    for (size_t b = 0; b < 40; ++b)
      answer.data[8 + 40 * i + b] = static_cast<uint8_t>(i + b);
  fakeimgr::scriptControl(drive, {answer});
  // The two capacities lie on either side of the 64 records: with 3 the caller's limit decides,
  // with 200 the size of the answer does.
  for (unsigned capacity : {3u, 200u}) {
    // One element more than the capacity, all filled with 0xEE, so that a write past the last
    // returned entry shows up.
    std::vector<ACL_ENTRY> entries(capacity + 1);
    std::memset(entries.data(), 0xEE, entries.size() * sizeof(ACL_ENTRY));
    // The count goes in as the capacity and comes back as the number of entries. The flag starts
    // at 9 so that a result of 1 must have been written by the call.
    unsigned char count = static_cast<unsigned char>(capacity), flag = 9;
    EXPECT_EQ(t.ReportACL(h, 1, kKey, &count, entries.data(), &flag), 0u);
    EXPECT_EQ(lastControl().object, drive);
    EXPECT_EQ(lastControl().cdb, aclCdb(0x86, 0, kKey, 2568));
    EXPECT_EQ(lastControl().hostFlags, 2u);
    unsigned expected = capacity < 64 ? capacity : 64;
    EXPECT_EQ(count, expected);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(entries[1].bFirstName[0], 1 + 32);
    EXPECT_EQ(entries[1].bSecondName[0], 1 + 24);
    EXPECT_EQ(entries[1].bFlag, 0);
    EXPECT_EQ(entries[expected].bFlag, 0xEE); // nothing written past the entries given
  }
}

TEST_F(YskaSharedStorage, YskaManageACLBuildsTheParameterList) {
  unsigned short h = oneController();
  uint32_t drive = fakeimgr::addChild(controllerObject, IM_RELATION_LOGICAL_DRIVES);
  fakeimgr::setAddress(drive, 0, 2);
  ACL_ENTRY entries[2];
  for (int i = 0; i < 2; ++i) {
    std::memset(entries[i].bFirstName, 0x10 + i, 8);
    std::memset(entries[i].bSecondName, 0x20 + i, 8);
    entries[i].bFlag = static_cast<uint8_t>(i);
  }
  EXPECT_EQ(t.ManageACL(h, 2, kKey, kNewKey, 2, entries, 1), 0u);
  const auto &r = lastControl();
  // The list is 20 bytes of header and two 40-byte records, 100 in all. The key field of the CDB
  // stays empty.
  EXPECT_EQ(r.cdb, aclCdb(0x87, 0x01, nullptr, 100));
  EXPECT_EQ(r.direction, 2u);
  Bytes expected(100, 0);
  std::memcpy(&expected[0], kKey, 8);
  std::memcpy(&expected[8], kNewKey, 8);
  // Byte 17 follows the last argument: 0x81 for 1 here, 0x82 for 0 in the call without entries
  // below.
  expected[17] = 0x81;
  for (int i = 0; i < 2; ++i) {
    // Records start at 20 and 60. The second name goes at offset 24 and the first at 32, the same
    // places ReportACL reads them from.
    uint8_t *e = &expected[20 + 40 * i];
    e[1] = 0x26, e[2] = static_cast<uint8_t>(i), e[10] = 1, e[11] = 0x1C, e[12] = 3;
    std::memset(e + 24, 0x20 + i, 8);
    std::memset(e + 32, 0x10 + i, 8);
  }
  EXPECT_EQ(r.dataOut, expected);
  EXPECT_EQ(t.ManageACL(h, 2, kKey, kNewKey, 0, entries, 0), 0u);
  EXPECT_EQ(lastControl().dataOut[17], 0x82);
  // 65 entries are one more than a report answer can hold. The call has to fail with 255 before
  // any request is sent.
  std::vector<ACL_ENTRY> many(65);
  fakeimgr::clearJournal();
  EXPECT_EQ(t.ManageACL(h, 2, kKey, kNewKey, 65, many.data(), 0), 255u);
  EXPECT_TRUE(fakeimgr::controls().empty());
}

// Selective-presentation records: all ports in a 32-byte record, or one 20-byte descriptor per
// port.
TEST_F(YskaSharedStorage, YskaVLP2ManageACLRecords) {
  unsigned short h = oneController();
  VLP2_ACLENTRY entries[2] = {};
  std::memset(entries[0].bName, 'A', 16);
  entries[0].bAllPorts = 1;
  std::memset(entries[1].bName, 'B', 16);
  entries[1].bPort[0] = 1;
  entries[1].bPort[5] = 1;
  EXPECT_EQ(t.VLP2ManageACL(h, kKey, kNewKey, 2, entries, 0x01020304), 0u);
  const auto &r = lastControl();
  EXPECT_EQ(r.object, controllerObject);
  // The CDB gives the bytes in use: a 28-byte header, 32 for the all-ports record and 32 + 2 * 20
  // = 72 for the record with two ports.
  EXPECT_EQ(r.cdb, aclCdb(0x87, 0, nullptr, 28 + 32 + 72));
  EXPECT_EQ(r.hostFlags, 0u);
  // The transfer itself has room for the largest records, 32 + 32 * 20 = 672 bytes per entry, and
  // whatever follows the 132 used bytes must be zero.
  EXPECT_EQ(r.length, 2u * 672 + 28);
  Bytes expected(2 * 672 + 28, 0);
  std::memcpy(&expected[4], kKey, 8);
  std::memcpy(&expected[12], kNewKey, 8);
  putBig(expected, 24, 0x01020304);
  uint8_t *a = &expected[28];
  // A record's length leaves out its own first four bytes: 32 - 4 = 28 here, and 72 - 4 = 68 in
  // the next record.
  a[0] = 1, a[3] = 28, a[4] = 0x80, a[7] = 24;
  std::memset(a + 8, 'A', 16);
  uint8_t *b = &expected[60];
  b[3] = 68, b[4] = 0x80, b[7] = 24;
  std::memset(b + 8, 'B', 16);
  // Port descriptors start at offsets 32 and 52 of the record. Each names its port twice, at
  // descriptor offsets 5 and 13, with 0x40 before it.
  b[36] = 0x40, b[37] = 0, b[44] = 0x40, b[45] = 0;
  b[56] = 0x40, b[57] = 5, b[64] = 0x40, b[65] = 5;
  EXPECT_EQ(r.dataOut, expected);
  fakeimgr::clearJournal();
  // At full size, 98 entries would take 98 * 672 + 28 = 65884 bytes, more than 16 bits can count.
  std::vector<VLP2_ACLENTRY> many(98);
  EXPECT_EQ(t.VLP2ManageACL(h, kKey, kNewKey, 98, many.data(), 0), 255u);
  EXPECT_TRUE(fakeimgr::controls().empty());
}

TEST_F(YskaSharedStorage, YskaVLP2ManageACLBehindAFibreHostUsesEightByteNames) {
  unsigned short h = fibreArray();
  VLP2_ACLENTRY entry = {};
  std::memset(entry.bName, 'C', 16);
  entry.bAllPorts = 1;
  EXPECT_EQ(t.VLP2ManageACL(h, kKey, kNewKey, 1, &entry, 0), 0u);
  const Bytes &out = lastControl().dataOut;
  EXPECT_EQ(lastControl().object, array);
  // Behind a fibre host the identifier's type bytes change, and only eight of the sixteen name
  // bytes are sent, at record offsets 16 to 23. The zero at offset 24 shows that the name was cut.
  EXPECT_EQ(out[28 + 5], 1);
  EXPECT_EQ(out[28 + 8], 1);
  EXPECT_EQ(out[28 + 4], 0);
  EXPECT_EQ(out[28 + 16], 'C');
  EXPECT_EQ(out[28 + 24], 0);
}

// Builds one record of a report: a 32-byte head and 20 bytes per port. The length is passed
// separately so that a case can give a false one; the true value is the size less 4, such as 48
// for one port.
Bytes vlpRecord(uint8_t allPorts, uint16_t length, uint8_t nameByte,
                std::vector<uint8_t> ports = {}) {
  Bytes r(32 + 20 * ports.size(), 0);
  r[0] = allPorts;
  r[2] = static_cast<uint8_t>(length >> 8);
  r[3] = static_cast<uint8_t>(length);
  std::memset(&r[8], nameByte, 16);
  for (size_t i = 0; i < ports.size(); ++i)
    r[32 + 20 * i + 5] = ports[i];
  return r;
}

// The total is written as given and not worked out from the records, which lets a case claim fewer
// or more bytes than the answer has.
Answer vlpAnswer(uint32_t total, uint32_t state, std::vector<Bytes> records) {
  Answer a;
  a.data.assign(8, 0);
  putBig(a.data, 0, total);
  putBig(a.data, 4, state);
  for (const Bytes &r : records)
    a.data.insert(a.data.end(), r.begin(), r.end());
  return a;
}

TEST_F(YskaSharedStorage, YskaVLP2ReportACLWalksTheRecords) {
  unsigned short h = oneController();
  std::vector<Bytes> records = {vlpRecord(1, 28, 'a'), vlpRecord(0, 68, 'b', {0x20, 0x25}),
                                vlpRecord(0, 48, 'c', {0x1F})};
  // The total counts the bytes after its own four: the state and the records.
  uint32_t total = 4 + 32 + 72 + 52;
  // The full total is 160, so the list ends at byte 164. In "past the end" the total of 140 ends
  // it at byte 144; the third record starts at 112 and needs 52 bytes, so only two are returned. A
  // total of 0xFFFFFFFF must not wrap when its own four bytes are added.
  struct Case {
    std::string name;
    Answer answer;
    unsigned capacity;
    unsigned count;
  } cases[] = {
      {"three records", vlpAnswer(total, 7, records), 10, 3},
      {"capacity two", vlpAnswer(total, 7, records), 2, 2},
      {"empty list", vlpAnswer(4, 7, records), 10, 0},
      // A record shorter than its head ends the walk.
      {"short record", vlpAnswer(total, 7, {records[0], vlpRecord(0, 20, 'x'), records[2]}), 10, 1},
      // The last record ends where the answer ends, and is read; a record that runs past the
      // total is not.
      {"one record to the end", vlpAnswer(4 + 52, 7, {records[2]}), 10, 1},
      {"past the end", vlpAnswer(total - 20, 7, records), 10, 2},
      {"total past the answer", vlpAnswer(0xFFFFFFFF, 7, records), 10, 3},
  };
  for (const Case &c : cases) {
    fakeimgr::scriptControl(controllerObject, {c.answer});
    std::vector<VLP2_ACLENTRY> entries(c.capacity + 1);
    std::memset(entries.data(), 0xEE, entries.size() * sizeof(VLP2_ACLENTRY));
    unsigned char count = static_cast<unsigned char>(c.capacity);
    uint32_t state = 0;
    EXPECT_EQ(t.VLP2ReportACL(h, kKey, &count, entries.data(), &state), 0u) << c.name;
    // 61160 bytes are the 8-byte header and 91 records of the full 672 bytes.
    EXPECT_EQ(lastControl().cdb, aclCdb(0x86, 0, kKey, 61160)) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    EXPECT_EQ(state, 7u) << c.name;
    EXPECT_EQ(entries[c.capacity].bAllPorts, 0xEE) << c.name; // within the caller's capacity
    if (c.name == "one record to the end") {
      EXPECT_TRUE(entries[0].bName[0] == 'c' && entries[0].bPort[31] == 1 && entries[0].bPort[0] == 0);
    }
    if (c.count >= 2) {
      EXPECT_EQ(entries[0].bAllPorts, 1);
      EXPECT_EQ(entries[0].bName[15], 'a');
      EXPECT_EQ(entries[1].bAllPorts, 0);
      EXPECT_EQ(entries[1].bName[0], 'b');
      // The port index is the low five bits of the descriptor's byte: 0x20 gives port 0 and 0x25
      // gives port 5.
      for (int k = 0; k < 32; ++k)
        EXPECT_EQ(entries[1].bPort[k], (k == 0 || k == 5) ? 1 : 0) << k;
    }
  }
  // A failed report leaves the entries and the count as they were.
  fakeimgr::scriptControl(controllerObject, {fakeimgr::checkCondition(5, 0x20, 0x03)});
  VLP2_ACLENTRY entry;
  std::memset(&entry, 0xEE, sizeof entry);
  unsigned char count = 1;
  uint32_t state = 5;
  // Sense 5/20/03 is the invalid-key case of the transport tests and gives result 3.
  EXPECT_EQ(t.VLP2ReportACL(h, kKey, &count, &entry, &state), 3u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(entry.bAllPorts, 0xEE);
}

// A caller that wants only the state passes no entries and a capacity of 0; the reports then
// write the state and a count of 0 and touch no entry, whatever the answer lists.
TEST_F(YskaSharedStorage, YskaReportsWithoutEntriesGiveTheStateOnly) {
  // The array has to sit behind a fibre host, since ReportHostModes refuses a local controller
  // with 255.
  unsigned short h = fibreArray();
  auto answerWith = [](uint32_t total, uint32_t state, size_t size) {
    Answer a;
    a.data.assign(size, 0);
    putBig(a.data, 0, total);
    putBig(a.data, 4, state);
    // Without a valid length the walk would stop at this record anyway, and the test would not
    // show that the capacity of 0 is what keeps the null entry pointer untouched.
    a.data[8 + 3] = 28; // a first record of length 28 (selective presentation)
    return a;
  };
  struct Case {
    std::string name;
    Answer answer;
    std::function<IFACERESULT(uint32_t &count, uint32_t &state)> call;
  } cases[] = {
      {"VLP2ReportACL", answerWith(8 + 32, 0x11, 61160),
       [&](uint32_t &count, uint32_t &state) {
         // This report counts in an unsigned char while the other two use uint32_t, so a local
         // copy fits it to the shared signature.
         unsigned char c = 0;
         IFACERESULT r = t.VLP2ReportACL(h, kKey, &c, nullptr, &state);
         count = c;
         return r;
       }},
      {"ReportHostModes", answerWith(44, 0x22, 2588),
       [&](uint32_t &count, uint32_t &state) {
         return t.ReportHostModes(h, kKey, &count, nullptr, &state);
       }},
      {"ReportHostAttributes", answerWith(84, 0x33, 5088),
       [&](uint32_t &count, uint32_t &state) {
         return t.ReportHostAttributes(h, kKey, &count, nullptr, &state);
       }},
  };
  for (const Case &c : cases) {
    fakeimgr::scriptControl(array, {c.answer});
    uint32_t count = 0, state = 0;
    EXPECT_EQ(c.call(count, state), 0u) << c.name;
    EXPECT_EQ(count, 0u) << c.name;
    EXPECT_EQ(state, big32(&c.answer.data[4])) << c.name;
  }
}

TEST_F(YskaSharedStorage, YskaVLP2Disable) {
  unsigned short h = oneController();
  EXPECT_EQ(t.VLP2Disable(h, kKey), 0u);
  EXPECT_EQ(lastControl().cdb, aclCdb(0x87, 0x01, nullptr, 12));
  Bytes expected(12, 0);
  std::memcpy(&expected[4], kKey, 8);
  EXPECT_EQ(lastControl().dataOut, expected);
}

TEST_F(YskaSharedStorage, YskaHostModesAndAttributes) {
  unsigned short local = oneController();
  uint32_t count = 5, state = 0;
  HOST_MODE_ENTRY modes[5];
  EXPECT_EQ(t.ReportHostModes(local, kKey, &count, modes, &state), 255u); // not behind a host
  EXPECT_TRUE(fakeimgr::controls().empty());

  unsigned short h = fibreArray();
  Answer answer;
  answer.data.assign(2588, 0);
  // 44 is the 4-byte state and two 20-byte records, so the second record starts at byte 28.
  putBig(answer.data, 0, 44);
  putBig(answer.data, 4, 0xAABBCCDD);
  answer.data[8] = 3;
  std::memset(&answer.data[12], 'h', 16);
  answer.data[28] = 4;
  fakeimgr::scriptControl(array, {answer});
  EXPECT_EQ(t.ReportHostModes(h, kKey, &count, modes, &state), 0u);
  EXPECT_EQ(lastControl().cdb, aclCdb(0x86, 0x18, kKey, 2588));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(state, 0xAABBCCDDu);
  EXPECT_EQ(modes[0].bMode, 3);
  EXPECT_EQ(modes[0].bName[15], 'h');
  EXPECT_EQ(modes[1].bMode, 4);
  EXPECT_EQ(modes[2].bMode, 0); // cleared

  Answer attributes;
  attributes.data.assign(5088, 0);
  putBig(attributes.data, 0, 0x7FFFFFFF); // more records than the answer holds
  // Each byte holds its own offset within the 40-byte record, so the checks below read field
  // positions directly: 8, 16, and 32 to 35 for dwValue. The count is bounded by (5088 - 8) / 40 =
  // 127.
  for (size_t i = 0; i < 127; ++i)
    for (size_t b = 0; b < 40; ++b)
      attributes.data[8 + 40 * i + b] = static_cast<uint8_t>(b);
  fakeimgr::scriptControl(array, {attributes});
  std::vector<HOST_MODE_ATTRIBUTE> attrs(200);
  count = 200;
  EXPECT_EQ(t.ReportHostAttributes(h, kKey, &count, attrs.data(), &state), 0u);
  EXPECT_EQ(lastControl().cdb, aclCdb(0x86, 0x19, kKey, 5088));
  EXPECT_EQ(count, 127u);
  EXPECT_EQ(attrs[0].bBytes[1], 1);
  EXPECT_EQ(attrs[0].bWorldWideName[0], 8);
  EXPECT_EQ(attrs[0].bName[0], 16);
  uint32_t value = attrs[0].dwValue; // a packed field: read by value
  EXPECT_EQ(value, 0x23222120u);
  EXPECT_EQ(attrs[0].bFlags[0], 0);

  HOST_MODE_ATTRIBUTE entry = {};
  entry.bBytes[0] = 0x11;
  std::memset(entry.bWorldWideName, 'w', 8);
  std::memset(entry.bName, 'n', 16);
  entry.bFlags[0] = 1;
  EXPECT_EQ(t.MaintainHostAttributes(h, kKey, kNewKey, 1, &entry, 9), 0u);
  EXPECT_EQ(lastControl().cdb, aclCdb(0x87, 0x19, nullptr, 68));
  Bytes expected(68, 0);
  std::memcpy(&expected[4], kKey, 8);
  std::memcpy(&expected[12], kNewKey, 8);
  putBig(expected, 24, 9);
  // bFlags[0] is sent as the top bit of the record's second byte.
  expected[28] = 0x11;
  expected[29] = 0x80;
  std::memset(&expected[36], 'w', 8);
  std::memset(&expected[44], 'n', 16);
  EXPECT_EQ(lastControl().dataOut, expected);
}

TEST_F(YskaSharedStorage, YskaSwitchConfigurationByteOrder) {
  unsigned short h = oneController();
  Answer answer;
  answer.data.assign(352, 0);
  // Two 16-bit fields, stored high byte first. The read has to return them as native numbers,
  // 0x1234 and 0x5678.
  answer.data[2] = 0x12, answer.data[3] = 0x34, answer.data[16] = 0x56, answer.data[17] = 0x78;
  fakeimgr::scriptControl(controllerObject, {answer});
  unsigned char record[352];
  EXPECT_EQ(t.ReadSwitchConfiguration(h, record), 0u);
  EXPECT_EQ(lastControl().cdb, (Bytes{0x3C, 1, 1, 0, 0, 0, 0, 0x01, 0x60, 0}));
  EXPECT_EQ(lastControl().hostFlags, 2u);
  uint16_t a, b;
  std::memcpy(&a, record + 2, 2);
  std::memcpy(&b, record + 16, 2);
  EXPECT_EQ(a, 0x1234);
  EXPECT_EQ(b, 0x5678);

  fakeimgr::clearJournal();
  fakeimgr::scriptControl(controllerObject, {});
  EXPECT_EQ(t.WriteSwitchConfiguration(h, record), 0u);
  // One write call sends two commands: the 352-byte record (0x0160 in the CDB), then a TEST UNIT
  // READY without data.
  ASSERT_EQ(fakeimgr::controls().size(), 2u);
  const auto &write = fakeimgr::controls()[0];
  EXPECT_EQ(write.cdb, (Bytes{0x3B, 1, 1, 0, 0, 0, 0, 0x01, 0x60, 0}));
  EXPECT_EQ(write.direction, 2u);
  EXPECT_EQ(write.dataOut[2], 0x12);
  EXPECT_EQ(write.dataOut[17], 0x78);
  EXPECT_EQ(fakeimgr::controls()[1].cdb, Bytes(6, 0)); // TEST UNIT READY
  EXPECT_EQ(fakeimgr::controls()[1].length, 0u);
  // The write converts the caller's buffer in place, so its 16-bit fields can no longer be used as
  // native numbers afterwards.
  EXPECT_EQ(record[2], 0x12); // left in the controller's order
}

} // namespace
