// Synchronous fault handling and the nested holding of the signal actions.
#include "signals.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <cstring>
#include <mutex>

#include "fault_report.h"
#include "pvdr.h"
#include "return_codes.h"
#include "signal_monitor.h"
#include "unexpected_rc_report.h"
#include "thread_block.h"
#include "trace.h"

namespace {

// Takes over SIGFPE, SIGSEGV and SIGBUS while threads have saved or trapped them, and gives the
// application's actions back afterwards. A thread keeps its trap word and save nesting in its own
// block; two process counts under stateLock decide when the shared actions change. xehInitialize
// must fill in the services' actions before a save or trap installs them. A fault reaches
// xehExceptionHandler, which jumps to the thread's pointer probe or newest recovery point, or else
// ends the process or passes the signal to the saved action.
constexpr int kSyncSignals[3] = {SIGFPE, SIGSEGV, SIGBUS};

// Values of a thread block's trap word.
constexpr uint32_t kTrapped = 1;
constexpr uint32_t kTrappedUninitialised = 2;

// The two process nesting counts and every install or reinstall of the actions change together
// under this lock, so that concurrent first saves and last restores cannot interleave.
std::mutex stateLock;
// Nested saves of one thread count once here: three saves in a thread with a block raise it by 1.
// In a threaded process xehInitialize adds one hold of its own.
uint32_t xihContextSavedNestingCount = 0;
// Shared by the initialised and the uninitialised trap, so the first and the last trap of the
// process are found across both forms.
uint32_t xihSignalsTrappedNestingCount = 0;
uint32_t asyncHandlingStarts = 0;
// The asynchronous signals go to the exception handler unless UYL_APPL_HANDLE_SIGNALS is set.
bool handle_async = true;
// Read at start-up so that the fault path reads no environment.
bool passOnSync = false;
bool abortOnException = false;

// The monitor runs handlers in its own thread and has no signal information to give; the null info
// is how reportFault tells this path from a real fault.
void asyExceptionHandler(int32_t signal) { xehExceptionHandler(signal, nullptr, nullptr); }

const xehAsyPair kAsyncPairs[4] = {{asyExceptionHandler, SIGINT},
                                   {asyExceptionHandler, SIGQUIT},
                                   {asyExceptionHandler, SIGTERM},
                                   {asyExceptionHandler, SIGHUP}};

bool wholeProcessTrap() { return CSCtrl != nullptr && CSCtrl->xihWholeProcessTrap; }
// A whole-process trap overrides UYL_APPL_HANDLE_SIGNALS: with both set, the four asynchronous
// handlers are still registered.
bool trapRegistersAsync() { return wholeProcessTrap() || handle_async; }

// The position found here also indexes services, saved and savedValid, so the order of
// kSyncSignals must match in all of them; entry 0 is SIGFPE. Other signals give -1.
int indexOf(int signal) {
  for (int i = 0; i < 3; ++i)
    if (kSyncSignals[i] == signal) return i;
  return -1;
}

bool isOurs(const struct sigaction& a) {
  // The flag is tested first because sa_handler and sa_sigaction may share storage, and only
  // SA_SIGINFO tells which of the two is meant.
  return (a.sa_flags & SA_SIGINFO) && a.sa_sigaction == xehExceptionHandler;
}

struct sigaction servicesAction() {
  struct sigaction a {};
  a.sa_sigaction = xehExceptionHandler;
  a.sa_flags = SA_SIGINFO;
  // No further signals are blocked while the handler runs. The signal being handled is, since
  // SA_NODEFER is not set, and a jump out of the handler has to undo that.
  sigemptyset(&a.sa_mask);
  return a;
}

// Installs the services' action for SIGFPE, SIGSEGV and SIGBUS; with saving, keeps what was
// there (never the services' own action, which would pass a fault back to itself).
void installServicesActions(bool saving) {
  xihSignalActionSet& set = CSCtrl->xihSignalActions;
  for (int i = 0; i < 3; ++i) {
    struct sigaction old {};
    // One call both installs the new action and fetches the old one, so no change by another
    // thread can slip in between. The caller holds stateLock.
    sigaction(kSyncSignals[i], &set.services[i], &old);
    if (saving && !isOurs(old)) {
      set.saved[i] = old;
      set.savedValid[i] = 1;
    }
  }
}

// Gives each signal back the action saved for it, or the default where none was saved.
void reinstallSaved() {
  xihSignalActionSet* set = CSCtrl ? &CSCtrl->xihSignalActions : nullptr;
  for (int i = 0; i < 3; ++i) {
    if (set != nullptr && set->savedValid[i]) {
      sigaction(kSyncSignals[i], &set->saved[i], nullptr);
      // Clearing the mark makes a second call harmless: it takes the other branch, finds that the
      // current action is not the services' own, and leaves the application's action alone.
      set->savedValid[i] = 0;
    } else {
      struct sigaction current {};
      sigaction(kSyncSignals[i], nullptr, &current);
      if (!isOurs(current)) continue;
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigaction(kSyncSignals[i], &dfl, nullptr);
    }
  }
}

// Called with stateLock held, like its counterpart below, so that the handlers and the fault
// actions change as one step.
void registerAsync() {
  registerAsyHandler(kAsyncPairs, 4, xk::fn::xehInitialiseAsySignalHandling.number);
}
void unregisterAsync() {
  unregisterAsyHandler(kAsyncPairs, 4, xk::fn::xehTerminateAsySignalHandling.number);
}

// Starts the monitor before the state lock is taken: the new monitor thread traps its signals
// and needs that lock, while its starter waits for it to be ready.
void ensureMonitor(bool registers) {
  if (!registers || CSCtrl == nullptr || !CSCtrl->xihSignalsInitialised ||
      CSCtrl->xihMonitor.started)
    return;
  registerAsyHandler(nullptr, 0, xk::fn::xehInitialiseAsySignalHandling.number);
}

// Traps do not nest within a thread: a second call returns early, and one untrap releases the
// thread. Without a thread block nothing is counted and the actions are installed at once.
void trapThread(XIHT* t) {
  bool registers = trapRegistersAsync();
  if (t == nullptr) {
    ensureMonitor(registers);
    std::lock_guard<std::mutex> g(stateLock);
    installServicesActions(true);
    if (registers) registerAsync();
    sigaction(SIGFPE, &CSCtrl->xihSignalActions.services[0], nullptr);
    return;
  }
  if (t->xihSignalTrapState) {
    xtr_text("Signals not trapped - thread already done");
    return;
  }
  t->xihSignalTrapState = kTrapped;
  // The signal mask belongs to the thread, so it is changed even when another thread has already
  // trapped the process. State word 1 records that xihSignalMask holds a mask to put back.
  if (registers) {
    xehBlockAsySignalsOnThread(&t->xihSignalMask);
    t->xihSignalState[1] = 1;
  }
  ensureMonitor(registers);
  std::lock_guard<std::mutex> g(stateLock);
  if (xihSignalsTrappedNestingCount++ > 0) {
    xtr_text("Signals not trapped - not first in process");
    return;
  }
  // When a save already installed the actions, installing again is skipped. The whole-process trap
  // installs regardless; isOurs then keeps the services' own action from overwriting what was
  // saved.
  if (wholeProcessTrap() || xihContextSavedNestingCount == 0) {
    installServicesActions(true);
    xtr_text("Signals saved (2)");
  }
  if (registers) registerAsync();
  // SIGFPE is set once more even where the installation above was skipped, so an action put on it
  // since the save is replaced.
  sigaction(SIGFPE, &CSCtrl->xihSignalActions.services[0], nullptr);
  xtr_text("Signals trapped");
}

void untrapThread(XIHT* t) {
  bool registers = trapRegistersAsync();
  if (t == nullptr) {
    std::lock_guard<std::mutex> g(stateLock);
    if (xihContextSavedNestingCount != 0) return;
    if (registers) unregisterAsync();
    reinstallSaved();
    return;
  }
  if (t->xihSignalTrapState != kTrapped) {
    xtr_text("Signals not untrapped - thread not trapped");
    return;
  }
  t->xihSignalTrapState = 0;
  {
    std::lock_guard<std::mutex> g(stateLock);
    // The actions go back only when both counts are 0. With two trapped threads the first untrap
    // goes from 2 to 1 and stops here; the second reaches 0 and restores, unless a save is still
    // outstanding.
    if (xihSignalsTrappedNestingCount > 0 && --xihSignalsTrappedNestingCount > 0) {
      xtr_text("Signals not untrapped - not last in process");
    } else if (xihContextSavedNestingCount == 0) {
      if (registers) unregisterAsync();
      reinstallSaved();
      xtr_text(" Signals Restored (2)");
    }
  }
  // The thread's own mask goes back whether or not it was the last to let go.
  if (t->xihSignalState[1]) {
    xehUnblockAsySignalsOnThread(&t->xihSignalMask);
    t->xihSignalState[1] = 0;
  }
  xtr_text(" Signals untrapped");
}

// Works without CSCtrl: the action is built locally and the application's actions are not saved.
// The distinct trap word makes sure that only the matching untrap releases the thread.
void trapUninitialised(XIHT* t) {
  if (t != nullptr) {
    if (t->xihSignalTrapState) return;
    t->xihSignalTrapState = kTrappedUninitialised;
  }
  std::lock_guard<std::mutex> g(stateLock);
  if (xihSignalsTrappedNestingCount++ > 0) {
    xtr_text("Signals not trapped (u) - not first in process");
    return;
  }
  struct sigaction a = servicesAction();
  for (int s : kSyncSignals) sigaction(s, &a, nullptr);
  xtr_text("Signals trapped (u)");
}

void untrapUninitialised(XIHT* t) {
  if (t != nullptr) {
    if (t->xihSignalTrapState != kTrappedUninitialised) return;
    t->xihSignalTrapState = 0;
  }
  std::lock_guard<std::mutex> g(stateLock);
  if (xihSignalsTrappedNestingCount > 0 && --xihSignalsTrappedNestingCount > 0) return;
  // With no saved actions, signals that still carry the services' action fall back to the default.
  if (xihContextSavedNestingCount == 0) reinstallSaved();
  xtr_text("Signals untrapped (u)");
}

// The last restore of the process: the application's actions come back.
void restoreProcessActions() {
  if (handle_async) unregisterAsync();
  reinstallSaved();
  CSCtrl->xihSignalActions.actionsSaved = 0;
}

xecReturnCode restoreForThread(XIHT* t) {
  if (t == nullptr || t->xihSignalSaveNesting == 0) {
    xtr_text(" Signals not restored - nothing saved in this thread");
    return 0;
  }
  if (--t->xihSignalSaveNesting > 0) {
    xtr_text(" Signals not restored - not last this thread ");
    return 0;
  }
  if (t->xihSignalTrapState == kTrapped) {
    xtr_text("last xcsRestoreSignals while thread trapped implies xehUnTrapSignals");
    // Must come before the lock is taken, because untrapThread locks stateLock itself and the
    // mutex is not recursive. The process save count is still above 0 here, so the untrap leaves
    // the actions in place and the code below decides on them.
    untrapThread(t);
  }
  std::lock_guard<std::mutex> g(stateLock);
  if (xihContextSavedNestingCount == 0) {
    xtr_text(" Signals not restored - nothing saved in this process");
    return 0;
  }
  if (--xihContextSavedNestingCount > 0) {
    xtr_text(" Signals not restored - not last this process");
    return 0;
  }
  // Other threads may still be trapped; the actions then stay, and the last untrap puts them back
  // once it finds the save count at 0.
  if (xihSignalsTrappedNestingCount != 0 || !CSCtrl->xihSignalActions.actionsSaved) {
    xtr_text("Exc. signals not restored - process still trapped");
    return 0;
  }
  restoreProcessActions();
  xtr_text(" Signals Restored (1)");
  return 0;
}

[[noreturn]] void endProcess(int signal) {
  if (abortOnException) abort();
  // The exit status is the signal number, so a SIGTERM ends with 15. Unlike exit, _exit runs no
  // atexit handlers and flushes no stdio buffers, neither of which may be done from a signal
  // handler.
  _exit(signal);
}

// A report of the handler: from signal context without allocation or stdio; from the monitor
// thread (no signal information) as an ordinary first-failure report.
void reportFault(uint32_t probe, int signal, const siginfo_t* info, const void* context,
                 const XIHT* t) {
  if (info != nullptr) {
    xk::writeFaultReport(xk::fn::xehExceptionHandler, probe, xecSTOP, signal, info, context, t);
    return;
  }
  XMSA m = xk::emptyInserts();
  m.arith1 = uint32_t(signal);
  xcsPVDR(xk::fn::xehExceptionHandler, probe, xecSTOP, m, nullptr, 0);
}

[[noreturn]] void condemnAndEnd(int signal) {
  xppCondemnProcess();
  endProcess(signal);
}

// Passes a synchronous signal to the action the application had for it.
void interpretSavedSigaction(int signal, siginfo_t* info, void* context) {
  int i = indexOf(signal);
  // Signals outside the three, such as SIGTERM with index -1, have no saved action and end the
  // process, as do those whose saved action is the default.
  if (CSCtrl != nullptr && i >= 0 && CSCtrl->xihSignalActions.savedValid[i]) {
    const struct sigaction& a = CSCtrl->xihSignalActions.saved[i];
    if ((a.sa_flags & SA_SIGINFO) && a.sa_sigaction != nullptr) {
      a.sa_sigaction(signal, info, context);
      return;
    }
    if (a.sa_handler == SIG_IGN) return;
    if (a.sa_handler != SIG_DFL) {
      a.sa_handler(signal);
      return;
    }
  }
  condemnAndEnd(signal);
}

// Unblocks the signal being handled before a jump out of the handler to a point that was saved
// without the signal mask (the probe's, which is armed on every pointer check).
void releaseSignal(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// A fault that found no recovery point.
void endFault(int signal, siginfo_t* info, void* context) {
  if (!wholeProcessTrap() && passOnSync) {
    interpretSavedSigaction(signal, info, context);
    return;
  }
  endProcess(signal);
}

}  // namespace

namespace xk {

void trapStartingThread(XIHT* block) {
  // The initialised form as soon as the exception handling is set up, so that a thread
  // started during start-up (the monitor) saves the application's actions.
  if (CSCtrl != nullptr && CSCtrl->xihSignalsInitialised) trapThread(block);
  else trapUninitialised(block);
}

void untrapEndingThread(XIHT* block) {
  if (block->xihSignalTrapState == kTrapped) untrapThread(block);
  else if (block->xihSignalTrapState == kTrappedUninitialised) untrapUninitialised(block);
  if (block->xihSignalSaveNesting > 0 && CSCtrl != nullptr) {
    // One restore then releases all saves the thread left open. With a nesting of 3, it becomes 1,
    // then 0, and the process count drops by 1, which is what the thread's first save had added.
    block->xihSignalSaveNesting = 1;
    restoreForThread(block);
  }
}

void resetSignalsAfterFork() {
  // Only the forking thread exists in the child. If another thread held the lock at the fork,
  // nobody would ever release it, so a fresh mutex is built in its place.
  new (&stateLock) std::mutex();
  xihContextSavedNestingCount = 0;
  xihSignalsTrappedNestingCount = 0;
  asyncHandlingStarts = 0;
}

}  // namespace xk

extern "C" {

xecReturnCode xehInitialize(uint32_t startMonitor) {
  xihSignalActionSet& set = CSCtrl->xihSignalActions;
  for (int i = 0; i < 3; ++i) set.services[i] = servicesAction();
  {
    std::lock_guard<std::mutex> g(stateLock);
    xihContextSavedNestingCount = 0;
    xihSignalsTrappedNestingCount = 0;
  }
  XIHT* t = xihQueryThreadEntry();
  if (t != nullptr) t->xihSignalSaveNesting = 0;
  xehSIGCHLDSigaction = std::getenv("VDX_SIGCHLD_SIGACTION") != nullptr;
  handle_async = std::getenv("UYL_APPL_HANDLE_SIGNALS") == nullptr;
  passOnSync = std::getenv("UYL_PASS_ON_SYNC") != nullptr;
  abortOnException = std::getenv("VDX_ABORT_ON_EXCEPTION") != nullptr;
  xk::prepareFaultReport();

  xecReturnCode result = 0;
  if (asyncHandlingStarts++ == 0) {
    xecReturnCode rc = xehInitialiseAsySignalHandling();
    if (rc != 0) {
      result = rc;
    } else {
      CSCtrl->xihSignalsInitialised = 1;
      CSCtrl->xihMonitor.started = 0;
      if (startMonitor) {
        rc = xehStartAsySignalMonitor();
        // A monitor that already runs counts as started. A failed start is not returned to the
        // caller: started stays 0, and ensureMonitor tries again at a later save or trap.
        CSCtrl->xihMonitor.started = rc == 0 || rc == xecL_W_ALREADY_DONE;
        if (!CSCtrl->xihMonitor.started) xtr_text("proactive xehStartAsySignalMonitor failed");
      }
    }
  }

  if (wholeProcessTrap()) {
    if (t != nullptr)
      t->xihRecoveryMode = t->xihRecoveryLevel >= 0 ? xihRECOVERY_LEVEL_ACTIVE
                                                     : xihRECOVERY_NONE_ACTIVE;
    trapThread(t);
  } else if (CSCtrl->xihSignalsInitialised) {
    uint32_t saved = 0;
    xcsSaveSigActionsF(&saved);
    // In a threaded process the per-call pairs of later calls only count: the actions stay
    // until the services end.
    if (xk::processThreaded()) {
      std::lock_guard<std::mutex> g(stateLock);
      // The save above brings the count to 1 and this to 2. A later thread's save and restore go
      // to 3 and back to 2, and even the end of the initialising thread leaves 1, so the actions
      // are not given back.
      xihContextSavedNestingCount++;
    }
  }
  return result;
}

xecReturnCode xehTerminate(void) {
  // Cleared first, so that a save from now on only counts and installs nothing, and a starting
  // thread uses the uninitialised trap.
  CSCtrl->xihSignalsInitialised = 0;
  if (asyncHandlingStarts > 0 && --asyncHandlingStarts == 0) {
    CSCtrl->xihMonitor.started = 0;
    xehTerminateAsySignalHandling();
  }
  XIHT* t = xk::currentThreadBlock();
  if (wholeProcessTrap()) {
    if (t != nullptr) t->xihRecoveryMode = xihRECOVERY_INITIAL;
    untrapThread(t);
  } else {
    xcsRestoreContextForce();
  }
  std::lock_guard<std::mutex> g(stateLock);
  xihContextSavedNestingCount = 0;
  xihSignalsTrappedNestingCount = 0;
  if (t != nullptr) t->xihSignalSaveNesting = 0;
  return 0;
}

xecReturnCode xcsSaveSigActionsF(uint32_t* savedFlag) {
  if (CSCtrl == nullptr) {
    xtr_text(" Signals not saved - pCtl was NULL");
    return 0;
  }
  XIHT* t = xihQueryThreadEntry();
  if (t != nullptr) {
    if (savedFlag != nullptr) *savedFlag = 1;
    // Only the thread's first save goes on to the process count; deeper ones are balanced by
    // restoreForThread within the thread.
    if (t->xihSignalSaveNesting++ > 0) {
      xtr_text(" Signals not saved - already done this thread");
      return 0;
    }
  }
  ensureMonitor(handle_async);
  std::lock_guard<std::mutex> g(stateLock);
  if (xihContextSavedNestingCount++ > 0) {
    xtr_text(" Signals not saved - already done this process");
  } else if (!CSCtrl->xihSignalsInitialised) {
    xtr_text(" Signals not saved - signal handling not yet enabled");
  } else if (xihSignalsTrappedNestingCount > 0) {
    xtr_text(" Exc. signals not saved - done this process by xehTrapSignals");
  } else {
    installServicesActions(true);
    if (handle_async) registerAsync();
    // Set only when this save did the installing; restoreForThread needs the mark before it gives
    // the actions back.
    CSCtrl->xihSignalActions.actionsSaved = 1;
    xtr_text(" Signals Saved");
  }
  return 0;
}

xecReturnCode xcsRestoreSigActionsF(void) {
  if (CSCtrl == nullptr) {
    xtr_text(" Signals not restored - pCtl is NULL");
    return 0;
  }
  return restoreForThread(xk::currentThreadBlock());
}

// Ignores both nesting counts, and so takes the actions away from threads that still count on
// them. The thread's own trap is released before the lock, which untrapThread takes itself.
xecReturnCode xcsRestoreContextForce(void) {
  if (CSCtrl == nullptr) return 0;
  XIHT* t = xk::currentThreadBlock();
  if (t != nullptr && t->xihSignalTrapState == kTrapped) untrapThread(t);
  std::lock_guard<std::mutex> g(stateLock);
  restoreProcessActions();
  xtr_text(" Signals Restored (force)");
  return 0;
}

xecReturnCode xehTrapSignalsF(void) {
  if (CSCtrl == nullptr) return 0;
  trapThread(xk::currentThreadBlock());
  return 0;
}

xecReturnCode xehUnTrapSignalsF(void) {
  if (CSCtrl == nullptr) return 0;
  untrapThread(xk::currentThreadBlock());
  return 0;
}

xecReturnCode xehTrapSignalsUninitialisedF(void) {
  trapUninitialised(xk::currentThreadBlock());
  return 0;
}

xecReturnCode xehUnTrapSignalsUninitialisedF(void) {
  untrapUninitialised(xk::currentThreadBlock());
  return 0;
}

namespace {
void traceMask(uint16_t function, const char* text, const sigset_t* mask) {
  xtr_text(text);
  xtr_data(xk::component::kCommonServices, function, mask, 16);
}
}  // namespace

xecReturnCode xehBlockSignalF(uint16_t function, int32_t signal, sigset_t* oldMask) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_BLOCK, &set, oldMask);
  traceMask(function, " Signals Blocked with mask:", &set);
  return 0;
}

