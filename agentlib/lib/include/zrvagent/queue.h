/* Circular doubly linked queues of element pointers.
 *
 * A queue is one pointer, its handle: null when empty, else the head node. The queue owns its nodes
 * (allocated on insertion, freed on removal), never the elements. A comparator takes (key, element)
 * and returns 0 on a match; for ordered insertion it takes (new element, existing element) and a
 * negative result puts the new element first. No operation takes a lock. */
#ifndef ZRVAGENT_QUEUE_H
#define ZRVAGENT_QUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qnode {
  struct qnode *next;
  struct qnode *prev;
  void *element;
} qnode;

/* The queue handle. */
typedef qnode *Q;

typedef int (*qcmp_fn)(const void *key, const void *element);

/* Insertion modes of insert_Q. */
enum { Q_TAIL = 1, Q_HEAD = 2 };
/* Modes of peek_Q. */
enum { Q_PEEK_TAIL = 1, Q_PEEK_HEAD = 2, Q_PEEK_FORWARD = 3, Q_PEEK_BACKWARD = 4, Q_PEEK_NEXT_NODE = 5,
       Q_PEEK_PREV_NODE = 6 };

/* Mode 1 appends at the tail, mode 2 makes the element the new head. Returns the element, or null
 * when no node could be allocated (the queue is then unchanged). */
void *insert_Q(Q *q, void *element, int mode);
/* Inserts before the first element for which cmp(element, existing) < 0, else at the tail; equal keys
 * keep their order of arrival. Returns the element or null. */
void *ordinsert_Q(Q *q, void *element, qcmp_fn cmp);
/* Removes and returns the head element (mode 2) or the tail element (any other mode); null when empty. */
void *remove_Q(Q *q, int mode);
/* The first node (from the head) whose element matches key; null when none does. */
qnode *findnode(Q *q, const void *key, qcmp_fn cmp);
/* The element of findnode. */
void *findkey_Q(Q *q, const void *key, qcmp_fn cmp);
/* Removes and returns the first matching element; null when none matches. */
void *keyremove_Q(Q *q, const void *key, qcmp_fn cmp);
/* Mode 1 tail element, 2 head element; 3 and 4 iterate with *cursor (start it at the head node): each
 * call returns the cursor node's element and moves the cursor forward (3) or backward (4), setting it
 * to null when it comes back to the head; a null cursor returns null. Mode 5 returns the head node's
 * next node, mode 6 its prev node. Null on an empty queue or any other mode. */
void *peek_Q(Q *q, qnode **cursor, int mode);
/* Calls fn for every element from the head to the tail. */
void view_Q(Q *q, void (*fn)(void *element));

/* Names of elements, for the index below: a text the element holds (a registry object's name). */
typedef const char *(*qname_fn)(const void *element);
/* Gives the queue at q an index of its elements by nameOf, built from what it holds now. From then
 * on every insertion and removal through these functions keeps the index, until the queue is empty
 * again, which ends it (an empty queue carries none; call again after inserting). At most 16 queues
 * of a process carry an index at a time. 0 when the queue has one or is empty, -1 when no index is
 * free or the queue has one by another function (the queue then works without). */
int index_Q(Q *q, qname_fn nameOf);
/* The first element from the head whose name (nameOf) equals name: through the queue's index when
 * it has one by nameOf, else by walking the queue. Null when none does. */
void *findname_Q(Q *q, const char *name, qname_fn nameOf);

#ifdef __cplusplus
}
#endif
#endif
