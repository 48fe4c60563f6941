/* Internal header for every subsystem: the inter-process mutexes of shared subpools, as the
 * shared storage calls them.
 *
 * A mutex lives in a quick cell of its subpool and is named by that cell's handle. Until the
 * semaphore services of shared subpools are present, a create makes no mutex: it gives
 * NULL_HMTX and 0, so blocks and sets simply carry none, and a delete of a null mutex does
 * nothing. */
#ifndef XK_CS_MUTEX_SEM_H
#define XK_CS_MUTEX_SEM_H

#include <stdint.h>

#include "cs_types.h"
#include "storage_handles.h"

XCS_BEGIN_C

struct XIHQ;

/* locked 1: held by the calling thread at once; type 0 to 3. */
xecReturnCode xclCSCreateMutex(struct XIHQ* subpool, uint32_t locked, uint32_t type, HMTX* mutex);
/* Frees the mutex's control block; NULL_HMTX is accepted and does nothing. */
xecReturnCode xclDeleteMutexMem(HMTX mutex);

XCS_END_C

#endif
