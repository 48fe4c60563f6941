// The asynchronous signal monitor thread and its handler list.
#include "signal_monitor.h"

#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "cs_control.h"
#include "return_codes.h"
#include "storage.h"
#include "unexpected_rc_report.h"
#include "thread_block.h"
#include "thread_mutex.h"
#include "threads.h"
#include "trace.h"

// Takes asynchronous signals on one dedicated thread with sigwait and calls registered handlers
// there, in ordinary thread context. The shared state is CSCtrl->xihMonitor: a recursive mutex,
// the handler list and tid, which is 0 for no monitor, -1 while one is being started and otherwise
// its thread number. Initialisation must come first; the first registration then starts the
// monitor. A stop sets tid to 0, wakes the thread with SIGPWR and waits for its end. When this
// flag is nonzero, SIGCHLD bypasses the monitor and its handler is installed directly with
// sigaction.
uint32_t xehSIGCHLDSigaction = 0;

namespace {

// True from the end of initialisation to the start of termination. While it is false, no monitor
// can be started and unregistering does nothing.
bool handlingOpen = false;
// Set, under the monitor mutex, once the monitor has left its wait loop: from then on a stop
// sends no SIGPWR, so none can arrive after the monitor has put the signal's action back.
bool monitorLeaving = false;
// The monitor's pthread, for the forwarding actions; written before it posts readiness, and
// read by forwarding actions that a previous monitor's set-up left running.
pthread_t monitorPthread;
bool monitorPthreadSet = false;

// The two actions the monitor replaced, put back when it stops.
struct ReplacedAction {
  int signal;
  struct sigaction action;
  // True only while the monitor's action is installed, so that restoring touches nothing the
  // monitor did not change.
  bool replaced;
};
ReplacedAction replaced[2] = {{SIGCHLD, {}, false}, {SIGPWR, {}, false}};

// Dereferences CSCtrl, so callers test it for null first.
xihMonitorState& monitor() { return CSCtrl->xihMonitor; }

// False means the mutex is not held and the failure is already reported; the caller only has to
// back out.
bool lockMonitor(xk::XkFunction function) {
  xecReturnCode rc = xcsRequestThreadMutexSem(monitor().mutex, xcsTHREAD_MUTEX_WAIT);
  if (rc != 0) {
    xk::reportUnexpectedRc(function, 1, rc);
    return false;
  }
  return true;
}

void unlockMonitor(xk::XkFunction function) {
  xecReturnCode rc = xcsReleaseThreadMutexSem(monitor().mutex);
  if (rc != 0) xk::reportUnexpectedRc(function, 2, rc);
}

// Used both by the monitor and by xehBlockAsySignalsOnThread, so other threads block the same
// signals the monitor waits for. That holds only if xehSIGCHLDSigaction keeps its value once
// either has run.
sigset_t monitorSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGPWR, SIGTERM, SIGQUIT, SIGHUP, SIGINT}) sigaddset(&set, s);
  if (!xehSIGCHLDSigaction) sigaddset(&set, SIGCHLD);
  return set;
}

// The action the monitor installs for SIGCHLD and SIGPWR, so that neither is discarded while
// ignored. It runs in signal context on whichever thread the kernel chose, so it takes no lock
// and calls no handler: it only hands the signal to the monitor, where it stays pending for
// sigwait.
void forwardToMonitor(int signal) {
  // Before a monitor is published and after it has begun to leave, the signal is dropped.
  if (!__atomic_load_n(&monitorPthreadSet, __ATOMIC_ACQUIRE)) return;
  pthread_t monitor = __atomic_load_n(&monitorPthread, __ATOMIC_ACQUIRE);
  // On the monitor itself the signal is not sent round again, which could repeat without end.
  if (pthread_equal(pthread_self(), monitor)) return;
  pthread_kill(monitor, signal);
}

int32_t ownThreadNumber() {
  XIHT* block = xk::currentThreadBlock();
  return block != nullptr ? int32_t(block->xihTid) : 0;
}

// For a monitor numbered 7, tid values -1 (start not finished) and 7 mean carry on; 0 (stopped) or
// any other number (another monitor has taken over) means leave.
bool monitorShouldStop() {
  if (CSCtrl == nullptr) {
    xtr_text("Monitor stopping because CSCtrl == NULL_POINTER");
    return true;
  }
  int32_t tid = __atomic_load_n(&CSCtrl->xihMonitor.tid, __ATOMIC_ACQUIRE);
  if (tid != -1 && tid != ownThreadNumber()) {
    xtr_text("Monitor stopping: CSCtrl->xihAsySignalMonitorTid not self");
    return true;
  }
  return false;
}

