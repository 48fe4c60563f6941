// Spin locks in shared memory.
//
// The owner field is the lock's authority and is claimed first, with one compare-and-swap
// from -1 to the caller's process id; only then is the lock byte exchanged. So a lock is never
// held without a recorded owner: a holder that dies at any point leaves either a free lock or
// its own process id, which the next waiter takes over. Only 32-bit atomics are used, because
// the words sit at 4-byte offsets inside the shared records.
#include "spin_lock.h"

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cerrno>

#include "cs_control.h"
#include "process_exec.h"
#include "return_codes.h"
#include "sleep.h"
#include "subpools_lock.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

constexpr int kSpinReads = 100;
constexpr uint32_t kSleepStep = 100;      // microseconds added every second pass
constexpr uint32_t kSleepLimit = 100000;  // longest sleep between passes
constexpr uint32_t kTracedCheckEvery = 1000;
constexpr unsigned short kFixMember = 1;

int32_t my_pid() { return int32_t(CSCtrl->xihPid); }

int32_t load_owner(const XLLSPINLOCK* l) { return __atomic_load_n(&l->owner, __ATOMIC_ACQUIRE); }

bool claim_owner(XLLSPINLOCK* l, int32_t from, int32_t to) {
  return __atomic_compare_exchange_n(&l->owner, &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

bool byte_free(const XLLSPINLOCK* l) {
  return __atomic_load_n(&l->lock, __ATOMIC_ACQUIRE) == xllSPIN_FREE;
}

bool holder_dead(int32_t pid, uint32_t pass) {
  if (pass % kTracedCheckEvery == 0) return xcsCheckProcess(pid) != 0;
  return xcsIsProcessAlive(pid) == 0;
}

xecReturnCode fix_semop(sembuf* ops, size_t count, xk::XkFunction function) {
  while (semop(int(CSCtrl->xihSubpoolsLockId), ops, count) != 0) {
    if (errno == EINTR) continue;  // a signal is no reason to give up the take-over
    xk::reportSystemCallFailure(function, 0, "semop", errno, uint32_t(errno));
    return xecSTOP;
  }
  return 0;
}

}  // namespace

extern "C" {

xecReturnCode xllOSSpinLockInit(XLLSPINLOCK* lock) {
  xk::FunctionTrace trace(xk::fn::xllOSSpinLockInit);
  __atomic_store_n(&lock->owner, xllSPIN_NO_OWNER, __ATOMIC_RELAXED);
  __atomic_store_n(&lock->lock, uint8_t(xllSPIN_FREE), __ATOMIC_RELEASE);
  return trace.exit(0);
}

xecReturnCode xllOSSpinLockTry(XLLSPINLOCK* lock, uint32_t* got) {
  *got = 0;
  int32_t me = my_pid();
  if (!claim_owner(lock, xllSPIN_NO_OWNER, me)) return 0;
  if (__atomic_exchange_n(&lock->lock, uint8_t(xllSPIN_HELD), __ATOMIC_ACQ_REL) == xllSPIN_FREE) {
    *got = 1;
    return 0;
  }
  // Held without an owner: a release between its two stores, or a word nobody initialised.
  // Give the owner field back; the holder's release frees the byte.
  claim_owner(lock, me, xllSPIN_NO_OWNER);
  return 0;
}

xecReturnCode xllOSSpinLockLock(XLLSPINLOCK* lock, int32_t wait) {
  if (wait != 0) return xllOSSpinLockWaitLock(lock);
  uint32_t got = 0;
  xllOSSpinLockTry(lock, &got);
  return got ? 0 : xecL_W_TIMEOUT;
}

xecReturnCode xllOSSpinLockSlowLock(XLLSPINLOCK* lock, int32_t wait) {
  return xllOSSpinLockLock(lock, wait);
}

xecReturnCode xllOSSpinLockWaitLock(XLLSPINLOCK* lock) {
  uint32_t pass = 0;
  uint32_t sleep = 0;
  xecReturnCode pending = 0;
  for (;;) {
    uint32_t got = 0;
    xllOSSpinLockTry(lock, &got);
    if (!got) {
      int32_t owner = load_owner(lock);
      if (owner != xllSPIN_NO_OWNER && holder_dead(owner, pass)) {
        xllOSSpinLockTry(lock, &got);
        if (!got && load_owner(lock) == owner) pending = xllOSSpinLockRecoverLock(lock, owner, &got);
      }
    }
    if (got) return pending;
    bool freed = false;
    for (int i = 0; i < kSpinReads && !freed; ++i) freed = byte_free(lock);
    if (freed) {
      pending = 0;
      continue;
    }
    ++pass;
    if (pass % 2 == 1) {
      xcsYield();
    } else {
      if (sleep < kSleepLimit) sleep += kSleepStep;
      xcsUSleep(sleep);
    }
    if (pending != 0) return pending;
  }
}

xecReturnCode xllOSSpinLockRecoverLock(XLLSPINLOCK* lock, pid_t dead, uint32_t* got) {
  *got = 0;
  xecReturnCode rc = xllOSSpinLockLockForFix();
  if (rc != 0) return rc;
  if (claim_owner(lock, int32_t(dead), my_pid())) {
    // The byte may still read free when the holder died between claiming and exchanging.
    __atomic_store_n(&lock->lock, uint8_t(xllSPIN_HELD), __ATOMIC_RELEASE);
    *got = 1;
  }
  return xllOSSpinLockReleaseForFix();
}

xecReturnCode xllOSSpinLockLockForFix(void) {
  if (CSCtrl->xihSubpoolsLockId == 0) {
    xecReturnCode rc = AccessSubpoolsLock();
    if (rc != 0) return rc;
  }
  sembuf take[2] = {{kFixMember, 0, 0}, {kFixMember, 1, SEM_UNDO}};
  return fix_semop(take, 2, xk::fn::xllOSSpinLockLockForFix);
}

xecReturnCode xllOSSpinLockReleaseForFix(void) {
  sembuf give = {kFixMember, -1, SEM_UNDO};
  return fix_semop(&give, 1, xk::fn::xllOSSpinLockReleaseForFix);
}

xecReturnCode xllOSSpinLockUnlock(XLLSPINLOCK* lock) {
  __atomic_store_n(&lock->owner, xllSPIN_NO_OWNER, __ATOMIC_RELEASE);
  __atomic_store_n(&lock->lock, uint8_t(xllSPIN_FREE), __ATOMIC_RELEASE);
  return 0;
}

xecReturnCode xllOSSpinLockTransferLock(XLLSPINLOCK* lock, pid_t pid) {
  __atomic_store_n(&lock->owner, int32_t(pid), __ATOMIC_RELEASE);
  return 0;
}

xecReturnCode xllSpinLockInit(XLLSPINLOCK* lock) {
  xk::FunctionTrace trace(xk::fn::xllSpinLockInit);
  xllOSSpinLockInit(lock);
  return trace.exit(0);
}

xecReturnCode xllSpinLockRequest(XLLSPINLOCK* lock, int32_t wait) {
  xk::FunctionTrace trace(xk::fn::xllSpinLockRequest);
  xecReturnCode rc = xllOSSpinLockLock(lock, wait);
  xtrEstablishTraceStatus();
  return trace.exit(rc);
}

xecReturnCode xllSpinLockSlowRequest(XLLSPINLOCK* lock, int32_t wait) {
  xk::FunctionTrace trace(xk::fn::xllSpinLockSlowRequest);
  return trace.exit(xllOSSpinLockSlowLock(lock, wait));
}

xecReturnCode xllSpinLockRelease(XLLSPINLOCK* lock) {
  xk::FunctionTrace trace(xk::fn::xllSpinLockRelease);
  return trace.exit(xllOSSpinLockUnlock(lock));
}

xecReturnCode xllSpinLockTransferLock(XLLSPINLOCK* lock, pid_t pid) {
  xk::FunctionTrace trace(xk::fn::xllSpinLockTransfer);
  return trace.exit(xllOSSpinLockTransferLock(lock, pid));
}

}  // extern "C"
