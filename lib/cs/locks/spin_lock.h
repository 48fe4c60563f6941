/* Internal header for every subsystem: spin locks in shared memory.
 *
 * An 8-byte word inside a shared record that any thread of any attached process takes and
 * gives back without a system call on the fast path. A holder is a process: a waiter that
 * finds the holder's process gone takes the lock over, one take-over at a time on the machine
 * under the fix semaphore (member 1 of the subpools lock set). */
#ifndef XK_CS_SPIN_LOCK_H
#define XK_CS_SPIN_LOCK_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "cs_types.h"

XCS_BEGIN_C

#define xllSPIN_FREE 0x31 /* '1' */
#define xllSPIN_HELD 0x00
#define xllSPIN_NO_OWNER (-1)

typedef struct XLLSPINLOCK {
  uint8_t lock;        /* '1' free; any other value held */
  uint8_t reserved[3]; /* never written by the lock operations */
  int32_t owner;       /* process id of the holder; -1 none */
} XLLSPINLOCK;

/* Traced entry points. wait 0 makes one attempt (xecL_W_TIMEOUT when held); any other value
 * waits until the lock is acquired. */
xecReturnCode xllSpinLockInit(XLLSPINLOCK* lock);
xecReturnCode xllSpinLockRequest(XLLSPINLOCK* lock, int32_t wait);
xecReturnCode xllSpinLockSlowRequest(XLLSPINLOCK* lock, int32_t wait);
xecReturnCode xllSpinLockRelease(XLLSPINLOCK* lock);
xecReturnCode xllSpinLockTransferLock(XLLSPINLOCK* lock, pid_t pid);

/* The untraced layer below them. */
xecReturnCode xllOSSpinLockInit(XLLSPINLOCK* lock);
xecReturnCode xllOSSpinLockTry(XLLSPINLOCK* lock, uint32_t* got);
xecReturnCode xllOSSpinLockLock(XLLSPINLOCK* lock, int32_t wait);
xecReturnCode xllOSSpinLockSlowLock(XLLSPINLOCK* lock, int32_t wait);
xecReturnCode xllOSSpinLockWaitLock(XLLSPINLOCK* lock);
xecReturnCode xllOSSpinLockRecoverLock(XLLSPINLOCK* lock, pid_t dead, uint32_t* got);
xecReturnCode xllOSSpinLockLockForFix(void);
xecReturnCode xllOSSpinLockReleaseForFix(void);
xecReturnCode xllOSSpinLockUnlock(XLLSPINLOCK* lock);
xecReturnCode xllOSSpinLockTransferLock(XLLSPINLOCK* lock, pid_t pid);

XCS_END_C

static_assert(sizeof(XLLSPINLOCK) == 8 && offsetof(XLLSPINLOCK, owner) == 4, "spin lock word");

#endif
