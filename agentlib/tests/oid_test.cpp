// OIDs, octet strings, typed values and MIB definition codes.
#include <gtest/gtest.h>

#include <string>

#include "oid_text.h"
#include "zrvagent/oid.h"

namespace {

// These tests cover building OIDs from text and arrays, ordering and printing them, and the octet
// string, value and definition code helpers. OidPtr frees its OID at the end of the scope, while
// OIDs made directly are deleted by hand. It must not be copied, because both copies would delete
// the same pointer.
struct OidPtr {
  zrvoid *p;
  explicit OidPtr(const char *dot) : p(zrv_make_oid_from_dot(dot)) {}
  ~OidPtr() { zrv_delete_oid(p); }
};

TEST(Oid, Compare) {
  // A prefix sorts before its extension, and arcs compare as unsigned numbers: 2 is below 10, and
  // 4294967295 is above 1, where a signed comparison would put it below.
  struct Case {
    const char *a, *b;
    int expect;
  } cases[] = {
      {"1.3.6.1", "1.3.6.1.0", -1}, {"1.3.6.2", "1.3.6.1.9", 1}, {"1.3.6.1", "1.3.6.1", 0},
      {"1.4294967295", "1.1", 1},   {"1.2", "1.10", -1},
  };
  for (const auto &c : cases) {
    OidPtr a(c.a), b(c.b);
    EXPECT_EQ(zrv_compare_oids(a.p, b.p), c.expect) << c.a << " vs " << c.b;
  }
}

TEST(Oid, FromDottedText) {
  // The leading word is matched in either case and stands for the six arcs 1.3.6.1.4.1; with 52807
  // and 11 that makes 8.
  for (const char *t : {"enterprises.52807.11", "ENTERPRISES.52807.11"}) {
    OidPtr o(t);
    ASSERT_NE(o.p, nullptr);
    EXPECT_EQ(o.p->count, 8);
    EXPECT_EQ(dot(o.p), "1.3.6.1.4.1.52807.11");
  }
  OidPtr big("1.4294967295");
  EXPECT_EQ(big.p->subids[1], 4294967295u);
  EXPECT_EQ(dot(big.p), "1.-1"); // written signed
  // Empty text is not a failure: it gives a single arc of 0.
  OidPtr empty("");
  EXPECT_EQ(empty.p->count, 1);
  EXPECT_EQ(empty.p->subids[0], 0u);
  // The word and the arcs that replace it are both 11 characters long, so the text is 262
  // characters before and after rewriting.
  std::string longText = "enterprises." + std::string(250, '1');
  EXPECT_EQ(zrv_make_oid_from_dot(longText.c_str()), nullptr); // rewritten text over 255 characters
}

TEST(Oid, CopiesAndBoundedText) {
  unsigned long ul[] = {1, 3, 6};
  // A negative int is kept as its unsigned 32-bit value, so -1 becomes 4294967295.
  int in[] = {1, -1};
  zrvoid *a = zrv_make_oid_from_ulp_length(ul, 3);
  zrvoid *b = zrv_make_oid_from_intp_length(in, 2);
  zrvoid *c = zrv_make_oid_from_oid(a);
  EXPECT_EQ(dot(c), "1.3.6");
  EXPECT_EQ(b->subids[1], 4294967295u);
  // "1.3.6" needs 6 bytes with its terminator. When the buffer is too small the result is an empty
  // string, not a cut-off OID.
  char small[4];
  EXPECT_EQ(zrv_make_dot_from_oid(a, small, sizeof small), -1);
  EXPECT_STREQ(small, "");
  // Lives on the stack, so it must not go to zrv_delete_oid. Zero arcs count as success and still
  // overwrite the old "x".
  zrvoid none{0, nullptr};
  char buf[8] = "x";
  EXPECT_EQ(zrv_make_dot_from_oid(&none, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  zrv_delete_oid(a);
  zrv_delete_oid(b);
  zrv_delete_oid(c);
  zrv_delete_oid(nullptr);
}

TEST(Oid, SameBranch) {
  // The first eight arcs decide: a and b agree up to 11, c has 10 there, and d stops after seven.
  // e fails even against itself, as its enterprise arc is not 52807.
  OidPtr a("1.3.6.1.4.1.52807.11.2"), b("1.3.6.1.4.1.52807.11.9.9"), c("1.3.6.1.4.1.52807.10.1"),
      d("1.3.6.1.4.1.52807"), e("1.3.6.1.4.1.9999.11.2");
  EXPECT_EQ(zrv_same_branch_oids(a.p, b.p), 1);
  EXPECT_EQ(zrv_same_branch_oids(a.p, c.p), 0);
  EXPECT_EQ(zrv_same_branch_oids(a.p, d.p), 0);
  EXPECT_EQ(zrv_same_branch_oids(e.p, e.p), 0);
}

TEST(Oid, OctetStringsAndValues) {
  zrvoctetstring *s = zrv_make_octet_from_text("abc");
  EXPECT_EQ(s->len, 3);
  EXPECT_EQ(s->data[3], 0);
  // The length is passed in, so the zero byte in the middle does not end the string; a terminator
  // still follows the data.
  const unsigned char raw[] = {1, 0, 2};
  zrvoctetstring *r = zrv_make_octetstring(raw, 3);
  EXPECT_EQ(r->len, 3);
  EXPECT_EQ(r->data[1], 0);
  EXPECT_EQ(r->data[3], 0);
  zrv_delete_octetstring(s);
  zrv_delete_octetstring(nullptr);

  zrvmibvalue *v = zrv_make_zrvmibvalue();
  EXPECT_EQ(v->type, 0);
  EXPECT_EQ(v->octets, nullptr);
  v->type = ZRV_OCTET_PRIM_TYPE;
  v->octets = r;
  testing::internal::CaptureStdout();
  print_zrvoid_value(v);
  v->type = 99;
  print_zrvoid_value(v);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "mib type is ZRV_OCTET_PRIM_TYPE, length=3 value = \n010002\n"
            "ERROR: mib type is not recognized (99)\n");
  zrv_delete_zrvmibvalue(v);
  zrv_delete_zrvmibvalue(nullptr);
}

TEST(Oid, DefinitionCodes) {
  // Names match whole and without regard to case, so "Integer32" is not taken for INTEGER.
  EXPECT_EQ(zrv_mib_datatype("integer"), ZRV_MIB_DT_INTEGER);
  EXPECT_EQ(zrv_mib_datatype("Integer32"), ZRV_MIB_DT_UNKNOWN);
  EXPECT_EQ(zrv_mib_datatype("TimeTicks"), ZRV_MIB_DT_TIMETICKS);
  EXPECT_EQ(zrv_mib_datatype(""), 0);
  EXPECT_EQ(zrv_mib_access("READ-WRITE"), ZRV_MIB_ACC_READ_WRITE);
  EXPECT_EQ(zrv_mib_access("write-only"), 0);
  EXPECT_EQ(zrv_mib_status("Optional"), ZRV_MIB_ST_OPTIONAL);
  EXPECT_STREQ(zrv_mib_datatype_str(ZRV_MIB_DT_DISPLAYSTRING), "DISPLAYSTRING");
  EXPECT_STREQ(zrv_mib_datatype_str(12), "UNKNOWN");
  EXPECT_STREQ(zrv_mib_access_str(ZRV_MIB_ACC_NOT_ACCESSIBLE), "NOT-ACCESSIBLE");
  EXPECT_STREQ(zrv_mib_access_str(-1), "UNKNOWN");
}

} // namespace
