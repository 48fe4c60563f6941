/* Internal header for every subsystem: tidying the semaphores of processes and threads that
 * have gone from a shared subpool. */
#ifndef XK_CS_SEMAPHORE_TIDY_H
#define XK_CS_SEMAPHORE_TIDY_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

struct XIHQ;

/* Releases every held mutex of the subpool whose owner matches (pid, thread); 0 in either
 * matches every owner. The last result of a release, xecSTOP or xecSTOP_ALL. */
xecReturnCode xllCloseAllMutex(struct XIHQ* subpool, uint32_t pid, uint32_t thread);
/* The same for the mutexes owned by exactly (pid, thread). */
xecReturnCode xllReleaseAllMutex(struct XIHQ* subpool, uint32_t pid, uint32_t thread);
/* Releases the matching owners' mutexes and removes the events they made (0 matches all);
 * with both non-zero also that thread's socket waiters. 0, xecSTOP or xecSTOP_ALL. */
xecReturnCode xllTidyUpSems(struct XIHQ* subpool, uint32_t pid, uint32_t thread);
/* When no connected process of the subpool is alive, tidies its semaphores for all owners.
 * 0, xecC_E_NOT_INIT or xecSTOP. */
xecReturnCode xllHousekeepSubpool(struct XIHQ* subpool);

XCS_END_C

#endif
