/*
 * Keeps a set of registry objects for host data and alarm rows, each built in memory from an item
 * table, held in objects_ by name and handed to log_data. start() takes over what an earlier run
 * left, refresh() compares the host's current data with the last reading and replaces only what
 * differs, and set() checks or applies one change. Objects are built by the make functions and
 * then owned by objects_ through put(), while drop() removes both the file and the memory. Paths
 * are relative, so the working directory must be the registry root before start() runs. nextIndex_
 * ties the alarm code together: it names the one row that is free to claim.
 */
#include "foundation_agent.h"

#include "host_path.h"
#include "zrvagent/agentlog.h"
#include "zrvagent/util.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace zrv::foundation {
namespace {

constexpr const char *kSimFileSystems = "/run/zrvsim/filesys";
constexpr const char *kHostname = "/proc/sys/kernel/hostname";

// Item layouts. Each table lists the items of one kind of object in order: name, type, width,
// access. Values lie one after the other in the data area.
struct Item {
  const char *name;
  uint8_t type;
  uint16_t width;
  uint8_t access;
};

constexpr Item kHostInfo[] = {
    {"zrvHoName", ZRV_ITEM_STRING, 64, ZRV_ACCESS_RD},
    {"zrvHoSystemRole", ZRV_ITEM_STRING, 64, ZRV_ACCESS_RDWR},
    {"zrvHoSystemRoleDetail", ZRV_ITEM_STRING, 128, ZRV_ACCESS_RDWR},
};
// These are positions in kHostInfo, so the two must keep the same order.
enum { kHoName, kHoRole, kHoRoleDetail };

constexpr Item kFileSys[] = {
    {"zrvHoFileSysIndex", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvHoFileSysDesc", ZRV_ITEM_STRING, 64, ZRV_ACCESS_RD},
    {"zrvHoFileSysSpaceTotal", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvHoFileSysSpaceUsed", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvHoFileSysPercentSpaceUsed", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvHoFileSysAllocUnitsTotal", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvHoFileSysAllocUnitsUsed", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
};

constexpr Item kThresholdMisc[] = {{"zrvMeAlarmNextIndex", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD}};

// Alarm rows: item n is column n + 1.
constexpr Item kAlarm[] = {
    {"zrvMeAlarmIndex", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvMeAlarmInterval", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmVariable", ZRV_ITEM_OID, 128, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmSampleType", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmValue", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RD},
    {"zrvMeAlarmStartupAlarm", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmRisingThreshold", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmFallingThreshold", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmPermanence", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmOwner", ZRV_ITEM_STRING, 64, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmStatus", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmSeverity", ZRV_ITEM_SIGNED, 4, ZRV_ACCESS_RDWR},
    {"zrvMeAlarmExtendedDescription", ZRV_ITEM_STRING, 128, ZRV_ACCESS_RDWR},
};
// Positions in kAlarm for the columns the code treats specially; moving a table line means
// changing these too.
enum { kAlIndex = 0, kAlInterval = 1, kAlVariable = 2, kAlOwner = 9, kAlStatus = 10 };

// Adds up the item widths for the data area, then points each item at its slice of it. kHostInfo
// needs 64 + 64 + 128 = 256 bytes, with its values at offsets 0, 64 and 128. The caller owns the
// result until put() takes it.
template <size_t N> obj *makeObject(const std::string &path, uint32_t key, const Item (&items)[N]) {
  int size = 0;
  for (const Item &i : items) size += i.width;
  obj *o = create_obj(nullptr, key, path.c_str(), 1, size, static_cast<int>(N));
  if (o == nullptr) return nullptr;
  char *value = obj_data(o);
  for (size_t n = 0; n < N; ++n) {
    init_info(get_id(), obj_item(o, static_cast<int>(n)), items[n].name, items[n].width, items[n].type,
              items[n].access, ZRV_STATE_ENABLED, value, nullptr);
    value += items[n].width;
  }
  return o;
}

int32_t getInt(const obj *o, int item) {
  int32_t v = 0;
  if (void *p = item_value(o, item)) std::memcpy(&v, p, 4);
  return v;
}
void setInt(obj *o, int item, int32_t v) {
  if (void *p = item_value(o, item)) std::memcpy(p, &v, 4);
}
std::string getText(const obj *o, int item) {
  const item_info *i = obj_item(o, item);
  const char *p = static_cast<const char *>(item_value(o, item));
  // strnlen stops at the item's width, so a value that fills its field without a terminator is
  // still read within bounds.
  return i && p ? std::string(p, strnlen(p, i->max_length)) : std::string();
}
void setText(obj *o, int item, const std::string &text) {
  item_info *i = obj_item(o, item);
  char *p = static_cast<char *>(item_value(o, item));
  if (!i || !p || i->max_length == 0) return;
  // Clearing the whole field first removes the tail of a longer old text and leaves the terminator
  // in place, as at most max_length - 1 bytes are copied: 63 for a 64-byte item.
  std::memset(p, 0, i->max_length);
  std::memcpy(p, text.data(), std::min<size_t>(text.size(), i->max_length - 1u));
}

int32_t clampInt(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// A dotted object identifier of 2 to 128 numbers ("1.3.6.1..."), without a leading dot.
bool isDottedOid(const std::string &t) {
  if (t.empty() || t.front() == '.' || t.back() == '.') return false;
  size_t parts = 1;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '.') {
      // The last character is known not to be a dot, so there is a character after this one. Two
      // dots in a row would mean an empty number.
      if (t[i + 1] == '.') return false;
      ++parts;
    } else if (!std::isdigit(static_cast<unsigned char>(t[i]))) {
      return false;
    }
  }
  return parts >= 2 && parts <= 128;
}

std::string readSmallFile(const std::string &hostPath) {
  std::ifstream f(zrv::hostPath(hostPath));
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

} // namespace

std::vector<FileSystem> parseFileSystems(const std::string &text) {
  std::vector<FileSystem> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    for (size_t from = 0;;) {
      size_t tab = line.find('\t', from);
      // Empty fields are kept, so the field count is the number of tabs plus one and a missing
      // column cannot shift the others.
      f.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    if (f.size() != 4 || f[1].empty()) continue;
    char *end = nullptr;
    FileSystem fs;
    long index = std::strtol(f[0].c_str(), &end, 10);
    // An empty index field converts to 0 and is refused here along with negative numbers and
    // trailing characters.
    if (*end != '\0' || index <= 0 || index > 268435454) continue;
    fs.index = static_cast<int32_t>(index);
    fs.mount = f[1];
    fs.sizeMb = std::strtoull(f[2].c_str(), &end, 10);
    if (*end != '\0') continue;
    fs.usedMb = std::strtoull(f[3].c_str(), &end, 10);
    if (*end != '\0' || fs.usedMb > fs.sizeMb) continue;
    out.push_back(fs);
  }
  return out;
}

std::vector<FileSystem> readFileSystems() {
  // A readable table wins even when it lists nothing; the mounted file systems are not mixed in.
  if (access(zrv::hostPath(kSimFileSystems).c_str(), R_OK) == 0) return parseFileSystems(readSmallFile(kSimFileSystems));
  // A real host: the block-device file systems that are mounted.
  std::vector<FileSystem> out;
  std::istringstream mounts(readSmallFile("/proc/mounts"));
  for (std::string device, mount, rest; mounts >> device >> mount && std::getline(mounts, rest);) {
    struct statvfs s{};
    if (device.rfind("/dev/", 0) != 0 || statvfs(mount.c_str(), &s) != 0 || s.f_blocks == 0) continue;
    FileSystem fs;
    // Numbers follow the order of accepted mounts, so they close up when one goes: if the second
    // of three is unmounted, the third becomes 2 and refresh() drops row 3.
    fs.index = static_cast<int32_t>(out.size() + 1);
    fs.mount = mount;
    // The product is in bytes and the shift turns it into MiB: 2621440 blocks of 4096 bytes give
    // 10240. Widening before multiplying keeps large volumes from overflowing.
    fs.sizeMb = static_cast<uint64_t>(s.f_blocks) * s.f_frsize >> 20;
    fs.usedMb = static_cast<uint64_t>(s.f_blocks - s.f_bfree) * s.f_frsize >> 20;
    out.push_back(fs);
  }
  return out;
}

FoundationAgent::FoundationAgent() = default;

FoundationAgent::~FoundationAgent() {
  // Frees memory only. The object files stay in the registry unless removeAll() ran before.
  for (auto &[name, o] : objects_) std::free(o);
}

// Takes ownership of the object. One already held under the same name is freed, so pointers to it
// must not be used afterwards. A null from a failed make function is ignored, which lets callers
// pass results straight in.
void FoundationAgent::put(obj *o) {
  if (o == nullptr) return;
  auto [at, added] = objects_.emplace(o->name, o);
  if (!added) {
    std::free(at->second);
    at->second = o;
  }
  log_data(o);
}

void FoundationAgent::drop(const std::string &name) {
  auto at = objects_.find(name);
  if (at == objects_.end()) return;
  // The path is read from the object, so the file has to be removed before the memory is freed.
  unlink(at->second->path);
  std::free(at->second);
  objects_.erase(at);
}

obj *FoundationAgent::makeHostInfo() {
  obj *o = makeObject("host/info", 1, kHostInfo);
  if (o) setText(o, kHoName, hostname_);
  return o;
}

obj *FoundationAgent::makeFileSystem(const FileSystem &fs) {
  obj *o = makeObject("host/filesys." + std::to_string(fs.index), 100 + static_cast<uint32_t>(fs.index), kFileSys);
  if (o == nullptr) return nullptr;
  setInt(o, 0, fs.index);
  setText(o, 1, fs.mount);
  setInt(o, 2, clampInt(fs.sizeMb));
  setInt(o, 3, clampInt(fs.usedMb));
  // Adding half the size rounds to the nearest percent: 2 of 3 MB gives (200 + 1) / 3 = 67. A size
  // of zero reads as 0 percent instead of dividing by zero.
  setInt(o, 4, fs.sizeMb ? static_cast<int32_t>((fs.usedMb * 100 + fs.sizeMb / 2) / fs.sizeMb) : 0);
  // One MB is 256 units, so from 8388608 MB on the count no longer fits the signed item and reads
  // INT32_MAX.
  setInt(o, 5, clampInt(fs.sizeMb * 256)); // 4 KiB units
  setInt(o, 6, clampInt(fs.usedMb * 256));
  return o;
}

obj *FoundationAgent::makeAlarmRow(int32_t index) {
  obj *o = makeObject("threshold/entry." + std::to_string(index), 1000 + static_cast<uint32_t>(index), kAlarm);
  if (o == nullptr) return nullptr;
  setInt(o, kAlIndex, index);
  // An unclaimed row reads as invalid; setAlarm() changes that once a claim is applied.
  setInt(o, kAlStatus, kInvalid);
  return o;
}

void FoundationAgent::writeNextIndex() {
  obj *o = makeObject("threshold/misc", 2, kThresholdMisc);
  if (o) setInt(o, 0, nextIndex_);
  put(o);
}

void FoundationAgent::makeReadyRow() {
  // The row goes out before the index that points to it, so the published number refers to a row
  // that is already there.
  put(makeAlarmRow(nextIndex_));
  writeNextIndex();
}

// The order matters: the old role texts are read before a new host/info replaces them, kept alarm
// rows raise nextIndex_ before the ready row is made, and refresh() fills hostname_ before
// makeHostInfo() copies it.
void FoundationAgent::start() {
  create_dir("host", 1);
  create_dir("threshold", 1);
  // A role set before a restart stays.
  std::string role, detail;
  if (obj *old = get_obj("host/info")) {
    int r = get_item_num("zrvHoSystemRole", old), d = get_item_num("zrvHoSystemRoleDetail", old);
    if (r >= 0) role = getText(old, r);
    if (d >= 0) detail = getText(old, d);
    std::free(old);
  }
  // Valid alarm rows of an earlier run stay, now owned by this process; others go.
  if (DIR *dir = opendir("threshold")) {
    // Names are gathered first because the loop below deletes and rewrites files in this
    // directory, which could disturb a listing still in progress.
    std::vector<std::string> names;
    while (dirent *e = readdir(dir))
      if (std::strncmp(e->d_name, "entry.", 6) == 0) names.push_back(std::string("threshold/") + e->d_name);
    closedir(dir);
    for (const std::string &path : names) {
      obj *old = get_obj(path.c_str());
      // Each test guards the next: the layout must match kAlarm, with the status at its expected
      // position, before the status value is read. A row left half created or open for change is
      // therefore removed.
      const bool keep = old != nullptr && old->item_count == static_cast<int>(std::size(kAlarm)) &&
                        old->index_count == 1 && old->index[0] > 0 && get_item_num("zrvMeAlarmStatus", old) == kAlStatus &&
                        getInt(old, kAlStatus) == kValid;
      if (!keep) {
        std::free(old);
        unlink(path.c_str());
        continue;
      }
      // The new owner has to be in place before put() logs the row.
      old->owner = agent_mbox;
      // Kept rows 2 and 7 make the next index 8; the gap between them is not filled.
      nextIndex_ = std::max(nextIndex_, old->index[0] + 1);
      put(old);
    }
  }
  refresh();
  obj *info = makeHostInfo();
  if (info) {
    setText(info, kHoRole, role);
    setText(info, kHoRoleDetail, detail);
  }
  put(info);
  // Comes last because a ready row made with a lower index could replace a kept row of the same
  // name.
  makeReadyRow();
}

void FoundationAgent::refresh() {
  std::string name = readSmallFile(kHostname);
  name.erase(std::find(name.begin(), name.end(), '\n'), name.end());
  if (name.empty()) {
    char buffer[256] = {};
    gethostname(buffer, sizeof buffer - 1);
    name = buffer;
  }
  if (name != hostname_) {
    hostname_ = name;
    auto at = objects_.find("host/info");
    if (at != objects_.end()) {
      setText(at->second, kHoName, hostname_);
      log_data(at->second);
    }
  }
  std::vector<FileSystem> now = readFileSystems();
  // Every field takes part in the comparison, so a change in used space alone is enough to go on;
  // an identical reading writes nothing.
  if (now == filesystems_) return;
  for (const FileSystem &old : filesystems_)
    if (std::none_of(now.begin(), now.end(), [&](const FileSystem &f) { return f.index == old.index; }))
      drop("host/filesys." + std::to_string(old.index));
  for (const FileSystem &fs : now)
    if (std::find(filesystems_.begin(), filesystems_.end(), fs) == filesystems_.end()) put(makeFileSystem(fs));
  filesystems_ = std::move(now);
}

void FoundationAgent::removeAll() {
  while (!objects_.empty()) drop(objects_.begin()->first);
}

// Both phases run the same checks, and phase 1 returns before anything is changed. Only the alarm
// rows and the two role texts of host/info can be set; other objects and items are refused.
int FoundationAgent::set(const std::string &objectName, int phase, int item, const unsigned char *value, int length) {
  auto at = objects_.find(objectName);
  if (at == objects_.end() || (phase != 1 && phase != 2) || length < 0) return -1;
  obj *o = at->second;
  if (objectName.rfind("threshold/entry.", 0) == 0) return setAlarm(o, phase, item, value, length);
  if (objectName != "host/info" || (item != kHoRole && item != kHoRoleDetail)) return -1;
  // A text keeps its terminator within the item; trailing zero bytes are not part of it.
  while (length > 0 && value[length - 1] == 0) --length;
  const item_info *info = obj_item(o, item);
  // With the trailing zeros gone, a zero byte still inside the text would cut it short when read
  // back, so it is refused. The longest role is 63 bytes and the longest detail 127.
  if (info == nullptr || length > info->max_length - 1 || std::memchr(value, 0, static_cast<size_t>(length)))
    return -1;
  if (phase == 2) {
    setText(o, item, std::string(reinterpret_cast<const char *>(value), static_cast<size_t>(length)));
    log_data(o);
  }
  return 0;
}

int FoundationAgent::setAlarm(obj *row, int phase, int item, const unsigned char *value, int length) {
  const int32_t status = getInt(row, kAlStatus);
  // The ready row is recognised by its index alone, so it stops being ready as soon as nextIndex_
  // moves on.
  const bool ready = row->index_count == 1 && row->index[0] == nextIndex_;
  const bool open = status == kUnderCreation || status == kUnderChange;
  if (item == kAlStatus) {
    if (length != 4) return -1;
    int32_t want = 0;
    std::memcpy(&want, value, 4);
    bool allowed = false;
    // Decides by the wanted status and the current one. Only the ready row can be claimed, and it
    // cannot skip the claim to become valid or open for change. A valid row may be made valid
    // again.
    switch (want) {
    case kCreateRequest: allowed = ready; break;
    case kValid: allowed = !ready && (open || status == kValid); break;
    case kUnderChange: allowed = !ready && (status == kValid || status == kUnderChange); break;
    case kInvalid: allowed = true; break;
    default: break;
    }
    if (!allowed) return -1;
    if (phase == 1) return 0;
    const std::string name = row->name;
    if (want == kInvalid) {
      // drop() frees the row, so nothing may touch it after this. Deleting the ready row is
      // accepted but leaves it alone, which keeps a row available to claim.
      if (!ready) drop(name);
      return 0;
    }
    // The request value 2 is not stored; a claimed row reads 3.
    setInt(row, kAlStatus, want == kCreateRequest ? kUnderCreation : want);
    if (want == kCreateRequest) setText(row, kAlOwner, "");
    log_data(row);
    if (want == kCreateRequest) {
      // Claiming row 4 moves nextIndex_ to 5 and publishes threshold/entry.5 and the new index in
      // threshold/misc.
      ++nextIndex_;
      makeReadyRow();
    }
    return 0;
  }
  // Other columns change only while the row is under creation or open for change.
  const item_info *info = obj_item(row, item);
  if (info == nullptr || info->access == ZRV_ACCESS_RD || !open || ready) return -1;
  if (info->type == ZRV_ITEM_SIGNED) {
    if (length != 4) return -1;
    int32_t v = 0;
    std::memcpy(&v, value, 4);
    if (item == kAlInterval && v <= 0) return -1;
    if (phase == 2) setInt(row, item, v);
  } else {
    while (length > 0 && value[length - 1] == 0) --length;
    std::string text(reinterpret_cast<const char *>(value), static_cast<size_t>(length));
    if (text.size() > static_cast<size_t>(info->max_length) - 1 || text.find('\0') != std::string::npos) return -1;
    // An empty text fails this test too, so the variable cannot be cleared once set.
    if (item == kAlVariable && !isDottedOid(text)) return -1;
    if (phase == 2) setText(row, item, text);
  }
  if (phase == 2) log_data(row);
  return 0;
}

} // namespace zrv::foundation
