// Threads of the services: creation through ThreadMain, exit, wait, cancel and signalling.
#include "threads.h"

#include <sched.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "return_codes.h"
#include "storage.h"
#include "unexpected_rc_report.h"
#include "thread_block.h"
#include "thread_destructors.h"
#include "thread_signal_traps.h"
#include "trace.h"

namespace {

// Starts threads for the services and lets the process wait for, cancel or signal them by number
// through one shared thread list. xcsCreateThread lists a new block and starts ThreadMain under
// the list lock; ThreadMain takes over the StartRecord, makes the block current and runs the
// routine. A returning routine and xcsExitThread both finish in endThreadBlock, which retires the
// block. xcsWaitThread sleeps on the block's condition until the number is no longer found;
// xcsKillThreadNumber and xcsThreadRaise find the block and act on it under the same lock.
struct StartRecord {
  xcsThreadRoutine routine;
  void* argument;
  XIHT* block;  // already in the thread list, so that a waiter finds the thread at once
};

// The priority the attribute asks for, or -1 for an attribute that is not known.
int priorityOf(uint16_t attribute) {
  switch (attribute) {
    case 1: return 63;
    case 2: return 1;
    case 3: return 63;
    default: return -1;
  }
}

// Sets the priority only where the attributes' policy accepts it: the default Linux policy
// has the single priority 0, and a thread must never fail to start for that.
int applyPriority(pthread_attr_t* attr, int priority) {
  // Under SCHED_OTHER on Linux the lowest and highest priority are both 0, so 63 and 1 are skipped
  // and the attributes stay as they are; under SCHED_FIFO, with 1 to 99, both would be set.
  int policy = SCHED_OTHER;
  pthread_attr_getschedpolicy(attr, &policy);
  if (priority < sched_get_priority_min(policy) || priority > sched_get_priority_max(policy))
    return 0;
  sched_param param{};
  param.sched_priority = priority;
  return pthread_attr_setschedparam(attr, &param);
}

// What every created thread does when its routine is done or it exits early: its
// destructors, sockets and signals, then the block.
void endThreadBlock() {
  // Destructors, sockets and signals are handled while the block is still the thread's current
  // one. It stops being current before it is retired, so later code on this thread does not pick
  // up a block already given away.
  XIHT* block = xk::currentThreadBlock();
  if (block == nullptr) return;
  xppCleanupDestructorRegistrations(block);
  closeSocketsForThread(block);
  block->xihRecoveryMode = xihRECOVERY_INITIAL;
  xk::untrapEndingThread(block);
  xk::setCurrentThreadBlock(nullptr);
  xk::retireThreadBlock(block);
}

void* ThreadMain(void* argument) {
  auto* record = static_cast<StartRecord*>(argument);
  xcsThreadRoutine routine = record->routine;
  void* routineArgument = record->argument;
  XIHT* block = record->block;
  // The new thread can run before pthread_create returns to the creator, which holds this lock
  // until it has stored the id. Both sides store the same id.
  xk::lockThreadList();
  block->xihPthreadT = pthread_self();
  xk::unlockThreadList();
  xk::setCurrentThreadBlock(block);
  xtr_parms("New thread registered for pCtl(%p) pCtl->xihPthreadT(%lx) pCtl->xihTid(%u)",
            static_cast<void*>(block), static_cast<unsigned long>(block->xihPthreadT),
            block->xihTid);

  xtrEstablishTraceStatus();
  block->xihRecoveryMode = block->xihRecoveryLevel >= 0 ? xihRECOVERY_LEVEL_ACTIVE
                                                         : xihRECOVERY_NONE_ACTIVE;
  xk::trapStartingThread(block);

  // Routine and argument are already in locals, so the record is freed before the call: a routine
  // that leaves through xcsExitThread does not come back here.
  xcsFreeMem(xk::component::kCommonServices, record);
  xtr_parms("Calling thread function (%p) with args(%p)", reinterpret_cast<void*>(routine),
            routineArgument);
  routine(routineArgument);
  xtr_parms("Returned from thread function (%p) for pCtl(%p)", reinterpret_cast<void*>(routine),
            static_cast<void*>(xk::currentThreadBlock()));
  endThreadBlock();
  // The thread was created joinable and waiters use the list, not pthread_join, so it detaches
  // itself to have its stack and id released at exit.
  if (pthread_detach(pthread_self()) != 0) xtr_text("pthread_detach at the end of ThreadMain failed");
  return nullptr;
}

// A thread cancelled inside pthread_cond_timedwait gets the mutex back before its cleanup handlers
// run. This one gives up the waiter's count and then the list lock, which would otherwise stay
// held by a thread that is gone.
void unlockOnCancel(void* block) {
  xk::leaveEndCondition(static_cast<XIHT*>(block));
  xk::unlockThreadList();
}

}  // namespace

