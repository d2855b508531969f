/*
 * Builds registry objects from item tables and copies values in and out of their data. makeObject
 * lays the items out and gives each its address; the setters and getters then reach a value by
 * object and item index. Queued objects are found again through a short name cut from their path.
 */
#include "registry_object.h"

#include <cstdlib>
#include <cstring>

namespace zrv::agents {

namespace {
// The object name is the path's last two components.
std::string objectName(const std::string &path) {
  // "/a/b/c" becomes "b/c"; "/c" and "b/c" are returned whole. The test for 0 also keeps last - 1
  // from wrapping round.
  size_t last = path.rfind('/');
  if (last == std::string::npos || last == 0) return path;
  size_t before = path.rfind('/', last - 1);
  return before == std::string::npos ? path : path.substr(before + 1);
}
} // namespace

obj *findObject(const std::string &path) { return find_obj(&agent_obj_Q, 0, objectName(path).c_str()); }

obj *makeObject(const std::string &path, bool parseIndex, const ItemSpec *items, int count, bool queued,
                bool *created) {
  if (created) *created = false;
  // An existing object is returned as it stands, without comparing its items with the table.
  if (queued)
    if (obj *existing = findObject(path)) return existing;
  // Widths 4, 16 and 4 give size 24 and offsets 0, 4 and 20.
  int size = 0;
  for (int i = 0; i < count; ++i) size += items[i].width;
  obj *o = create_obj(queued ? &agent_obj_Q : nullptr, static_cast<uint32_t>(get_id()), path.c_str(),
                      parseIndex ? 1 : 0, size, count);
  if (o == nullptr) return nullptr;
  char *data = obj_data(o);
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    init_info(get_id(), obj_item(o, i), items[i].name, items[i].width, items[i].type, ZRV_ACCESS_RD, ZRV_STATE_ENABLED,
              data + offset, nullptr);
    offset += items[i].width;
  }
  if (created) *created = true;
  return o;
}

void dropObject(obj *object) {
  if (object == nullptr) return;
  // Matches by address, not name, and unlinks before the memory is freed, so the queue never holds
  // a dangling entry.
  keyremove_Q(&agent_obj_Q, object, [](const void *key, const void *element) { return key == element ? 0 : 1; });
  std::free(object);
}

void setInt(obj *object, int item, int32_t value) {
  // memcpy because the address may be unaligned; the item must be at least 4 bytes wide.
  if (void *p = item_value(object, item)) std::memcpy(p, &value, 4);
}

int32_t getInt(const obj *object, int item) {
  int32_t v = 0;
  if (void *p = item_value(object, item)) std::memcpy(&v, p, 4);
  return v;
}

void setText(obj *object, int item, const std::string &text) {
  item_info *info = obj_item(object, item);
  char *p = static_cast<char *>(item_value(object, item));
  // A zero width would make max_length - 1u wrap to a huge count.
  if (info == nullptr || p == nullptr || info->max_length == 0) return;
  size_t n = std::min<size_t>(text.size(), info->max_length - 1u);
  std::memset(p, 0, info->max_length);
  std::memcpy(p, text.data(), n);
  info->length = static_cast<uint16_t>(n);
}

std::string getText(const obj *object, int item) {
  item_info *info = obj_item(object, item);
  const char *p = static_cast<const char *>(item_value(object, item));
  if (info == nullptr || p == nullptr) return {};
  // Bounded by the width, since setOctets can fill an item without leaving a terminator.
  return std::string(p, strnlen(p, info->max_length));
}

void setOctets(obj *object, int item, const void *bytes, int length) {
  item_info *info = obj_item(object, item);
  char *p = static_cast<char *>(item_value(object, item));
  if (info == nullptr || p == nullptr) return;
  // Unlike setText, this may use the full width; a negative length clears the item and records
  // length 0.
  int n = std::min<int>(length, info->max_length);
  std::memset(p, 0, info->max_length);
  if (n > 0) std::memcpy(p, bytes, static_cast<size_t>(n));
  info->length = static_cast<uint16_t>(n < 0 ? 0 : n);
}

} // namespace zrv::agents
