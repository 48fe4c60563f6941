/* Internal header for every subsystem: request and release of an inter-process mutex, given
 * the address of its semaphore control block in this process.
 *
 * Every request first asks whether the recorded owner still lives; a waiter that finds it
 * gone takes the mutex over, and the thread that gets the mutex after that is told with
 * xecL_W_SEM_OWNER_DIED that the data under it may be half changed. Mutexes do not nest. */
#ifndef XK_CS_MUTEX_BLOCK_H
#define XK_CS_MUTEX_BLOCK_H

#include <stdint.h>

#include "semaphore_block.h"

XCS_BEGIN_C

/* timeoutMs: 0 no wait, negative no limit. A waiter checks the owner again at short intervals,
 * and a wait without a limit that spends a whole slice behind one owner is reported once as a
 * long lock wait. 0, xecL_W_SEM_OWNER_DIED (held now; the previous owner died holding it),
 * xecL_W_TIMEOUT, xecC_E_NOT_INIT, xecL_E_INVALID_HANDLE, xecSTOP (also for a request by the
 * owning thread). */
xecReturnCode xllRequestMutexBlock(XLSB* block, int32_t timeoutMs);
/* 0, xecL_E_NOT_OWNER (the mutex is untouched), xecC_E_NOT_INIT, xecL_E_INVALID_HANDLE,
 * xecSTOP. */
xecReturnCode xllReleaseMutexBlock(XLSB* block);
/* Makes a free or held mutex of the kind in a zeroed block; a System V kind needs its set
 * and number filled in first. 0 or xecSTOP. */
xecReturnCode xllInitMutexBlock(XLSB* block, uint32_t kind, uint32_t locked);

/* Releases the mutex if (pid, thread) still owns it, on that owner's behalf: a mutex that
 * changed hands meanwhile keeps its new owner. ownerDied 1: the next taker gets
 * xecL_W_SEM_OWNER_DIED. 0, xecL_E_INVALID_HANDLE (unknown kind) or xecSTOP. */
xecReturnCode xllReleaseMutexFor(XLSB* block, uint32_t pid, uint32_t thread, uint32_t ownerDied);

/* Length of the slice after which a wait behind one owner counts as long (the owner checks are
 * never longer); tests shorten it. */
void xllSetMutexSliceForTest(int32_t milliseconds);

XCS_END_C

#endif
