// Get and getnext over fixture registries, and the synthesised version objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <fcntl.h>
#include <sys/msg.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "registry_fixture.h"
#include "oid_text.h"
#include "zrvagent/mailbox.h"
#include "zrvagent/mib_lookup.h"
#include "../lib/registry_index.h"

namespace {

using agentlib_test::num;
using agentlib_test::RegistryRoot;
using agentlib_test::str;
using agentlib_test::writeObject;

const std::string E = "1.3.6.1.4.1.52807.";

struct Lookup : RegistryRoot {
  explicit Lookup(int build) : RegistryRoot(build) { EXPECT_EQ(get_mib_defs(), 0); }
};

struct Answer {
  bool ok = false;
  std::string oid;
  int type = 0;
  long number = 0;
  std::string octets;
};

// Takes over v into an answer.
Answer answer(bool ok, zrvmibvalue *v, const std::string &oid) {
  Answer a;
  a.ok = ok;
  if (ok) {
    a.oid = oid;
    a.type = v->type;
    a.number = v->type == ZRV_INTEGER_TYPE ? v->ivalue : static_cast<long>(v->uvalue);
    if (v->octets)
      a.octets.assign(reinterpret_cast<char *>(v->octets->data), static_cast<size_t>(v->octets->len));
  }
  zrv_delete_zrvmibvalue(v);
  return a;
}

Answer get(const std::string &text) {
  zrvoid *oid = zrv_make_oid_from_dot(text.c_str());
  zrvmibvalue *v = nullptr;
  bool ok = zrv_mib_get(oid, &v) == 0;
  Answer a = answer(ok, v, text);
  zrv_delete_oid(oid);
  return a;
}

Answer getnext(const std::string &text) {
  zrvoid *oid = zrv_make_oid_from_dot(text.c_str());
  zrvmibvalue *v = nullptr;
  zrvoid *next = nullptr;
  bool ok = zrv_mib_getnext(oid, &v, &next) == 0;
  Answer a = answer(ok, v, ok ? dot(next) : "");
  zrv_delete_oid(next);
  zrv_delete_oid(oid);
  return a;
}

void cpuRow(int n, int min) {
  writeObject("host/cpu." + std::to_string(n),
              {num("zrvHoCpuUtilUnitIndex", n), num("zrvHoCpuUtilMin", min), num("zrvHoCpuUtilFiveMin", min + 1),
               num("zrvHoCpuUtilThirtyMin", 0), num("zrvHoCpuUtilHour", 0), str("zrvHoCpuUtilHwLocation", "")});
}

void hostMisc() {
  writeObject("host/misc", {num("zrvHoMibRevMajor", 1), num("zrvHoMibRevMinor", 19), num("zrvHoMibCondition", 2),
                            num("zrvHoTrapFlags", 5)});
}

TEST(MibLookup, ScalarsAndTableRows) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  hostMisc();
  cpuRow(1, 11);
  cpuRow(2, 22);

  Answer a = get(E + "11.2.3.1.1.2.2");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.type, ZRV_INTEGER_TYPE);
  EXPECT_EQ(a.number, 22);
  // A scalar answers at instance 0 only; without an instance there is no answer either.
  EXPECT_EQ(get(E + "11.2.11.1.0").number, 5);
  EXPECT_FALSE(get(E + "11.2.11.1.5").ok);
  EXPECT_FALSE(get(E + "11.2.11.1").ok);
  EXPECT_FALSE(get(E + "11.2.3.1.1.2.9").ok);   // missing instance
  EXPECT_FALSE(get(E + "11.2.3.1.1.2.1.1").ok); // too many instance numbers
  EXPECT_FALSE(get(E + "11.2.2.1.0").ok);       // host/info does not exist
  EXPECT_FALSE(get("1.3.6.1.2.1.1.5.0").ok);

  a = getnext(E + "11.2.3.1.1.2.2");
  EXPECT_EQ(a.oid, E + "11.2.3.1.1.3.1"); // next column, first row
  EXPECT_EQ(a.number, 12);
  EXPECT_EQ(getnext(E + "11.2.3.1.1").oid, E + "11.2.3.1.1.1.1"); // the entry OID
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.2.2");
  EXPECT_EQ(getnext(E + "11.1.1").oid, E + "11.1.1.0");
  EXPECT_EQ(getnext(E + "11.1.1.0").oid, E + "11.1.2.0");
  EXPECT_EQ(getnext(E + "11.1.3.0").oid, E + "11.2.3.1.1.1.1"); // skips the absent host/info
  // Past the table: the next variable that host/misc carries (it has no zrvHoSwVerNextIndex item).
  EXPECT_EQ(getnext(E + "11.2.3.1.1.6.2").oid, E + "11.2.11.1.0");
  // Below the first definition: the first variable of the lowest tree whose object exists.
  EXPECT_EQ(getnext(E + "9").oid, E + "11.1.1.0");
  EXPECT_EQ(getnext("1.3").oid, E + "11.1.1.0");
}

