// Registry object files.
#include "zrvagent/registry.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zrvagent/agentlog.h"
#include "zrvagent/util.h"

// Builds, stores and reads back registry objects, each one contiguous block of header, item table
// and data area. Places inside the block are offsets, not pointers, so log_data can write it as it
// stands and get_obj can load it at any address. create_obj lays out the block, init_info then
// describes each item and its value, and log_data saves the result. Blocks from disk are checked
// before use, and item_value checks an item's bounds again on each call. Set handlers are stored
// as numbers into a table of this process.
static_assert(std::endian::native == std::endian::little, "registry files are little-endian");
// The structs are the file format, since their bytes are written unchanged. A shifted field would
// make existing files unreadable, so these checks stop the build instead.
static_assert(sizeof(obj) == 252);
static_assert(offsetof(obj, owner) == 0 && offsetof(obj, path) == 4 && offsetof(obj, name) == 104);
static_assert(offsetof(obj, key) == 164 && offsetof(obj, index) == 168 && offsetof(obj, index_count) == 228);
static_assert(offsetof(obj, total_size) == 232 && offsetof(obj, item_count) == 236);
static_assert(offsetof(obj, data_size) == 240 && offsetof(obj, item_table) == 244 && offsetof(obj, data_area) == 248);
static_assert(sizeof(item_info) == 80);
static_assert(offsetof(item_info, max_length) == 60 && offsetof(item_info, length) == 62);
static_assert(offsetof(item_info, type) == 64 && offsetof(item_info, access) == 65 && offsetof(item_info, state) == 66);
static_assert(offsetof(item_info, set_handler) == 68 && offsetof(item_info, value_offset) == 72);
static_assert(offsetof(item_info, id) == 76);

extern "C" {
// The process id put into the owner field of new objects; -1 until register_mbox is called.
int agent_mbox = -1;
Q agent_obj_Q = nullptr;
}

