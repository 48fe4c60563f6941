/* Internal header for every subsystem: the compact process-shared mutex and condition.
 *
 * They live in shared memory and sit on futexes. The mutex's state is the holder itself
 * (process id with a waiters bit, and thread number, swapped as one 64-bit word), so a lock is
 * never held without its holder being known: a holder that dies at any point leaves a state
 * that names it, and the next waiter that finds it dead takes the mutex over with one
 * compare-and-swap, which only one waiter can win. The holder's process start time follows in
 * a slot tagged with its process id, so a reused process id is not taken for the holder. A
 * waiter never sleeps longer than one slice without checking the holder. */
#ifndef XK_CS_SHARED_MUTEX_H
#define XK_CS_SHARED_MUTEX_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

#define xllSHARED_MUTEX_WAITERS 0x80000000u

typedef struct xllSharedMutex {
  uint32_t word;      /* 0 free; else holder pid, | xllSHARED_MUTEX_WAITERS when one may sleep */
  uint32_t thread;    /* holder's thread number; swapped together with word */
  uint32_t startPid;  /* process whose start time startTime is; written after the swap */
  uint32_t startTime; /* low 32 bits of that process's start time, never 0 */
} xllSharedMutex;

typedef struct xllSharedCond {
  uint32_t sequence; /* raised by every broadcast */
  uint32_t waiters;  /* threads inside a wait */
} xllSharedCond;

void xllSharedMutexInit(xllSharedMutex* mutex);
/* timeoutMs: 0 one attempt, negative no limit. 0, xecL_W_SEM_OWNER_DIED (taken over from a
 * dead holder; the caller now holds it) or xecL_W_TIMEOUT. */
xecReturnCode xllSharedMutexLock(xllSharedMutex* mutex, uint32_t thread, int32_t timeoutMs);
/* 0, or xecL_E_NOT_OWNER when the caller (process and thread) is not the holder. */
xecReturnCode xllSharedMutexUnlock(xllSharedMutex* mutex, uint32_t thread);
/* Frees the mutex whatever its holder: the release on behalf of a holder known to be gone. */
void xllSharedMutexForceUnlock(xllSharedMutex* mutex);
pid_t xllSharedMutexHolder(const xllSharedMutex* mutex);

void xllSharedCondInit(xllSharedCond* cond);
/* Gives the mutex up, waits for a broadcast or the time-out, and takes the mutex again. The
 * result is that of taking it again, or xecL_W_TIMEOUT when the time ran out first (the mutex
 * is held again in every case but a failure to take it). */
xecReturnCode xllSharedCondWait(xllSharedCond* cond, xllSharedMutex* mutex, uint32_t thread,
                                int32_t timeoutMs);
void xllSharedCondBroadcast(xllSharedCond* cond);

XCS_END_C

static_assert(sizeof(xllSharedMutex) <= 24 && offsetof(xllSharedMutex, word) == 0 &&
                  offsetof(xllSharedMutex, thread) == 4,
              "compact process-shared mutex");
static_assert(sizeof(xllSharedCond) <= 16, "compact process-shared condition");

#endif