TEST(MibLookup, InstanceSearch) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  cpuRow(1, 11);
  cpuRow(7, 77);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.2.7");
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1.5").oid, E + "11.2.3.1.1.2.7");
  // Instances follow OID order: a bound at or past the chosen range lies above every row.
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.4294967295").oid, E + "11.2.3.1.1.3.1");
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.2147483648").oid, E + "11.2.3.1.1.3.1");
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.0.4294967295").oid, E + "11.2.3.1.1.2.1");
  // Numbers from 268435455 up are never chosen; stray names are ignored.
  cpuRow(268435455, 0);
  cpuRow(-1, 0); // written as host/cpu.-1: its OID would be ...4294967295
  writeObject("host/cpux.3", {num("zrvHoCpuUtilMin", 1)});
  writeObject("host/cpu.8.tmp", {num("zrvHoCpuUtilMin", 1)});
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.7").oid, E + "11.2.3.1.1.3.1");

  std::string table = l.registry() + "/host/cpu";
  int32_t bound[] = {1}, result[5];
  int count = 1;
  ASSERT_EQ(get_next_index(table.c_str(), bound, &count, result), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(result[0], 7);
  count = 0;
  ASSERT_EQ(get_next_index(table.c_str(), nullptr, &count, result), 0);
  EXPECT_EQ(result[0], 1);
  bound[0] = 7;
  count = 1;
  EXPECT_EQ(get_next_index(table.c_str(), bound, &count, result), -1);
}

// Getnext answers from an index of the objects present, kept until the registry changes: rows and
// directories created, removed or renamed after a lookup are seen by the next one.
TEST(MibLookup, GetnextSeesTheRegistryAsItChanges) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  EXPECT_EQ(getnext(E + "11.1.3.0").oid, E + "21.1.1.0"); // empty registry: the next version object
  hostMisc();
  cpuRow(1, 11);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.3.1");
  cpuRow(5, 55);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.2.5");
  ASSERT_EQ(rename("host/cpu.5", "host/cpu.3"), 0);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.2.3");
  ASSERT_EQ(unlink("host/cpu.3"), 0);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.3.1");
  // The whole directory goes and comes back with other rows.
  ASSERT_EQ(std::system("rm -rf host"), 0);
  EXPECT_EQ(getnext(E + "11.1").oid, E + "11.1.1.0"); // version object again
  EXPECT_EQ(getnext(E + "11.1.3.0").oid, E + "21.1.1.0");
  cpuRow(9, 99);
  Answer a = getnext(E + "11.2.3.1.1.2");
  EXPECT_EQ(a.oid, E + "11.2.3.1.1.2.9");
  EXPECT_EQ(a.number, 99);
}

// The answers made for one request (a getnext and those it reads ahead) take the registry's changes
// once, at their first lookup; the lookups after them see every change again.
TEST(MibLookup, HeldLookupsSeeTheRegistryOfTheirFirstLookup) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  hostMisc();
  cpuRow(1, 11);
  zrv_mib_hold_begin();
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2").oid, E + "11.2.3.1.1.2.1");
  cpuRow(5, 55);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.3.1");
  zrv_mib_hold_end();
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.1").oid, E + "11.2.3.1.1.2.5");
}