void installForwarders() {
  for (ReplacedAction& r : replaced) {
    r.replaced = false;
    // In this mode SIGCHLD's action belongs to the handler that xcsRegisterSIGCHLDhandler
    // installs, and must not be overwritten.
    if (r.signal == SIGCHLD && xehSIGCHLDSigaction) continue;
    struct sigaction a {};
    a.sa_handler = forwardToMonitor;
    sigemptyset(&a.sa_mask);
    // The previous action is saved in the same call that replaces it, for restoreReplaced to put
    // back.
    if (sigaction(r.signal, &a, &r.action) != 0) {
      XMSA m = xk::emptyInserts();
      m.arith1 = uint32_t(errno);
      m.arith2 = uint32_t(r.signal);
      m.comment1 = "sigaction";
      m.comment2 = "errno";
      xcsPVDR(xk::fn::xehAsySignalMonitor, 8, xecF_E_UNEXPECTED_SYSTEM_RC, m, nullptr, 0);
      return;
    }
    r.replaced = true;
    xtr_parms("sigaction to clear SIG_IGN for signal (%d) successful", r.signal);
  }
}

void restoreReplaced() {
  for (ReplacedAction& r : replaced) {
    if (!r.replaced) continue;
    if (sigaction(r.signal, &r.action, nullptr) != 0) {
      xk::reportSystemCall(xk::fn::xehAsySignalMonitor, 11, "sigaction", errno);
      return;
    }
    // Cleared so that a later call does not put the same old action back over a newer one.
    r.replaced = false;
    xtr_parms("sigaction to restore SIG_IGN for signal (%d) successful", r.signal);
  }
}

