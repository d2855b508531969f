// Ring queues of the management channel: layout, entries, fullness and concurrent use.
#include "ci_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

namespace {

// Exercises the ring queue functions directly on ordinary process memory, without a driver. Most
// tests build a ring through this helper, then push and pop payloads or inspect the slot words.
// The channel block tests go one level up, where an entry stands for a descriptor index and a
// length. The last test runs several threads on one ring.
struct Ring {
  // The 16 extra words are 128 bytes of slack, so the header can be moved up to a 128-byte
  // boundary: for n = 3 that is 544 / 8 + 16 = 84 words.
  explicit Ring(unsigned n, int mode = 1) : memory(ci_queue_size(n, nullptr) / 8 + 16) {
    ring = ci_queue_init(memory.data(), n, mode);
  }
  std::vector<uint64_t> memory;
  void *ring;
};

TEST(CiQueue, SizeIsSlotsTimesEightPlus512) {
  // The slot count is the next power of two above n, even when n is one itself: 10 gives 16 and 16
  // * 8 + 512 = 640 bytes, while 16 gives 32 and 768 bytes. Zero entries give no ring.
  struct Case {
    unsigned n, slots;
    size_t bytes;
  } cases[] = {{10, 16, 640}, {16, 32, 768}, {1, 2, 528}, {0, 0, 0}};
  for (const Case &c : cases) {
    // The odd start value shows that the slot count is written even for n = 0.
    unsigned slots = 99;
    EXPECT_EQ(ci_queue_size(c.n, &slots), c.bytes) << c.n;
    EXPECT_EQ(slots, c.slots) << c.n;
  }
  EXPECT_EQ(ci_queue_init(nullptr, 4, 1), nullptr);
  uint64_t buf[8];
  EXPECT_EQ(ci_queue_init(buf, 0, 1), nullptr);
}

TEST(CiQueue, InitLaysOutTheHeaderOnA128ByteBoundary) {
  // Memory full of ones proves that the zeros checked below were written by the initialisation;
  // starting 8 bytes in forces it to align the header itself.
  std::vector<uint64_t> memory(200, ~0ull);
  void *ring = ci_queue_init(reinterpret_cast<char *>(memory.data()) + 8, 10, 0);
  auto header = reinterpret_cast<uintptr_t>(ring) - CI_RING_HEADER;
  EXPECT_EQ(header % 128, 0u);
  auto word = [&](unsigned off) { return *reinterpret_cast<uint32_t *>(header + off); };
  EXPECT_EQ(word(CI_HDR_COUNT), 10u);
  EXPECT_EQ(word(CI_HDR_MASK), 15u);
  EXPECT_EQ(word(CI_HDR_FLAGS), CI_FLAGS_IN_USE);
  EXPECT_EQ(ci_queue_reset_word(ring), 0u);
  EXPECT_EQ(*ci_queue_slot(ring, 3), 0u);
}

TEST(CiQueue, ARingOfThreeTakesThreeEntriesAndKeepsTheirOrder) {
  // Three entries get four slots by the size rule, yet the ring counts as full at three.
  Ring r(3);
  EXPECT_EQ(ci_queue_empty(r.ring), 1);
  for (uint32_t p : {11u, 22u, 33u}) EXPECT_EQ(ci_queue_push(r.ring, p), 1);
  EXPECT_EQ(ci_queue_full(r.ring), 1);
  EXPECT_EQ(ci_queue_push(r.ring, 44), 0);
  for (uint32_t want : {11u, 22u, 33u}) {
    uint32_t got = 0;
    ASSERT_EQ(ci_queue_pop(r.ring, &got), 1);
    EXPECT_EQ(got, want);
  }
  uint32_t got = 0;
  EXPECT_EQ(ci_queue_pop(r.ring, &got), 0);
  EXPECT_EQ(ci_queue_empty(r.ring), 1);
  EXPECT_EQ(ci_queue_full(r.ring), 0);
}

TEST(CiQueue, PayloadIsCutTo22BitsAndReleasedSlotsAgeByOneGeneration) {
  Ring r(3);
  ASSERT_EQ(ci_queue_push(r.ring, 0xFFFFFFFFu), 1);
  uint64_t filled = *ci_queue_slot(r.ring, 0);
  EXPECT_EQ(filled & CI_ENTRY_PAYLOAD, 0x3FFFFFu);
  // With mode 1 both flag bits above the 22-bit payload are set, so the entry can be popped at
  // once.
  EXPECT_EQ(filled & 0xC00000u, 0xC00000u);
  uint32_t got = 0;
  ASSERT_EQ(ci_queue_pop(r.ring, &got), 1);
  EXPECT_EQ(got, 0x3FFFFFu);
  uint64_t released = *ci_queue_slot(r.ring, 0);
  // Popping clears payload and flags, the low 24 bits, and adds one to the generation above them,
  // so a reused slot differs from its earlier empty state.
  EXPECT_EQ(released & 0xFFFFFFu, 0u);
  EXPECT_EQ(released >> 24, (filled >> 24) + 1);
}

TEST(CiQueue, InUseEntriesAreNotTakenUntilMadeValid) {
  Ring r(3, 0); // mode 0: pushed entries are in use but not valid
  ASSERT_EQ(ci_queue_push(r.ring, 5), 1);
  uint32_t got = 0;
  // The failed pop leaves the entry in its slot; once the valid bit is set by hand, the same entry
  // comes out.
  EXPECT_EQ(ci_queue_pop(r.ring, &got), 0);
  *ci_queue_slot(r.ring, 0) |= CI_ENTRY_VALID;
  ASSERT_EQ(ci_queue_pop(r.ring, &got), 1);
  EXPECT_EQ(got, 5u);
}

TEST(CiQueue, PostAndGetCarryIndexAndLengthInEightByteUnits) {
  Ring send(16), recv(16);
  std::vector<uint8_t> pool(16 * 4096);
  ci_channel_block b{};
  ASSERT_EQ(ci_channel_params(&b, 0, 0, reinterpret_cast<uintptr_t>(send.ring),
                              reinterpret_cast<uintptr_t>(pool.data()), 16, 4096, 0,
                              reinterpret_cast<uintptr_t>(recv.ring), 0, 16, 4096, 0),
            0);
  ASSERT_EQ(ci_queue_post(&b, 0, 9, 4096), 1);
  ASSERT_EQ(ci_queue_post(&b, 0, 3, 100), 1);
  // The payload is the index shifted by 10 plus the length in units of 8, rounded up: 4096 gives
  // 512, and 100 gives 13, which is read back as 104.
  EXPECT_EQ(*ci_queue_slot(send.ring, 0) & CI_ENTRY_PAYLOAD, (9u << 10) | 512u);
  EXPECT_EQ(*ci_queue_slot(send.ring, 1) & CI_ENTRY_PAYLOAD, (3u << 10) | 13u);
  unsigned index = 0, length = 0;
  void *address = nullptr;
  ASSERT_EQ(ci_queue_get(&b, 0, &index, &length, &address), 1);
  EXPECT_EQ(index, 9u);
  EXPECT_EQ(length, 4096u);
  EXPECT_EQ(address, pool.data() + 9 * 4096);
  ASSERT_EQ(ci_queue_get(&b, 0, &index, &length, &address), 1);
  EXPECT_EQ(length, 104u);
  // Queue 1 is the receive ring, which is empty here; a failed get still clears length and
  // address.
  EXPECT_EQ(ci_queue_get(&b, 1, &index, &length, &address), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(address, nullptr);
}

TEST(CiQueue, ChannelParamsPackEachQueue) {
  ci_channel_block b{};
  // An unsupported size answers 6 and an unsupported count 5, the same numbers as the client's
  // status codes.
  EXPECT_EQ(ci_channel_params(&b, 0, 0, 0, 0, 10, 4096, 0, 0, 0, 10, 5000, 0), 6);
  EXPECT_EQ(ci_channel_params(&b, 0, 0, 0, 0, 5000, 4096, 0, 0, 0, 10, 4096, 0), 5);
  ASSERT_EQ(ci_channel_params(&b, 7, 8, 1, 2, 10, 100, 1, 3, 4, 0, 4096, 0), 0);
  // Sizes are kept as a rounded-up power of two: 100 becomes 128 (log2 7), and 129 below becomes
  // 256 (log2 8).
  EXPECT_EQ(CI_PACKED_LOG2(b.send_packed), 7u);
  EXPECT_EQ(CI_PACKED_MASK(b.send_packed), 15u);
  EXPECT_EQ(CI_PACKED_COUNT(b.send_packed), 10u);
  EXPECT_EQ(b.send_packed >> 31, 1u);
  EXPECT_EQ(b.recv_packed, 0u);
  EXPECT_EQ(b.driver_word, 7u);
  EXPECT_EQ(b.doorbell, 8u);
  ASSERT_EQ(ci_channel_params(&b, 0, 0, 0, 0, 1, 129, 0, 0, 0, 1, 4096, 0), 0);
  EXPECT_EQ(CI_PACKED_LOG2(b.send_packed), 8u);
  EXPECT_EQ(CI_PACKED_LOG2(b.recv_packed), 12u);
}

// Producers and consumers on one ring at once: every payload is taken exactly once.
TEST(CiQueue, ConcurrentProducersAndConsumersLoseAndDuplicateNothing) {
  // The ring is far smaller than the 60000 payloads, so its slots are reused many times; all
  // values stay below the 22-bit limit and are not cut.
  Ring r(64);
  constexpr int kProducers = 3, kPerProducer = 20000;
  std::atomic<int> taken{0};
  std::vector<std::vector<uint32_t>> got(3);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        uint32_t v = static_cast<uint32_t>(p * kPerProducer + i);
        while (!ci_queue_push(r.ring, v)) std::this_thread::yield();
      }
    });
  for (int c = 0; c < 3; ++c)
    threads.emplace_back([&, c] {
      // The shared count ends all consumers together; a lost payload would keep them looping here.
      while (taken.load() < kProducers * kPerProducer) {
        uint32_t v = 0;
        if (ci_queue_pop(r.ring, &v)) {
          // Each consumer appends only to its own vector, so no lock is needed.
          got[c].push_back(v);
          ++taken;
        } else {
          std::this_thread::yield();
        }
      }
    });
  for (auto &t : threads) t.join();
  std::set<uint32_t> all;
  size_t total = 0;
  for (auto &g : got) {
    total += g.size();
    all.insert(g.begin(), g.end());
  }
  // The total alone could hide a duplicate beside a loss; an equally large set of distinct values
  // rules that out.
  EXPECT_EQ(total, size_t{kProducers * kPerProducer});
  EXPECT_EQ(all.size(), size_t{kProducers * kPerProducer});
}

} // namespace