// The lookup keeps the contents of the object files it reads; every way an agent or a person
// rewrites a file shows at once in the next get and getnext, with no wait in between.
TEST(MibLookup, AnswersFollowEveryRewriteOfAnObjectFile) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  cpuRow(1, 11);
  cpuRow(2, 22);
  const std::string row1 = E + "11.2.3.1.1.2.1";
  struct Case {
    const char *how;
    std::function<void(int)> rewrite; // writes the value into row 1's zrvHoCpuUtilMin
  } cases[] = {
      {"written whole again", [](int v) { cpuRow(1, v); }},
      {"one value written in place",
       [](int v) {
         const int fd = open("host/cpu.1", O_WRONLY);
         const int32_t word = v;
         ASSERT_EQ(pwrite(fd, &word, 4, 252 + 6 * 80 + 4), 4); // the second item's value
         close(fd);
       }},
      {"emptied and written again",
       [](int v) {
         std::ifstream in("host/cpu.1", std::ios::binary);
         std::string bytes((std::istreambuf_iterator<char>(in)), {});
         const int32_t word = v;
         std::memcpy(bytes.data() + 252 + 6 * 80 + 4, &word, 4);
         std::ofstream("host/cpu.1", std::ios::binary | std::ios::trunc) << bytes;
       }},
      {"replaced through a rename",
       [](int v) {
         cpuRow(9, v);
         ASSERT_EQ(rename("host/cpu.9", "host/cpu.1"), 0);
       }},
  };
  int value = 100, before = 11;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.how);
    for (int round = 0; round < 3; ++round, before = value++) {
      EXPECT_EQ(get(row1).number, before) << "read before the rewrite";
      c.rewrite(value);
      EXPECT_EQ(get(row1).number, value);
      EXPECT_EQ(getnext(E + "11.2.3.1.1.2").number, value);
      EXPECT_EQ(get(E + "11.2.3.1.1.2.2").number, 22) << "another row stays as it was";
    }
  }
  ASSERT_EQ(unlink("host/cpu.1"), 0);
  EXPECT_FALSE(get(row1).ok);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2").oid, E + "11.2.3.1.1.2.2");
  // A scalar's file, kept as the rows' are, follows its rewrites in place too.
  hostMisc();
  const std::string trapFlags = E + "11.2.11.1.0";
  EXPECT_EQ(get(trapFlags).number, 5);
  for (int flags = 6; flags < 9; ++flags) {
    const int fd = open("host/misc", O_WRONLY);
    const int32_t word = flags;
    ASSERT_EQ(pwrite(fd, &word, 4, 252 + 4 * 80 + 3 * 4), 4); // the fourth item's value
    close(fd);
    EXPECT_EQ(get(trapFlags).number, flags);
    EXPECT_EQ(getnext(E + "11.2.11.1").number, flags);
  }
}

// The thread that answers a link's requests learns of the registry's changes from a signal: while
// nothing changes its lookups make no read of the kernel's event queue, and each change another
// thread (or process) finished before a lookup began is seen by that lookup.
TEST(MibLookup, SignalledThreadAsksTheKernelOnlyAfterAChange) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  cpuRow(1, 11);
  cpuRow(2, 22);
  const std::string row1 = E + "11.2.3.1.1.2.1";
  EXPECT_EQ(get(row1).number, 11); // the index is made before the thread becomes the signalled one
  std::thread([&] {
    ASSERT_EQ(zrv_mib_signal_changes(), 1);
    auto elsewhere = [](const std::function<void()> &change) { std::thread(change).join(); };
    auto quiet = [&](int value) {
      EXPECT_EQ(get(row1).number, value); // takes what came before
      const unsigned long reads = zrv::agent::registryEventReads();
      for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(get(row1).number, value);
        EXPECT_EQ(getnext(E + "11.2.3.1.1.2").number, value);
      }
      EXPECT_EQ(zrv::agent::registryEventReads(), reads) << "an unchanged registry was asked about (" << value << ")";
    };
    quiet(11);
    for (int value = 12; value < 15; ++value) {
      elsewhere([value] { cpuRow(1, value); });
      EXPECT_EQ(get(row1).number, value);
      quiet(value);
    }
    elsewhere([] {
      const int fd = open("host/cpu.1", O_WRONLY);
      const int32_t word = 77;
      ASSERT_EQ(pwrite(fd, &word, 4, 252 + 6 * 80 + 4), 4); // zrvHoCpuUtilMin written in place
      close(fd);
    });
    EXPECT_EQ(getnext(E + "11.2.3.1.1.2").number, 77);
    quiet(77);
    // Names made, renamed and removed change the index itself.
    elsewhere([] { cpuRow(5, 55); });
    EXPECT_EQ(getnext(E + "11.2.3.1.1.2.2").oid, E + "11.2.3.1.1.2.5");
    elsewhere([] { ASSERT_EQ(rename("host/cpu.5", "host/cpu.3"), 0); });
    EXPECT_EQ(getnext(E + "11.2.3.1.1.2.2").oid, E + "11.2.3.1.1.2.3");
    elsewhere([] { ASSERT_EQ(unlink("host/cpu.3"), 0); });
    EXPECT_EQ(getnext(E + "11.2.3.1.1.2.2").oid, E + "11.2.3.1.1.3.1");
    elsewhere([] { ASSERT_EQ(std::system("rm -rf host"), 0); });
    EXPECT_FALSE(get(row1).ok);
    elsewhere([] { cpuRow(1, 9); });
    quiet(9);
    // While this thread is the one, no other becomes it; other threads ask at every lookup.
    elsewhere([&] {
      EXPECT_EQ(zrv_mib_signal_changes(), 0);
      const unsigned long reads = zrv::agent::registryEventReads();
      EXPECT_EQ(get(row1).number, 9);
      EXPECT_GT(zrv::agent::registryEventReads(), reads);
    });
  }).join();
}