void xehAsySignalMonitor(void*) {
  xk::FunctionTrace trace(xk::fn::xehAsySignalMonitor);
  sigset_t set = monitorSignalSet();
  sigset_t previous;
  // Blocking comes first: sigwait needs its signals blocked, and from here on they stay pending
  // instead of taking their action on this thread. The old mask is kept for the end.
  int rc = pthread_sigmask(SIG_BLOCK, &set, &previous);
  if (rc != 0) xk::reportSystemCall(xk::fn::xehAsySignalMonitor, 7, "pthread_sigmask", rc);
  __atomic_store_n(&monitorPthread, pthread_self(), __ATOMIC_RELEASE);
  // Reset before readiness is posted, so that a stop issued after the start has returned finds
  // false here and sends its SIGPWR.
  monitorLeaving = false;
  // Stored after monitorPthread and with release order, so a forwarder that reads true also reads
  // the matching thread.
  __atomic_store_n(&monitorPthreadSet, true, __ATOMIC_RELEASE);
  // Without the mask, a forwarded signal would run the forwarder on the monitor itself and be
  // dropped there, so the old actions are left alone.
  if (rc == 0) installForwarders();
  xtr_text("Calling xppPostAsySigMonThread");
  // Posted only now, so that the starter resumes with mask and forwarders in place.
  if (xppPostAsySigMonThread() != 0)
    xcsPVDR(xk::fn::xehAsySignalMonitor, 15, xecSTOP, xk::emptyInserts(), nullptr, 0);

  bool waitFailed = false;
  while (!monitorShouldStop()) {
    xtr_text("Monitor sigwaiting for next asy. signal");
    int signal = 0;
    int r = sigwait(&set, &signal);
    // Retrying goes through the loop condition, so a stop is noticed here too.
    if (r == EINTR) continue;
    if (r != 0) {
      xk::reportSystemCall(xk::fn::xehAsySignalMonitor, 9, "sigwait", r);
      xtr_parms("Monitor stopping because of rcunix(%d)", r);
      // After a failed wait, the end of this function leaves the mask and the replaced actions as
      // they are.
      waitFailed = true;
      break;
    }
    switch (signal) {
      case SIGHUP:
      case SIGINT:
      case SIGQUIT:
      case SIGTERM:
        // A terminating signal that no handler took ends the whole process with the signal number
        // as exit status, for example 15 for SIGTERM.
        if (!xehHandleAsySignal(signal)) {
          xtr_text("terminating signal NOT handled - issuing exit");
          std::exit(signal);
        }
        break;
      case SIGCHLD:
        // The result is ignored because an unhandled SIGCHLD calls for no action.
        xehHandleAsySignal(signal);
        break;
      // Serves only to wake sigwait, so that the loop condition is tested again.
      case SIGPWR:
        break;
      default: {
        xtr_parms("sigwait returned an unexpected sig value (%d)", signal);
        XMSA m = xk::emptyInserts();
        m.arith1 = uint32_t(signal);
        xcsPVDR(xk::fn::xehAsySignalMonitor, 10, xecF_E_INVALID_PARAMETER, m, nullptr, 0);
      }
    }
  }
  // From here the forwarders drop signals instead of aiming pthread_kill at a thread that is about
  // to end.
  __atomic_store_n(&monitorPthreadSet, false, __ATOMIC_RELEASE);
  if (CSCtrl != nullptr && lockMonitor(xk::fn::xehAsySignalMonitor)) {
    // Set under the mutex because a stop tests it and raises SIGPWR under the same mutex: the
    // signal is either already pending for the drain below or never sent.
    monitorLeaving = true;
    unlockMonitor(xk::fn::xehAsySignalMonitor);
  }
  // A stop's SIGPWR sent before that may still be pending; it must not meet the default
  // action once the mask goes back.
  sigset_t power;
  sigemptyset(&power);
  sigaddset(&power, SIGPWR);
  timespec none{};
  // The zero timeout makes this a poll: it consumes pending SIGPWRs and ends when none is left.
  while (sigtimedwait(&power, nullptr, &none) == SIGPWR) {
  }
  if (!waitFailed) {
    // The actions go back before the mask, so a signal still pending meets the restored action and
    // not the forwarder.
    restoreReplaced();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
}

// The caller holds the monitor mutex. Registrations do not outlive a stop: handlers wanted by a
// later monitor must be registered again.
void freeHandlers() {
  xehAsyHandler* h = monitor().handlers;
  monitor().handlers = nullptr;
  while (h != nullptr) {
    xehAsyHandler* next = h->next;
    xcsFreeMem(xk::component::kCommonServices, h);
    h = next;
  }
}

// Wraps one handler and signal as a pair; the function number makes failure reports name the
// public entry point.
xecReturnCode registerOne(xcsAsySignalHandler handler, int32_t signal, xk::XkFunction function) {
  xtr_parms("funcP(%p)", reinterpret_cast<void*>(handler));
  xehAsyPair pair{handler, signal};
  return registerAsyHandler(&pair, 1, function.number);
}

xecReturnCode unregisterOne(xcsAsySignalHandler handler, int32_t signal, xk::XkFunction function) {
  xtr_parms("funcP(%p)", reinterpret_cast<void*>(handler));
  xehAsyPair pair{handler, signal};
  return unregisterAsyHandler(&pair, 1, function.number);
}

}  // namespace

namespace xk {
// Only the forking thread exists in the child, so the flags that describe a running monitor are
// cleared. A forwarder inherited from the parent then drops its signals instead of using a thread
// that is not there. The state in CSCtrl is not touched here.
void resetMonitorAfterFork() {
  handlingOpen = false;
  monitorPthreadSet = false;
  for (ReplacedAction& r : replaced) r.replaced = false;
}
}  // namespace xk

