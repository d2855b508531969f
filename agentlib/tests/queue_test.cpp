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

namespace {

struct Named {
  const char *name;
  int key;
};
const char *nameOf(const void *e) { return static_cast<const Named *>(e)->name; }
int byNamedKey(const void *a, const void *b) {
  return static_cast<const Named *>(a)->key - static_cast<const Named *>(b)->key;
}
int sameElement(const void *key, const void *e) { return key == e ? 0 : 1; }

} // namespace

// The name index answers as a walk of the queue would, through every kind of insertion and removal,
// and a name that two elements carry gives the first from the head.
TEST(Queue, NameIndexFollowsEveryInsertionAndRemoval) {
  Named a{"vxa/phys.1.0", 1}, b{"vxa/phys.1.1", 2}, c{"vxa/log.1.1", 3}, d{"vxa/phys.1.1", 4}, e{"vxa/misc", 0};
  Q q = nullptr;
  ordinsert_Q(&q, &a, byNamedKey);
  EXPECT_EQ(index_Q(&q, nameOf), 0);
  ordinsert_Q(&q, &c, byNamedKey);
  ordinsert_Q(&q, &b, byNamedKey);
  insert_Q(&q, &e, Q_HEAD);
  EXPECT_EQ(findname_Q(&q, "vxa/log.1.1", nameOf), &c);
  EXPECT_EQ(findname_Q(&q, "vxa/misc", nameOf), &e);
  EXPECT_EQ(findname_Q(&q, "vxa/phys.1.2", nameOf), nullptr);
  insert_Q(&q, &d, Q_TAIL);
  EXPECT_EQ(findname_Q(&q, "vxa/phys.1.1", nameOf), &b) << "the first of two from the head";
  EXPECT_EQ(keyremove_Q(&q, &b, sameElement), &b);
  EXPECT_EQ(findname_Q(&q, "vxa/phys.1.1", nameOf), &d);
  EXPECT_EQ(remove_Q(&q, Q_HEAD), &e);
  EXPECT_EQ(findname_Q(&q, "vxa/misc", nameOf), nullptr);
  EXPECT_EQ(remove_Q(&q, Q_TAIL), &d);
  EXPECT_EQ(findname_Q(&q, "vxa/phys.1.1", nameOf), nullptr);
  EXPECT_EQ(findname_Q(&q, "vxa/phys.1.0", nameOf), &a);
  drain(&q);
  EXPECT_EQ(findname_Q(&q, "vxa/phys.1.0", nameOf), nullptr);
}

// An emptied queue gives its index up, so an abandoned handle's address lends nothing to the next
// queue there; queues beyond the indexes free for them are walked.
TEST(Queue, NameIndexEndsWithItsQueue) {
  Named a{"one", 1}, b{"two", 2};
  Q q = nullptr;
  insert_Q(&q, &a, Q_TAIL);
  ASSERT_EQ(index_Q(&q, nameOf), 0);
  Q abandoned = q;
  q = nullptr; // a new queue at the same address, holding elements of another kind
  int plain = 7;
  insert_Q(&q, &plain, Q_TAIL);
  EXPECT_EQ(remove_Q(&q, Q_HEAD), &plain);
  insert_Q(&q, &b, Q_TAIL);
  EXPECT_EQ(findname_Q(&q, "two", nameOf), &b);
  EXPECT_EQ(findname_Q(&q, "one", nameOf), nullptr);
  EXPECT_EQ(findname_Q(&abandoned, "one", nameOf), &a);
  drain(&abandoned);
  drain(&q);

  std::vector<Q> many(20, nullptr);
  std::vector<Named> names(20, Named{"x", 0});
  for (size_t i = 0; i < many.size(); ++i) {
    insert_Q(&many[i], &names[i], Q_TAIL);
    index_Q(&many[i], nameOf);
  }
  for (size_t i = 0; i < many.size(); ++i) {
    EXPECT_EQ(findname_Q(&many[i], "x", nameOf), &names[i]) << i;
    drain(&many[i]);
  }
}
