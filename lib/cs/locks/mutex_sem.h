/* Internal header for every subsystem: the inter-process mutexes of shared subpools, as the
 * shared storage calls them.
 *
 * A mutex lives in a quick cell of its subpool and is named by that cell's handle. A subpool
 * without semaphore services (no anchor block: none made yet, or a caller that names no
 * subpool) gets no mutex: the create gives NULL_HMTX and 0, so blocks and sets simply carry
 * none, and a delete of a null mutex does nothing. The bodies live with the semaphore
 * services, above the shared storage. */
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

/* Request (timeout in ms: 0 no wait, negative no limit) and release by the calling thread;
 * see mutex_block.h for the results. */
xecReturnCode xcsRequestMutexSem(HMTX mutex, int32_t timeoutMs);
xecReturnCode xcsReleaseMutexSem(HMTX mutex);
/* owned := 1 when the calling thread of this process owns the mutex. */
xecReturnCode xcsQueryMutexSem(HMTX mutex, uint32_t* owned);

XCS_END_C

#endif