xecReturnCode xehBlockSignalsF(uint16_t function, sigset_t* oldMask) {
  sigset_t set;
  sigfillset(&set);
  // The fault signals stay deliverable: a fault raised while its signal is blocked is undefined by
  // POSIX, and on Linux kills the process without calling the handler.
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigdelset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, oldMask);
  traceMask(function, " Signals Blocked with mask:", &set);
  return 0;
}

xecReturnCode xehUnblockSignalsF(uint16_t function, const sigset_t* mask) {
  // Replaces the whole mask instead of removing signals from it, so it needs the mask that the
  // matching block call returned; signals blocked in between are released too.
  pthread_sigmask(SIG_SETMASK, mask, nullptr);
  traceMask(function, " Signals Unblocked with mask:", mask);
  return 0;
}

xecReturnCode xehUnblockSignalF(uint16_t function, int32_t signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  traceMask(function, " Signals Unblocked with mask:", &set);
  return 0;
}

void vdxAbnormalTerminationCleanup(void) {
  xtr_text("Calling xppCondemnProcess (appl)");
  xppCondemnProcess();
  xtr_text("Back from xppCondemnProcess");
}

void xehExceptionHandler(int signal, siginfo_t* info, void* context) {
  // Requests to end, such as SIGINT, SIGTERM and SIGHUP, are not failures, and most paths below
  // leave them unreported.
  bool dumpable = signal == SIGQUIT || signal == SIGFPE || signal == SIGBUS || signal == SIGSEGV;
  XIHT* t = xk::currentThreadBlock();
  // Without a usable block there is no recovery point to look for, so the fault is reported and
  // ended directly.
  if (t == nullptr || t->xihEyeCatcher[0] != 'X') {
    reportFault(1, signal, info, context, nullptr);
    endFault(signal, info, context);
    return;
  }
  t->xihSignalState[0] = uint32_t(signal);
  // A thread probing a range is caught whatever its origin: the probe arms its own point.
  bool ours = t->xihCreated || t->xihSignalTrapState || t->xihSignalSaveNesting ||
              t->xihRecoveryMode == xihRECOVERY_CHECK_POINTER;
  if (!ours) {
    // For a thread the services do not own, a fault belongs to the application. The four
    // asynchronous signals go on to the switch, as they concern the process and not the thread.
    if (signal != SIGTERM && signal != SIGQUIT && signal != SIGINT && signal != SIGHUP) {
      interpretSavedSigaction(signal, info, context);
      return;
    }
  }
  switch (t->xihRecoveryMode) {
    case xihRECOVERY_NONE_ACTIVE:
      if (dumpable) reportFault(3, signal, info, context, t);
      xppCondemnProcess();
      break;
    case xihRECOVERY_CHECK_POINTER:
      if (dumpable && !t->xihRecoveryArmed) reportFault(2, signal, info, context, t);
      releaseSignal(signal);
      siglongjmp(t->xihRecoveryJump[0], -1);
    case xihRECOVERY_LEVEL_ACTIVE:
      if (t->xihRecoveryLevel >= 0) {
        // The point is removed before the jump, so a fault in the recovery code goes to the next
        // outer point. At level 1, n is 1, the level becomes 0 and the jump uses slot 2; slot 0 is
        // the pointer probe's.
        int32_t n = t->xihRecoveryLevel--;
        if (t->xihRecoveryLevel < 0) t->xihRecoveryMode = xihRECOVERY_NONE_ACTIVE;
        if (dumpable) reportFault(4, signal, info, context, t);
        // The frames between the fault and the recovery point vanish with the jump, so the depth
        // goes back to its value at the push.
        t->xihStackDepth = t->xihRecoveryDepth[n];
        // The signal is not unblocked here, so the point must have been set by sigsetjmp with mask
        // saving; otherwise the signal stays blocked after the jump.
        siglongjmp(t->xihRecoveryJump[1 + n], -1);
      }
      reportFault(5, signal, info, context, t);
      xppCondemnProcess();
      break;
    default:
      if (dumpable) reportFault(6, signal, info, context, t);
      xppCondemnProcess();
      break;
  }
  endFault(signal, info, context);
}

