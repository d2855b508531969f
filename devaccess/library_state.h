// Process-wide state of the device-access library that several of its parts share. Nothing here is
// guarded: callers serialise their use of the library.
#ifndef ZRV_DEVACCESS_LIBRARY_STATE_H
#define ZRV_DEVACCESS_LIBRARY_STATE_H

#include "lcalltbl.h"

// Class of the last mapped failure (read by GetErrorResultCode).
extern COMMANDRESULT crLastError;

#endif