namespace {

constexpr int kHeader = static_cast<int>(sizeof(obj));
constexpr int kItem = static_cast<int>(sizeof(item_info));
constexpr int kReadAttempts = 21;
// No registry object comes near this; a larger total is a damaged header.
constexpr int64_t kMaxObjectSize = 16 * 1024 * 1024;

int nextId = 0;

// The name an object is found by on its queue, for the queue's name index.
const char *objectName(const void *object) { return static_cast<const obj *>(object)->name; }

// Guards handlers. Entries are only appended, so a number once given out stays valid while the
// process runs.
std::mutex handlerLock;
std::vector<zrv_set_handler> handlers; // handler number n is handlers[n - 1]

// Gives a handler the same number each time, adding it on first use. 0 is kept for "no handler".
uint32_t handlerNumber(zrv_set_handler h) {
  if (!h)
    return 0;
  std::lock_guard<std::mutex> lock(handlerLock);
  for (size_t i = 0; i < handlers.size(); ++i)
    if (handlers[i] == h)
      return static_cast<uint32_t>(i + 1);
  handlers.push_back(h);
  return static_cast<uint32_t>(handlers.size());
}

bool terminated(const char *field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

// Bytes a value of this item occupies at least.
int64_t valueExtent(const item_info &it) {
  switch (it.type) {
  case ZRV_ITEM_UNSIGNED:
  case ZRV_ITEM_SIGNED:
  case ZRV_ITEM_GAUGE:
    // print_obj reads four bytes for these types, so a shorter declared length, such as 2, still
    // has to have four bytes behind it.
    return it.max_length > 4 ? it.max_length : 4;
  default:
    return it.max_length;
  }
}

// The value's offset from the start of the object when it lies wholly in the data area, else -1.
int64_t valueStart(const obj *o, int n) {
  const item_info &it = obj_items(o)[n];
  // value_offset counts from the item's own record. With two items, item 1 sits at 252 + 80 = 332
  // and the data area starts at 412, so an offset of 80 reaches its first byte. The sum is done in
  // 64 bits so that wild offsets from a file cannot wrap.
  int64_t start = static_cast<int64_t>(o->item_table) + static_cast<int64_t>(n) * kItem + it.value_offset;
  // The last test matters for zero-length values: one starting exactly at the end would pass the
  // extent test.
  if (start < o->data_area || start + valueExtent(it) > o->total_size || start >= o->total_size)
    return -1;
  const char *v = reinterpret_cast<const char *>(o) + start;
  switch (it.type) {
  case ZRV_ITEM_STRING:
  case ZRV_ITEM_OID:
    // Text is later read up to its terminator, so one has to lie within max_length; a max_length
    // of 0 therefore fails.
    if (!terminated(v, static_cast<size_t>(it.max_length)))
      return -1;
    break;
  case ZRV_ITEM_RAW:
  case ZRV_ITEM_IPADDR:
    // print_obj walks length bytes of a raw value, while only max_length bytes were checked
    // against the block.
    if (it.length > it.max_length)
      return -1;
    break;
  default:
    break;
  }
  return start;
}

// The parts must add up exactly: one item and 40 data bytes make 252 + 80 + 40 = 372. It also
// checks that path and name end inside their fields, as they are used as C strings afterwards.
bool sizesAgree(const obj *o, int64_t total) {
  return o->total_size == total && o->item_count >= 0 && o->data_size >= 0 &&
         static_cast<int64_t>(kHeader) + static_cast<int64_t>(kItem) * o->item_count + o->data_size == total &&
         o->index_count >= 0 && o->index_count <= ZRV_OBJ_MAX_INDEX && terminated(o->path, sizeof o->path) &&
         terminated(o->name, sizeof o->name);
}

// Reads from offset 0 whatever the file position, which lets readOnce read the header and then the
// whole file through one descriptor. End of file before size bytes counts as failure.
bool readAll(int fd, void *buf, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, static_cast<char *>(buf) + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One attempt at reading the file whole; null when it is short or inconsistent right now.
obj *readOnce(int fd) {
  obj header;
  if (!readAll(fd, &header, sizeof header))
    return nullptr;
  int64_t total = header.total_size;
  if (total < kHeader || total > kMaxObjectSize)
    return nullptr;
  // A file shorter than its header's total cannot be read whole now: no buffer for it.
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < total)
    return nullptr;
  auto *o = static_cast<obj *>(std::malloc(static_cast<size_t>(total)));
  if (!o)
    return nullptr;
  // The header is read again here as part of the block. Comparing it with the total from the first
  // read rejects a file whose size changed in between.
  if (!readAll(fd, o, static_cast<size_t>(total)) || !sizesAgree(o, total)) {
    std::free(o);
    return nullptr;
  }
  return o;
}

// Gives up single items rather than the whole object. Their records stay in place, so item numbers
// do not shift.
void disableBadItems(obj *o, const char *path) {
  for (int i = 0; i < o->item_count; ++i) {
    if (valueStart(o, i) >= 0)
      continue;
    item_info &it = obj_items(o)[i];
    agentlog_fprintf(stderr, "get_obj: %s: item %d (%.60s) has no valid value, skipped\n", path, i, it.name);
    it.value_offset = 0; // points at the record itself: never inside the data area
    it.max_length = it.length = 0;
    it.state = ZRV_STATE_DISABLED;
  }
}

const char *typeWord(int t) {
  static const char *const words[] = {"UNSIGNED", "SIGNED", "STRING", "RAW", "OID"};
  return t >= 0 && t < 5 ? words[t] : "UNKNOWN";
}

} // namespace

extern "C" {

// Hands out a writable pointer even for a const object. It does no checks; obj_item is the variant
// that takes care of null and range.
item_info *obj_items(const obj *o) {
  return reinterpret_cast<item_info *>(reinterpret_cast<char *>(const_cast<obj *>(o)) + o->item_table);
}

char *obj_data(const obj *o) { return reinterpret_cast<char *>(const_cast<obj *>(o)) + o->data_area; }

item_info *obj_item(const obj *o, int n) {
  if (!o || n < 0 || n >= o->item_count)
    return nullptr;
  return &obj_items(o)[n];
}

// Null means no such item or no valid value. Items turned off by disableBadItems end up here too,
// because offset 0 lies before the data area.
void *item_value(const obj *o, int n) {
  if (!obj_item(o, n))
    return nullptr;
  int64_t start = valueStart(o, n);
  return start < 0 ? nullptr : reinterpret_cast<char *>(const_cast<obj *>(o)) + start;
}

// Numbers beyond the table give null, as can happen with an object loaded from a file whose
// handlers were not registered in this process.
zrv_set_handler zrv_item_set_handler(const item_info *item) {
  if (!item || item->set_handler == 0)
    return nullptr;
  std::lock_guard<std::mutex> lock(handlerLock);
  return item->set_handler <= handlers.size() ? handlers[item->set_handler - 1] : nullptr;
}

int register_mbox(int pid) {
  agent_mbox = pid;
  return 0;
}

// Counts 1, 2, 3 and so on, and starts again at 1 after INT32_MAX, so 0 is never handed out and
// the increment cannot overflow.
int get_id(void) {
  if (nextId == INT32_MAX)
    nextId = 0;
  return ++nextId;
}

// Tells only equal from different, so it suits findkey_Q but not ordinsert_Q, which needs an
// order.
int obj_scmp(const void *name, const void *object) {
  return std::strncmp(static_cast<const char *>(name), static_cast<const obj *>(object)->name, ZRV_OBJ_NAME_SIZE) == 0
             ? 0
             : 1;
}

// Compares instead of subtracting, because the difference of two 32-bit unsigned keys may not fit
// an int.
int obj_vcmp(const void *key, const void *object) {
  uint32_t k = *static_cast<const uint32_t *>(key);
  uint32_t ok = static_cast<const obj *>(object)->key;
  return k < ok ? -1 : (k > ok ? 1 : 0);
}

// Orders object against object for ordinsert_Q, where the first argument is an element and not a
// bare key. Objects with equal keys stay in order of insertion.
int obj_ncmp(const void *a, const void *b) { return obj_vcmp(&static_cast<const obj *>(a)->key, b); }

// Points to the first part after a dot that starts with a digit or a minus: "fan.3.1" gives "3.1",
// "a.b.3" gives "3", and "a.b" gives null.
const char *get_index_num(const char *name) {
  if (!name)
    return nullptr;
  for (const char *p = std::strchr(name, '.'); p; p = std::strchr(p + 1, '.'))
    if ((p[1] >= '0' && p[1] <= '9') || p[1] == '-')
      return p + 1;
  return nullptr;
}

// Returns the name without its instance numbers, "fan" for "fan.3.1", cut to 13 characters. The
// buffer is static, so the next call overwrites the result.
char *get_index_name(const char *name) {
  static char base[14];
  if (!name)
    return nullptr;
  const char *suffix = get_index_num(name);
  size_t n = suffix ? static_cast<size_t>(suffix - 1 - name) : std::strlen(name);
  if (n >= sizeof base) {
    agentlog_fprintf(stderr, "get_index_name: %s: base name cut to %zu characters\n", name, sizeof base - 1);
    n = sizeof base - 1;
  }
  std::memcpy(base, name, n);
  base[n] = '\0';
  return base;
}

// Turns "fan.3.-1" into 3 and -1 with a count of 2. It writes terminators over the dots, so the
// caller passes a scratch copy, and ints needs room for ZRV_OBJ_MAX_INDEX numbers. Without
// instance numbers it returns -1 and a count of 0.
int cvt_str_to_int_array(int *ints, char *name, int *count) {
  *count = 0;
  char *p = const_cast<char *>(get_index_num(name));
  if (!p)
    return -1;
  while (p) {
    if (*count == ZRV_OBJ_MAX_INDEX) {
      agentlog_fprintf(stderr, "cvt_str_to_int_array: %s: more than %d instance numbers, cut\n", name,
                       ZRV_OBJ_MAX_INDEX);
      break;
    }
    char *dot = std::strchr(p, '.');
    if (dot)
      *dot = '\0';
    ints[(*count)++] = std::atoi(p);
    p = dot ? dot + 1 : nullptr;
  }
  return 0;
}

// Makes a zeroed object, puts it on the queue in key order and creates its directory; the file
// itself appears only with log_data. Bad sizes, overlong names and a name already on the queue
// give null. Without a queue the caller owns the object.
obj *create_obj(Q *queue, uint32_t key, const char *path, int parse_index, int data_size, int item_count) {
  if (!path || data_size < 0 || item_count < 0)
    return nullptr;
  size_t plen = std::strlen(path);
  if (plen >= ZRV_OBJ_PATH_SIZE) {
    agentlog_fprintf(stderr, "create_obj: path %s is longer than %d characters\n", path, ZRV_OBJ_PATH_SIZE - 1);
    return nullptr;
  }
  char copy[ZRV_OBJ_PATH_SIZE];
  std::memcpy(copy, path, plen + 1);
  const char *name = path_end(copy, 1);
  if (std::strlen(name) >= ZRV_OBJ_NAME_SIZE) {
    agentlog_fprintf(stderr, "create_obj: name %s is longer than %d characters\n", name, ZRV_OBJ_NAME_SIZE - 1);
    return nullptr;
  }
  // Two items and 100 data bytes make 252 + 160 + 100 = 512. Computing in 64 bits keeps a huge
  // item count from wrapping below the limit.
  int64_t total = static_cast<int64_t>(kHeader) + static_cast<int64_t>(kItem) * item_count + data_size;
  if (total > kMaxObjectSize)
    return nullptr;
  if (queue && findname_Q(queue, name, objectName))
    return nullptr;
  auto *o = static_cast<obj *>(std::calloc(1, static_cast<size_t>(total)));
  if (!o)
    return nullptr;
  o->owner = agent_mbox;
  std::memcpy(o->path, path, plen + 1);
  std::strcpy(o->name, name);
  o->key = key;
  if (parse_index) {
    char idx[ZRV_OBJ_NAME_SIZE];
    // Parsing cuts its input apart, so it gets its own copy and o->name keeps its dots.
    std::strcpy(idx, name);
    int count = 0;
    if (cvt_str_to_int_array(o->index, idx, &count) == 0)
      o->index_count = count;
  }
  o->total_size = static_cast<int32_t>(total);
  o->item_count = item_count;
  o->data_size = data_size;
  o->item_table = static_cast<uint32_t>(kHeader);
  o->data_area = static_cast<uint32_t>(kHeader + kItem * item_count);
  if (queue && !ordinsert_Q(queue, o, obj_ncmp)) {
    std::free(o);
    return nullptr;
  }
  // Objects are found by name on every poll: the queue keeps an index of them.
  if (queue)
    index_Q(queue, objectName);
  char dir[ZRV_OBJ_PATH_SIZE];
  std::memcpy(dir, path, plen + 1);
  // Trims the copy in place to the directory part, which is empty when there is none to create.
  path_end(dir, -1);
  if (dir[0])
    create_dir(dir, 1);
  return o;
}

// Describes one item. The value must already lie in the data area of the object that holds info,
// since only the distance between the two is stored; moving either one alone breaks the link.
int init_info(int id, item_info *info, const char *name, int length, int type, int access, int state, void *value,
              zrv_set_handler handler) {
  if (!info)
    return -1;
  // Clearing the whole field ends shorter names with a zero and leaves no old bytes to reach the
  // file.
  std::memset(info->name, 0, sizeof info->name);
  if (name)
    // The name field is 60 bytes; a 60-character name fills it without a terminator.
    std::memcpy(info->name, name, std::min(std::strlen(name), sizeof info->name));
  info->max_length = info->length = static_cast<uint16_t>(length);
  info->type = static_cast<uint8_t>(type);
  info->access = static_cast<uint8_t>(access);
  info->state = static_cast<uint8_t>(state);
  info->pad = 0;
  info->set_handler = handlerNumber(handler);
  info->value_offset = static_cast<int32_t>(static_cast<char *>(value) - reinterpret_cast<char *>(info));
  info->id = id;
  return 0;
}

// Overwrites the file in place, so a reader may catch it half written; get_obj tries again for
// that reason.
int log_data(obj *o) {
  int fd = open(o->path, O_RDWR | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    agentlog_fprintf(stderr, "log_data: open failed, file = %s\n", o->path);
    return -1;
  }
  // The mode given to open is cut by the umask and counts only for a new file, so the bits are set
  // here for both cases.
  if (fchmod(fd, 02640) != 0) {
    agentlog_fprintf(stderr, "log_data: fchmod failed, file = %s, errno = %d\n", o->path, errno);
    close(fd);
    return -1;
  }
  ssize_t n = write(fd, o, static_cast<size_t>(o->total_size));
  if (n != o->total_size) {
    agentlog_fprintf(stderr, "log_data: write failed, file = %s\n", o->path);
    close(fd);
    return -1;
  }
  // A shrunken object must not leave the old tail behind: the file's length is its total size.
  if (ftruncate(fd, o->total_size) != 0) {
    agentlog_fprintf(stderr, "log_data: write failed, file = %s\n", o->path);
    close(fd);
    return -1;
  }
  close(fd);
  return 0;
}

// Loads an object that the caller frees. A file that cannot be opened gives null at once, while a
// short or inconsistent one is opened and read afresh, up to 21 times, in case a writer was in the
// middle of it.
obj *get_obj(const char *path) {
  if (!path)
    return nullptr;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return nullptr;
    obj *o = readOnce(fd);
    close(fd);
    if (o) {
      // Both offsets are derived from the checked item count, replacing whatever the file held.
      // This has to precede disableBadItems, which finds items and values through them.
      o->item_table = static_cast<uint32_t>(kHeader);
      o->data_area = static_cast<uint32_t>(kHeader + kItem * o->item_count);
      disableBadItems(o, path);
      return o;
    }
  }
  agentlog_fprintf(stderr, "get_obj: %s is short or damaged, skipped\n", path);
  return nullptr;
}

// A name takes precedence and the key is then ignored; the key counts only when name is null.
obj *find_obj(Q *queue, uint32_t key, const char *name) {
  if (!queue)
    return nullptr;
  if (name)
    return static_cast<obj *>(findname_Q(queue, name, objectName));
  return static_cast<obj *>(findkey_Q(queue, &key, obj_vcmp));
}

// Works in three ways. Without a queue it removes the given object and its path. With a queue but
// neither object nor key it empties the queue, removing each path. Otherwise it takes one object
// off the queue by key, unlinks its file and frees it. -1 means there was nothing to delete.
int delete_obj(Q *queue, obj *object, uint32_t key) {
  if (!queue) {
    if (!object)
      return -1;
    remove_all_dir(object->path);
    std::free(object);
    return 0;
  }
  if (!object && key == 0) {
    while (auto *o = static_cast<obj *>(remove_Q(queue, Q_HEAD))) {
      remove_all_dir(o->path);
      std::free(o);
    }
    return 0;
  }
  uint32_t k = object ? object->key : key;
  auto *o = static_cast<obj *>(keyremove_Q(queue, &k, obj_vcmp));
  if (!o)
    return -1;
  unlink(o->path);
  std::free(o);
  return 0;
}

// A 60-character name fills the field without a terminator, so that length is accepted before
// name[n] is looked at, which would lie past the field.
int get_item_num(const char *name, const obj *o) {
  if (!name || !o)
    return -1;
  size_t n = std::strlen(name);
  if (n > ZRV_ITEM_NAME_SIZE)
    return -1;
  const item_info *items = obj_items(o);
  for (int i = 0; i < o->item_count; ++i)
    if (std::strncmp(items[i].name, name, ZRV_ITEM_NAME_SIZE) == 0 &&
        (n == ZRV_ITEM_NAME_SIZE || items[i].name[n] == '\0'))
      return i;
  return -1;
}

// The owner is the first field, so writing four bytes at offset 0 makes this process the owner and
// leaves the rest of the file alone. A file that fails is logged and passed over, and the result
// is still 0; only an unreadable directory gives -1.
int update_all_obj_mbox(const char *directory) {
  DIR *d = opendir(directory);
  if (!d) {
    agentlog_fprintf(stderr, "update_all_obj_mbox: opendir %s failed.\n", directory);
    return -1;
  }
  int32_t pid = static_cast<int32_t>(getpid());
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.')
      continue;
    std::string file = std::string(directory) + "/" + e->d_name;
    int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      agentlog_fprintf(stderr, "update_all_obj_mbox: open failed, file = %s\n", file.c_str());
      continue;
    }
    if (pwrite(fd, &pid, sizeof pid, 0) != static_cast<ssize_t>(sizeof pid))
      agentlog_fprintf(stderr, "update_all_obj_mbox: write failed, file = %s\n", file.c_str());
    close(fd);
  }
  closedir(d);
  return 0;
}

