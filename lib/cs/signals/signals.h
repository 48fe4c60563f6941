/* Internal header for every subsystem: synchronous fault handling, recovery points and the
 * holding of signal actions.
 *
 * SIGSEGV, SIGFPE and SIGBUS in the services' threads go to xehExceptionHandler: a fault
 * inside a recovery point returns to it, any other is reported and ends the process (or is
 * passed to the application's saved action). Saving (around each queuing call) and trapping
 * (for a created thread's lifetime) install the services' actions; only the outermost pair
 * acts, and the application's actions come back when the last one lets go. */
#ifndef XK_CS_SIGNALS_H
#define XK_CS_SIGNALS_H

#include <setjmp.h>
#include <signal.h>
#include <stdint.h>

#include "cs_control.h"
#include "cs_types.h"
#include "thread_signal_traps.h"

XCS_BEGIN_C

xecReturnCode xehInitialize(uint32_t startMonitor);
xecReturnCode xehTerminate(void);

xecReturnCode xcsSaveSigActionsF(uint32_t* savedFlag);
xecReturnCode xcsRestoreSigActionsF(void);
xecReturnCode xcsRestoreContextForce(void);

xecReturnCode xehTrapSignalsF(void);
xecReturnCode xehUnTrapSignalsF(void);
xecReturnCode xehTrapSignalsUninitialisedF(void);
xecReturnCode xehUnTrapSignalsUninitialisedF(void);

/* Signal masks of the calling thread; function is the caller's number, for the trace. */
xecReturnCode xehBlockSignalF(uint16_t function, int32_t signal, sigset_t* oldMask);
xecReturnCode xehBlockSignalsF(uint16_t function, sigset_t* oldMask);
xecReturnCode xehUnblockSignalsF(uint16_t function, const sigset_t* mask);
xecReturnCode xehUnblockSignalF(uint16_t function, int32_t signal);

void vdxAbnormalTerminationCleanup(void);

void xehExceptionHandler(int signal, siginfo_t* info, void* context);

/* Recovery points. The protecting function saves the context in its own frame and pushes it:
 *
 *   sigjmp_buf point;
 *   if (xehSAVE_RECOVERY_POINT(point) != 0) { ...the protected work faulted: failure path... }
 *   else if (xehPushRecoveryPoint(point) == 0) { ...protected work...; xehPopRecoveryPoint(); }
 *
 * A fault inside returns from the save with -1, the point popped and the function-stack depth
 * back to what it was at the push. A tenth point fails with xecE_E_RECOVERY_STACK_FULL. */
#define xehSAVE_RECOVERY_POINT(point) sigsetjmp(point, 1)
xecReturnCode xehPushRecoveryPoint(sigjmp_buf point);
xecReturnCode xehPopRecoveryPoint(void);

XCS_END_C

#ifdef __cplusplus
namespace xk {
// In a child of fork: the nesting counts and the start counter start afresh.
void resetSignalsAfterFork();
}  // namespace xk
#endif

#endif