extern "C" {

xecReturnCode xehInitialiseAsySignalHandling(void) {
  if (CSCtrl == nullptr) return xecI_S_NOT_INIT;
  // A nonzero tid means a monitor is running or starting, and it must not have its mutex replaced.
  if (monitor().tid != 0) {
    xk::reportUnexpectedRc(xk::fn::xehInitialiseAsySignalHandling, 0, xecI_S_INVALID_SCOPE);
    return xecSTOP;
  }
  monitor().mutex = xcsNULL_THREAD_MUTEX;
  xecReturnCode rc = xcsCreateThreadMutexSem(&monitor().mutex, 1);
  if (rc != 0) {
    xk::reportUnexpectedRc(xk::fn::xehInitialiseAsySignalHandling, 1, rc);
    return xecSTOP;
  }
  monitor().handlers = nullptr;
  // The mutex is created already held by this thread, so it has to be released before others can
  // take it.
  rc = xcsReleaseThreadMutexSem(monitor().mutex);
  if (rc != 0) {
    xk::reportUnexpectedRc(xk::fn::xehInitialiseAsySignalHandling, 2, rc);
    return xecSTOP;
  }
  // Set last, once mutex and list are ready, because it is what lets a start go ahead.
  handlingOpen = true;
  return 0;
}

xecReturnCode xehTerminateAsySignalHandling(void) {
  // Closed before the stop, so that a new start is turned away while the old monitor is being
  // ended.
  handlingOpen = false;
  xecReturnCode rc = xehStopAsySignalMonitor();
  // The two excepted codes mean there was no monitor to stop. Other failures are reported, but
  // termination goes on and returns 0.
  if (rc != 0 && rc != xecL_W_ALREADY_DONE && rc != xecI_S_NOT_INIT)
    xk::reportUnexpectedRc(xk::fn::xehTerminateAsySignalHandling, 6, rc);
  if (CSCtrl != nullptr && monitor().mutex != xcsNULL_THREAD_MUTEX) {
    // Comes after the stop, which waits for the monitor, because the monitor takes this mutex on
    // its way out.
    rc = xcsDestroyThreadMutexSem(&monitor().mutex);
    if (rc != 0) xk::reportUnexpectedRc(xk::fn::xehTerminateAsySignalHandling, 7, rc);
  }
  return 0;
}

xecReturnCode xehStartAsySignalMonitor(void) {
  if (CSCtrl == nullptr || !handlingOpen) return xecI_S_NOT_INIT;
  // Tested before locking, because a start in progress holds the mutex; the caller is told so at
  // once, without waiting for that start to finish.
  if (__atomic_load_n(&monitor().tid, __ATOMIC_ACQUIRE) == -1) return xecL_W_ALREADY_DONE;
  if (!lockMonitor(xk::fn::xehStartAsySignalMonitor)) return xecSTOP;
  if (monitor().tid != 0) {
    unlockMonitor(xk::fn::xehStartAsySignalMonitor);
    return xecL_W_ALREADY_DONE;
  }
  // Has to precede the creation, as the new thread posts this condition.
  xppTestAndSetupInitCondition();
  // Set before the thread exists: a monitor that read 0 at its first check would take it for a
  // stop and leave.
  __atomic_store_n(&monitor().tid, -1, __ATOMIC_RELEASE);
  uint32_t tid = 0;
  xecReturnCode rc = xcsCreateThread(&tid, 1, xehAsySignalMonitor, nullptr);
  if (rc != 0) {
    // Back to 0, so that a later call can try again.
    __atomic_store_n(&monitor().tid, 0, __ATOMIC_RELEASE);
    unlockMonitor(xk::fn::xehStartAsySignalMonitor);
    xk::reportUnexpectedRc(xk::fn::xehStartAsySignalMonitor, 3, rc);
    return xecSTOP;
  }
  __atomic_store_n(&monitor().tid, int32_t(tid), __ATOMIC_RELEASE);
  xtr_parms("New monitor thread tid(%u)", tid);
  unlockMonitor(xk::fn::xehStartAsySignalMonitor);
  xtr_text("Calling xppWaitForAsySigMonThread");
  // Returns once the monitor has posted, when its mask and forwarders are set up.
  return xppWaitForAsySigMonThread();
}

xecReturnCode xehStopAsySignalMonitor(void) {
  if (CSCtrl == nullptr) return xecI_S_NOT_INIT;
  if (monitor().mutex == xcsNULL_THREAD_MUTEX || !lockMonitor(xk::fn::xehStopAsySignalMonitor))
    return xecSTOP;
  int32_t tid = monitor().tid;
  if (tid == 0) {
    unlockMonitor(xk::fn::xehStopAsySignalMonitor);
    return xecL_W_ALREADY_DONE;
  }
  // Cleared before the signal is raised, so that the woken monitor finds 0 and leaves its loop.
  __atomic_store_n(&monitor().tid, 0, __ATOMIC_RELEASE);
  freeHandlers();
  // Raised under the mutex, so that it is pending before the monitor can mark itself leaving
  // and drain it.
  xecReturnCode rc = monitorLeaving ? 0 : xcsThreadRaise(SIGPWR, uint32_t(tid));
  // Must come before the wait below: the monitor locks this mutex as it leaves, so waiting with it
  // held would never end.
  unlockMonitor(xk::fn::xehStopAsySignalMonitor);
  // An invalid thread number means the monitor has already gone, which is what a stop wants.
  if (rc != 0 && rc != xecP_E_INVALID_TID) {
    xk::reportUnexpectedRc(xk::fn::xehStopAsySignalMonitor, 5, rc);
    return xecSTOP;
  }
  sched_yield();
  // The monitor, a created thread, detaches itself when it ends; waiting for its end by
  // number is therefore safe where a join would not be.
  xcsWaitThread(uint32_t(tid));
  return 0;
}

xecReturnCode registerAsyHandler(const xehAsyPair* pairs, uint32_t count, uint16_t callerFunction) {
  const xk::XkFunction function{xk::component::kCommonServices, callerFunction};
  if (CSCtrl == nullptr) return xecI_S_NOT_INIT;
  // The first registration starts the monitor; finding one already started counts as success.
  if (!monitor().started) {
    xecReturnCode rc = xehStartAsySignalMonitor();
    if (rc != 0 && rc != xecL_W_ALREADY_DONE) {
      xk::reportUnexpectedRc(function, 4, rc);
      return xecSTOP;
    }
    monitor().started = 1;
  }
  // A call with no pairs therefore only makes sure the monitor has been started.
  if (count == 0) return 0;
  if (!lockMonitor(function)) return xecSTOP;
  xecReturnCode result = 0;
  for (uint32_t i = 0; i < count && result == 0; ++i) {
    bool held = false;
    // A pair already listed is skipped, so registering twice leaves one entry and one
    // unregistration removes it.
    for (xehAsyHandler* h = monitor().handlers; h != nullptr && !held; h = h->next)
      held = h->handler == pairs[i].handler && h->signal == pairs[i].signal;
    if (held) continue;
    void* storage = nullptr;
    xecReturnCode rc = xcsGetMem(function, sizeof(xehAsyHandler), 0, &storage);
    if (rc != 0) {
      xk::reportUnexpectedRc(function, 2, rc);
      // Pairs added earlier in this call stay registered.
      result = xecSTOP;
      break;
    }
    auto* entry = static_cast<xehAsyHandler*>(storage);
    entry->handler = pairs[i].handler;
    entry->signal = pairs[i].signal;
    // New entries go to the head. As xehHandleAsySignal calls just the first usable match, a newer
    // handler hides older ones for the same signal until it is unregistered.
    entry->next = monitor().handlers;
    monitor().handlers = entry;
  }
  unlockMonitor(function);
  return result;
}

xecReturnCode unregisterAsyHandler(const xehAsyPair* pairs, uint32_t count,
                                   uint16_t callerFunction) {
  const xk::XkFunction function{xk::component::kCommonServices, callerFunction};
  // After termination this returns success without touching the mutex, which has been destroyed by
  // then.
  if (!handlingOpen || CSCtrl == nullptr) return 0;
  if (!lockMonitor(function)) return xecSTOP;
  for (uint32_t i = 0; i < count; ++i) {
    // Points at the pointer that leads to the current entry, so the head and a middle entry are
    // unlinked in the same way. After a removal it stays put and already leads to the next entry.
    xehAsyHandler** link = &monitor().handlers;
    while (*link != nullptr) {
      xehAsyHandler* h = *link;
      if (h->handler == pairs[i].handler && h->signal == pairs[i].signal) {
        *link = h->next;
        xcsFreeMem(xk::component::kCommonServices, h);
      } else {
        link = &h->next;
      }
    }
  }
  unlockMonitor(function);
  return 0;
}

// Returns 1 when a handler was called. 0 also covers a failed lock, and for a terminating signal
// the monitor then exits the process.
uint32_t xehHandleAsySignal(int32_t signal) {
  if (CSCtrl == nullptr || !lockMonitor(xk::fn::xehHandleAsySignal)) return 0;
  uint32_t called = 0;
  for (xehAsyHandler* h = monitor().handlers; h != nullptr; h = h->next) {
    if (h->signal != signal) continue;
    if (h->handler == nullptr) {
      xtr_parms("Ignoring null registration (%p)", static_cast<void*>(h));
      continue;
    }
    xtr_parms("Calling asy. sig. handler(%p) for sig(%d)", reinterpret_cast<void*>(h->handler),
              signal);
    // Copied because the handler may unregister itself, which frees h. After the call only the
    // copy is used, and the break avoids reading h->next.
    xcsAsySignalHandler handler = h->handler;
    handler(signal);  // with the mutex held: it is recursive for a handler that registers
    xtr_parms("Returned from asy. sig. handler(%p)", reinterpret_cast<void*>(handler));
    called = 1;
    break;
  }
  unlockMonitor(xk::fn::xehHandleAsySignal);
  return called;
}

xecReturnCode xehBlockAsySignalsOnThread(sigset_t* oldMask) {
  // With these signals blocked in the calling thread, one sent to the process is left for the
  // monitor's sigwait.
  sigset_t set = monitorSignalSet();
  int rc = pthread_sigmask(SIG_BLOCK, &set, oldMask);
  if (rc != 0) xk::reportSystemCall(xk::fn::xehAsySignalMonitor, 13, "pthread_sigmask", rc);
  return rc == 0 ? 0 : xecF_E_UNEXPECTED_SYSTEM_RC;
}

xecReturnCode xehUnblockAsySignalsOnThread(const sigset_t* mask) {
  // Sets the whole saved mask instead of unblocking the monitor's signals, so those blocked before
  // xehBlockAsySignalsOnThread remain blocked.
  int rc = pthread_sigmask(SIG_SETMASK, mask, nullptr);
  if (rc != 0) xk::reportSystemCall(xk::fn::xehAsySignalMonitor, 14, "pthread_sigmask", rc);
  return rc == 0 ? 0 : xecF_E_UNEXPECTED_SYSTEM_RC;
}

// This and the wrappers down to the SIGQUIT pair differ only in the signal and in the function id
// used for reports.
xecReturnCode xcsRegisterSIGHUPhandler(xcsAsySignalHandler h) {
  return registerOne(h, SIGHUP, xk::fn::xcsRegisterSIGHUPhandler);
}
xecReturnCode xcsUnregisterSIGHUPhandler(xcsAsySignalHandler h) {
  return unregisterOne(h, SIGHUP, xk::fn::xcsUnregisterSIGHUPhandler);
}
xecReturnCode xcsRegisterSIGINThandler(xcsAsySignalHandler h) {
  return registerOne(h, SIGINT, xk::fn::xcsRegisterSIGINThandler);
}
xecReturnCode xcsUnregisterSIGINThandler(xcsAsySignalHandler h) {
  return unregisterOne(h, SIGINT, xk::fn::xcsUnregisterSIGINThandler);
}
xecReturnCode xcsRegisterSIGTERMhandler(xcsAsySignalHandler h) {
  return registerOne(h, SIGTERM, xk::fn::xcsRegisterSIGTERMhandler);
}
xecReturnCode xcsUnregisterSIGTERMhandler(xcsAsySignalHandler h) {
  return unregisterOne(h, SIGTERM, xk::fn::xcsUnregisterSIGTERMhandler);
}
xecReturnCode xcsRegisterSIGQUIThandler(xcsAsySignalHandler h) {
  return registerOne(h, SIGQUIT, xk::fn::xcsRegisterSIGQUIThandler);
}
xecReturnCode xcsUnregisterSIGQUIThandler(xcsAsySignalHandler h) {
  return unregisterOne(h, SIGQUIT, xk::fn::xcsUnregisterSIGQUIThandler);
}

xecReturnCode xcsRegisterSIGCHLDhandler(xcsAsySignalHandler handler) {
  if (CSCtrl == nullptr) return xecI_S_NOT_INIT;
  // While one handler is registered, a further call returns 0 and leaves that one in place, even
  // if it passes a different handler.
  if (CSCtrl->xihChildHandler) return 0;
  xecReturnCode rc = 0;
  if (xehSIGCHLDSigaction) {
    xtr_text("Registering SIGCHLD handler using sigaction");
    struct sigaction a {};
    // Installed this way, the handler runs in signal context on whichever thread receives SIGCHLD,
    // so it may call only async-signal-safe functions. Through the list it runs on the monitor
    // thread, without that limit.
    a.sa_handler = handler;
    sigemptyset(&a.sa_mask);
    if (sigaction(SIGCHLD, &a, nullptr) != 0) rc = xecS_E_NONE;
  } else {
    rc = registerOne(handler, SIGCHLD, xk::fn::xcsRegisterSIGCHLDhandler) == 0 ? 0 : xecS_E_NONE;
  }
  if (rc == 0) CSCtrl->xihChildHandler = 1;
  return rc;
}

xecReturnCode xcsUnregisterSIGCHLDhandler(xcsAsySignalHandler handler) {
  if (CSCtrl == nullptr || !CSCtrl->xihChildHandler) return 0;
  if (!xehSIGCHLDSigaction) unregisterOne(handler, SIGCHLD, xk::fn::xcsUnregisterSIGCHLDhandler);
  // Lets a later xcsRegisterSIGCHLDhandler install a handler again.
  CSCtrl->xihChildHandler = 0;
  return 0;
}

}  // extern "C"
