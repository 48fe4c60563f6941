/* Internal header for every subsystem: shared-memory sets and their blocks.
 *
 * Sets live in shared subpools; a process connects to a set, allocates blocks in it and
 * resolves their handles to addresses in its own mapping (xcsHSHMEMBtoPTRFn, connection.h). */
#ifndef XK_CS_SHARED_MEMORY_H
#define XK_CS_SHARED_MEMORY_H

#include <stdint.h>

#include "storage_handles.h"

XCS_BEGIN_C

/* name: 1 to 10 characters, or null for an anonymous set. controlSize 0: no control block. */
xecReturnCode xcsCreateSharedMemSet(HSUBPOOL subpool, const char* name, uint32_t setClass,
                                    uint32_t size, uint32_t controlSize, uint32_t options,
                                    HSHMEMS* set, HSHMEMB* control, HMTX* controlMutex);
/* By name (set handle null on entry) or by handle (name null). */
xecReturnCode xcsConnectSharedMem(HSUBPOOL subpool, const char* name, uint32_t setClass,
                                  HSHMEMS* set, HSHMEMB* control, HMTX* controlMutex);
xecReturnCode xcsDisconnectSharedMem(HSHMEMS set);
/* flag 1: destroy only when no other process is connected, else just disconnect. */
xecReturnCode xcsDestroySharedMemSet(HSHMEMS set, uint32_t flag);

/* Makes the extents that processes of other users asked for in the connected sets of the
 * subpool; called by a process of the sets' creator. */
xecReturnCode xcsCheckExtendMemory(HSUBPOOL subpool);

xecReturnCode xcsAllocateMemBlock(HSHMEMS set, uint32_t size, uint32_t options, HSHMEMB* block,
                                  HMTX* mutex);
xecReturnCode xcsFreeMemBlock(HSHMEMS set, HSHMEMB block);

struct XIHQ;
/* Ends the calling thread's use of its sets (of one subpool when subpool is given): its
 * registrations go, and a set where it was the last registered thread is disconnected. */
xecReturnCode xstThreadDestructor(uint32_t unused, struct XIHQ* subpool);

XCS_END_C

#endif
