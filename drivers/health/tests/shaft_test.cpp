// Server-management table parsing, its patch, FRU readers and event thresholds.
#include "harness.h"

#include <cstdlib>

namespace zasm_test {
namespace {

using Bytes = std::vector<uint8_t>;

// A SHAFT with the given regions (id, data), the end signature at the length word.
Bytes table(const std::vector<std::pair<uint8_t, Bytes>> &regions, uint32_t pad = 0,
            const char *id = "$SHF", const char *end = "$ENDSHF") {
  // The fixed header takes nine bytes: four of id, two of version, the length word at 6 and the
  // region count at 8. One two-byte offset per region follows, counted from the start of the
  // table.
  Bytes t = {uint8_t(id[0]), uint8_t(id[1]), uint8_t(id[2]), uint8_t(id[3]), 0, 1, 0, 0,
             uint8_t(regions.size())};
  // The first region starts after the header and offsets, and each takes three bytes of id and
  // length plus its data. Two regions with 5 and 4 data bytes therefore start at 13 and 21.
  size_t off = 9 + 2 * regions.size();
  for (auto &r : regions) {
    t.push_back(uint8_t(off));
    t.push_back(uint8_t(off >> 8));
    off += 3 + r.second.size();
  }
  for (auto &r : regions) {
    t.push_back(r.first);
    t.push_back(uint8_t(r.second.size()));
    t.push_back(uint8_t(r.second.size() >> 8));
    t.insert(t.end(), r.second.begin(), r.second.end());
  }
  // Padding is counted in the length word but belongs to no region, which is how a test produces
  // leftover bytes.
  t.insert(t.end(), pad, 0);
  // Written before the end signature is added, so the length excludes it and also gives the
  // position where the signature begins.
  put16(&t[6], uint32_t(t.size()));
  // Copies exactly seven characters and leaves out the terminating zero; an `end` text must have
  // at least that many.
  t.insert(t.end(), end, end + 7);
  return t;
}

// A fan record: common block with the number, family bytes, then `mechs`.
Bytes fan(uint8_t number, uint8_t type = 1, Bytes mechs = {5, 0x20, 2, 3, 0, 0, 0, 0}) {
  // The 21 bytes are the fixed part, and the mechanism list follows directly. Each mechanism opens
  // with its slot index, kind and sub-kind: the default one fills slot 5, the interrupt, with kind
  // 0x20, sub-kind 2 and GPI number 3.
  Bytes body(21, 0);
  body[0] = number;
  body[1] = type;
  body[2] = 1;
  body[7] = 1;
  body[18] = 40; // minimum speed
  body.insert(body.end(), mechs.begin(), mechs.end());
  // In a feature record the third byte counts what follows the four-byte header, here 21 + 8 = 29,
  // and the fourth gives the size of the fixed part. The revision and patch records below count
  // differently: their length byte includes the byte after it.
  Bytes r = {0x20, 1, uint8_t(body.size()), 21};
  r.insert(r.end(), body.begin(), body.end());
  return r;
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (auto &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class Shaft : public Harness {
protected:
  void SetUp() override {
    Harness::SetUp();
    ASSERT_TRUE(load());
    // Parsing works on a separate zeroed context, so its results do not depend on the driver
    // instance and can be cleared between parses.
    c = static_cast<HealthContext *>(std::calloc(1, HEALTH_CONTEXT_SIZE));
  }
  void TearDown() override {
    reset();
    std::free(c);
    Harness::TearDown();
  }
  // A fresh context: what the last parse placed on the lists and in the groups is freed.
  void reset() {
    // The lists and groups must go before the memset, which wipes the context's pointers to them.
    zasmi_free_linked_list(c);
    OsGrpRemoveGroups(&c->fan_groups);
    OsGrpRemoveGroups(&c->ps_groups);
    std::memset(c, 0, HEALTH_CONTEXT_SIZE);
  }
  uint8_t parse(Bytes t) {
    // The copy gets 1024 zero bytes, and the size passed on is that of the whole buffer, so the
    // parser has to find the table's end from its length word.
    t.resize(t.size() + 1024, 0);
    return ParseSHAFT(c, t.data(), uint32_t(t.size()));
  }
  HealthContext *c = nullptr;
};

TEST_F(Shaft, FeatureRecordsFillEntriesAndWorkBlocks) {
  nlohmann::json section = nlohmann::json::parse(R"({"features": [
    {"kind": "fan", "number": 3, "type": 1, "zone": 4, "gpi": 5, "minimum_speed": 30},
    {"kind": "temperature", "number": 7, "type": 1, "zone": 2, "threshold": 65},
    {"kind": "temperature", "number": 8, "type": 11, "zone": 2},
    {"kind": "power_supply", "number": 1, "type": 1},
    {"kind": "vrm", "number": 2, "type": 1},
    {"kind": "ecc", "number": 1, "type": 1},
    {"kind": "indicator", "number": 1, "type": 1},
    {"kind": "asr", "number": 1, "type": 1}]})");
  ASSERT_EQ(parse(zrv::sim::health::buildShaft(section)), 1);
  EXPECT_EQ(c->family_count[FAM_FAN], 1);
  EXPECT_EQ(c->family_count[FAM_TEMP], 2) << "a type-11 sensor counts without a handler";
  EXPECT_EQ(c->family_count[FAM_PS], 1);
  EXPECT_EQ(c->family_count[FAM_VRM], 1);
  EXPECT_EQ(c->family_count[FAM_ECC], 1);
  EXPECT_EQ(c->family_count[FAM_INDC], 1);
  EXPECT_EQ(c->family_count[FAM_ASR], 1);
  // Entries are filled in record order: the first fan takes index 0, and its number 3 is kept
  // inside the entry.
  const uint8_t *f = c->dt + DT_FAN(0);
  EXPECT_EQ(f[CE_VALID], 1);
  EXPECT_EQ(f[CE_HFLAGS] & 1, 1);
  EXPECT_EQ(f[CE_NUMBER], 3);
  EXPECT_EQ(get16(f + CE_LOCATION), 4u);
  EXPECT_EQ(f[CE_PRESENT], 1);
  EXPECT_EQ(c->fan[0].raw[2], 30) << "minimum speed";
  EXPECT_EQ(c->fan[0].raw[16], 1);
  EXPECT_EQ(c->fan[0].mech[MECH_INTERRUPT], 0x20);
  EXPECT_EQ(c->fan[0].mech[MECH_INTERRUPT + 1], 2);
  EXPECT_EQ(c->fan[0].mech[MECH_INTERRUPT + 2], 5) << "GPI number";
  const uint8_t *t = c->dt + DT_TEMP(0);
  EXPECT_EQ(t[21], 65);
  EXPECT_EQ(t[20], 1);
  EXPECT_EQ(t[17], 1);
  EXPECT_EQ(t[19], 255) << "no second interrupt mechanism";
  EXPECT_EQ(c->dt[DT_TEMP_HDR + 2], 8) << "highest sensor number";
  EXPECT_EQ(c->dt[DT_VERSION + VER_REV_PRESENT], 1);
}

TEST_F(Shaft, ContainerEdgeCases) {
  EXPECT_EQ(parse(table({})), 1) << "N = 0 and L = 9";
  EXPECT_EQ(c->family_count[FAM_FAN], 0);

  // The region ends at 9 + 2 + 3 + 8 = 22 while the length word says 23, which leaves the one byte
  // reported.
  EXPECT_EQ(parse(table({{3, {1, 1, 5, 1, 0x10, 0, 0, 0}}}, 1)), 0);
  EXPECT_TRUE(printed("Parsing of SHAFT incomplete. Remaining SHAFT length: 1\n"));

  EXPECT_EQ(parse(table({}, 0, "$SHF", "$ENDSHX")), 0);
  EXPECT_TRUE(printed("SHAFT end signature is incorrect\n"));

  // Region offsets that would lie in the end signature: the revision bytes are kept all the same.
  reset();
  // The length word is 9 but the count claims two regions, so their offsets would be read from
  // "$END". The parse fails, yet version 1.3 from bytes 4 and 5 is already stored.
  Bytes overlap = {'$', 'S', 'H', 'F', 3, 1, 9, 0, 2, '$', 'E', 'N', 'D', 'S', 'H', 'F'};
  EXPECT_EQ(parse(overlap), 0);
  EXPECT_TRUE(printed("Parsing of SHAFT incomplete. Remaining SHAFT length: 0\n"));
  EXPECT_EQ(c->dt[DT_VERSION + VER_SHAFT_PRESENT], 1);
  EXPECT_EQ(c->dt[DT_VERSION + VER_SHAFT_MINOR], 3);

  // Two revision records, both of type 2, in one region: the second is refused and fails the
  // parse.
  Bytes ssr = {2, 1, 5, 1, 0, 1, 'A', 0, 2, 1, 5, 1, 0, 1, 'B', 0};
  EXPECT_EQ(parse(table({{1, ssr}})), 0);
  EXPECT_TRUE(printed("Attempting to parse the SHAFT Revision Info Record in SSR twice\n"));
}

TEST_F(Shaft, SystemRecordWithFlagClearIsSkipped) {
  // The second byte is the flag. With it clear, the unknown type 0x77 is stepped over by its
  // length, 2, before the type is judged.
  Bytes ssr = {0x77, 0, 2, 9, 9};
  EXPECT_EQ(parse(table({{1, ssr}})), 1);
  EXPECT_FALSE(printed("Unknown SSR Record Type"));
}

TEST_F(Shaft, FeatureRecordRules) {
  // The fans get different numbers because a repeated one would fail the parse. One fan over the
  // limit of 10 is reported and left out, but the parse still succeeds.
  Bytes eleven;
  for (uint8_t i = 1; i <= 11; i++) {
    auto r = fan(i);
    eleven.insert(eleven.end(), r.begin(), r.end());
  }
  EXPECT_EQ(parse(table({{2, eleven}})), 1);
  EXPECT_TRUE(printed("The number of fans present: 11 is more than the maximum allowed: 10\n"));
  EXPECT_EQ(c->family_count[FAM_FAN], 10);
}

TEST_F(Shaft, DuplicateIdsAndDroppedRecords) {
  EXPECT_EQ(parse(table({{2, join({fan(1), fan(1)})}})), 0);
  EXPECT_TRUE(printed("Duplicate Fan IDs: Two Fans have ID #1\n"));

  reset();
  EXPECT_EQ(parse(table({{2, fan(4, 1, {9, 0x20, 2, 3, 0, 0, 0, 0})}})), 1);
  EXPECT_EQ(c->family_count[FAM_FAN], 0) << "slot index 9 drops the feature";

  reset();
  EXPECT_EQ(parse(table({{2, fan(5, 9)}})), 1);
  EXPECT_TRUE(printed("Unknown Fan Type: Fan #5\n"));
  EXPECT_EQ(c->family_count[FAM_FAN], 0);

  reset();
  // Both lengths are 8, so the record agrees with itself but is too short for a fan's fixed
  // fields.
  Bytes shortFan = {0x20, 1, 8, 8, 1, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(parse(table({{2, shortFan}})), 0);
  EXPECT_TRUE(printed("The record length for Fan #1 is invalid\n"));

  reset();
  // The header promises 40 more bytes while the region holds one, so the fault is reported against
  // the region's 5 bytes.
  Bytes overrun = {0x20, 1, 40, 21, 1};
  EXPECT_EQ(parse(table({{2, overrun}})), 0);
  EXPECT_TRUE(printed("Feature Region length invalid: 5\n"));
}

// A fan blowout entry (kind 0x27) whose first part does not fit keeps only its five trailing bytes,
// without kind and sub-kind; a sub-kind-1 entry that fits is stored whole.
TEST_F(Shaft, FanBlowoutEntriesWhoseFirstPartDoesNotFit) {
  // The second mechanism is for slot 8, the blowout. Its five bytes A1 to A5 are all that follow
  // the sub-kind, and they land at offset 8 of the stored block.
  Bytes shortFirst = {5, 0x20, 2, 3, 0, 0, 0, 0, 8, 0x27, 2, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
  EXPECT_EQ(parse(table({{2, fan(1, 1, shortFirst)}})), 1);
  ASSERT_EQ(c->family_count[FAM_FAN], 1) << "the list goes on: the feature is kept";
  const uint8_t *b = c->fan[0].mech + MECH_BLOWOUT;
  EXPECT_EQ(b[0], 0) << "kind not stored";
  EXPECT_EQ(b[1], 0) << "sub-kind not stored";
  EXPECT_EQ(0, std::memcmp(b + 8, "\xA1\xA2\xA3\xA4\xA5", 5));

  reset();
  // Here two more bytes precede the trailing five. They are stored low byte first at offset 2, so
  // 0x11, 0x12 reads as 0x1211, and the last 5 ends up at offset 12.
  Bytes whole = {5, 0x20, 2, 3, 0, 0, 0, 0, 8, 0x27, 1, 0x11, 0x12, 1, 2, 3, 4, 5};
  EXPECT_EQ(parse(table({{2, fan(1, 1, whole)}})), 1);
  b = c->fan[0].mech + MECH_BLOWOUT;
  EXPECT_EQ(b[0], 0x27);
  EXPECT_EQ(b[1], 1);
  EXPECT_EQ(get16(b + 2), 0x1211u);
  EXPECT_EQ(b[12], 5);

  reset();
  Bytes tooShort = {5, 0x20, 2, 3, 0, 0, 0, 0, 8, 0x27, 2, 0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(parse(table({{2, fan(1, 1, tooShort)}})), 1);
  EXPECT_EQ(c->family_count[FAM_FAN], 0) << "not even the trailing bytes fit: the record is dropped";
}

TEST_F(Shaft, EmptyRecordReportsItsLengthOnce) {
  auto &rt = zrv::glue::Runtime::instance();
  rt.clearLines();
  // A body of length 0 has no number byte, so the message names Fan #0; the 5 is the claimed size
  // of the fixed part.
  Bytes empty = {0x20, 1, 0, 5};
  EXPECT_EQ(parse(table({{2, empty}})), 0);
  size_t n = 0;
  for (auto &l : rt.lines())
    if (l.text == "The record length for Fan #0 is invalid\n") n++;
  EXPECT_EQ(n, 1u);
}

TEST_F(Shaft, EntryAccessorsByFamily) {
  uint8_t *e = nullptr;
  WorkBlock *w = nullptr;
  using Single = void (*)(HealthContext *, uint8_t, uint8_t **, WorkBlock **);
  struct Case {
    Single single;
    uint8_t index;
    uint32_t at;
    WorkBlock *wb;
  } cases[] = {
      {SetptrSinglePowerSupplyPtrs, 3, DT_PS(3), &c->ps[3]},
      {SetptrSingleTempSensorPtrs, 31, DT_TEMP(31), &c->temp[31]},
      {SetptrSingleFanPtrs, 9, DT_FAN(9), &c->fan[9]},
      {SetptrSingleDCDCPtrs, 0, DT_VRM(0), &c->vrm[0]},
      {SetptrSingleRTCPtrs, 0, DT_RTC(0), &c->rtc},
      {SetptrSingleNVRAMPtrs, 1, DT_NVRAM(1), &c->nvram[1]},
      {SetptrSingleECCPtrs, 0, DT_ECC, &c->ecc},
      {SetptrSingleASRPtrs, 0, DT_ASR, &c->asr},
      {SetptrSingleFanPtrs, 10, 0, nullptr},
      {SetptrSingleECCPtrs, 1, 0, nullptr},
  };
  for (auto &k : cases) {
    // The pointers keep their values from the case before, so the nulls expected for index 10 of
    // the fans and index 1 of the ECC show that the accessor clears both outputs when the index is
    // out of range.
    k.single(c, k.index, &e, &w);
    EXPECT_EQ(e, k.wb ? c->dt + k.at : nullptr) << k.at;
    EXPECT_EQ(w, k.wb) << k.at;
  }
  SetptrDCDCArrayPtrs(c, &e, &w);
  EXPECT_EQ(e, c->dt + DT_VRM(0));
  EXPECT_EQ(w, c->vrm);
  const uint8_t unregistered[4] = {0x22, 2, 0x90, 2};
  EXPECT_EQ(SetptrMasterIICPtrs(c, unregistered), nullptr);
}

// A fixed part longer than the record: the family fields must not be read past the record, nor
// the mechanism list taken from the records after it.
TEST_F(Shaft, FixedPartLongerThanTheRecordIsALengthFailure) {
  struct Case {
    Bytes record;
    const char *message;
  } cases[] = {
      // Fan: n = 19 holds the common block and the two checked fields; F = 21 also claims the
      // unchecked shared-group word.
      {join({{0x20, 1, 19, 21, 7, 1}, Bytes(17, 0)}), "The record length for Fan #7 is invalid\n"},
      // Temperature sensor: the same with its unchecked work-block word.
      {join({{0x30, 1, 19, 21, 8, 1}, Bytes(17, 0)}),
       "The record length for Temperature Sensor #8 is invalid\n"},
      // Fan controller: n = 17, F = 21.
      {join({{0xB0, 1, 17, 21, 9, 2}, Bytes(15, 0)}),
       "The record length for fan controller #9 is invalid\n"},
  };
  for (auto &k : cases) {
    reset();
    zrv::glue::Runtime::instance().clearLines();
    // A valid fan follows the bad record, so a parser reading past the record would find plausible
    // data there instead of failing. In the fan case n is 19 and F is 21, two bytes too many.
    EXPECT_EQ(parse(table({{2, join({k.record, fan(2)})}})), 0) << k.message;
    EXPECT_TRUE(printed(k.message)) << k.message;
  }
}

// ------------------------------------------------------------------------------------- patch

Bytes patch(std::initializer_list<std::pair<uint8_t, Bytes>> regions) {
  return table(regions, 0, "$SHP", "$ENDSHP");
}

TEST_F(Shaft, PatchReplacesMatchingBytesAndStopsAtAMismatch) {
  Bytes t = table({{1, {2, 1, 6, 1, 0, 1, 'R', 'E', 0}}});
  t.resize(t.size() + 1024, 0);
  // The offset is 20: nine header bytes, one region offset, three bytes of region header and the
  // six bytes of the record before its name.
  uint32_t off = 9 + 2 + 3 + 6; // the revision name
  // One byte 'R' -> 'S' (applies), then two bytes at 'E',0 expecting 'E','X' (second mismatches).
  Bytes data = {1, 1, 5, 1, uint8_t(off), 0, 'R', 'S', 1, 1, 7, 2, uint8_t(off + 1), 0, 'E', 'X', 'F', 'Y'};
  // The patch names revision Q while the table holds RE. The difference is printed but does not
  // stop the patch, since the 'R' below is still replaced.
  Bytes rev = {2, 1, 5, 1, 0, 1, 'Q', 0};
  Bytes p = patch({{1, rev}, {2, data}});
  p.resize(t.size(), 0);
  EXPECT_EQ(PatchSHAFT(t.data(), uint32_t(t.size()), p.data(), uint32_t(p.size())), 0);
  EXPECT_TRUE(printed("SHAFT and Patch signature strings do not match at byte #0"));
  EXPECT_EQ(t[off], 'S');
  // Bytes are compared and replaced one at a time: 'E' matched and became 'F' before the zero
  // after it failed against 'X'. Nothing is rolled back, so a failed patch can leave the table
  // partly changed.
  EXPECT_EQ(t[off + 1], 'F') << "the first byte of the two-byte patch stays replaced";
  EXPECT_TRUE(printed("Two byte patch mis-match beginning at offset"));

  // The offset is stored low byte first and reads 0xFFF0, far beyond this buffer.
  Bytes outside = {1, 1, 5, 1, 0xF0, 0xFF, 0, 1};
  Bytes p2 = patch({{2, outside}});
  p2.resize(t.size(), 0);
  EXPECT_EQ(PatchSHAFT(t.data(), uint32_t(t.size()), p2.data(), uint32_t(p2.size())), 0)
      << "a patch offset outside the table";
}

// ------------------------------------------------------------------------------------- FRU

TEST(Fru, ProductFields) {
  uint8_t fru[FRU_IMAGE_SIZE] = {};
  fru[0] = 1;
  fru[4] = 1; // product area at 8
  uint8_t hs = 0;
  // The header's eight bytes must add up to 0 modulo 256. The bytes so far sum to 2, so the
  // checksum is 254.
  for (int i = 0; i < 7; i++) hs = uint8_t(hs + fru[i]);
  fru[7] = uint8_t(-hs);
  uint8_t *a = fru + 8;
  a[0] = 1;
  // Area lengths and offsets are in units of eight bytes, so the 6 here means 48 bytes, and the 1
  // in the header put the area at byte 8.
  a[1] = 6; // 48 bytes
  a[2] = 0;
  // Manufacturer binary-coded and the version 6-bit coded: fields that are not text are stepped
  // over, and a wanted field that is not text is not read.
  const char *fields[] = {"ZORV", "PS-1", "MODEL\x01X12345", "V1", "SER"};
  // The top two bits of a field's type byte give its coding and the low six its length: 0xC0 is
  // text, so the 12-byte model field is written as 0xCC.
  const uint8_t types[] = {0x00, 0xC0, 0xC0, 0x80, 0xC0};
  int p = 3;
  for (int k = 0; k < 5; k++) {
    const char *f = fields[k];
    size_t n = std::strlen(f);
    a[p++] = uint8_t(types[k] | n);
    std::memcpy(a + p, f, n);
    p += int(n);
  }
  // The value 0xC1 ends the field list.
  a[p++] = 0xC1;
  uint8_t s = 0;
  // Byte 47 is the last of the area and brings the sum of all 48 to 0 modulo 256.
  for (int i = 0; i < 47; i++) s = uint8_t(s + a[i]);
  a[47] = uint8_t(-s);
  char buf[8];
  EXPECT_EQ(IPMIFRUGetModelNumberString(fru, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "MODEL.X") << "cut to size - 1, control characters as '.'";
  EXPECT_EQ(IPMIFRUGetSerialNumberString(fru, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "SER");
  EXPECT_EQ(IPMIFRUGetProductVersionString(fru, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
  fru[4] = 40; // an area past the image
  EXPECT_EQ(IPMIFRUGetSerialNumberString(fru, buf, sizeof buf), 1);
}

// ------------------------------------------------------------------------------------- thresholds

TEST(Thresholds, ScaledBytes) {
  // The low six bits are the value and the top two choose a factor of 1, 10, 100 or 1000: 0x7C is
  // 60 * 10 = 600 and 0x85 is 5 * 100 = 500. A value of 0 stays 0 with a factor, as 0x40 shows.
  struct { uint8_t b; uint32_t v; } cases[] = {{0x00, 0}, {0x40, 0}, {0x3F, 63}, {0x7C, 600}, {0x85, 500}, {0xFF, 63000}};
  for (auto c : cases) EXPECT_EQ(ConvertMultiplyerToUlong(&c.b), c.v) << int(c.b);
}

TEST_F(Harness, EventThresholdCountsWithinItsWindow) {
  ASSERT_TRUE(load());
  OSC_AbstractOSFuncs(); // the services table with its time service, as the start-up builds it
  auto &rt = zrv::glue::Runtime::instance();
  uint8_t count = 2, window = 0x7C; // 600 s
  uint32_t events = 0, last = 0, elapsed = 0;
  EXPECT_EQ(ThresholdExceeded(&count, &events, &last, &elapsed, &window), 0);
  rt.advance(1000);
  EXPECT_EQ(ThresholdExceeded(&count, &events, &last, &elapsed, &window), 0);
  rt.advance(1000);
  // The threshold has to be exceeded, not just reached: with a count of 2, the third event fires,
  // and the stored count stays at 2.
  EXPECT_EQ(ThresholdExceeded(&count, &events, &last, &elapsed, &window), 1);
  EXPECT_EQ(events, 2u);
  // More than the window between two events resets the count.
  events = 1;
  // 601 s is one second more than the window.
  rt.advance(601000);
  EXPECT_EQ(ThresholdExceeded(&count, &events, &last, &elapsed, &window), 0);
  EXPECT_EQ(events, 0u);
  // A threshold whose value is 0 is switched off: the call returns 0 and does not even count the
  // event.
  uint8_t off = 0x40;
  EXPECT_EQ(ThresholdExceeded(&off, &events, &last, &elapsed, &window), 0);
  EXPECT_EQ(events, 0u);
}

// Without the time service, polling thresholds never fire and event thresholds count without
// resetting.
TEST_F(Harness, WithoutATimeServiceWindowsNeverRunOut) {
  ASSERT_TRUE(load());
  OSC_AbstractOSFuncs();
  // Removed after the table is built, because building it fills the slot again. The later call to
  // OSC_AbstractOSFuncs relies on that to bring the time service back.
  OSPtrs.slot[25] = nullptr;
  auto &rt = zrv::glue::Runtime::instance();
  uint8_t count = 3, window = 1; // 1 s
  uint32_t events = 0, last = 0, elapsed = 0, plast = 0, pelapsed = 0;
  for (int i = 0; i < 3; i++) {
    // Each gap is 5 s against a window of 1 s, so with a time service the count would be reset
    // instead of reaching 3.
    rt.advance(5000);
    EXPECT_EQ(ThresholdExceeded(&count, &events, &last, &elapsed, &window), 0);
    EXPECT_EQ(ThresholdPollingExceeded(&window, &plast, &pelapsed), 0);
  }
  EXPECT_EQ(events, 3u);
  EXPECT_EQ(ThresholdExceeded(&count, &events, &last, &elapsed, &window), 1);
  OSC_AbstractOSFuncs();
  EXPECT_EQ(ThresholdPollingExceeded(&window, &plast, &pelapsed), 0) << "the first sample";
  rt.advance(2000);
  // The first call only set the starting time; 2 s later the window of 1 s has run out.
  EXPECT_EQ(ThresholdPollingExceeded(&window, &plast, &pelapsed), 1);
}

} // namespace
} // namespace zasm_test