// On that thread a send that waits for room in a full mailbox goes on through the signal of a
// registry write (the thread blocks every other signal).
TEST(MibLookup, SignalledThreadSendsThroughARegistrySignal) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  cpuRow(1, 11);
  const int queue = msgget(IPC_PRIVATE, 0600);
  ASSERT_GE(queue, 0);
  struct Record {
    long type = 1;
    char text[1020] = {};
  } filler;
  std::thread([&] {
    ASSERT_EQ(zrv_mib_signal_changes(), 1);
    EXPECT_EQ(get(E + "11.2.3.1.1.2.1").number, 11); // the watch, made on this thread, signals it
    for (size_t size : {sizeof filler.text, size_t{1}}) // full to the last byte
      while (msgsnd(queue, &filler, size, IPC_NOWAIT) == 0) {
      }
    ASSERT_EQ(errno, EAGAIN);
    std::thread change([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      cpuRow(1, 12); // signals the sender while it waits
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Record taken;
      EXPECT_GE(msgrcv(queue, &taken, sizeof taken.text, 0, IPC_NOWAIT), 0);
    });
    const int32_t record[2] = {1, 7};
    EXPECT_EQ(zrv_msgsnd(queue, record, sizeof record), static_cast<int>(sizeof record));
    change.join();
    EXPECT_EQ(get(E + "11.2.3.1.1.2.1").number, 12);
  }).join();
  msgctl(queue, IPC_RMID, nullptr);
}

TEST(MibLookup, GetnextPassesOverRowsWithoutAUsableValue) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  cpuRow(1, 11);
  cpuRow(2, 22);
  cpuRow(3, 33);
  cpuRow(4, 44);
  // Row 2: the value of zrvHoCpuUtilMin (item 1) points past the file. Row 3: cut short.
  FILE *f = fopen("host/cpu.2", "r+");
  ASSERT_NE(f, nullptr);
  fseek(f, 252 + 80 + 72, SEEK_SET);
  const int32_t away = 100000;
  fwrite(&away, 4, 1, f);
  fclose(f);
  ASSERT_EQ(truncate("host/cpu.3", 100), 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(get(E + "11.2.3.1.1.2.2").ok);
  Answer a = getnext(E + "11.2.3.1.1.2.1");
  EXPECT_EQ(a.oid, E + "11.2.3.1.1.2.4");
  EXPECT_EQ(a.number, 44);
  EXPECT_EQ(getnext(E + "11.2.3.1.1.1.1").oid, E + "11.2.3.1.1.1.2"); // row 2's other items stand
  EXPECT_EQ(getnext(E + "11.2.3.1.1.1.2").oid, E + "11.2.3.1.1.1.4");
  EXPECT_EQ(getnext(E + "11.2.3.1.1.2.4").oid, E + "11.2.3.1.1.3.1");
  // A scalar group whose item has no usable value passes to the next variable.
  writeObject("host/misc", {num("zrvHoMibRevMajor", 1), num("zrvHoMibRevMinor", 19)});
  f = fopen("host/misc", "r+");
  fseek(f, 252 + 72, SEEK_SET);
  fwrite(&away, 4, 1, f);
  fclose(f);
  EXPECT_EQ(getnext(E + "11.1").oid, E + "11.1.2.0");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("item 1 (zrvHoCpuUtilMin) has no valid value"), std::string::npos);
}