namespace xk {
int threadWaitSeconds = 300;
}

using namespace xk;

extern "C" {

// *tid is written after the thread has been started, so the routine may run, or even finish,
// before the caller's variable holds the number. A null tid means the number is not wanted.
xecReturnCode xcsCreateThread(uint32_t* tid, uint16_t attribute, xcsThreadRoutine routine,
                              void* argument) {
  FunctionTrace trace(xk::fn::xcsCreateThread);
  xtr_parms("Attr(%d) pThread(%p) pArg(%p)", attribute, reinterpret_cast<void*>(routine),
            argument);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  if (!processThreaded()) return trace.exit(xecP_E_NOT_SUPPORTED);
  if (routine == nullptr) return trace.exit(xecP_E_INVALID_ROUTINE);

  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc != 0) {
    reportSystemCall(xk::fn::xcsCreateThread, 1, "pthread_attr_init", rc);
    return trace.exit(rc == ENOMEM ? xecS_E_NONE : xecSTOP);
  }
  struct AttrGuard {
    pthread_attr_t* a;
    ~AttrGuard() { pthread_attr_destroy(a); }
  } guard{&attr};

  int priority = priorityOf(attribute);
  if (priority < 0) return trace.exit(xecP_E_INVALID_ATTR);
  rc = applyPriority(&attr, priority);
  if (rc != 0) {
    reportSystemCall(xk::fn::xcsCreateThread, 2, "pthread_attr_setschedparam", rc);
    return trace.exit(xecSTOP);
  }

  void* storage = nullptr;
  xecReturnCode mrc = xcsGetMem(xk::fn::xcsCreateThread, sizeof(StartRecord), 0, &storage);
  if (mrc != 0) {
    reportUnexpectedRc(xk::fn::xcsCreateThread, 3, mrc);
    return trace.exit(xecS_E_NONE);
  }
  auto* record = static_cast<StartRecord*>(storage);

  rc = pthread_attr_setstacksize(&attr, kThreadStackBytes);
  if (rc != 0) {
    reportSystemCall(xk::fn::xcsCreateThread, 4, "pthread_attr_setstacksize", rc);
    xcsFreeMem(xk::component::kCommonServices, record);
    return trace.exit(xecSTOP);
  }
  xtr_text("pthread_attr_setstacksize ok");

  auto* block = static_cast<XIHT*>(std::malloc(sizeof(XIHT)));
  if (block == nullptr || !initialiseThreadBlock(block)) {
    std::free(block);
    xcsFreeMem(xk::component::kCommonServices, record);
    reportSystemCall(xk::fn::xcsCreateThread, 5, "malloc", ENOMEM);
    return trace.exit(xecS_E_NONE);
  }
  block->xihKnown = 1;
  block->xihCreated = 1;
  xppInitialiseDestructorRegistrations(block, 1);
  record->routine = routine;
  record->argument = argument;
  record->block = block;

  // The lock stays held from taking the number to storing the pthread id, so whoever finds the
  // block under the lock can use its id for pthread_cancel or pthread_kill.
  lockThreadList();
  uint32_t number = nextThreadNumber();
  if (number == 0) {
    unlockThreadList();
    reportThreadNumbersUsedUp(xk::fn::xcsCreateThread, 5);
    retireThreadBlock(block);
    xcsFreeMem(xk::component::kCommonServices, record);
    return trace.exit(xecSTOP);
  }
  block->xihTid = number;
  appendThreadBlock(block);
  pthread_t thread;
  rc = pthread_create(&thread, &attr, ThreadMain, record);
  if (rc == 0) block->xihPthreadT = thread;
  unlockThreadList();
  if (rc != 0) {
    // The block was in the list when the lock was dropped, so a waiter may have found it; it is
    // retired rather than freed directly.
    retireThreadBlock(block);
    xcsFreeMem(xk::component::kCommonServices, record);
    if (rc == EAGAIN) return trace.exit(xecP_E_PROC_LIMIT);
    if (rc == ENOMEM) return trace.exit(xecP_E_NO_RESOURCE);
    reportSystemCall(xk::fn::xcsCreateThread, 6, "pthread_create", rc);
    return trace.exit(xecF_E_UNEXPECTED_SYSTEM_RC);
  }
  // Locals are used from here on because the thread may have ended by now, and its block with it.
  if (tid != nullptr) *tid = number;
  xtr_parms("pthread_t from pthread_create is: (%lx), returning tid: (%x)",
            static_cast<unsigned long>(thread), number);
  return trace.exit(0);
}

