// The MIB definition and pairs tables of the builds and the sorted definition array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "zrvagent/agent_build.h"
#include "zrvagent/mibdefs.h"

namespace {

// These tests select an agent build, let get_mib_defs fill the shared mibdefsarray and
// max_mibdefs, and check the row, pair and sorted tables against known counts and entries. Build
// does the selecting and filling in its constructor, so it has to be constructed before any table
// is read. Its destructor goes back to ZRV_BUILD_NONE, which keeps one test's selection from
// leaking into the next. Only one should be live at a time, since the selection is global.
struct Build {
  explicit Build(int b) {
    zrv_select_agent_build(b);
    EXPECT_EQ(get_mib_defs(), 0);
  }
  ~Build() { zrv_select_agent_build(ZRV_BUILD_NONE); }
};

// Indexes the sorted array with no bounds check, so i must be below max_mibdefs. It also relies on
// the definition being linked to a pair entry.
std::string nameAt(int i) { return mibdefsarray[i].def->pairs->name; }

TEST(MibDefs, FoundationTables) {
  Build b(ZRV_BUILD_FOUNDATION);
  int rows = 0, pairs = 0;
  const zrv_mib_row *t = zrv_mib_table(&rows);
  const pair_entry *p = zrv_pairs_table(&pairs);
  EXPECT_EQ(rows, 86);
  EXPECT_EQ(pairs, 70);
  EXPECT_STREQ(t[0].name, "zrvHoMibRevMajor");
  EXPECT_STREQ(t[0].oid, "1.3.6.1.4.1.52807.11.1.1");
  EXPECT_STREQ(t[85].name, "zrvApApplianceDescription");
  EXPECT_STREQ(t[85].datatype, "DisplayString");
  EXPECT_STREQ(t[16].status, "optional");
  EXPECT_STREQ(p[0].path, "host/misc");
  EXPECT_STREQ(p[69].name, "zrvApApplianceDescription");
  EXPECT_STREQ(p[69].path, "host/appliance");

  // The array has one entry for each of the 70 pairs, not for each of the 86 rows; the other 16
  // rows get none.
  ASSERT_EQ(max_mibdefs, 70);
  EXPECT_EQ(nameAt(0), "zrvMeMibRevMajor");
  EXPECT_STREQ(mibdefsarray[0].dot, "1.3.6.1.4.1.52807.10.1.1");
  EXPECT_EQ(nameAt(69), "zrvApApplianceDescription");
  EXPECT_STREQ(mibdefsarray[69].dot, "1.3.6.1.4.1.52807.21.2.2.2");
  // Strictly less than zero, so a duplicate OID fails as well as a wrong order.
  for (int i = 1; i < max_mibdefs; ++i)
    EXPECT_LT(zrv_compare_oids(mibdefsarray[i - 1].def->oid, mibdefsarray[i].def->oid), 0);

  const mibdefs *loc = nullptr;
  for (int i = 0; i < max_mibdefs; ++i)
    if (nameAt(i) == "zrvHoCpuUtilHwLocation")
      loc = mibdefsarray[i].def;
  ASSERT_NE(loc, nullptr);
  EXPECT_EQ(loc->data_type, ZRV_MIB_DT_DISPLAYSTRING);
  EXPECT_EQ(loc->access, ZRV_MIB_ACC_READ_ONLY);
  EXPECT_EQ(loc->status, ZRV_MIB_ST_OPTIONAL);
  // The definition keeps its index in the row table: this is the same row 16 whose status text was
  // checked above.
  EXPECT_EQ(loc->row, 16);
  EXPECT_EQ(loc->pairs->kind, ZRV_PAIR_TABLE);
  EXPECT_EQ(loc->pairs->index_count, 1);
  EXPECT_EQ(locate_pair_entry("zrvHoSWRunningIndex"), nullptr); // a skipped row
  EXPECT_EQ(locate_pair_entry("zrvHoTrapFlags")->item_number, -1);

  int kind = 0;
  // The returned text belongs to the caller and is released with free; kind is set through the
  // pointer.
  char *dot = get_oid_from_mibname("zrvHoFileSysDesc", &kind);
  EXPECT_STREQ(dot, "1.3.6.1.4.1.52807.11.2.4.1.1.2");
  EXPECT_EQ(kind, ZRV_PAIR_TABLE);
  free(dot);
  dot = get_oid_from_mibname("zrvHoTrapFlags", &kind);
  EXPECT_STREQ(dot, "1.3.6.1.4.1.52807.11.2.11.1");
  EXPECT_EQ(kind, ZRV_PAIR_SCALAR);
  free(dot);
  EXPECT_EQ(get_oid_from_mibname("zrvHoClientName", nullptr), nullptr);
}

TEST(MibDefs, StorageTables) {
  Build b(ZRV_BUILD_STORAGE);
  int rows = 0, pairs = 0;
  const zrv_mib_row *t = zrv_mib_table(&rows);
  const pair_entry *p = zrv_pairs_table(&pairs);
  EXPECT_EQ(rows, 824);
  EXPECT_EQ(pairs, 701);
  EXPECT_EQ(max_mibdefs, 701);
  std::map<int, int> perTree;
  std::set<std::string> objects;
  for (int i = 0; i < rows; ++i) {
    zrvoid *o = zrv_make_oid_from_dot(t[i].oid);
    // Index 7 is the arc just after 1.3.6.1.4.1.52807, so 1.3.6.1.4.1.52807.3.1.1 counts under
    // tree 3. The six counts below add up to the 824 rows.
    ++perTree[static_cast<int>(o->subids[7])];
    zrv_delete_oid(o);
  }
  EXPECT_EQ(perTree, (std::map<int, int>{{3, 259}, {5, 175}, {7, 15}, {8, 112}, {14, 51}, {16, 212}}));
  for (int i = 0; i < pairs; ++i)
    objects.insert(p[i].path);
  EXPECT_EQ(objects.size(), 50u);

  EXPECT_STREQ(t[0].name, "zrvDaMibRevMajor");
  EXPECT_STREQ(t[0].oid, "1.3.6.1.4.1.52807.3.1.1");
  EXPECT_STREQ(t[823].name, "zrvSsRaidSystemCntlr2SerialNumber");
  EXPECT_STREQ(t[823].oid, "1.3.6.1.4.1.52807.8.4.1.1.6");
  EXPECT_STREQ(p[0].path, "vxa/misc");
  // Pairs keep their own order: entry 700 here is an ide one, while entry 700 of the sorted array
  // is in tree 16, the highest.
  EXPECT_STREQ(p[700].name, "zrvIdeLogicalDriveRebuildingDisk");
  EXPECT_STREQ(p[700].path, "ide/logdrv");
  EXPECT_EQ(p[700].index_count, 2);

  EXPECT_EQ(nameAt(0), "zrvDaMibRevMajor");
  EXPECT_EQ(nameAt(700), "zrvFcSwitchFibreConnectStatus");
  EXPECT_STREQ(mibdefsarray[700].dot, "1.3.6.1.4.1.52807.16.4.1.1.1.12");
  const pair_entry *hd = locate_pair_entry("zrvScsiPhyDrvRotationalSpeed");
  ASSERT_NE(hd, nullptr);
  EXPECT_STREQ(hd->path, "scsi/hd");
  EXPECT_EQ(hd->index_count, 3);
  EXPECT_EQ(locate_pair_entry("zrvSbDevModel"), nullptr); // tree 7 has no registry objects
  EXPECT_EQ(locate_pair_entry("zrvSsMibRevMinor")->kind, ZRV_PAIR_SCALAR);
}

TEST(MibDefs, BuildsWithoutTablesAndListings) {
  {
    // The inner scope ends this build before the next is selected; otherwise its destructor would
    // run later and clear that selection.
    Build b(ZRV_BUILD_NIC);
    EXPECT_EQ(max_mibdefs, 0);
  }
  Build b(ZRV_BUILD_FOUNDATION);
  // The listings are written to stderr, so capture has to begin before the first print call.
  testing::internal::CaptureStderr();
  print_mibdefs_table_all();
  print_registry_table();
  print_mibdefs_table();
  print_mibdefs_table_nor();
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_NE(out.find("#010062 zrvMeMibRevMajor "), std::string::npos);
  EXPECT_NE(out.find("INTEGER          READ-ONLY        SCALAR   0\n"), std::string::npos);
  EXPECT_NE(out.find("69 zrvApApplianceDescription -1 0 host/appliance 1\n"), std::string::npos);
  EXPECT_NE(out.find("   69 oid_length =11 asn_dot = 1.3.6.1.4.1.52807.21.2.2.2\n"), std::string::npos);
}

} // namespace