TEST(MibLookup, MultiIndexTablesInTheStorageBuild) {
  Lookup l(ZRV_BUILD_STORAGE);
  writeObject("scsi/hd.1.2.3", {num("zrvScsiPhyDrvCntlrIndex", 1), num("zrvScsiPhyDrvBusIndex", 2),
                                num("zrvScsiPhyDrvIndex", 3), str("zrvScsiPhyDrvModel", "DISK 9"),
                                str("zrvScsiPhyDrvFWRev", "1.0")});
  writeObject("scsi/hd.1.10.0", {num("zrvScsiPhyDrvCntlrIndex", 1), num("zrvScsiPhyDrvBusIndex", 10),
                                 num("zrvScsiPhyDrvIndex", 0), str("zrvScsiPhyDrvModel", "DISK 10"),
                                 str("zrvScsiPhyDrvFWRev", "1.0")});
  Answer a = get(E + "5.2.4.1.1.4.1.2.3");
  EXPECT_EQ(a.type, ZRV_OCTET_PRIM_TYPE);
  EXPECT_EQ(a.octets, "DISK 9");
  EXPECT_EQ(getnext(E + "5.2.4.1.1.4.1.2.3").oid, E + "5.2.4.1.1.4.1.10.0");
  EXPECT_EQ(getnext(E + "5.2.4.1.1.4.1").oid, E + "5.2.4.1.1.4.1.2.3"); // a partial instance
  EXPECT_EQ(getnext(E + "5.2.4.1.1.4.1.10.0").oid, E + "5.2.4.1.1.5.1.2.3");
  // Past the last column present: the next version object (tree 7 has no registry objects).
  EXPECT_EQ(getnext(E + "5.2.4.1.1.5.1.10.0").oid, E + "7.1.1.0");
}

TEST(MibLookup, ValueTypes) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  writeObject("host/info", {num("zrvHoName", 7, ZRV_ITEM_UNSIGNED), num("zrvHoVersion", 8, ZRV_ITEM_GAUGE),
                            str("zrvHoDesc", "ab\x01", ZRV_ITEM_RAW), str("zrvHoOsType", "1.3.6.1", ZRV_ITEM_OID),
                            str("zrvHoTelnet", std::string("\x7f\0\0\x01", 4), ZRV_ITEM_IPADDR), num("zrvHoSystemRole", 0, 9)});
  struct Case {
    const char *sub;
    int type;
    long number;
    std::string octets;
  } cases[] = {{"11.2.2.1.0", ZRV_COUNTER_TYPE, 7, ""},
               {"11.2.2.2.0", ZRV_GAUGE_TYPE, 8, ""},
               {"11.2.2.3.0", ZRV_OCTET_PRIM_TYPE, 0, "ab\x01"},
               {"11.2.2.4.0", ZRV_OBJECT_ID_TYPE, 0, "1.3.6.1"},
               {"11.2.2.5.0", ZRV_IP_ADDR_PRIM_TYPE, 0, std::string("\x7f\0\0\x01", 4)},
               {"11.2.2.6.0", ZRV_NULL_TYPE, 0, ""}};
  for (const auto &c : cases) {
    Answer a = get(E + c.sub);
    ASSERT_TRUE(a.ok) << c.sub;
    EXPECT_EQ(a.type, c.type) << c.sub;
    EXPECT_EQ(a.number, c.number) << c.sub;
    EXPECT_EQ(a.octets, c.octets) << c.sub;
  }
}

