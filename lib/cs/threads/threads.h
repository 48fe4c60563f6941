/* Internal header for every subsystem: threads started, ended, awaited and signalled by the
 * services.
 *
 * A created thread runs its routine through ThreadMain on a 256 KB stack, traps the
 * synchronous signals for its lifetime and is known by its process-unique thread number. */
#ifndef XK_CS_THREADS_H
#define XK_CS_THREADS_H

#include <pthread.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

typedef void (*xcsThreadRoutine)(void* argument);

/* Attribute 1, 2 or 3 (the scheduling priority asked for: 63, 1, 63). */
xecReturnCode xcsCreateThread(uint32_t* tid, uint16_t attribute,
                              xcsThreadRoutine routine, void* argument);
/* Does not return when it succeeds; returns at once on a pool thread. */
xecReturnCode xcsExitThread(void* value);
/* 0 once the thread has ended (or never existed); xecL_W_TIMEOUT after 300 seconds. */
xecReturnCode xcsWaitThread(uint32_t tid);
xecReturnCode xcsKillThread(pthread_t thread);
/* Ends the thread of this process with that thread number; xecP_E_INVALID_TID when none. */
xecReturnCode xcsKillThreadNumber(uint32_t tid);
xecReturnCode xcsThreadRaise(int32_t signal, uint32_t tid);
/* *out = the calling thread's id, or 1 when it has no block; returns out. */
pthread_t* xcsThreadSelf(pthread_t* out);

XCS_END_C

#ifdef __cplusplus
namespace xk {
// Size of the stack of every created thread.
constexpr size_t kThreadStackBytes = 0x40000;
// Seconds xcsWaitThread waits; a test may shorten it.
extern int threadWaitSeconds;
}  // namespace xk
#endif

#endif
