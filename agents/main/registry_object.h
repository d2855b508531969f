// Registry objects of the storage agents, built from a table of items.
//
// Items lie one after the other in table order, unaligned, each with its width; all are created
// read-only (access 2), state 1, without a set handler, as the SCSI and IDE agents publish them.
#ifndef ZRV_AGENTS_REGISTRY_OBJECT_H
#define ZRV_AGENTS_REGISTRY_OBJECT_H

#include "zrvagent/registry.h"

#include <cstdint>
#include <string>

namespace zrv::agents {

struct ItemSpec {
  const char *name;
  uint8_t type; // ZRV_ITEM_*
  uint16_t width;
};

// The data size of a table: the sum of the widths.
template <size_t N> constexpr int dataSize(const ItemSpec (&items)[N]) {
  int n = 0;
  for (const ItemSpec &i : items) n += i.width;
  return n;
}

// The object of `path` on the agent's queue, or a new one (queued when `queued`) with the items of
// the table; null when it cannot be created. `created` tells which.
obj *makeObject(const std::string &path, bool parseIndex, const ItemSpec *items, int count, bool queued = true,
                bool *created = nullptr);
template <size_t N>
obj *makeObject(const std::string &path, bool parseIndex, const ItemSpec (&items)[N], bool queued = true,
                bool *created = nullptr) {
  return makeObject(path, parseIndex, items, static_cast<int>(N), queued, created);
}
// The object of `path` on the agent's queue, or null.
obj *findObject(const std::string &path);
// Removes the object from the agent's queue and frees it (its file stays).
void dropObject(obj *object);

void setInt(obj *object, int item, int32_t value);
int32_t getInt(const obj *object, int item);
// A text cut to the item's width less one, terminated.
void setText(obj *object, int item, const std::string &text);
std::string getText(const obj *object, int item);
void setOctets(obj *object, int item, const void *bytes, int length);

} // namespace zrv::agents

#endif
