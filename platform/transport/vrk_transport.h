// The deployment transport: packets between the deployment manager and its sub-services, carried
// over named pipes.
//
// A connection is a named pipe opened by path; the path is a host path resolved under ZRV_ROOT.
// Opening creates the pipe (mode 0600) when it does not exist. A pipe that exists is accepted only
// when it is a FIFO owned by the effective user and neither group nor others have any access:
// whoever can write into a sub-service's pipe can make it run commands.
//
// Handles are small numbers local to the calling process, given out lowest-free from 0 in the order
// the connections are opened.
//
// A sender waits (a bounded time) until the pipe has room for the whole frame, so a reader that
// falls behind makes a send fail cleanly rather than leave half a frame on the pipe.
//
// On the pipe a packet is a 32-byte frame header (magic, then the seven 32-bit header fields,
// little-endian) followed by DataLength data bytes, 0 <= DataLength <= VRK_MAX_DATA. A receiver
// refuses (and logs to standard error) a frame with a bad magic or a data length out of range, and
// discards what is waiting on the pipe, so a malformed frame is never read into a buffer.
//
// Tokens: `Tokenize` writes values by a format of letters (%U unsigned 32-bit, %L signed 32-bit,
// %B boolean byte, %C signed char, %X unsigned byte, %S zero-terminated string) into a buffer of
// VRK_MAX_DATA bytes: integers as 4 little-endian bytes, single bytes as one byte, strings with
// their terminator. Outputs of two calls placed one after the other decode as one stream.
// `DeTokenize` and `DeTokenizeWithOffset` read them back from a VRK_MAX_DATA-byte buffer; they never
// read past that size and answer -1 when a value would run past it or a string has no terminator
// inside it. Each %S destination must hold VRK_MAX_DATA bytes or the string's length plus one.
#ifndef ZRV_PLATFORM_VRK_TRANSPORT_H
#define ZRV_PLATFORM_VRK_TRANSPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VRK_MAX_DATA 8192

/* The packet header as the sub-services hold it in memory. `Data` is local use only. */
typedef struct VRK_HEADER_PACKET {
  int32_t SrcHandle;
  int32_t DestHandle;
  int32_t LocalSequenceNumber;
  int32_t RemoteSequenceNumber;
  uint32_t opCode;
  int32_t ReturnCode;
  int32_t DataLength;
  void *Data;
} VRK_HEADER_PACKET;

/* Results of the transport's own operations. */
enum {
  VRK_TRANSPORT_BAD_ARGUMENT = -1,
  VRK_TRANSPORT_NO_PIPE = -2,      /* the pipe could not be created */
  VRK_TRANSPORT_OPEN_FAILED = -3,  /* the pipe could not be opened */
  VRK_TRANSPORT_REFUSED = -4,      /* not a FIFO, wrong owner, or open to group or others */
  VRK_TRANSPORT_NO_SLOT = -5,      /* too many open connections */
  VRK_TRANSPORT_NOTHING = -6,      /* no packet waiting */
  VRK_TRANSPORT_BAD_PACKET = -7,   /* malformed frame refused */
  VRK_TRANSPORT_SEND_FAILED = -8,
  VRK_TRANSPORT_BAD_HANDLE = -9,
};

int OpenVRKTransport(const char *path);
void CloseVRKTransport(int handle);
int ReceiveVRKDataAsyncRaw(int handle, VRK_HEADER_PACKET *header, void *data, const char *tag);
int SendVRKDataRaw(VRK_HEADER_PACKET *header, void *data, const char *tag);
int Tokenize(void *out, const char *format, ...);
int DeTokenize(const void *in, const char *format, ...);
int DeTokenizeWithOffset(const void *in, const char *format, int offset, ...);

/* The file descriptor behind a handle (for advisory record locks), or -1. */
int VRKTransportDescriptor(int handle);

typedef int (*OpenVRKTransport_fn)(const char *);
typedef void (*CloseVRKTransport_fn)(int);
typedef int (*ReceiveVRKDataAsyncRaw_fn)(int, VRK_HEADER_PACKET *, void *, const char *);
typedef int (*SendVRKDataRaw_fn)(VRK_HEADER_PACKET *, void *, const char *);
typedef int (*Tokenize_fn)(void *, const char *, ...);
typedef int (*DeTokenize_fn)(const void *, const char *, ...);
typedef int (*DeTokenizeWithOffset_fn)(const void *, const char *, int, ...);
typedef int (*VRKTransportDescriptor_fn)(int);

#ifdef __cplusplus
}
#endif

#endif
