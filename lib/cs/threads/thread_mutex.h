/* Internal header for every subsystem: thread mutexes.
 *
 * Recursive, owner-checked mutexes among the threads of one process, held in a fixed table of
 * 200 slots. A handle is a slot number (1 to 200), so it fits a u32 field of any record and
 * is passed by value; 0 names no mutex. These mutexes never cross processes. */
#ifndef XK_CS_THREAD_MUTEX_H
#define XK_CS_THREAD_MUTEX_H

#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

typedef uint32_t HTMTX;

#define xcsNULL_THREAD_MUTEX 0u
#define xcsTHREAD_MUTEX_SLOTS 200u

/* Wait flag of xcsRequestThreadMutexSem. */
enum { xcsTHREAD_MUTEX_TRY = 0, xcsTHREAD_MUTEX_WAIT = 1 };

/* A zero *handle gets a free slot (xecL_E_TOO_MANY_HANDLES when none is left); lockNow 1 makes
 * the caller its owner at once. A *handle that already names a created mutex is kept (0). */
xecReturnCode xcsCreateThreadMutexSem(HTMTX* handle, uint32_t lockNow);

/* Frees the slot and sets *handle to 0; whether the mutex is held is not checked. */
xecReturnCode xcsDestroyThreadMutexSem(HTMTX* handle);

/* Recursive for the owner. wait 0 tries once: xecL_W_TIMEOUT when another thread holds it. */
xecReturnCode xcsRequestThreadMutexSem(HTMTX handle, uint32_t wait);

/* One release per request; xecL_E_NOT_OWNER for a thread that does not hold it. */
xecReturnCode xcsReleaseThreadMutexSem(HTMTX handle);

/* Not provided: always reports and returns xecSTOP. */
xecReturnCode xcsRelinquishThreadMutexSems(void);

XCS_END_C

#endif
