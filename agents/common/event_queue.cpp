// The event queue: its key, the routing of events to the two agents, sends, receives and the
// daemon's pending list.
#include "event_queue.h"

#include "owned_ipc.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {

// Carries controller events from the daemon to the agents over one System V message queue. The
// daemon makes the queue anew, picks a message type for an event with event_message_type, and
// forward_pending drains the caller's linked list into the queue. An agent reads by type through
// receive_event_message, which works out the key the same way, so both sides need the same
// ZRV_EVENT_QUEUE_KEY. Sends and receives use IPC_NOWAIT, so neither waits on a full or empty
// queue.
int event_queue_key(void) {
  const char *text = std::getenv("ZRV_EVENT_QUEUE_KEY");
  if (text == nullptr || *text == 0) return EVQ_DEFAULT_KEY;
  char *end = nullptr;
  // Base 0 also reads a leading zero as octal: "0x4D2" gives 1234, "010" gives 8.
  long key = std::strtol(text, &end, 0);
  // Zero must not pass: it is IPC_PRIVATE, which would give each caller a separate queue.
  if (end == text || *end != 0 || key <= 0 || key > 0x7FFFFFFF) return EVQ_DEFAULT_KEY;
  return int(key);
}

int controller_event_is_empty(const controller_event *e) {
  return e->event_class == 0 && e->code == 0 && e->detail == 0;
}

long event_message_type(uint32_t kind, const controller_event *e) {
  if (kind == EVQ_KIND_FIBRE) return EVQ_TYPE_FIBRE;
  for (uint8_t b : e->lun)
    if (b != 0) return EVQ_TYPE_FIBRE;
  return EVQ_TYPE_ARRAY;
}

int evd_create_queue(void) {
  key_t key = key_t(event_queue_key());
  // Whatever the key held is dropped and the queue made anew, empty, by this process alone.
  // (Identifiers start at 0, so 0 is a queue like any other.)
  const int old = msgget(key, 0);
  if (old >= 0) {
    msqid_ds ds{};
    // The owner has to be read before the removal, which destroys the queue's record.
    if (msgctl(old, IPC_STAT, &ds) == 0 && !zrv::ipcOwned(ds.msg_perm))
      std::fprintf(stderr, "Event Daemon: the message queue %d was another user's (owner %u, mode %04o): removed\n",
                   int(key), unsigned(ds.msg_perm.uid), unsigned(ds.msg_perm.mode & 0777));
    msgctl(old, IPC_RMID, nullptr);
  }
  const zrv::OwnedIpc queue = zrv::ownedMessageQueue(key, EVQ_MODE, true);
  if (!queue.removed.empty())
    std::fprintf(stderr, "Event Daemon: the message queue %d was another user's (%s): removed\n", int(key),
                 queue.removed.c_str());
  if (queue.id < 0) {
    std::fprintf(stderr, "Event Daemon: Unable to create a message queue. Errno = %d \n", errno);
    return -1;
  }
  return queue.id;
}

int evd_msgsnd(int queue, long type, const controller_event *event) {
  event_message m{};
  m.type = type;
  m.event = *event;
  // The size counts the event alone, 512 bytes, without the leading type word.
  if (msgsnd(queue, &m, sizeof m.event, IPC_NOWAIT) != 0) {
    std::fputs("msgsnd error\n", stderr);
    return -1;
  }
  return 0;
}

long evd_msgrcv(int queue, long type, void *buffer) {
  struct {
    long type;
    char text[EVQ_RECEIVE_SIZE];
  } m;
  // Without MSG_NOERROR a message longer than 1008 bytes fails and stays queued instead of being
  // cut.
  ssize_t n = msgrcv(queue, &m, sizeof m.text, type, IPC_NOWAIT);
  if (n < 0) {
    if (errno == ENOMSG) return 0;
    std::fputs("msgrcv error\n", stderr);
    return -1;
  }
  // Only the received bytes are written; the rest of the caller's buffer keeps its old content.
  std::memcpy(buffer, m.text, size_t(n));
  return long(n);
}

long receive_event_message(long type, void *buffer) {
  // Only the event daemon's own queue: one another user made under the key is removed.
  const zrv::OwnedIpc queue = zrv::ownedMessageQueue(key_t(event_queue_key()), EVQ_MODE, false);
  if (!queue.removed.empty())
    std::fprintf(stderr, "msgget: the event queue %d was another user's (%s): removed, its messages unread\n",
                 event_queue_key(), queue.removed.c_str());
  if (queue.id < 0) return -1;
  return evd_msgrcv(queue.id, type, buffer);
}

int pending_append(pending_event **list, const controller_event *event, long type) {
  auto *node = static_cast<pending_event *>(std::calloc(1, sizeof(pending_event)));
  if (node == nullptr) return -1;
  node->event = *event;
  node->type = type;
  // Walking the links rather than the nodes lets an empty list take the same path.
  pending_event **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return 0;
}

pending_event *pending_take(pending_event **list, long type) {
  // p addresses the link leading to the node, so taking the head updates *list itself.
  for (pending_event **p = list; *p != nullptr; p = &(*p)->next)
    if ((*p)->type == type) {
      pending_event *node = *p;
      *p = node->next;
      node->next = nullptr;
      return node;
    }
  return nullptr;
}

int forward_pending(pending_event **list, int queue,
                    int (*send)(int queue, long type, const controller_event *event)) {
  if (send == nullptr) send = evd_msgsnd;
  int failed = 0;
  // Order holds only within a type: array A1, fibre F1, array A2 go out as F1, A1, A2.
  for (long type : {EVQ_TYPE_FIBRE, EVQ_TYPE_ARRAY})
    while (pending_event *node = pending_take(list, type)) {
      if (send(queue, node->type, &node->event) != 0) ++failed; // the event is dropped
      std::free(node);
    }
  return failed;
}

} // extern "C"
