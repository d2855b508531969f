// Circular doubly linked queues of element pointers, and the name index a queue may carry.
#include "zrvagent/queue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The index of one queue: for each name, how many elements carry it and, when that is one, its
// node. A name that several elements carry is found by walking the queue, which keeps the first
// from the head as the answer.
struct NameIndex {
  struct Entry {
    qnode *node = nullptr;
    unsigned count = 0;
  };
  qname_fn nameOf = nullptr;
  std::unordered_map<std::string, Entry> entries;
};

// The queues that carry an index, by the address of their handle. Only a queue that holds elements
// carries one: the slot is released when the queue empties and whenever an element goes into an
// empty queue, so a handle whose queue was abandoned never lends its index to a new queue at the
// same address. A slot is claimed and released by the thread that works on its queue; other
// threads only compare its address.
constexpr int kIndexSlots = 16;
std::atomic<const Q *> g_indexed[kIndexSlots];
NameIndex g_index[kIndexSlots];

NameIndex *indexOf(const Q *q) {
  for (int i = 0; i < kIndexSlots; ++i)
    if (g_indexed[i].load(std::memory_order_acquire) == q)
      return &g_index[i];
  return nullptr;
}

void releaseIndex(const Q *q) {
  for (int i = 0; i < kIndexSlots; ++i)
    if (g_indexed[i].load(std::memory_order_acquire) == q) {
      g_index[i].entries.clear();
      g_index[i].nameOf = nullptr;
      g_indexed[i].store(nullptr, std::memory_order_release);
    }
}

void noteLinked(NameIndex *index, qnode *n) {
  NameIndex::Entry &e = index->entries[index->nameOf(n->element)];
  e.node = e.count == 0 ? n : nullptr;
  ++e.count;
}

void noteUnlinked(NameIndex *index, qnode *n) {
  auto it = index->entries.find(index->nameOf(n->element));
  if (it == index->entries.end())
    return;
  if (--it->second.count == 0)
    index->entries.erase(it);
  else
    it->second.node = nullptr;
}

// The first node from the head whose element is named name.
qnode *walkByName(Q *q, const char *name, qname_fn nameOf) {
  if (!*q)
    return nullptr;
  qnode *n = *q;
  do {
    if (std::strcmp(nameOf(n->element), name) == 0)
      return n;
    n = n->next;
  } while (n != *q);
  return nullptr;
}

qnode *newNode(void *element) {
  auto *n = static_cast<qnode *>(std::malloc(sizeof(qnode)));
  if (n) {
    n->next = n->prev = n;
    n->element = element;
  }
  return n;
}

// Links n in before `at` (at must be a node of the queue).
void linkBefore(qnode *n, qnode *at) {
  n->next = at;
  n->prev = at->prev;
  at->prev->next = n;
  at->prev = n;
}

void *unlinkNode(Q *q, qnode *n) {
  void *element = n->element;
  if (NameIndex *index = indexOf(q))
    noteUnlinked(index, n);
  if (n->next == n) {
    *q = nullptr;
    releaseIndex(q);
  } else {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    if (*q == n)
      *q = n->next;
  }
  std::free(n);
  return element;
}

} // namespace

extern "C" {

void *insert_Q(Q *q, void *element, int mode) {
  qnode *n = newNode(element);
  if (!n)
    return nullptr;
  if (*q) {
    linkBefore(n, *q);
    if (mode == Q_HEAD)
      *q = n;
    if (NameIndex *index = indexOf(q))
      noteLinked(index, n);
  } else {
    releaseIndex(q);
    *q = n;
  }
  return element;
}

void *ordinsert_Q(Q *q, void *element, qcmp_fn cmp) {
  qnode *n = newNode(element);
  if (!n)
    return nullptr;
  if (!*q) {
    releaseIndex(q);
    *q = n;
    return element;
  } else {
    qnode *at = *q;
    bool linked = false;
    do {
      if (cmp(element, at->element) < 0) {
        linkBefore(n, at);
        if (at == *q)
          *q = n;
        linked = true;
        break;
      }
      at = at->next;
    } while (at != *q);
    if (!linked)
      linkBefore(n, *q); // the tail
  }
  if (NameIndex *index = indexOf(q))
    noteLinked(index, n);
  return element;
}

void *remove_Q(Q *q, int mode) {
  if (!*q)
    return nullptr;
  return unlinkNode(q, mode == Q_HEAD ? *q : (*q)->prev);
}

qnode *findnode(Q *q, const void *key, qcmp_fn cmp) {
  if (!*q)
    return nullptr;
  qnode *n = *q;
  do {
    if (cmp(key, n->element) == 0)
      return n;
    n = n->next;
  } while (n != *q);
  return nullptr;
}

void *findkey_Q(Q *q, const void *key, qcmp_fn cmp) {
  qnode *n = findnode(q, key, cmp);
  return n ? n->element : nullptr;
}

void *keyremove_Q(Q *q, const void *key, qcmp_fn cmp) {
  qnode *n = findnode(q, key, cmp);
  return n ? unlinkNode(q, n) : nullptr;
}

void *peek_Q(Q *q, qnode **cursor, int mode) {
  if (!*q)
    return nullptr;
  switch (mode) {
  case Q_PEEK_TAIL:
    return (*q)->prev->element;
  case Q_PEEK_HEAD:
    return (*q)->element;
  case Q_PEEK_FORWARD:
  case Q_PEEK_BACKWARD: {
    if (!cursor || !*cursor)
      return nullptr;
    qnode *n = *cursor;
    qnode *step = mode == Q_PEEK_FORWARD ? n->next : n->prev;
    *cursor = step == *q ? nullptr : step;
    return n->element;
  }
  case Q_PEEK_NEXT_NODE:
    return (*q)->next;
  case Q_PEEK_PREV_NODE:
    return (*q)->prev;
  default:
    return nullptr;
  }
}

int index_Q(Q *q, qname_fn nameOf) {
  if (!q || !nameOf)
    return -1;
  if (NameIndex *index = indexOf(q))
    return index->nameOf == nameOf ? 0 : -1;
  if (!*q)
    return 0; // an empty queue carries no index
  for (int i = 0; i < kIndexSlots; ++i) {
    const Q *expected = nullptr;
    // A free slot is claimed before its index is filled; no other thread looks into it, as only the
    // thread that works on this queue names its address.
    if (!g_indexed[i].compare_exchange_strong(expected, q, std::memory_order_acq_rel))
      continue;
    NameIndex &index = g_index[i];
    index.nameOf = nameOf;
    index.entries.clear();
    qnode *n = *q;
    do {
      noteLinked(&index, n);
      n = n->next;
    } while (n != *q);
    return 0;
  }
  return -1;
}

void *findname_Q(Q *q, const char *name, qname_fn nameOf) {
  if (!q || !name || !nameOf)
    return nullptr;
  NameIndex *index = indexOf(q);
  if (index && index->nameOf == nameOf) {
    auto it = index->entries.find(name);
    if (it == index->entries.end())
      return nullptr;
    if (it->second.node)
      return it->second.node->element;
  }
  qnode *n = walkByName(q, name, nameOf);
  return n ? n->element : nullptr;
}

void view_Q(Q *q, void (*fn)(void *element)) {
  if (!*q)
    return;
  qnode *n = *q;
  do {
    qnode *next = n->next;
    fn(n->element);
    n = next;
  } while (n != *q);
}

} // extern "C"
