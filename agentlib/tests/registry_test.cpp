// Registry object files: the byte layout, reading whole with validation, the object queue.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "registry_fixture.h"
#include "byte_order.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/registry.h"

namespace {

using agentlib_test::RegistryRoot;

// Checks registry object files against hand-built bytes and through the library's own writer and
// reader. Each test opens a RegistryRoot first, which makes a fresh registry root the working
// directory, so relative names such as host/cpu.3 land there. The usual path is create_obj,
// init_info for the items, log_data to disk and get_obj to read back, with fileBytes and
// writeBytes inspecting or damaging the file in between. Objects from get_obj, and those created
// without a queue, are one block that the test frees; queued objects go through delete_obj, which
// removes their files too.
std::vector<unsigned char> fileBytes(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncates first, so a shorter image leaves nothing of an earlier file. The stream closes on
// return, so a get_obj that follows sees the bytes.
void writeBytes(const std::string &path, const std::vector<unsigned char> &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Hand-made image of an object file, written field by field at the offsets of the file layout.
struct Image {
  // Starts as zeros, so a field that is not set, padding included, is expected to be zero in the
  // file. Offsets are not checked against the size.
  std::vector<unsigned char> b;
  explicit Image(size_t n) : b(n, 0) {}
  void u32(size_t off, uint32_t v) { zrv_put_le32(&b[off], v); }
  void u16(size_t off, uint16_t v) { zrv_put_le16(&b[off], v); }
  // Copies no terminator; the zero fill behind the text supplies it as long as the text is shorter
  // than its field.
  void text(size_t off, const char *s) { std::memcpy(&b[off], s, std::strlen(s)); }
};

// Object host/cpu.3, key 5, owner 4242, items zrvHoCpuUtilMin (SIGNED 42, read-only) and
// zrvHoCpuUtilHwLocation (STRING "slot 1" in 8 bytes, read-write, handler-less).
Image cpuImage() {
  Image im(424); // 252 + 2 × 80 + 12
  im.u32(0, 4242);
  im.text(4, "host/cpu.3");
  im.text(104, "host/cpu.3");
  im.u32(164, 5);
  im.u32(168, 3);
  im.u32(228, 1);
  // Total size 424, 2 items, 12 data bytes, then the item table at 252 and the data area at 252 +
  // 2 × 80 = 412. get_obj refuses a file whose total and counts disagree.
  im.u32(232, 424);
  im.u32(236, 2);
  im.u32(240, 12);
  im.u32(244, 252);
  im.u32(248, 412);
  im.text(252, "zrvHoCpuUtilMin");
  // Maximum length first, then current length, right behind the 60 name bytes.
  im.u16(312, 4);
  im.u16(314, 4);
  im.b[316] = 1; // SIGNED
  im.b[317] = 2; // read-only
  im.b[318] = 1; // enabled
  // A value offset counts from the start of its own item entry, not of the file: 252 + 160 = 412
  // here, and 332 + 84 = 416 for the second item.
  im.u32(324, 160); // value at 412
  im.u32(328, 1);
  im.text(332, "zrvHoCpuUtilHwLocation");
  im.u16(392, 8);
  im.u16(394, 8);
  im.b[396] = 2; // STRING
  im.b[397] = 0; // read-write
  im.b[398] = 1;
  im.u32(404, 84); // value at 416
  im.u32(408, 2);
  im.u32(412, 42);
  im.text(416, "slot 1");
  return im;
}

// Builds the object of cpuImage through the API. The owner is registered as 4242 and the item ids
// are the literal 1 and 2 rather than get_id() results, because the file is compared byte for byte
// and both are stored in it. The caller frees the object.
obj *makeCpuObject() {
  register_mbox(4242);
  obj *o = create_obj(nullptr, 5, "host/cpu.3", 1, 12, 2);
  char *data = obj_data(o);
  init_info(1, &obj_items(o)[0], "zrvHoCpuUtilMin", 4, ZRV_ITEM_SIGNED, ZRV_ACCESS_RD, ZRV_STATE_ENABLED, data, nullptr);
  init_info(2, &obj_items(o)[1], "zrvHoCpuUtilHwLocation", 8, ZRV_ITEM_STRING, ZRV_ACCESS_RDWR, ZRV_STATE_ENABLED,
            data + 4, nullptr);
  int32_t v = 42;
  std::memcpy(data, &v, 4);
  // Fills 7 of the 8 bytes; the image expects a zero in the last one, so the comparison also
  // relies on create_obj handing out a zeroed data area.
  std::strcpy(data + 4, "slot 1");
  return o;
}

// Writes the object and compares the file with the image, then loads it and compares the memory,
// so an error shared by writer and reader still shows against the hand-made bytes.
TEST(Registry, FileMatchesTheLayoutByteForByte) {
  RegistryRoot reg(ZRV_BUILD_FOUNDATION);
  obj *o = makeCpuObject();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(log_data(o), 0);
  EXPECT_EQ(fileBytes("host/cpu.3"), cpuImage().b);
  struct stat st;
  ASSERT_EQ(stat("host/cpu.3", &st), 0);
  // Set-group-ID, read and write for the owner, read for the group, nothing for others.
  EXPECT_EQ(st.st_mode & 07777, 02640u);
  std::free(o);

  obj *loaded = get_obj("host/cpu.3");
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::memcmp(loaded, cpuImage().b.data(), 424), 0);
  int32_t v;
  std::memcpy(&v, item_value(loaded, 0), 4);
  EXPECT_EQ(v, 42);
  EXPECT_STREQ(static_cast<char *>(item_value(loaded, 1)), "slot 1");
  EXPECT_EQ(get_item_num("zrvHoCpuUtilHwLocation", loaded), 1);
  // This is a prefix of both item names, so -1 shows that the whole name has to match.
  EXPECT_EQ(get_item_num("zrvHoCpuUtil", loaded), -1);
  // One past the last of two items gives null instead of reading beyond the table.
  EXPECT_EQ(item_value(loaded, 2), nullptr);
  std::free(loaded);
  register_mbox(-1);
}

// One item with a 4-byte value takes 252 + 80 + 4 = 336 bytes, and the file must end there
// although 2000 bytes stood under the same name before.
TEST(Registry, ShrunkenObjectLeavesNoOldTail) {
  RegistryRoot reg(ZRV_BUILD_FOUNDATION);
  writeBytes("host_big", std::vector<unsigned char>(2000, 0xEE));
  obj *o = create_obj(nullptr, 1, "host_big", 0, 4, 1);
  init_info(1, obj_items(o), "x", 4, ZRV_ITEM_UNSIGNED, ZRV_ACCESS_RD, 1, obj_data(o), nullptr);
  ASSERT_EQ(log_data(o), 0);
  EXPECT_EQ(fileBytes("host_big").size(), 336u);
  std::free(o);
}

// The stored name is the last two parts of the path, and the numbers after its dots become the
// instance indexes, sign included: var/x/scsi/hd.1.-2.3 gives scsi/hd.1.-2.3 with -2 as the second
// index.
TEST(Registry, NamesAndInstanceIndexes) {
  RegistryRoot reg(ZRV_BUILD_STORAGE);
  obj *a = create_obj(nullptr, 1, "fca/host.2.1", 1, 0, 0);
  EXPECT_STREQ(a->name, "fca/host.2.1");
  EXPECT_EQ(a->index_count, 2);
  EXPECT_EQ(a->index[0], 2);
  EXPECT_EQ(a->index[1], 1);
  struct stat st;
  EXPECT_EQ(stat("fca", &st), 0); // the directory of the path exists
  obj *b = create_obj(nullptr, 1, "host/misc", 1, 0, 0);
  EXPECT_STREQ(b->name, "host/misc");
  EXPECT_EQ(b->index_count, 0);
  obj *c = create_obj(nullptr, 1, "var/x/scsi/hd.1.-2.3", 1, 0, 0);
  EXPECT_STREQ(c->name, "scsi/hd.1.-2.3");
  EXPECT_EQ(c->index[1], -2);
  std::free(a);
  std::free(b);
  std::free(c);
  testing::internal::CaptureStderr();
  // The path field has 100 bytes and the name field 60, terminator included, so 100 characters of
  // path and the 62 characters of "d/" plus 60 are both refused rather than cut.
  EXPECT_EQ(create_obj(nullptr, 1, std::string(100, 'p').c_str(), 0, 0, 0), nullptr);
  EXPECT_EQ(create_obj(nullptr, 1, ("d/" + std::string(60, 'n')).c_str(), 0, 0, 0), nullptr);
  testing::internal::GetCapturedStderr();

  EXPECT_STREQ(get_index_num("scsi/hd.1.2.3"), "1.2.3");
  // Dots in the directory part do not start an index; only those behind the last slash count.
  EXPECT_STREQ(get_index_num("a.b/phys_err.4"), "4");
  EXPECT_EQ(get_index_num("host/misc"), nullptr);
  EXPECT_STREQ(get_index_name("tapecounter.1.2.3.4"), "tapecounter");
  testing::internal::CaptureStderr();
  EXPECT_STREQ(get_index_name("averyverylongname.1"), "averyverylong"); // cut to 13 characters
  EXPECT_NE(testing::internal::GetCapturedStderr().find("get_index_name"), std::string::npos);
  int ints[15], count = -1;
  char name[] = "ha.7.-1";
  EXPECT_EQ(cvt_str_to_int_array(ints, name, &count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ints[1], -1);
  char plain[] = "misc";
  EXPECT_EQ(cvt_str_to_int_array(ints, plain, &count), -1);
  // Seventeen numbers for an array of 15: the call still succeeds, but it stores and counts only
  // the first 15, so ints is not overrun.
  char many[] = "t.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17";
  testing::internal::CaptureStderr();
  EXPECT_EQ(cvt_str_to_int_array(ints, many, &count), 0);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(count, 15);
  EXPECT_EQ(ints[14], 15);
}

// The queue is ordered by key, and equal keys keep their order of creation: keys 7, 3, 7 come out
// as o3, o7a, o7b.
TEST(Registry, ObjectQueueOrderAndDeletion) {
  RegistryRoot reg(ZRV_BUILD_FOUNDATION);
  Q q = nullptr;
  obj *o7a = create_obj(&q, 7, "host/a", 0, 0, 0);
  obj *o3 = create_obj(&q, 3, "host/b", 0, 0, 0);
  obj *o7b = create_obj(&q, 7, "host/c", 0, 0, 0);
  ASSERT_TRUE(o7a && o3 && o7b);
  EXPECT_EQ(create_obj(&q, 1, "host/b", 0, 0, 0), nullptr); // same name: refused, queue unchanged
  std::vector<obj *> order;
  qnode *cursor = q;
  while (void *e = peek_Q(&q, &cursor, Q_PEEK_FORWARD))
    order.push_back(static_cast<obj *>(e));
  EXPECT_EQ(order, (std::vector<obj *>{o3, o7a, o7b}));
  // With a name given, key 0 does not restrict the search, so the object with key 7 is found; with
  // a null name the key decides and the first match from the head wins.
  EXPECT_EQ(find_obj(&q, 0, "host/c"), o7b);
  EXPECT_EQ(find_obj(&q, 7, nullptr), o7a);
  EXPECT_EQ(find_obj(&q, 9, nullptr), nullptr);

  for (obj *o : order)
    ASSERT_EQ(log_data(o), 0);
  // Deleting by key takes the object off the queue and its file off the disk, so a second attempt
  // finds nothing and returns -1.
  EXPECT_EQ(delete_obj(&q, nullptr, 3), 0);
  EXPECT_NE(access("host/b", F_OK), 0);
  EXPECT_EQ(delete_obj(&q, nullptr, 3), -1);
  EXPECT_EQ(delete_obj(&q, nullptr, 0), 0); // every object, files removed
  EXPECT_EQ(q, nullptr);
  EXPECT_NE(access("host/a", F_OK), 0);
  EXPECT_NE(access("host/c", F_OK), 0);
  // Only the object files go; their directory stays.
  EXPECT_EQ(access("host", F_OK), 0);
}

// A well-formed image must load with its table and data positions worked out from the counts.
// Damaged variants, each made from a new copy of that image, must give null.
TEST(Registry, GetObjFindsTablesAndRefusesShortOrInconsistentFiles) {
  RegistryRoot reg(ZRV_BUILD_FOUNDATION);
  // 252 + 80 × 3 + 40 bytes with item count 3: items right after the header, data 240 bytes on.
  Image im(532);
  im.u32(232, 532);
  im.u32(236, 3);
  im.u32(240, 40);
  im.u32(244, 0xDEADBEEF); // addresses in the file are never trusted
  im.u32(248, 0xDEADBEEF);
  for (int i = 0; i < 3; ++i) {
    im.text(252 + 80 * i, ("item" + std::to_string(i)).c_str());
    im.u16(252 + 80 * i + 60, 4);
    im.b[252 + 80 * i + 64] = ZRV_ITEM_UNSIGNED;
    // For i = 2 the offset is 240 - 160 + 8 = 88; the entry starts at 252 + 160 = 412, so the
    // value lies at 500 = 492 + 8, where 102 is stored.
    im.u32(252 + 80 * i + 72, static_cast<uint32_t>(240 - 80 * i + 4 * i)); // value i at data + 4i
    im.u32(492 + 4 * i, 100 + i);
  }
  writeBytes("good", im.b);
  obj *o = get_obj("good");
  ASSERT_NE(o, nullptr);
  // Both are recomputed on load, 252 and 252 + 3 × 80 = 492, replacing the 0xDEADBEEF from the
  // file.
  EXPECT_EQ(o->item_table, 252u);
  EXPECT_EQ(o->data_area, 492u);
  EXPECT_EQ(reinterpret_cast<char *>(obj_items(o)), reinterpret_cast<char *>(o) + 252);
  uint32_t v;
  std::memcpy(&v, item_value(o, 2), 4);
  EXPECT_EQ(v, 102u);
  std::free(o);

  testing::internal::CaptureStderr();
  EXPECT_EQ(get_obj("missing"), nullptr);
  // 100 bytes do not even hold the 252-byte header; the 500 bytes of the next case hold it, but
  // not the 532 it announces.
  writeBytes("short", std::vector<unsigned char>(im.b.begin(), im.b.begin() + 100));
  EXPECT_EQ(get_obj("short"), nullptr);
  writeBytes("truncated", std::vector<unsigned char>(im.b.begin(), im.b.begin() + 500));
  EXPECT_EQ(get_obj("truncated"), nullptr);
  Image bad = im;
  // Four items would need 252 + 320 + 40 = 612 bytes, not 532.
  bad.u32(236, 4); // counts that do not add up to the total
  writeBytes("counts", bad.b);
  EXPECT_EQ(get_obj("counts"), nullptr);
  bad = im;
  bad.u32(232, 0x7FFFFFFF);
  writeBytes("huge", bad.b);
  EXPECT_EQ(get_obj("huge"), nullptr);
  bad = im;
  std::memset(&bad.b[104], 'n', 60); // name without terminator
  writeBytes("unterminated", bad.b);
  EXPECT_EQ(get_obj("unterminated"), nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("get_obj: short is short or damaged"), std::string::npos);
}

// A bad item does not cost the whole object: get_obj still returns it, disables the item, logs its
// number and name, and item_value gives null for it.
TEST(Registry, ItemsWithoutAValidValueAreSkipped) {
  RegistryRoot reg(ZRV_BUILD_FOUNDATION);
  obj *o = makeCpuObject();
  log_data(o);
  std::free(o);
  std::vector<unsigned char> b = fileBytes("host/cpu.3");
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); };
  // The entry starts at 252, so an offset of -252 leads to byte 0 of the object, outside the data
  // area.
  put32(252 + 72, static_cast<uint32_t>(-252)); // item 0's value points at the header
  // The text's room is bytes 416 to 423; with all eight set, no terminator lies within it.
  std::memset(&b[416], 'x', 8);                 // item 1's text loses its terminator
  writeBytes("host/cpu.3", b);
  testing::internal::CaptureStderr();
  obj *l = get_obj("host/cpu.3");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(item_value(l, 0), nullptr);
  EXPECT_EQ(item_value(l, 1), nullptr);
  EXPECT_EQ(obj_items(l)[0].state, ZRV_STATE_DISABLED);
  EXPECT_NE(log.find("item 0 (zrvHoCpuUtilMin) has no valid value, skipped"), std::string::npos);
  EXPECT_NE(log.find("item 1 (zrvHoCpuUtilHwLocation)"), std::string::npos);
  std::free(l);

  // A raw value longer than its room is skipped as well; the other items stay usable.
  agentlib_test::writeObject("host/raw", {agentlib_test::str("r", "abcd", ZRV_ITEM_RAW), agentlib_test::num("n", 9)});
  b = fileBytes("host/raw");
  b[252 + 62] = 9; // length 9 > maximum 4
  writeBytes("host/raw", b);
  testing::internal::CaptureStderr();
  l = get_obj("host/raw");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(item_value(l, 0), nullptr);
  EXPECT_NE(item_value(l, 1), nullptr);
  std::free(l);
}

int handlerCalls = 0;
// Its address is what the test registers and compares.
int testHandler(int, obj *, item_info *, const void *, int) { return ++handlerCalls; }

TEST(Registry, SetHandlersOwnersAndListing) {
  RegistryRoot reg(ZRV_BUILD_FOUNDATION);
  obj *o = create_obj(nullptr, 1, "host/h", 0, 8, 2);
  init_info(get_id(), &obj_items(o)[0], "a", 4, ZRV_ITEM_SIGNED, 0, 1, obj_data(o), testHandler);
  init_info(get_id(), &obj_items(o)[1], std::string(70, 'n').c_str(), 4, ZRV_ITEM_UNSIGNED, 0, 1, obj_data(o) + 4,
            nullptr);
  // The item holds a number, not a pointer, and this call turns it back into the function; an item
  // set up with a null handler gives null.
  EXPECT_EQ(zrv_item_set_handler(&obj_items(o)[0]), &testHandler);
  EXPECT_EQ(zrv_item_set_handler(&obj_items(o)[1]), nullptr);
  EXPECT_EQ(obj_items(o)[0].set_handler, obj_items(o)[0].set_handler); // a small process-local number
  EXPECT_LT(obj_items(o)[0].set_handler, 100u);
  EXPECT_EQ(std::memcmp(obj_items(o)[1].name, std::string(60, 'n').data(), 60), 0); // 60 bytes, no terminator
  EXPECT_EQ(get_item_num(std::string(60, 'n').c_str(), o), 1);
  // Ids from get_id() rise from one call to the next.
  EXPECT_GT(obj_items(o)[1].id, obj_items(o)[0].id);
  ASSERT_EQ(log_data(o), 0);

  // The subdirectory is an entry that cannot be loaded as an object. The pass over the directory
  // logs it and goes on, still returning 0, whereas a missing directory gives -1.
  zrv::testing::makeDirs(reg.registry() + "/host/subdir");
  testing::internal::CaptureStderr();
  EXPECT_EQ(update_all_obj_mbox("host"), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("update_all_obj_mbox: open failed, file = host/subdir"),
            std::string::npos);
  obj *l = get_obj("host/h");
  // After the pass, the owner in the file is this process's id.
  EXPECT_EQ(l->owner, getpid());
  testing::internal::CaptureStderr();
  EXPECT_EQ(update_all_obj_mbox("nodir"), -1);
  testing::internal::GetCapturedStderr();

  FILE *f = tmpfile();
  agentlog_init("t");
  print_obj(f, l, 1);
  // Back to the start, since the same stream is now read.
  rewind(f);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, f))
    out += buf;
  fclose(f);
  EXPECT_NE(out.find("*** host/h - host/h\n"), std::string::npos);
  // The name is right-aligned, access 0 prints as RD/WR, and the value is 0 because the test never
  // stored one.
  EXPECT_NE(out.find("\"                   a\"    SIGNED ENABLED RD/WR: 0\n"), std::string::npos);
  std::free(l);
  std::free(o);
}

} // namespace