TEST(MibLookup, RememberedItemNumbers) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  hostMisc();
  pair_entry *flags = locate_pair_entry("zrvHoTrapFlags");
  EXPECT_EQ(get(E + "11.2.11.1.0").number, 5);
  EXPECT_EQ(flags->item_number, 3); // learned by name on first use
  zrv_pair_set_item(flags, 40);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(get(E + "11.2.11.1.0").ok);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("get_mib_obj: item out of range: 40\n"), std::string::npos);
  EXPECT_EQ(flags->item_number, -1); // forgotten, so the next request looks the name up anew
  EXPECT_EQ(get(E + "11.2.11.1.0").number, 5);
  // A damaged file is no answer.
  writeObject("host/misc", {num("zrvHoMibRevMajor", 1)});
  FILE *f = fopen("host/misc", "r+");
  fseek(f, 232, SEEK_SET);
  fputc(0x7F, f);
  fclose(f);
  testing::internal::CaptureStderr();
  zrv_pair_set_item(locate_pair_entry("zrvHoMibRevMajor"), -1);
  EXPECT_TRUE(get(E + "11.1.1.0").ok); // the version object answers instead
  EXPECT_EQ(get(E + "11.1.1.0").number, 1);
  EXPECT_FALSE(get(E + "11.2.11.1.0").ok);
  testing::internal::GetCapturedStderr();
}

TEST(MibLookup, VersionObjectsWithoutRegistryFiles) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  Answer a = get(E + "11.1.2.0");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.type, ZRV_INTEGER_TYPE);
  EXPECT_EQ(a.number, 19);
  EXPECT_EQ(get(E + "21.1.2.0").number, 0);
  EXPECT_FALSE(get(E + "11.1.4.0").ok);
  EXPECT_FALSE(get("1.3.6.1.2.1.7.1.1.0").ok); // outside the maker's enterprise

  a = getnext(E + "10");
  EXPECT_EQ(a.oid, E + "10.1.1.0");
  EXPECT_EQ(a.number, 1);
  EXPECT_EQ(getnext(E + "10.1.1.0").oid, E + "10.1.2.0");
  EXPECT_EQ(getnext(E + "10.1.3.0").oid, E + "11.1.1.0");
  EXPECT_EQ(getnext(E + "11.5").oid, E + "21.1.1.0");
  EXPECT_EQ(getnext(E + "15").oid, E + "21.1.1.0"); // between served trees
  EXPECT_FALSE(getnext(E + "21.1.3.0").ok);          // the end of the build's trees
  EXPECT_FALSE(getnext(E + "21.2.2.2.0").ok);
}

// Each tree's summary objects come from its own object ("scsi/mib", "stsys/mib"): with the SCSI
// directory missing, the SCSI summary answers the build's own revisions (minor 18, as its table
// has it), never the storage-system object's values.
TEST(MibLookup, EachTreesSummaryComesFromItsOwnObject) {
  Lookup l(ZRV_BUILD_STORAGE);
  writeObject("stsys/mib", {num("zrvSsMibRevMajor", 4), num("zrvSsMibRevMinor", 99)});
  EXPECT_EQ(get(E + "8.1.1.0").number, 4);
  EXPECT_EQ(get(E + "8.1.2.0").number, 99);
  EXPECT_EQ(get(E + "5.1.1.0").number, 1);
  EXPECT_EQ(get(E + "5.1.2.0").number, 18);
  EXPECT_EQ(get(E + "5.1.3.0").number, 1);
  writeObject("scsi/mib", {num("zrvScsiMibRevMajor", 2), num("zrvScsiMibRevMinor", 7), num("zrvScsiMibCondition", 3)});
  EXPECT_EQ(get(E + "5.1.2.0").number, 7);
  EXPECT_EQ(get(E + "5.1.3.0").number, 3);
  EXPECT_EQ(get(E + "8.1.2.0").number, 99);
}

