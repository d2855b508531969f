// Tape drives of model-4 storage systems (fca_tape.cpp): the derivations that are checked case by
// case. Finding, refreshing, writing and the traps are the hooks of fca_hooks.h and fca_traps.h.
#ifndef ZRV_AGENTS_FIBREARRAY_FCA_TAPE_H
#define ZRV_AGENTS_FIBREARRAY_FCA_TAPE_H

#include "fca_list.h"
#include "fca_objects.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace fca {

struct FcaSense;

// A SCSI command to a tape drive or a switch, retried up to three times 1 ms apart while the
// device reports unit attention (6) or not ready (2).
int scsiRetried(fca_ctx *ctx, const uint8_t *cdb, int cdbLength, void *buffer, uint32_t length, FcaSense &sense);

extern const FcaClass kTapeDrvClass, kTapeCountersClass;

// LOG SENSE answers are read into this many bytes.
constexpr uint32_t kLogPageSize = 1024;

// The parameters of a log page by code: the page length at 2-3 (at most 1020 bytes used), each
// parameter a 16-bit code, a control byte, a length byte and a big-endian value of 1, 2, 3, 4 or 8
// bytes (of an 8-byte value its last four). Parameters of other lengths are skipped.
using LogParameters = std::map<uint16_t, int32_t>;
LogParameters logParameters(const uint8_t *page, size_t size);

// The counters of the write-error (2) and read-error (3) pages: re-writes = page 2 parameter 2,
// re-reads = page 3 parameter 2, total errors = parameters 3 and 6 of both pages (missing ones
// count 0; -1 when all four or both parameters 6 are missing), total uncorrectable = parameters 6
// of both, total bytes = parameters 5 of both (-1 when both are missing).
struct TapeCounters {
  int32_t re_writes = -1, re_reads = -1, total_errors = -1, total_uncorrectable = -1, total_bytes = -1;
};
TapeCounters tapeCounters(const LogParameters &writes, const LogParameters &reads);

// Status 4-7 give 4, 1 gives 1, else 2; cleaning required or cleaning-tape replacement (2) raise it
// to at least 3.
uint8_t tapeCondition(uint8_t status, uint8_t cleanReq, uint8_t cleanTapeRepl);

// The non-disk device mask of each SCSI bus from an identify-controller answer: one 16-bit word per
// bus at 86 + 2 x bus with extended addressing, else the bits of the 32-bit map at 31.
std::array<uint16_t, 16> nonDiskMasks(const FcaDriveGeometry &g, const uint8_t *identify);

} // namespace fca

#endif
