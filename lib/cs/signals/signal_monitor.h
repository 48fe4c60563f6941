/* Internal header for every subsystem: the asynchronous signal monitor.
 *
 * One thread per process waits with sigwait for SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD and
 * SIGPWR and calls, in its own context, the newest handler registered for the signal. The
 * services' own threads block these signals, so that the monitor receives them. */
#ifndef XK_CS_SIGNAL_MONITOR_H
#define XK_CS_SIGNAL_MONITOR_H

#include <signal.h>
#include <stdint.h>

#include "cs_types.h"

XCS_BEGIN_C

typedef void (*xcsAsySignalHandler)(int32_t signal);

typedef struct xehAsyPair {
  xcsAsySignalHandler handler;
  int32_t signal;
} xehAsyPair;

/* 1 when VDX_SIGCHLD_SIGACTION is set: SIGCHLD is a plain signal action, not the monitor's. */
extern uint32_t xehSIGCHLDSigaction;

xecReturnCode xehInitialiseAsySignalHandling(void);
xecReturnCode xehTerminateAsySignalHandling(void);
xecReturnCode xehStartAsySignalMonitor(void);
xecReturnCode xehStopAsySignalMonitor(void);

/* callerFunction: the caller's function number, for storage and reports. A count of 0 only
 * makes sure the monitor runs. */
xecReturnCode registerAsyHandler(const xehAsyPair* pairs, uint32_t count, uint16_t callerFunction);
xecReturnCode unregisterAsyHandler(const xehAsyPair* pairs, uint32_t count,
                                   uint16_t callerFunction);
/* 1 when a handler was called. */
uint32_t xehHandleAsySignal(int32_t signal);

xecReturnCode xehBlockAsySignalsOnThread(sigset_t* oldMask);
xecReturnCode xehUnblockAsySignalsOnThread(const sigset_t* mask);

xecReturnCode xcsRegisterSIGHUPhandler(xcsAsySignalHandler handler);
xecReturnCode xcsUnregisterSIGHUPhandler(xcsAsySignalHandler handler);
xecReturnCode xcsRegisterSIGINThandler(xcsAsySignalHandler handler);
xecReturnCode xcsUnregisterSIGINThandler(xcsAsySignalHandler handler);
xecReturnCode xcsRegisterSIGTERMhandler(xcsAsySignalHandler handler);
xecReturnCode xcsUnregisterSIGTERMhandler(xcsAsySignalHandler handler);
xecReturnCode xcsRegisterSIGQUIThandler(xcsAsySignalHandler handler);
xecReturnCode xcsUnregisterSIGQUIThandler(xcsAsySignalHandler handler);
/* At most one per process: a second registration returns 0 and changes nothing. */
xecReturnCode xcsRegisterSIGCHLDhandler(xcsAsySignalHandler handler);
xecReturnCode xcsUnregisterSIGCHLDhandler(xcsAsySignalHandler handler);

XCS_END_C

#ifdef __cplusplus
namespace xk {
void resetMonitorAfterFork();
}
#endif

#endif
