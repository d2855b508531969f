/* A latency hint for this system's own threads that sleep until a request comes: the kernel is
 * asked for a short scheduler slice (SCHED_OTHER's sched_runtime). Under the fair scheduler a woken
 * thread with a shorter slice than the running one may take the processor at once instead of at
 * the running thread's next tick; it gets no larger share of the processor for it. Only the calling
 * thread is changed, never another process. Kernels without per-thread slices ignore the hint.
 *
 *   zmaXSliceMicroseconds <us>  in /opt/zorvan/zma.conf: the slice the peer managers' receiving
 *                               threads ask for (default 100; 0 asks for nothing, leaving the
 *                               kernel's default; otherwise 100-100000) */
#ifndef ZRVAGENT_SCHED_SLICE_H
#define ZRVAGENT_SCHED_SLICE_H

#ifdef __cplusplus
extern "C" {
#endif

#define ZRV_DEFAULT_SLICE_US 100L
#define ZRV_MIN_SLICE_US 100L
#define ZRV_MAX_SLICE_US 100000L

/* Asks the kernel to give the calling thread a slice of `microseconds` (ZRV_MIN_SLICE_US to
 * ZRV_MAX_SLICE_US), keeping its policy and nice value. 1 when the kernel took the request, 0 when
 * nothing was asked (0 or a value out of range, a thread of another policy than SCHED_OTHER or
 * SCHED_BATCH) or the kernel refused it. */
int zrv_ask_scheduler_slice(long microseconds);

/* zmaXSliceMicroseconds from zma.conf: ZRV_DEFAULT_SLICE_US when the file names none; a named value
 * that is neither 0 nor in range gives the default, with a line in the log. */
long zrv_link_slice_microseconds(void);

#ifdef __cplusplus
}
#endif
#endif