TEST(MibLookup, ServedTreesOfEachBuild) {
  struct Case {
    int build, smallest, largest, tree, next, minor;
  } cases[] = {{ZRV_BUILD_FOUNDATION, 10, 21, 11, 21, 19},
               {ZRV_BUILD_STORAGE, 3, 16, 8, 14, 11},
               {ZRV_BUILD_NIC, 18, 18, 18, -1, 2},
               {ZRV_BUILD_SERVER, 1, 22, 6, 9, 17}};
  for (const auto &c : cases) {
    zrv_select_agent_build(c.build);
    EXPECT_EQ(get_smallest_mib_branch(), c.smallest);
    EXPECT_EQ(get_largest_mib_branch(), c.largest);
    EXPECT_EQ(get_mib_branch(c.tree), c.tree);
    EXPECT_EQ(get_next_mib_branch(c.tree), c.next);
    EXPECT_EQ(get_mib_minor_revision(c.tree), c.minor);
    EXPECT_EQ(get_mib_major_revision(c.tree), 1);
    EXPECT_EQ(get_mib_condition(c.tree), 1);
    EXPECT_EQ(get_mib_branch(4), -1);
    EXPECT_EQ(get_mib_minor_revision(4), -1);
  }
  zrv_select_agent_build(ZRV_BUILD_SERVER);
  EXPECT_EQ(is_dot_in_current_package("1.3.6.1.4.1.52807.22.5"), 1);
  EXPECT_EQ(is_dot_in_current_package("1.3.6.1.4.1.52807.3"), 0);
  EXPECT_EQ(is_dot_in_current_package("1.3.6.1.4.1.52807"), 0);
  // Tree 9 never has version objects.
  EXPECT_FALSE(get(E + "9.1.1.0").ok);
  EXPECT_EQ(get(E + "6.1.2.0").number, 17);
  EXPECT_FALSE(getnext(E + "6.1.3.0").ok);
  zrv_select_agent_build(ZRV_BUILD_NONE);
}

TEST(MibLookup, DoNotSkipVersionObjects) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  struct Case {
    std::string request, next;
    std::string expect; // empty: next stands
  } cases[] = {
      {E + "5", E + "11.1.1.0", E + "10.1.1.0"},   // below the smallest version OID
      {E + "5", E + "10.1.1.0", ""},               // next is that very OID
      {E + "5", E + "9.9", ""},                    // the registry's answer comes first
      {E + "10.1.1.0", E + "10.2.1.4.1.0", E + "10.1.2.0"},
      {E + "10.1.3.0", E + "10.2.1.4.1.0", ""},    // past .1.3.0, next in the request's tree
      {E + "10.2.9", E + "21.2.2.1.0", E + "11.1.1.0"},
      {E + "21.1.3.0", E + "21.2.2.1.0", ""},      // at the largest version OID
  };
  for (const auto &c : cases) {
    zrvoid *req = zrv_make_oid_from_dot(c.request.c_str());
    zrvoid *next = zrv_make_oid_from_dot(c.next.c_str());
    zrvmibvalue *v = donot_skip_mib_revision_or_condition(req, &next);
    EXPECT_EQ(v != nullptr, !c.expect.empty()) << c.request << " / " << c.next;
    EXPECT_EQ(dot(next), c.expect.empty() ? c.next : c.expect) << c.request;
    zrv_delete_zrvmibvalue(v);
    zrv_delete_oid(next);
    zrv_delete_oid(req);
  }
}

