// Lock-free ring queues of the management channel (see ci_queue.h).
#include "ci_queue.h"

#include <cstring>

namespace {

// For example 0x5C00123 (generation 5, both flags, payload 0x123) becomes 0x5FFFFFF and, plus one,
// 0x6000000: generation 6 and an empty entry.
constexpr uint64_t kReleaseBits = 0xFFFFFFull; // clears bits 0-23 and carries into the generation

// Callers hold the address of the first slot, so the header is found by going back 384 bytes.
unsigned char *headerOf(void *ring) { return static_cast<unsigned char *>(ring) - CI_RING_HEADER; }

uint32_t header32(void *ring, unsigned offset) {
  return __atomic_load_n(reinterpret_cast<uint32_t *>(headerOf(ring) + offset), __ATOMIC_ACQUIRE);
}

uint64_t *counter(void *ring, unsigned offset) {
  return reinterpret_cast<uint64_t *>(headerOf(ring) + offset);
}

uint64_t load(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }

// A strong compare-and-swap: it fails only if the word really differs. Release and the counter
// moves try once and ignore the result, because a failure there means another party has already
// done the step.
bool swap(uint64_t *p, uint64_t expected, uint64_t desired) {
  return __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

// Releasing a slot clears its entry and makes its generation one higher.
void release(uint64_t *slot, uint64_t value) { swap(slot, value, (value | kReleaseBits) + 1); }

bool inUse(uint64_t v) { return (v & CI_ENTRY_IN_USE) != 0; }
bool valid(uint64_t v) { return (v & CI_ENTRY_VALID) != 0; }

// What push sees: the producer counter, its slot and the slot after it, read twice alike.
struct PushView {
  uint64_t p, s, next;
};
// Reads until two passes agree. Counters only grow and a released slot gets a new generation, so
// equal values show that no push or pop changed these words in between.
PushView pushSnapshot(void *ring) {
  uint64_t *prod = counter(ring, CI_HDR_PRODUCER);
  for (;;) {
    PushView v{load(prod), 0, 0};
    v.s = load(ci_queue_slot(ring, v.p));
    v.next = load(ci_queue_slot(ring, v.p + 1));
    if (v.p == load(prod) && v.s == load(ci_queue_slot(ring, v.p)) &&
        v.next == load(ci_queue_slot(ring, v.p + 1)))
      return v;
  }
}

struct PopView {
  // Consumer counter k, producer counter p, and the slots at k - 1 and k.
  uint64_t k, p, before, at;
};
PopView popSnapshot(void *ring) {
  uint64_t *cons = counter(ring, CI_HDR_CONSUMER);
  uint64_t *prod = counter(ring, CI_HDR_PRODUCER);
  for (;;) {
    PopView v{load(cons), load(prod), 0, 0};
    // At k = 0 the subtraction wraps to the largest 64-bit value, which the mask turns into the
    // last slot.
    v.before = load(ci_queue_slot(ring, v.k - 1));
    v.at = load(ci_queue_slot(ring, v.k));
    if (v.k == load(cons) && v.p == load(prod) && v.before == load(ci_queue_slot(ring, v.k - 1)) &&
        v.at == load(ci_queue_slot(ring, v.k)))
      return v;
  }
}

// Pop's steps 1-4. Returns 0 when nothing can be taken, 1 when the slot at k may be taken (view
// filled), and starts over itself where a stalled producer had to be helped.
int popPrepare(void *ring, PopView &v) {
  for (;;) {
    v = popSnapshot(ring);
    // A consumer moved the counter past this slot but has not released it yet. Doing it here keeps
    // a stalled consumer from making the ring look full to producers; if the owner releases first,
    // the swap simply fails.
    if (inUse(v.before)) release(ci_queue_slot(ring, v.k - 1), v.before);
    // Covers an empty slot as well as an entry pushed without CI_ENTRY_VALID, which stays in place
    // until that bit is set.
    if (!valid(v.at)) return 0;
    if (v.k == v.p) { // a producer filled the slot without moving its counter
      // Without this the consumer counter could overtake the producer counter.
      swap(counter(ring, CI_HDR_PRODUCER), v.p, v.p + 1);
      continue;
    }
    return 1;
  }
}

// Push's steps 2-4: 0 full, 1 the slot at p may be filled.
int pushPrepare(void *ring, PushView &v) {
  for (;;) {
    v = pushSnapshot(ring);
    if (inUse(v.s)) { // a producer filled it without moving the counter
      swap(counter(ring, CI_HDR_PRODUCER), v.p, v.p + 1);
      continue;
    }
    // The slot after p must be free, so one slot always stays empty: 8 slots hold at most 7
    // entries. That gap is why an entry in use at k - 1 can only be one already taken, not the
    // newest one.
    return inUse(v.next) ? 0 : 1;
  }
}

// Rounds up: 128 gives 7, 129 gives 8, 4096 gives 12.
unsigned log2Ceil(unsigned size) {
  unsigned l = 0;
  while ((1u << l) < size) ++l;
  return l;
}

} // namespace

extern "C" {

// Counters run on without being wrapped to the ring; only the mask here folds them, so with 8
// slots counter 9 means slot 1.
uint64_t *ci_queue_slot(void *ring, uint64_t v) {
  return static_cast<uint64_t *>(ring) + (v & header32(ring, CI_HDR_MASK));
}

uint32_t ci_queue_reset_word(void *ring) { return header32(ring, CI_HDR_RESET); }

size_t ci_queue_size(unsigned n, unsigned *slots) {
  if (n == 0) {
    if (slots) *slots = 0;
    return 0;
  }
  // Strictly more slots than n, as one stays empty: 4 and 7 give 8 slots, 8 gives 16.
  unsigned s = 1;
  while (s <= n) s <<= 1;
  if (slots) *slots = s;
  // The 512 bytes are the 384-byte header and 128 for aligning it.
  return static_cast<size_t>(s) * 8 + 512;
}

void *ci_queue_init(void *memory, unsigned n, int mode) {
  unsigned slots = 0;
  if (memory == nullptr || ci_queue_size(n, &slots) == 0) return nullptr;
  // The header may start up to 127 bytes into memory (0x1001 becomes 0x1080), so the returned ring
  // address is not the one to free.
  uintptr_t a = (reinterpret_cast<uintptr_t>(memory) + 127) & ~uintptr_t{127};
  auto *h = reinterpret_cast<unsigned char *>(a);
  auto put32 = [h](unsigned off, uint32_t v) { std::memcpy(h + off, &v, 4); };
  put32(CI_HDR_COUNT, n);
  put32(CI_HDR_MASK, slots - 1);
  put32(CI_HDR_FLAGS, mode == 1 ? CI_FLAGS_VALID : CI_FLAGS_IN_USE);
  put32(CI_HDR_RESET, 0);
  // Plain writes, so the ring must not be shared before init returns. Zero counters and slots mean
  // an empty ring with both sides at slot 0.
  std::memset(h + CI_HDR_CONSUMER, 0, 8);
  std::memset(h + CI_HDR_PRODUCER, 0, 8);
  std::memset(h + CI_RING_HEADER, 0, static_cast<size_t>(slots) * 8);
  return h + CI_RING_HEADER;
}

int ci_queue_push_bits(void *ring, uint32_t payload, uint32_t flag_bits) {
  const uint64_t bits = (payload & CI_ENTRY_PAYLOAD) | flag_bits;
  for (;;) {
    PushView v;
    if (!pushPrepare(ring, v)) return 0;
    // A free slot holds only its generation, which the OR keeps. If another producer filled it
    // first the swap fails and the loop takes a new view.
    if (swap(ci_queue_slot(ring, v.p), v.s, v.s | bits)) {
      // Another push or pop may have moved the counter already; the expected value p makes sure it
      // advances only once per entry.
      swap(counter(ring, CI_HDR_PRODUCER), v.p, v.p + 1);
      return 1;
    }
  }
}

int ci_queue_push(void *ring, uint32_t payload) {
  return ci_queue_push_bits(ring, payload, header32(ring, CI_HDR_FLAGS));
}

int ci_queue_pop(void *ring, uint32_t *payload) {
  for (;;) {
    PopView v;
    if (!popPrepare(ring, v)) return 0;
    // This swap decides which consumer owns the entry; the losers start over with a new view.
    if (!swap(counter(ring, CI_HDR_CONSUMER), v.k, v.k + 1)) continue;
    release(ci_queue_slot(ring, v.k), v.at);
    // Taken from the snapshot, as the slot itself is cleared by now and may be refilled.
    if (payload) *payload = static_cast<uint32_t>(v.at & CI_ENTRY_PAYLOAD);
    return 1;
  }
}

// Not a pure read: popPrepare may release a slot or move the producer counter. Entries that are
// not yet valid count as empty.
int ci_queue_empty(void *ring) {
  PopView v;
  return popPrepare(ring, v) ? 0 : 1;
}

// The answer holds only for the moment of the snapshot; pushing and checking the result is what
// settles it.
int ci_queue_full(void *ring) {
  PushView v;
  return pushPrepare(ring, v) ? 0 : 1;
}

static void *sideRing(ci_channel_block *block, int side) {
  return reinterpret_cast<void *>(static_cast<uintptr_t>(side == 0 ? block->send_ring : block->recv_ring));
}

int ci_queue_post(ci_channel_block *block, int side, unsigned index, unsigned length) {
  void *ring = sideRing(block, side);
  if (ring == nullptr) return 0;
  // Lengths travel in units of 8 bytes, rounded up: index 5 with length 13 gives 2 units and the
  // payload 5 << 10 | 2 = 5122. Ten bits suffice for a 4096-byte descriptor, which is 512 units.
  uint32_t units = (length + 7) / 8;
  return ci_queue_push(ring, ((index & 0xFFFu) << 10) | (units & 0x3FFu));
}

// On failure length and address are cleared but index is left as it was.
int ci_queue_get(ci_channel_block *block, int side, unsigned *index, unsigned *length, void **address) {
  if (length) *length = 0;
  if (address) *address = nullptr;
  void *ring = sideRing(block, side);
  uint32_t payload = 0;
  if (ring == nullptr || !ci_queue_pop(ring, &payload)) return 0;
  unsigned i = (payload >> 10) & 0xFFF;
  uint64_t packed = side == 0 ? block->send_packed : block->recv_packed;
  uint64_t pool = side == 0 ? block->send_pool : block->recv_pool;
  if (index) *index = i;
  // The rounded length comes back, so 13 bytes posted are reported as 16.
  if (length) *length = (payload & 0x3FF) * 8;
  // Descriptors lie at power-of-two steps: index 5 with log2 7 is 640 bytes into the pool.
  if (address) *address = reinterpret_cast<void *>(static_cast<uintptr_t>(pool + (uint64_t{i} << CI_PACKED_LOG2(packed))));
  return 1;
}

int ci_channel_params(ci_channel_block *block, uint64_t driver_word, uint64_t doorbell, uint64_t send_ring,
                      uint64_t send_pool, unsigned send_count, unsigned send_size, unsigned send_option,
                      uint64_t recv_ring, uint64_t recv_pool, unsigned recv_count, unsigned recv_size,
                      unsigned recv_option) {
  // Checked before the block is touched. 4096 is the most that fits, as index and count - 1 have
  // 12 bits each.
  if (send_count > 4096 || recv_count > 4096) return 5;
  if (send_size > 4096 || recv_size > 4096) return 6;
  auto packed = [](unsigned count, unsigned size, unsigned option) -> uint64_t {
    // An unused queue has the word 0, for which CI_PACKED_COUNT still reads 1, so the count alone
    // does not show it.
    if (count == 0) return 0;
    unsigned slots = 0;
    // The same calculation as in ci_queue_init, so the mask in the word equals the one in the
    // header of a ring made for this count.
    ci_queue_size(count, &slots);
    unsigned l = log2Ceil(size < 128 ? 128 : size);
    // 64 descriptors of 200 bytes: log2 8, 128 slots so mask 127, count - 1 = 63, together
    // 0xFC07F8 without the option.
    return (l & 0xFu) | ((slots - 1) & 0x3FFFu) << 4 | ((count - 1) & 0xFFFu) << 18 |
           (option ? 1u : 0u) << 31;
  };
  std::memset(block, 0, sizeof *block);
  block->send_ring = send_ring;
  block->send_pool = send_pool;
  block->send_packed = packed(send_count, send_size, send_option);
  block->recv_ring = recv_ring;
  block->recv_pool = recv_pool;
  block->recv_packed = packed(recv_count, recv_size, recv_option);
  block->doorbell = doorbell;
  block->driver_word = driver_word;
  return 0;
}

} // extern "C"