// The function that called sigsetjmp for this point must not return before the point is popped,
// since a jump into a finished frame is undefined.
xecReturnCode xehPushRecoveryPoint(sigjmp_buf point) {
  XIHT* t = xihQueryThreadEntry();
  if (t == nullptr) return xecC_E_NOT_INIT;
  t->xihRecoveryMode = xihRECOVERY_LEVEL_ACTIVE;
  if (t->xihRecoveryLevel >= int32_t(XIHT_RECOVERY_POINTS) - 1) return xecE_E_RECOVERY_STACK_FULL;
  int32_t n = t->xihRecoveryLevel + 1;
  // The size comes from the type: as a parameter, point is only a pointer, and sizeof(point) would
  // copy just a few bytes of the buffer.
  std::memcpy(t->xihRecoveryJump[1 + n], point, sizeof(sigjmp_buf));
  t->xihRecoveryDepth[n] = t->xihStackDepth;
  // Published after the copy: the handler reads the point as soon as the level names it.
  __atomic_store_n(&t->xihRecoveryLevel, n, __ATOMIC_SEQ_CST);
  return 0;
}

xecReturnCode xehPopRecoveryPoint(void) {
  XIHT* t = xk::currentThreadBlock();
  if (t == nullptr || t->xihRecoveryLevel < 0) return xecE_E_RECOVERY_STACK_EMPTY;
  // Level 0 is the outermost point; removing it gives -1, and from then on a fault finds no
  // recovery and condemns the process.
  if (--t->xihRecoveryLevel < 0) t->xihRecoveryMode = xihRECOVERY_NONE_ACTIVE;
  return 0;
}

}  // extern "C"
