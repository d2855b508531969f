// Registry lookup of MIB objects: get and getnext over the registry object files.
#include "zrvagent/mib_lookup.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <mutex>
#include <span>
#include <vector>

#include "zrvagent/agent_build.h"
#include "zrvagent/agentlog.h"
#include "registry_index.h"

namespace {

// Instance search limits: table rows carry at most five instance numbers, and only numbers from 0
// below this one are ever chosen, so that the order of instances is the order of their OIDs.
constexpr int kMaxInstance = 5;
constexpr int32_t kInstanceLimit = 268435455;
const uint32_t kEnterprisePrefix[] = {1, 3, 6, 1, 4, 1, ZRV_ENTERPRISE};

using Instance = std::vector<int32_t>;

const zrv_served_tree *findTree(int tree) {
  int count = 0;
  const zrv_served_tree *trees = zrv_served_trees(&count);
  for (int i = 0; i < count; ++i)
    if (trees[i].tree == tree)
      return &trees[i];
  return nullptr;
}

bool hasPrefix(const zrvoid *oid, const zrvoid *prefix) {
  if (oid->count < prefix->count)
    return false;
  return std::memcmp(oid->subids, prefix->subids, sizeof(uint32_t) * prefix->count) == 0;
}

bool inEnterprise(const zrvoid *oid) {
  return oid->count >= 7 && std::memcmp(oid->subids, kEnterprisePrefix, sizeof kEnterprisePrefix) == 0;
}

// The registry root under ZRV_ROOT. Every answer needs it: it is worked out again only when ZRV_ROOT
// or the build's registry root changes, and otherwise costs a look at the environment.
const std::string &registryRoot() {
  thread_local std::string root, env;
  thread_local const char *built = nullptr;
  thread_local bool known = false, hadEnv = false;
  const char *now = std::getenv("ZRV_ROOT");
  const char *path = zrv_registry_root_path();
  if (known && built == path && hadEnv == (now != nullptr) && (now == nullptr || env == now))
    return root;
  char resolved[PATH_MAX];
  root = zrv_registry_root(resolved, sizeof resolved) == 0 ? std::string(resolved) : std::string();
  env = now != nullptr ? now : "";
  hadEnv = now != nullptr;
  built = path;
  known = true;
  return root;
}

// Appends ".<n>" for each instance number.
template <typename Numbers> void appendInstance(std::string &s, const Numbers &inst) {
  for (auto v : inst) {
    char digits[16];
    digits[0] = '.';
    const auto end = std::to_chars(digits + 1, digits + sizeof digits, static_cast<int32_t>(v)).ptr;
    s.append(digits, static_cast<size_t>(end - digits));
  }
}

std::string instanceText(const Instance &inst) {
  std::string s;
  appendInstance(s, inst);
  return s;
}

// The item of a pairs entry in a loaded object: the remembered number, or on first use the position
// of the item named like the MIB object. A remembered number out of range is forgotten.
int itemOf(pair_entry *pair, const obj *o, FILE *stream, const char *who) {
  int item = zrv_pair_item(pair);
  if (item < 0) {
    item = get_item_num(pair->name, o);
    if (item >= 0)
      zrv_pair_set_item(pair, item);
    return item;
  }
  if (item >= o->item_count) {
    agentlog_fprintf(stream, "%s: item out of range: %d\n", who, item);
    zrv_pair_set_item(pair, -1);
    return -1;
  }
  return item;
}

// A scalar has the one instance 0: another instance of it names no object (a get of it answers
// nothing, and a set of it must not change the scalar).
bool fits(const mibdefs *d, const zrvoid *req) {
  int n = d->oid->count;
  const bool scalar = d->pairs->kind == ZRV_PAIR_SCALAR;
  int want = scalar ? n + 1 : n + d->pairs->index_count;
  return req->count == want && hasPrefix(req, d->oid) && (!scalar || req->subids[n] == 0);
}

// True when definition d lies wholly below the request (getnext must look further up).
bool below(const mibdefs *d, const zrvoid *req) {
  int n = d->oid->count < req->count ? d->oid->count : req->count;
  for (int i = 0; i < n; ++i)
    if (d->oid->subids[i] != req->subids[i])
      return d->oid->subids[i] < req->subids[i];
  return req->count > d->oid->count && d->pairs->kind == ZRV_PAIR_SCALAR;
}

bool chosenNumbers(const Instance &inst) {
  for (int32_t v : inst)
    if (v < 0 || v >= kInstanceLimit)
      return false;
  return true;
}

// Candidate (all its numbers chosen) above the bound in OID order, compared over the candidate's
// length: a bound number counts as an unsigned sub-identifier, a missing one as below every number.
bool aboveBound(const zrv::agent::RowInstance &cand, const Instance &bound) {
  for (size_t i = 0; i < cand.size(); ++i) {
    if (i >= bound.size())
      return true;
    uint32_t b = static_cast<uint32_t>(bound[i]);
    if (cand[i] != b)
      return cand[i] > b;
  }
  return false;
}

bool fileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

// The next instance of the table at path (registry root joined with the pairs path) above bound.
bool getNextIndex(const std::string &path, const Instance &bound, Instance &result) {
  if (!bound.empty() && bound.size() <= static_cast<size_t>(kMaxInstance) &&
      static_cast<uint32_t>(bound.back()) < static_cast<uint32_t>(kInstanceLimit)) {
    Instance succ = bound;
    ++succ.back();
    if (chosenNumbers(succ) && fileExists(path + instanceText(succ))) {
      result = succ;
      return true;
    }
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR *d = opendir(dir.c_str());
  if (!d)
    return false;
  bool found = false;
  zrv::agent::RowInstance cand, best;
  while (struct dirent *e = readdir(d)) {
    const char *suffix = get_index_num(e->d_name);
    if (!suffix || static_cast<size_t>(suffix - 1 - e->d_name) != base.size() ||
        std::strncmp(e->d_name, base.c_str(), base.size()) != 0)
      continue;
    if (!zrv::agent::parseRowInstance(suffix, cand) || !aboveBound(cand, bound))
      continue;
    if (!found || cand < best) {
      best = cand;
      found = true;
    }
  }
  closedir(d);
  if (found)
    result.assign(best.begin(), best.end());
  return found;
}

// The registry index of the process, shared by the threads that answer requests.
std::mutex g_indexMutex;
zrv::agent::RegistryIndex g_index;

// A thread that holds its lookups (zrv_mib_hold_begin) takes the registry's changes at its first
// lookup only.
thread_local bool t_holding = false;
thread_local bool t_heldFresh = false;

// Brings the index up to date for a lookup (with g_indexMutex held).
void refreshIndex(const std::string &root) {
  if (t_holding && t_heldFresh)
    return;
  g_index.refresh(root);
  t_heldFresh = t_holding;
}

// An object file's content for a lookup: the index's kept content, read in place while
// g_indexMutex is held (a lookup copies nothing but the value it answers), or a copy of its own
// where the content cannot be kept.
class ObjectView {
public:
  ObjectView() = default;
  explicit ObjectView(const std::vector<char> &kept) : object_(reinterpret_cast<const obj *>(kept.data())) {}
  explicit ObjectView(obj *owned) : object_(owned), owned_(owned) {}
  ObjectView(ObjectView &&o) noexcept : object_(o.object_), owned_(o.owned_) { o.object_ = o.owned_ = nullptr; }
  ObjectView &operator=(ObjectView &&o) noexcept {
    std::swap(object_, o.object_);
    std::swap(owned_, o.owned_);
    return *this;
  }
  ~ObjectView() { std::free(owned_); }
  const obj *get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // The object as the caller's own (freed with free), copied from the kept content where needed.
  obj *release() {
    obj *o = owned_;
    if (o == nullptr && object_ != nullptr && (o = static_cast<obj *>(std::malloc(object_->total_size))))
      std::memcpy(o, object_, static_cast<size_t>(object_->total_size));
    object_ = owned_ = nullptr;
    return o;
  }

private:
  const obj *object_ = nullptr;
  obj *owned_ = nullptr;
};

// The object file of a slot of the index, from its kept content while its file has not been
// written since, else read from path() and kept. With g_indexMutex held, after a refresh; the view
// is good until the next readObject or the lock's release. The file's name is made only when the
// file is read.
template <typename PathOf> ObjectView readObject(zrv::agent::RegistryIndex::Slot slot, const PathOf &path) {
  if (const std::vector<char> *kept = g_index.keptObject(slot))
    return ObjectView(*kept);
  obj *o = get_obj(path().c_str());
  if (o && o->total_size > 0)
    if (const std::vector<char> *kept = g_index.keepObject(slot, o, static_cast<size_t>(o->total_size))) {
      std::free(o);
      return ObjectView(*kept);
    }
  return ObjectView(o);
}

// The object of a slot with the pairs entry's item, when that item has a usable value; else empty.
template <typename PathOf>
ObjectView objectWithValue(zrv::agent::RegistryIndex::Slot slot, const PathOf &path, pair_entry *pair, int *item) {
  ObjectView o = readObject(slot, path);
  if (!o)
    return o;
  int n = itemOf(pair, o.get(), stdout, "get_first_obj");
  if (n < 0 || !item_value(o.get(), n))
    return ObjectView();
  *item = n;
  return o;
}

// The first object of definition idx after the request, found through the index: object, item and
// the row's instance (null for a scalar; it lies in the index, good while g_indexMutex stays held). A
// table row that cannot be read, or whose item has no usable value, is passed over for the next row,
// so one damaged file never hides the rows after it. Every getnext answer comes through here: a kept
// object is found by its place in the index, and a file name is made (in room kept by the thread)
// only for a file that is read.
bool getFirstIndexedObj(const std::string &root, const zrv::agent::RegistryIndex::PathObjects &present,
                        const zrvoid *req, int idx, ObjectView *object, int *item,
                        const zrv::agent::RowInstance **instance) {
  const mibdefs *d = mibdefsarray[idx].def;
  pair_entry *pair = d->pairs;
  thread_local std::string path;
  *instance = nullptr;
  if (pair->kind == ZRV_PAIR_SCALAR) {
    auto scalarPath = [&]() -> const std::string & { return path.assign(root).append("/").append(pair->path); };
    *object = present.scalar ? objectWithValue(g_index.slotOf(idx, nullptr), scalarPath, pair, item) : ObjectView();
    return static_cast<bool>(*object);
  }
  if (pair->kind != ZRV_PAIR_TABLE) {
    agentlog_fprintf(stderr, "get_first_obj: unknown entry type %d\n", pair->kind);
    return false;
  }
  thread_local zrv::agent::RowInstance bound;
  bound.clear();
  if (req->count > d->oid->count && hasPrefix(req, d->oid))
    bound.assign(req->subids + d->oid->count, req->subids + req->count);
  for (auto row = std::upper_bound(present.rows.begin(), present.rows.end(), bound); row != present.rows.end();
       ++row) {
    auto rowPath = [&]() -> const std::string & {
      path.assign(root).append("/").append(pair->path);
      appendInstance(path, *row);
      return path;
    };
    if ((*object = objectWithValue(g_index.slotOf(idx, &*row), rowPath, pair, item))) {
      *instance = &*row;
      return true;
    }
  }
  return false;
}

bool getFirstObj(const zrvoid *req, int idx, obj **object, int *item, Instance &instance) {
  std::lock_guard<std::mutex> lock(g_indexMutex);
  const std::string &root = registryRoot();
  refreshIndex(root);
  ObjectView o;
  const zrv::agent::RowInstance *row = nullptr;
  if (!getFirstIndexedObj(root, g_index.objectsOf(idx), req, idx, &o, item, &row))
    return false;
  instance.clear();
  if (row != nullptr)
    instance.assign(row->begin(), row->end());
  *object = o.release();
  return *object != nullptr;
}

// The registry file of the object an OID names, into `path`, and its definition (and the
// definition's place, where index is not null); false when the OID names none.
bool registryFileOf(const zrvoid *oid, std::string &path, mibdefs **def, int *index = nullptr) {
  if (!oid || max_mibdefs <= 0)
    return false;
  int lo = 0, hi = max_mibdefs - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    mibdefs *d = mibdefsarray[mid].def;
    if (fits(d, oid)) {
      path.assign(registryRoot()).append("/").append(d->pairs->path);
      if (d->pairs->kind == ZRV_PAIR_TABLE)
        appendInstance(path, std::span<const uint32_t>(oid->subids + d->oid->count, oid->subids + oid->count));
      *def = d;
      if (index)
        *index = mid;
      return true;
    }
    if (zrv_compare_oids(oid, d->oid) < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return false;
}

// The object file of an OID that names an object, and its item (get_mib_obj). With g_indexMutex
// held; the view is good while it stays held.
bool objectOfOid(const zrvoid *oid, ObjectView *object, int *item) {
  thread_local std::string path;
  mibdefs *def = nullptr;
  int idx = -1;
  if (!registryFileOf(oid, path, &def, &idx) || path.size() >= PATH_MAX)
    return false;
  refreshIndex(registryRoot());
  const size_t own = static_cast<size_t>(def->oid->count);
  const auto slot = def->pairs->kind == ZRV_PAIR_TABLE
                        ? g_index.findSlot(idx, oid->subids + own, static_cast<size_t>(oid->count) - own)
                        : g_index.slotOf(idx, nullptr);
  ObjectView o = readObject(slot, [&]() -> const std::string & { return path; });
  if (!o)
    return false;
  int n = itemOf(def->pairs, o.get(), stderr, "get_mib_obj");
  if (n < 0)
    return false;
  *object = std::move(o);
  *item = n;
  return true;
}

// The most sub-identifiers of an answer's OID: a definition's own and a row's instance numbers.
constexpr int kMaxAnswerOid = 128;

// The first object after the request that has a value (getnext_mib_obj): object, item and its OID,
// written into `next` (room for kMaxAnswerOid) with its length in *count. With g_indexMutex held;
// the view is good while it stays held.
bool nextObject(const zrvoid *oid, ObjectView *object, int *item, uint32_t *next, int *count) {
  int start = locate_next_geq_oid(oid);
  if (start < 0)
    return false;
  const std::string &root = registryRoot();
  refreshIndex(root);
  for (int i = g_index.nextPresentDefinition(start); i >= 0; i = g_index.nextPresentDefinition(i + 1)) {
    ObjectView o;
    int n = -1;
    const zrv::agent::RowInstance *row = nullptr;
    if (!getFirstIndexedObj(root, g_index.objectsOf(i), oid, i, &o, &n, &row))
      continue;
    const zrvoid *d = mibdefsarray[i].def->oid;
    const int length = d->count + (row != nullptr ? static_cast<int>(row->size()) : 1);
    if (d->count < 0 || length > kMaxAnswerOid) {
      agentlog_fprintf(stderr, "getnext_mib_obj: make outoid failed\n");
      return false;
    }
    std::copy(d->subids, d->subids + d->count, next);
    if (row != nullptr)
      std::copy(row->begin(), row->end(), next + d->count);
    else
      next[d->count] = 0; // scalar: instance .0
    *object = std::move(o);
    *item = n;
    *count = length;
    return true;
  }
  return false;
}

// The registry's getnext of a request (nextObject), found and held with the lookup's lock, which
// stays held for as long as this lives.
struct NextInRegistry {
  std::lock_guard<std::mutex> lock{g_indexMutex};
  ObjectView object;
  int item = -1;
  uint32_t ids[kMaxAnswerOid];
  int count = 0;
  const bool found;
  explicit NextInRegistry(const zrvoid *oid) : found(nextObject(oid, &object, &item, ids, &count)) {}
};

// An answer's OID as a new zrvoid (the caller deletes it); null (logged) when it cannot be made.
zrvoid *madeOid(const uint32_t *ids, int count) {
  zrvoid *out = zrv_make_oid_from_intp_length(reinterpret_cast<const int *>(ids), count);
  if (!out)
    agentlog_fprintf(stderr, "getnext_mib_obj: make outoid failed\n");
  return out;
}

// A version object's name (1.3.6.1.4.1.<enterprise>.<tree>.1.<which>.0), held in `ids`. The search
// for the next version object runs for every getnext answer, so it makes its names on the stack and
// allocates only the one it returns.
struct VersionName {
  uint32_t ids[11];
  zrvoid oid;
  VersionName(int tree, int which)
      : ids{1, 3, 6, 1, 4, 1, ZRV_ENTERPRISE, static_cast<uint32_t>(tree), 1, static_cast<uint32_t>(which), 0},
        oid{11, ids} {}
  VersionName(const VersionName &) = delete;
  VersionName &operator=(const VersionName &) = delete;
};

int versionNumber(int tree, int which) {
  return which == 1 ? get_mib_major_revision(tree) : (which == 2 ? get_mib_minor_revision(tree) : get_mib_condition(tree));
}

zrvmibvalue *versionValue(int tree, int which) {
  zrvmibvalue *v = zrv_make_zrvmibvalue();
  if (!v)
    return nullptr;
  v->type = ZRV_INTEGER_TYPE;
  v->ivalue = versionNumber(tree, which);
  return v;
}

// The tree and number of the first version object after the request; false when there is none.
bool nextVersion(const zrvoid *req, int *tree, int *which) {
  static_assert(sizeof kEnterprisePrefix / sizeof kEnterprisePrefix[0] == 7);
  int lo = get_smallest_mib_branch(), hi = get_largest_mib_branch();
  if (lo < 0)
    return false;
  const VersionName smallest(lo, 1), largest(hi, 3);
  if (zrv_compare_oids(req, &largest.oid) >= 0)
    return false;
  if (zrv_compare_oids(req, &smallest.oid) < 0) {
    *tree = lo;
    *which = 1;
    return true;
  }
  const int own = static_cast<int>(req->subids[7]);
  if (findTree(own)) {
    for (int k = 1; k <= 3; ++k) {
      const VersionName c(own, k);
      if (zrv_compare_oids(&c.oid, req) > 0) {
        *tree = own;
        *which = k;
        return true;
      }
    }
  }
  const int next = get_next_mib_branch(own);
  if (next < 0)
    return false;
  *tree = next;
  *which = 1;
  return true;
}

// The version object after oid with its value (none in tree 9). With beforeNext, only one that lies
// before *next (which it then replaces); otherwise *next is simply set.
zrvmibvalue *nextVersionObject(const zrvoid *oid, zrvoid **next, bool beforeNext) {
  if (!oid || !next)
    return nullptr;
  int tree = 0, which = 0;
  if (!nextVersion(oid, &tree, &which) || tree == 9)
    return nullptr;
  const VersionName cand(tree, which);
  if (beforeNext && *next && zrv_compare_oids(&cand.oid, *next) >= 0)
    return nullptr;
  zrvmibvalue *v = versionValue(tree, which);
  if (!v)
    return nullptr;
  zrvoid *made = zrv_make_oid_from_oid(&cand.oid);
  if (!made) {
    zrv_delete_zrvmibvalue(v);
    return nullptr;
  }
  if (beforeNext)
    zrv_delete_oid(*next);
  *next = made;
  return v;
}

// Item `item`'s value as a zrvmibvalue whose octets (in *octets) are the object's own bytes, not
// copied: good while the object is. False when the item has no usable value. Texts and OIDs keep the
// object's terminating zero after their bytes; raw bytes and addresses have none.
bool composeInPlace(const obj *object, int item, zrvmibvalue *value, zrvoctetstring *octets) {
  const item_info *it = obj_item(object, item);
  const void *v = item_value(object, item);
  if (!it || !v)
    return false;
  *value = zrvmibvalue{};
  *octets = zrvoctetstring{};
  uint32_t word = 0;
  switch (it->type) {
  case ZRV_ITEM_UNSIGNED:
  case ZRV_ITEM_GAUGE:
    std::memcpy(&word, v, 4);
    value->type = it->type == ZRV_ITEM_UNSIGNED ? ZRV_COUNTER_TYPE : ZRV_GAUGE_TYPE;
    value->uvalue = word;
    break;
  case ZRV_ITEM_SIGNED:
    std::memcpy(&value->ivalue, v, 4);
    value->type = ZRV_INTEGER_TYPE;
    break;
  case ZRV_ITEM_STRING:
  case ZRV_ITEM_OID:
    value->type = it->type == ZRV_ITEM_STRING ? ZRV_OCTET_PRIM_TYPE : ZRV_OBJECT_ID_TYPE;
    octets->len = static_cast<int32_t>(std::strlen(static_cast<const char *>(v)));
    octets->data = static_cast<unsigned char *>(const_cast<void *>(v));
    value->octets = octets;
    break;
  case ZRV_ITEM_RAW:
  case ZRV_ITEM_IPADDR:
    value->type = it->type == ZRV_ITEM_RAW ? ZRV_OCTET_PRIM_TYPE : ZRV_IP_ADDR_PRIM_TYPE;
    octets->len = it->length;
    octets->data = static_cast<unsigned char *>(const_cast<void *>(v));
    value->octets = octets;
    break;
  default:
    value->type = ZRV_NULL_TYPE;
    break;
  }
  return true;
}

// A value of the caller's own (zrv_delete_zrvmibvalue) with its octets copied; null when it cannot
// be made, with `failure` logged when the octets could not be.
zrvmibvalue *copiedValue(const zrvmibvalue *from, const char *failure) {
  zrvmibvalue *value = zrv_make_zrvmibvalue();
  if (!value)
    return nullptr;
  *value = *from;
  if (from->octets) {
    value->octets = zrv_make_octetstring(from->octets->data, from->octets->len);
    if (!value->octets) {
      agentlog_fprintf(stderr, "%s", failure);
      zrv_delete_zrvmibvalue(value);
      return nullptr;
    }
  }
  return value;
}

} // namespace

extern "C" {

int get_mib_branch(int tree) { return findTree(tree) ? tree : -1; }

int get_mib_major_revision(int tree) {
  const zrv_served_tree *t = findTree(tree);
  return t ? t->major_revision : -1;
}

int get_mib_minor_revision(int tree) {
  const zrv_served_tree *t = findTree(tree);
  return t ? t->minor_revision : -1;
}

int get_mib_condition(int tree) {
  const zrv_served_tree *t = findTree(tree);
  return t ? t->condition : -1;
}

int get_smallest_mib_branch(void) {
  int count = 0, best = -1;
  const zrv_served_tree *trees = zrv_served_trees(&count);
  for (int i = 0; i < count; ++i)
    if (best < 0 || trees[i].tree < best)
      best = trees[i].tree;
  return best;
}

int get_largest_mib_branch(void) {
  int count = 0, best = -1;
  const zrv_served_tree *trees = zrv_served_trees(&count);
  for (int i = 0; i < count; ++i)
    if (trees[i].tree > best)
      best = trees[i].tree;
  return best;
}

int get_next_mib_branch(int tree) {
  int count = 0, best = -1;
  const zrv_served_tree *trees = zrv_served_trees(&count);
  for (int i = 0; i < count; ++i)
    if (trees[i].tree > tree && (best < 0 || trees[i].tree < best))
      best = trees[i].tree;
  return best;
}

int is_oid_in_current_package(const zrvoid *oid) {
  return oid && oid->count > 7 && findTree(static_cast<int>(oid->subids[7])) ? 1 : 0;
}

int is_dot_in_current_package(const char *text) {
  zrvoid *oid = zrv_make_oid_from_dot(text);
  int r = is_oid_in_current_package(oid);
  zrv_delete_oid(oid);
  return r;
}

int locate_oid_registry_file(const zrvoid *oid, char *path, size_t size, mibdefs **def) {
  std::string p;
  mibdefs *d = nullptr;
  if (!registryFileOf(oid, p, &d) || !path || p.size() >= size)
    return -1;
  std::memcpy(path, p.c_str(), p.size() + 1);
  if (def)
    *def = d;
  return 0;
}

int get_mib_obj(const zrvoid *oid, obj **object, int *item) {
  if (!oid || !object || !item)
    return -1;
  std::lock_guard<std::mutex> lock(g_indexMutex);
  ObjectView o;
  if (!objectOfOid(oid, &o, item))
    return -1;
  *object = o.release();
  return *object ? 0 : -1;
}

zrvmibvalue *zrv_compose_mib_value(const obj *object, int item) {
  zrvmibvalue inPlace;
  zrvoctetstring octets;
  if (!composeInPlace(object, item, &inPlace, &octets))
    return nullptr;
  const std::uint8_t type = obj_item(object, item)->type;
  return copiedValue(&inPlace, type == ZRV_ITEM_STRING || type == ZRV_ITEM_OID
                                   ? "zrv_mib_get: zrv_make_octet_from_text() failed (1)\n"
                                   : "zrv_mib_get: zrv_make_octetstring() failed (2)\n");
}

int zrv_mib_get_answer(const zrvoid *oid, zrv_mib_answer_fn answer, void *context) {
  if (!oid || !answer)
    return -1;
  {
    std::lock_guard<std::mutex> lock(g_indexMutex);
    ObjectView o;
    int item = -1;
    if (objectOfOid(oid, &o, &item)) {
      zrvmibvalue value;
      zrvoctetstring octets;
      if (!composeInPlace(o.get(), item, &value, &octets))
        return -1;
      answer(oid, &value, context);
      return 0;
    }
  }
  zrvmibvalue *version = is_there_mib_revision_or_condition(oid);
  if (!version)
    return -1;
  answer(oid, version, context);
  zrv_delete_zrvmibvalue(version);
  return 0;
}

int zrv_mib_get(const zrvoid *oid, zrvmibvalue **value) {
  if (!oid || !value)
    return -1;
  {
    std::lock_guard<std::mutex> lock(g_indexMutex);
    ObjectView o;
    int item = -1;
    if (objectOfOid(oid, &o, &item)) {
      *value = zrv_compose_mib_value(o.get(), item);
      return *value ? 0 : -1;
    }
  }
  *value = is_there_mib_revision_or_condition(oid);
  return *value ? 0 : -1;
}

int locate_next_geq_oid(const zrvoid *oid) {
  int lo = 0, hi = max_mibdefs; // first definition not wholly below the request
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (below(mibdefsarray[mid].def, oid))
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < max_mibdefs ? lo : -1;
}

int getnext_mib_obj(const zrvoid *oid, obj **object, int *item, zrvoid **next) {
  if (!oid || !object || !item || !next)
    return -1;
  NextInRegistry n(oid);
  if (!n.found)
    return -1;
  zrvoid *found = madeOid(n.ids, n.count);
  if (!found)
    return -1;
  *item = n.item;
  if (!(*object = n.object.release())) {
    zrv_delete_oid(found);
    return -1;
  }
  *next = found;
  return 0;
}

int get_first_obj(const zrvoid *oid, int index, obj **object, int *item, int32_t *instance, int *count) {
  if (!oid || index < 0 || index >= max_mibdefs || !object || !item || !instance || !count)
    return -1;
  Instance inst;
  if (!getFirstObj(oid, index, object, item, inst))
    return -1;
  std::copy(inst.begin(), inst.end(), instance);
  *count = static_cast<int>(inst.size());
  return 0;
}

int get_next_index(const char *path, const int32_t *bound, int *count, int32_t *result) {
  if (!path || !count || !result || *count < 0 || (*count && !bound))
    return -1;
  Instance b(bound, bound + *count), found;
  if (!getNextIndex(path, b, found))
    return -1;
  std::copy(found.begin(), found.end(), result);
  *count = static_cast<int>(found.size());
  return 0;
}

void zrv_mib_hold_begin(void) {
  t_holding = true;
  t_heldFresh = false;
}

int zrv_mib_signal_changes(void) { return zrv::agent::RegistryIndex::signalThisThread() ? 1 : 0; }

void zrv_mib_hold_end(void) {
  t_holding = false;
  t_heldFresh = false;
}

int zrv_mib_getnext(const zrvoid *oid, zrvmibvalue **value, zrvoid **next) {
  if (!oid || !value || !next)
    return -1;
  {
    NextInRegistry n(oid);
    if (n.found) {
      zrvoid *found = madeOid(n.ids, n.count);
      if (!found)
        return -1;
      *value = zrv_compose_mib_value(n.object.get(), n.item);
      if (!*value) {
        zrv_delete_oid(found);
        return -1;
      }
      *next = found;
      return 0;
    }
  }
  *value = is_there_next_mib_revision_or_condition(oid, next);
  return *value ? 0 : -1;
}

int zrv_mib_getnext_answer(const zrvoid *oid, zrv_mib_answer_fn answer, void *context) {
  if (!oid || !answer)
    return -1;
  int tree = 0, which = 0;
  const bool version = nextVersion(oid, &tree, &which) && tree != 9;
  zrvmibvalue value{};
  {
    NextInRegistry n(oid);
    if (n.found) {
      const zrvoid found{static_cast<int16_t>(n.count), n.ids};
      zrvoctetstring octets;
      if (!composeInPlace(n.object.get(), n.item, &value, &octets))
        return -1;
      const VersionName before(tree, which);
      if (!version || zrv_compare_oids(&before.oid, &found) >= 0) {
        answer(&found, &value, context);
        return 0;
      }
    }
  }
  if (!version)
    return -1;
  const VersionName name(tree, which);
  value = zrvmibvalue{};
  value.type = ZRV_INTEGER_TYPE;
  value.ivalue = versionNumber(tree, which);
  answer(&name.oid, &value, context);
  return 0;
}

zrvmibvalue *is_there_mib_revision_or_condition(const zrvoid *oid) {
  if (!oid || oid->count != 11 || !inEnterprise(oid) || oid->subids[8] != 1 || oid->subids[10] != 0 ||
      oid->subids[9] < 1 || oid->subids[9] > 3 || oid->subids[7] == 9)
    return nullptr;
  return versionValue(static_cast<int>(oid->subids[7]), static_cast<int>(oid->subids[9]));
}

zrvmibvalue *is_there_next_mib_revision_or_condition(const zrvoid *oid, zrvoid **next) {
  return nextVersionObject(oid, next, false);
}

zrvmibvalue *donot_skip_mib_revision_or_condition(const zrvoid *oid, zrvoid **next) {
  return nextVersionObject(oid, next, true);
}

} // extern "C"
