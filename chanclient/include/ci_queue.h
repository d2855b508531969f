/* Lock-free ring queues of the management channel, in memory shared with the management board.
 *
 * A ring is a power-of-two array of 64-bit slots after a 384-byte header (count, slot mask, the entry
 * flag bits every push adds, the reset word, and the consumer and producer counters in separate
 * 128-byte blocks). The ring's address is that of its first slot. Every change is a 64-bit
 * compare-and-swap; the generation in bits 24-63 of a slot makes a released and refilled slot differ
 * from what a slow party read. Any number of producers and consumers may work on one ring at once.
 *
 * A channel block (64 bytes) describes a channel's two queues: side 0 sends to the board, side 1
 * receives from it. Its fields are 8 bytes wide and hold native addresses or 32-bit words. */
#ifndef ZRVCI_CI_QUEUE_H
#define ZRVCI_CI_QUEUE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CI_RING_HEADER 384u
#define CI_ENTRY_PAYLOAD 0x3FFFFFull
#define CI_ENTRY_VALID 0x400000ull
#define CI_ENTRY_IN_USE 0x800000ull
#define CI_FLAGS_VALID 0xC00000u /* mode 1: pushed entries may be taken at once */
#define CI_FLAGS_IN_USE 0x800000u

/* Header fields, by offset from the 128-byte aligned header. */
#define CI_HDR_COUNT 0
#define CI_HDR_MASK 8
#define CI_HDR_FLAGS 16
#define CI_HDR_RESET 24
#define CI_HDR_CONSUMER 128
#define CI_HDR_PRODUCER 256

typedef struct ci_channel_block {
  uint64_t send_ring;    /*  0 address of the send ring (side 0) */
  uint64_t send_pool;    /*  8 address of the send descriptor pool */
  uint64_t send_packed;  /* 16 packed word of the send queue */
  uint64_t recv_ring;    /* 24 address of the receive ring (side 1) */
  uint64_t recv_pool;    /* 32 */
  uint64_t recv_packed;  /* 40 */
  uint64_t doorbell;     /* 48 address of the doorbell word */
  uint64_t driver_word;  /* 56 the driver's own word */
} ci_channel_block;

/* Packed word: bits 0-3 log2 of the descriptor size, 4-17 slot mask, 18-29 descriptors - 1, 31 option. */
#define CI_PACKED_LOG2(w) ((unsigned)((w) & 0xF))
#define CI_PACKED_MASK(w) ((unsigned)(((w) >> 4) & 0x3FFF))
#define CI_PACKED_COUNT(w) ((unsigned)((((w) >> 18) & 0xFFF) + 1))

/* Bytes needed for a ring of n descriptors (slots × 8 + 512), its slot count through *slots; 0 for n 0. */
size_t ci_queue_size(unsigned n, unsigned *slots);
/* Lays out a ring in memory (header aligned up to 128 bytes); mode 1 adds CI_FLAGS_VALID to pushed
 * entries, any other mode CI_FLAGS_IN_USE. Returns the ring address, or null for n 0. */
void *ci_queue_init(void *memory, unsigned n, int mode);
int ci_queue_push(void *ring, uint32_t payload); /* 1 pushed, 0 full */
int ci_queue_pop(void *ring, uint32_t *payload); /* 1 taken, 0 none available */
int ci_queue_empty(void *ring);
int ci_queue_full(void *ring);
/* Pushes (index << 10) | ceil(length / 8) on the side's ring (0 send, 1 receive). */
int ci_queue_post(ci_channel_block *block, int side, unsigned index, unsigned length);
/* Pops the side's ring: 1 with the descriptor's index, length (units × 8) and address; 0 with
 * length 0 and a null address when nothing is there. */
int ci_queue_get(ci_channel_block *block, int side, unsigned *index, unsigned *length, void **address);
/* Builds a channel block; 5 when a count exceeds 4096, 6 when a size exceeds 4096, else 0. */
int ci_channel_params(ci_channel_block *block, uint64_t driver_word, uint64_t doorbell, uint64_t send_ring,
                      uint64_t send_pool, unsigned send_count, unsigned send_size, unsigned send_option,
                      uint64_t recv_ring, uint64_t recv_pool, unsigned recv_count, unsigned recv_size,
                      unsigned recv_option);

/* Pushes an entry with explicit flag bits instead of the ring's own: the board's side of a queue (it
 * hands out free send descriptors as valid entries). Same algorithm as ci_queue_push. */
int ci_queue_push_bits(void *ring, uint32_t payload, uint32_t flag_bits);
/* The ring's reset word (0 while the adapter was not reset) and the slot for counter value v. */
uint32_t ci_queue_reset_word(void *ring);
uint64_t *ci_queue_slot(void *ring, uint64_t v);

#ifdef __cplusplus
}
#endif
#endif