// A peer manager's getnext (zrv_mib_getnext_answer, the answer handed over in place) answers as the
// copied lookup does with the version objects it would skip put first: a walk of the whole build
// sees the same OIDs and values, every value type, rows and scalars, and the version objects of
// trees with and without registry objects.
TEST(MibLookup, InPlaceGetnextAnswersAsTheCopiedLookup) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  hostMisc();
  cpuRow(1, 11);
  cpuRow(7, 70);
  writeObject("host/info", {num("zrvHoName", 7, ZRV_ITEM_UNSIGNED), num("zrvHoVersion", 8, ZRV_ITEM_GAUGE),
                            str("zrvHoDesc", "ab\x01", ZRV_ITEM_RAW), str("zrvHoOsType", "1.3.6.1", ZRV_ITEM_OID),
                            str("zrvHoTelnet", std::string("\x7f\0\0\x01", 4), ZRV_ITEM_IPADDR),
                            num("zrvHoSystemRole", 0, 9)});
  auto copied = [](const std::string &from) {
    zrvoid *req = zrv_make_oid_from_dot(from.c_str());
    zrvmibvalue *v = nullptr;
    zrvoid *next = nullptr;
    const bool ok = zrv_mib_getnext(req, &v, &next) == 0;
    if (ok)
      if (zrvmibvalue *version = donot_skip_mib_revision_or_condition(req, &next)) {
        zrv_delete_zrvmibvalue(v);
        v = version;
      }
    Answer a = answer(ok, v, ok ? dot(next) : "");
    zrv_delete_oid(next);
    zrv_delete_oid(req);
    return a;
  };
  auto inPlace = [](const std::string &from) {
    zrvoid *req = zrv_make_oid_from_dot(from.c_str());
    Answer a;
    const int rc = zrv_mib_getnext_answer(
        req,
        [](const zrvoid *next, const zrvmibvalue *v, void *context) {
          auto *out = static_cast<Answer *>(context);
          zrvmibvalue *copy = zrv_make_zrvmibvalue();
          *copy = *v;
          copy->octets = v->octets ? zrv_make_octetstring(v->octets->data, v->octets->len) : nullptr;
          *out = answer(true, copy, dot(next));
        },
        &a);
    EXPECT_EQ(rc == 0, a.ok) << from;
    zrv_delete_oid(req);
    return a;
  };
  std::vector<std::string> walked;
  for (std::string at = "1.3"; walked.size() < 500;) {
    const Answer want = copied(at), got = inPlace(at);
    EXPECT_EQ(got.ok, want.ok) << at;
    EXPECT_EQ(got.oid, want.oid) << at;
    EXPECT_EQ(got.type, want.type) << at;
    EXPECT_EQ(got.number, want.number) << at;
    EXPECT_EQ(got.octets, want.octets) << at;
    if (!want.ok || got.oid != want.oid)
      break;
    walked.push_back(want.oid);
    at = want.oid;
  }
  for (const std::string &seen : {E + "10.1.1.0", E + "11.1.3.0", E + "11.2.2.5.0", E + "11.2.3.1.1.2.7",
                                  E + "11.2.11.1.0", E + "21.1.3.0"})
    EXPECT_NE(std::find(walked.begin(), walked.end(), seen), walked.end()) << seen;
  EXPECT_EQ(walked.back(), E + "21.1.3.0"); // the walk ends with the build's trees
  EXPECT_EQ(inPlace(E + "21.1.3.0").ok, false);
}

TEST(MibLookup, LocateRegistryFileAndTokenizer) {
  Lookup l(ZRV_BUILD_FOUNDATION);
  zrvoid *oid = zrv_make_oid_from_dot((E + "10.2.2.2.1.5.4").c_str());
  char path[4096];
  mibdefs *def = nullptr;
  ASSERT_EQ(locate_oid_registry_file(oid, path, sizeof path, &def), 0);
  EXPECT_EQ(std::string(path), l.registry() + "/threshold/entry.4");
  EXPECT_STREQ(def->pairs->name, "zrvMeAlarmValue");
  EXPECT_EQ(locate_oid_registry_file(oid, path, 10, &def), -1);
  zrv_delete_oid(oid);
  zrv_select_agent_build(ZRV_BUILD_FOUNDATION); // the array is gone with a new selection
  oid = zrv_make_oid_from_dot((E + "11.1.1.0").c_str());
  EXPECT_EQ(locate_oid_registry_file(oid, path, sizeof path, &def), -1);
  zrv_delete_oid(oid);

  char buf[] = "trap \"a b\" = 12,x_y; /* note */ #.\n'-:/ @";
  bptr = buf;
  eptr = buf + sizeof buf - 1;
  int expect[] = {TOK_ID, TOK_STRING, TOK_EQUAL, TOK_NUMBER, TOK_COMMA, TOK_ID, TOK_SEMI, TOK_HASH, TOK_DOT,
                  TOK_NEWLINE, TOK_QUOTE, TOK_MINUS, TOK_COLON, TOK_SLASH};
  std::string texts;
  testing::internal::CaptureStderr();
  for (int e : expect) {
    EXPECT_EQ(get_token(), e);
    texts += std::string(text) + "|";
  }
  EXPECT_EQ(get_token(), TOK_END);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("char unknown: @\n"), std::string::npos);
  EXPECT_EQ(texts, "trap|a b|=|12|,|x_y|;|#|.|\n|'|-|:|/|");
  char unclosed[] = "/* open";
  bptr = unclosed;
  eptr = unclosed + sizeof unclosed - 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_token(), TOK_END);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("unmatched comment \n"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(fsize("nofile"), -1);
  testing::internal::GetCapturedStderr();
}

} // namespace