void print_obj(FILE *stream, const obj *o, int with_items) {
  if (!o)
    return;
  agentlog_fprintf(stream, "\n*** %s - %s\n", o->name, o->path);
  if (!with_items)
    return;
  static const char *const access[] = {"RD/WR", "WR", "RD"};
  for (int i = 0; i < o->item_count; ++i) {
    const item_info &it = obj_items(o)[i];
    // The stored name may fill its field without a terminator, so it is copied and ended here.
    char name[ZRV_ITEM_NAME_SIZE + 1];
    std::memcpy(name, it.name, ZRV_ITEM_NAME_SIZE);
    name[ZRV_ITEM_NAME_SIZE] = '\0';
    char line[512];
    int n = std::snprintf(line, sizeof line, "\"%20s\" %9s %7s %5s: ", name, typeWord(it.type),
                          it.state ? "ENABLED" : "DISABLED", it.access < 3 ? access[it.access] : "?");
    std::string text(line, n > 0 ? static_cast<size_t>(n) : 0);
    if (it.type == ZRV_ITEM_STRING || it.type == ZRV_ITEM_RAW || it.type == ZRV_ITEM_OID)
      text += "\n";
    const auto *v = static_cast<const unsigned char *>(item_value(o, i));
    if (!v) {
      text += "(no value)\n";
    } else if (it.type == ZRV_ITEM_STRING || it.type == ZRV_ITEM_OID) {
      text += reinterpret_cast<const char *>(v);
      text += "\n";
    } else if (it.type == ZRV_ITEM_RAW) {
      for (int b = 0; b < it.length; ++b) {
        std::snprintf(line, sizeof line, "%X ", v[b]);
        text += line;
      }
      text += "\n";
    } else {
      uint32_t u;
      // A value may start at any byte of the data area, so it is copied out rather than read
      // through an integer pointer.
      std::memcpy(&u, v, 4);
      if (it.type == ZRV_ITEM_UNSIGNED)
        std::snprintf(line, sizeof line, "%u\n", u);
      else
        std::snprintf(line, sizeof line, "%d\n", static_cast<int32_t>(u));
      text += line;
    }
    // Each item is gathered into one text first and so goes to the log in a single call.
    agentlog_fprintf(stream, "%s", text.c_str());
  }
}

} // extern "C"
