// Queue orderings and the comparator contracts.
#include <gtest/gtest.h>

#include <vector>

#include "zrvagent/zrvagent.h"

namespace {

int keyOf(const void *e) { return *static_cast<const int *>(e); }
int byKey(const void *a, const void *b) { return keyOf(a) - keyOf(b); }

std::vector<const int *> forward(Q *q) {
  std::vector<const int *> out;
  qnode *cursor = *q;
  while (const void *e = peek_Q(q, &cursor, Q_PEEK_FORWARD))
    out.push_back(static_cast<const int *>(e));
  return out;
}

void drain(Q *q) {
  while (remove_Q(q, Q_HEAD)) {
  }
}

TEST(Queue, InsertModesAndRemovalEnds) {
  int a = 1, b = 2, c = 3;
  Q q = nullptr;
  EXPECT_EQ(insert_Q(&q, &a, Q_TAIL), &a);
  insert_Q(&q, &b, Q_TAIL);
  insert_Q(&q, &c, Q_HEAD);
  EXPECT_EQ(forward(&q), (std::vector<const int *>{&c, &a, &b}));
  EXPECT_EQ(peek_Q(&q, nullptr, Q_PEEK_HEAD), &c);
  EXPECT_EQ(peek_Q(&q, nullptr, Q_PEEK_TAIL), &b);
  EXPECT_EQ(static_cast<qnode *>(peek_Q(&q, nullptr, Q_PEEK_NEXT_NODE))->element, &a);
  EXPECT_EQ(static_cast<qnode *>(peek_Q(&q, nullptr, Q_PEEK_PREV_NODE))->element, &b);
  EXPECT_EQ(peek_Q(&q, nullptr, 7), nullptr);
  EXPECT_EQ(remove_Q(&q, 1), &b); // any mode other than 2 takes the tail
  EXPECT_EQ(remove_Q(&q, Q_HEAD), &c);
  EXPECT_EQ(remove_Q(&q, Q_HEAD), &a);
  EXPECT_EQ(q, nullptr);
  EXPECT_EQ(remove_Q(&q, Q_HEAD), nullptr);
  EXPECT_EQ(peek_Q(&q, nullptr, Q_PEEK_HEAD), nullptr);
}

TEST(Queue, OrderedInsertKeepsArrivalOrderOfEqualKeys) {
  int k5a = 5, k3 = 3, k5b = 5, k1 = 1;
  Q q = nullptr;
  for (int *e : {&k5a, &k3, &k5b, &k1})
    ordinsert_Q(&q, e, byKey);
  EXPECT_EQ(forward(&q), (std::vector<const int *>{&k1, &k3, &k5a, &k5b}));
  drain(&q);
}

TEST(Queue, PeekIteration) {
  int a = 1, b = 2, c = 3;
  Q q = nullptr;
  insert_Q(&q, &a, Q_TAIL);
  qnode *cursor = q;
  EXPECT_EQ(peek_Q(&q, &cursor, Q_PEEK_FORWARD), &a);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(peek_Q(&q, &cursor, Q_PEEK_FORWARD), nullptr);
  insert_Q(&q, &b, Q_TAIL);
  insert_Q(&q, &c, Q_TAIL);
  // Backward iteration yields the head first, then the tail and onwards.
  std::vector<const void *> back;
  cursor = q;
  while (const void *e = peek_Q(&q, &cursor, Q_PEEK_BACKWARD))
    back.push_back(e);
  EXPECT_EQ(back, (std::vector<const void *>{&a, &c, &b}));
  drain(&q);
}

TEST(Queue, FindAndKeyRemove) {
  int a = 1, b = 2, c = 3;
  Q q = nullptr;
  for (int *e : {&a, &b, &c})
    insert_Q(&q, e, Q_TAIL);
  int key = 2;
  EXPECT_EQ(findkey_Q(&q, &key, byKey), &b);
  EXPECT_EQ(findnode(&q, &key, byKey)->element, &b);
  key = 9;
  EXPECT_EQ(findkey_Q(&q, &key, byKey), nullptr);
  EXPECT_EQ(keyremove_Q(&q, &key, byKey), nullptr);
  key = 1; // removing the head makes the next node the head
  EXPECT_EQ(keyremove_Q(&q, &key, byKey), &a);
  EXPECT_EQ(peek_Q(&q, nullptr, Q_PEEK_HEAD), &b);
  int sum = 0;
  static int *acc;
  acc = &sum;
  view_Q(&q, [](void *e) { *acc += *static_cast<int *>(e); });
  EXPECT_EQ(sum, 5);
  drain(&q);
}

} // namespace
