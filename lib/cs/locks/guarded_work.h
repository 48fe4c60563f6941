/* Internal header for every subsystem: work on shared lists under a spin lock.
 *
 * Code that changes shared lists runs with the thread's signals blocked and inside a recovery
 * point, so that a fault in damaged shared structures returns to it; the lock and the signal
 * mask are given back on every path. */
#ifndef XK_CS_GUARDED_WORK_H
#define XK_CS_GUARDED_WORK_H

#include <signal.h>

#include "return_codes.h"
#include "signals.h"
#include "spin_lock.h"
#include "unexpected_rc_report.h"

namespace xk {

// The report probes of one caller: lock failure, fault inside, recovery point not pushed,
// recovery point not popped.
struct GuardProbes {
  uint32_t lock, fault, push, pop;
};

template <class Work>
xecReturnCode underSpinLock(XLLSPINLOCK* lock, XkFunction function, GuardProbes probes,
                            Work work) {
  xecReturnCode rc = xllSpinLockRequest(lock, -1);
  if (rc == xecSTOP || rc == xecSTOP_ALL) return rc;
  if (rc != 0) {
    reportUnexpectedRc(function, probes.lock, rc);
    if (rc == xecL_W_SEM_OWNER_DIED) xllSpinLockRelease(lock);
    return xecSTOP_ALL;
  }
  sigset_t old;
  xehBlockSignalsF(function.number, &old);
  sigjmp_buf point;
  volatile xecReturnCode result = 0;
  if (xehSAVE_RECOVERY_POINT(point) != 0) {
    reportUnexpectedRc(function, probes.fault, xecSTOP_ALL);
    result = xecSTOP_ALL;
  } else if (xehPushRecoveryPoint(point) != 0) {
    reportUnexpectedRc(function, probes.push, xecE_E_RECOVERY_STACK_FULL);
    result = xecSTOP;
  } else {
    result = work();
    if (xehPopRecoveryPoint() != 0) {
      reportUnexpectedRc(function, probes.pop, xecSTOP);
      result = xecSTOP;
    }
  }
  xllSpinLockRelease(lock);
  xehUnblockSignalsF(function.number, &old);
  return result;
}

}  // namespace xk

#endif