xecReturnCode xcsExitThread(void* value) {
  FunctionTrace trace(xk::fn::xcsExitThread);
  if (!servicesUp() || !processThreaded()) {
    xcsPVDR(xk::fn::xcsExitThread, 1, xecSTOP, emptyInserts(), nullptr, 0);
    return trace.exit(xecSTOP);
  }
  XIHT* block = currentThreadBlock();
  if (block != nullptr && block->xihPoolThread) {
    xtr_text("It's a pool thread - xcsExitThread exiting");
    return trace.exit(0);
  }
  // Read before endThreadBlock, after which the block must not be touched.
  bool created = block != nullptr && block->xihCreated;
  trace.exit(0);
  endThreadBlock();
  // A thread the services did not create keeps its joinable state, and whoever joins it receives
  // value.
  if (created) pthread_detach(pthread_self());
  pthread_exit(value);
}

xecReturnCode xcsWaitThread(uint32_t tid) {
  FunctionTrace trace(xk::fn::xcsWaitThread);
  xtr_parms("tid(%x)", tid);
  if (CSCtrl == nullptr) return trace.exit(xecI_S_NOT_INIT);
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  // The deadline is fixed once, so wake-ups do not extend the wait: begun at second 1000 with 300
  // to wait, it ends at 1300 however often the loop turns.
  deadline.tv_sec += threadWaitSeconds;

  xecReturnCode rc = 0;
  lockThreadList();
  for (;;) {
    xtr_text("top of loop");
    // Each round looks the number up afresh, so a spurious wake-up just leads to another wait and
    // no pointer from the round before is used.
    XIHT* block = findThreadBlock(tid);
    if (block == nullptr) {
      xtr_text("pCtl == NULL_POINTER");
      break;
    }
    // The waiter count keeps the block, and with it the condition, alive until this waiter
    // has left it, whatever the ending thread does meanwhile.
    block->xihEndWaiters++;
    xtr_parms("calling pthread_cond_timedwait for pCtl(%p)", static_cast<void*>(block));
    // Declared outside because pthread_cleanup_push and pthread_cleanup_pop may open and close a
    // block of their own.
    int r;
    pthread_cleanup_push(unlockOnCancel, block);
    r = pthread_cond_timedwait(&block->xihEndCondition, threadListMutex(), &deadline);
    pthread_cleanup_pop(0);
    leaveEndCondition(block);
    if (r == ETIMEDOUT) {
      rc = xecL_W_TIMEOUT;
      break;
    }
    if (r != 0) {
      reportSystemCall(xk::fn::xcsWaitThread, 1, "pthread_cond_timedwait", r);
      rc = xecSTOP;
      break;
    }
    xtr_text("pthread_cond_timedwait ok");
  }
  unlockThreadList();
  return trace.exit(rc);
}

xecReturnCode xcsKillThread(pthread_t thread) {
  FunctionTrace trace(xk::fn::xcsKillThread);
  // 0 means the request was accepted, not that the thread has ended; with deferred cancellation it
  // acts at its next cancellation point.
  if (pthread_cancel(thread) != 0) return trace.exit(xecP_E_INVALID_TID);
  return trace.exit(0);
}

xecReturnCode xcsKillThreadNumber(uint32_t tid) {
  FunctionTrace trace(xk::fn::xcsKillThread);
  if (CSCtrl == nullptr) return trace.exit(xecI_S_NOT_INIT);
  lockThreadList();
  XIHT* block = findThreadBlock(tid);
  int r = block != nullptr ? pthread_cancel(block->xihPthreadT) : ESRCH;
  unlockThreadList();
  return trace.exit(r == 0 ? 0 : xecP_E_INVALID_TID);
}

xecReturnCode xcsThreadRaise(int32_t signal, uint32_t tid) {
  FunctionTrace trace(xk::fn::xcsThreadRaise);
  if (CSCtrl == nullptr) return trace.exit(xecI_S_NOT_INIT);
  lockThreadList();
  XIHT* block = findThreadBlock(tid);
  if (block == nullptr) {
    unlockThreadList();
    return trace.exit(xecP_E_INVALID_TID);
  }
  // Signal 0 sends nothing and just checks the id.
  int r = pthread_kill(block->xihPthreadT, signal);
  unlockThreadList();
  if (r == 0) {
    xtr_text("thread kill ok");
    return trace.exit(0);
  }
  if (r == ESRCH) {
    xtr_text("thread kill got ESRCH");
    return trace.exit(xecP_E_INVALID_TID);
  }
  reportSystemCall(xk::fn::xcsThreadRaise, 1, "pthread_kill", r);
  return trace.exit(0);
}

pthread_t* xcsThreadSelf(pthread_t* out) {
  XIHT* block = currentThreadBlock();
  *out = block != nullptr ? block->xihPthreadT : pthread_t(1);
  return out;
}

}  // extern "C"
