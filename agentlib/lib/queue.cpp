// Circular doubly linked queues of element pointers.
#include "zrvagent/queue.h"

#include <cstdlib>

namespace {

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
  if (n->next == n) {
    *q = nullptr;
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
  } else {
    *q = n;
  }
  return element;
}

void *ordinsert_Q(Q *q, void *element, qcmp_fn cmp) {
  qnode *n = newNode(element);
  if (!n)
    return nullptr;
  if (!*q) {
    *q = n;
    return element;
  }
  qnode *at = *q;
  do {
    if (cmp(element, at->element) < 0) {
      linkBefore(n, at);
      if (at == *q)
        *q = n;
      return element;
    }
    at = at->next;
  } while (at != *q);
  linkBefore(n, *q); // the tail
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
