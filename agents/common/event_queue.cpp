// The event queue: its key, the routing of events to the two agents, sends, receives and the
// daemon's pending list.
#include "event_queue.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

extern "C" {

int event_queue_key(void) {
  const char *text = std::getenv("ZRV_EVENT_QUEUE_KEY");
  if (text == nullptr || *text == 0) return EVQ_DEFAULT_KEY;
  char *end = nullptr;
  long key = std::strtol(text, &end, 0);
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
  int id = msgget(key, IPC_CREAT | EVQ_MODE);
  if (id < 0) {
    std::fputs("Event Daemon: Can't get message queue\n", stderr);
    return -1;
  }
  // Whatever the key held is dropped and the queue made anew, empty. (Identifiers start at 0, so 0
  // is a queue like any other.)
  msgctl(id, IPC_RMID, nullptr);
  id = msgget(key, IPC_CREAT | EVQ_MODE);
  if (id < 0) {
    std::fprintf(stderr, "Event Daemon: Unable to create a message queue. Errno = %d \n", errno);
    return -1;
  }
  return id;
}

int evd_msgsnd(int queue, long type, const controller_event *event) {
  event_message m{};
  m.type = type;
  m.event = *event;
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
  ssize_t n = msgrcv(queue, &m, sizeof m.text, type, IPC_NOWAIT);
  if (n < 0) {
    if (errno == ENOMSG) return 0;
    std::fputs("msgrcv error\n", stderr);
    return -1;
  }
  std::memcpy(buffer, m.text, size_t(n));
  return long(n);
}

long receive_event_message(long type, void *buffer) {
  int queue = msgget(key_t(event_queue_key()), 0);
  if (queue < 0) return -1;
  return evd_msgrcv(queue, type, buffer);
}

int pending_append(pending_event **list, const controller_event *event, long type) {
  auto *node = static_cast<pending_event *>(std::calloc(1, sizeof(pending_event)));
  if (node == nullptr) return -1;
  node->event = *event;
  node->type = type;
  pending_event **tail = list;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = node;
  return 0;
}

pending_event *pending_take(pending_event **list, long type) {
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
  for (long type : {EVQ_TYPE_FIBRE, EVQ_TYPE_ARRAY})
    while (pending_event *node = pending_take(list, type)) {
      if (send(queue, node->type, &node->event) != 0) ++failed; // the event is dropped
      std::free(node);
    }
  return failed;
}

} // extern "C"
