// Per-thread blocks: creation on first use, numbering, the thread list and the end of a block.
#include "thread_block.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "return_codes.h"
#include "unexpected_rc_report.h"
#include "thread_destructors.h"
#include "thread_signal_traps.h"
#include "trace.h"

__thread XIHT* xihThreadBlockOfThread __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

constexpr time_t kMonitorStartSeconds = 300;
constexpr int kCondemnLockTries = 1000;

pthread_once_t keyOnce = PTHREAD_ONCE_INIT;
pthread_key_t threadKey;
bool keyCreated = false;
int keyError = 0;
pthread_mutex_t xppThreadMutex = PTHREAD_MUTEX_INITIALIZER;

// Start-up hand-shake with the signal monitor.
pthread_cond_t xehAsyStarted = PTHREAD_COND_INITIALIZER;
uint32_t xehAsyStartedFlag = 0;

xppEventWakeup eventWakeup = nullptr;

void destroy_thread(void* value);

// Binds the calling thread's block to the key (whose destructor ends it with the thread) and
// to the thread-local copy the look-ups read; the two change together.
int bindBlock(XIHT* block) {
  int rc = pthread_setspecific(threadKey, block);
  if (rc == 0) xihThreadBlockOfThread = block;
  return rc;
}

void createKey() {
  keyError = pthread_key_create(&threadKey, destroy_thread);
  keyCreated = keyError == 0;
}

void unlinkLocked(XIHT* block) {
  if (CSCtrl == nullptr) return;
  bool listed = CSCtrl->xihFirstThread == block || block->xihPrev != nullptr;
  if (!listed) return;
  if (block->xihPrev) block->xihPrev->xihNext = block->xihNext;
  else CSCtrl->xihFirstThread = block->xihNext;
  if (block->xihNext) block->xihNext->xihPrev = block->xihPrev;
  else CSCtrl->xihLastThread = block->xihPrev;
  block->xihNext = block->xihPrev = nullptr;
}

void freeBlock(XIHT* block) {
  pthread_cond_destroy(&block->xihEndCondition);
  std::free(block->xihParmText);
  std::free(block);
}

// Locked: the block's thread is done with it; it goes now unless a waiter still holds its end
// condition, in which case the last waiter frees it (leaveEndCondition).
bool endBlockLocked(XIHT* block) {
  block->xihEnded = 1;
  pthread_cond_broadcast(&block->xihEndCondition);
  return block->xihEndWaiters == 0;
}

// Runs the block's destructors, lets go of its signals and ends it.
void destroyBlock(XIHT* block) {
  // Keep the block reachable for the destructors and the untrap.
  bindBlock(block);
  if (block->xihDestructors != nullptr) xppRunDestructors(block);
  xk::untrapEndingThread(block);
  bindBlock(nullptr);
  xk::retireThreadBlock(block);
}

// The key's destructor: a thread ends (or is cancelled) while it still has a block.
void destroy_thread(void* value) {
  auto* block = static_cast<XIHT*>(value);
  if (block == nullptr) return;
  uint32_t created = block->xihCreated;
  destroyBlock(block);
  if (created) pthread_detach(pthread_self());
}

}  // namespace

namespace xk {

void lockThreadList() { pthread_mutex_lock(&xppThreadMutex); }
void unlockThreadList() { pthread_mutex_unlock(&xppThreadMutex); }
pthread_mutex_t* threadListMutex() { return &xppThreadMutex; }

XIHT* findThreadBlock(uint32_t tid) {
  if (CSCtrl == nullptr) return nullptr;
  for (XIHT* b = CSCtrl->xihFirstThread; b != nullptr; b = b->xihNext)
    if (b->xihTid == tid) return b;
  return nullptr;
}

uint32_t nextThreadNumber() {
  uint32_t next = CSCtrl->xihThreadCounter + 1;
  if (next == 0) return 0;
  CSCtrl->xihThreadCounter = next;
  return next;
}

void reportThreadNumbersUsedUp(xk::XkFunction function, uint32_t probe) {
  XMSA m = emptyInserts();
  m.comment1 = "Tid overflow!";
  xcsPVDR(function, probe, xecSTOP, m, nullptr, 0);
}

void appendThreadBlock(XIHT* block) {
  block->xihNext = nullptr;
  block->xihPrev = CSCtrl->xihLastThread;
  if (CSCtrl->xihLastThread) CSCtrl->xihLastThread->xihNext = block;
  else CSCtrl->xihFirstThread = block;
  CSCtrl->xihLastThread = block;
}

bool initialiseThreadBlock(XIHT* block) {
  std::memset(block, 0, sizeof *block);
  std::memcpy(block->xihEyeCatcher, XIHT_EYECATCHER, 4);
  block->xihLength = sizeof *block;
  block->xihPthreadT = pthread_self();
  block->xihRecoveryLevel = -1;
  block->xihRecoveryMode = xihRECOVERY_INITIAL;
  initSocketsForThread(block);
  return pthread_cond_init(&block->xihEndCondition, nullptr) == 0;
}

void setCurrentThreadBlock(XIHT* block) {
  if (keyCreated) bindBlock(block);
}

XIHT* currentThreadBlock() {
  if (!keyCreated) return nullptr;
  return xihThreadBlockOfThread;
}

void retireThreadBlock(XIHT* block) {
  lockThreadList();
  if (block->xihEyeCatcher[0] == 'X') {
    block->xihEyeCatcher[0] = '?';
    unlinkLocked(block);
    closeSocketsForThread(block);
  }
  bool freeNow = endBlockLocked(block);
  unlockThreadList();
  if (freeNow) freeBlock(block);
}

void leaveEndCondition(XIHT* block) {
  block->xihEndWaiters--;
  if (block->xihEnded && block->xihEndWaiters == 0) freeBlock(block);
}

void resetThreadLayerAfterFork() {
  pthread_mutex_init(&xppThreadMutex, nullptr);
  pthread_cond_init(&xehAsyStarted, nullptr);
  xehAsyStartedFlag = 0;
}

}  // namespace xk

using namespace xk;

extern "C" {

xecReturnCode xppInitialize(void) {
  FunctionTrace trace(xk::fn::xppInitialize);
  errno = 0;
  long shared = sysconf(_SC_THREAD_PROCESS_SHARED);
  xtr_parms("sysconf(_SC_THREAD_PROCESS_SHARED) returned %ld and errno (%d)", shared, errno);
  if (shared > 0) {
    xtr_text("Platform supports process shared pthread option");
    CSCtrl->xihProcessShared = 1;
  } else {
    xtr_text("Platform does not support process shared pthread option");
    CSCtrl->xihProcessShared = 0;
  }

  int rc = pthread_once(&keyOnce, createKey);
  if (rc != 0 || !keyCreated) {
    reportSystemCall(xk::fn::xppInitialize, 1, rc != 0 ? "pthread_once" : "pthread_key_create",
                     rc != 0 ? rc : keyError);
    return trace.exit(xecSTOP);
  }
  CSCtrl->xihThreadKey = threadKey;

  auto* block = xihThreadBlockOfThread;
  if (block != nullptr) {
    // A block left from an earlier start-up (or inherited over fork) is made anew in place,
    // unless a waiter still holds its end condition.
    lockThreadList();
    bool waited = block->xihEndWaiters != 0;
    if (waited) endBlockLocked(block);
    // Threads of the earlier start-up that still run keep their blocks linked to this one,
    // whatever the control block lists now: unlink it from them, so that their ends touch no
    // freed block.
    if (block->xihNext) block->xihNext->xihPrev = block->xihPrev;
    if (block->xihPrev) block->xihPrev->xihNext = block->xihNext;
    block->xihNext = block->xihPrev = nullptr;
    unlockThreadList();
    if (!waited) freeBlock(block);
    bindBlock(nullptr);
    block = nullptr;
  }
  block = static_cast<XIHT*>(std::malloc(sizeof(XIHT)));
  if (block == nullptr) {
    reportSystemCall(xk::fn::xppInitialize, 2, "malloc", ENOMEM);
    return trace.exit(xecSTOP);
  }
  if (!initialiseThreadBlock(block)) {
    reportSystemCall(xk::fn::xppInitialize, 3, "pthread_cond_init", errno);
    std::free(block);
    return trace.exit(xecSTOP);
  }

  lockThreadList();
  uint32_t tid = nextThreadNumber();
  if (tid == 0) {
    unlockThreadList();
    reportThreadNumbersUsedUp(xk::fn::xppInitialize, 4);
    freeBlock(block);
    return trace.exit(xecSTOP);
  }
  block->xihTid = tid;
  block->xihKnown = 1;
  rc = bindBlock(block);
  if (rc != 0) {
    unlockThreadList();
    reportSystemCall(xk::fn::xppInitialize, 5, "pthread_setspecific", rc);
    freeBlock(block);
    return trace.exit(xecSTOP);
  }
  xppInitialiseDestructorRegistrations(block, 1);
  CSCtrl->xihFirstThread = CSCtrl->xihLastThread = block;
  xtr_parms("New thread registered for pCtl(%p) pCtl->xihPthreadT(%lx) pCtl->xihTid(%u)",
            static_cast<void*>(block), static_cast<unsigned long>(block->xihPthreadT), tid);
  unlockThreadList();
  return trace.exit(0);
}

XIHT* xihQueryThreadEntry(void) {
  if (CSCtrl == nullptr || CSCtrl->xihFirstThread == nullptr || !keyCreated) return nullptr;
  auto* block = xihThreadBlockOfThread;
  if (block != nullptr && block->xihEyeCatcher[0] == 'X') return block;
  if (block != nullptr && block->xihEyeCatcher[0] == '?') return nullptr;
  if (block != nullptr) {
    // Left marked '!' when the services ended under it: renumbered in place, unless a waiter
    // still holds its end condition, which then frees it.
    lockThreadList();
    bool waited = block->xihEndWaiters != 0;
    if (waited) endBlockLocked(block);
    unlockThreadList();
    if (!waited) {
      pthread_cond_destroy(&block->xihEndCondition);
      char* text = block->xihParmText;
      if (!initialiseThreadBlock(block)) {
        bindBlock(nullptr);
        std::free(text);
        std::free(block);
        return nullptr;
      }
      block->xihParmText = text;
    } else {
      bindBlock(nullptr);  // the last waiter frees it
      block = nullptr;
    }
  }
  if (block == nullptr) {
    block = static_cast<XIHT*>(std::malloc(sizeof(XIHT)));
    if (block == nullptr) return nullptr;
    if (!initialiseThreadBlock(block)) {
      std::free(block);
      return nullptr;
    }
  }

  lockThreadList();
  if (CSCtrl == nullptr || CSCtrl->xihFirstThread == nullptr) {
    unlockThreadList();  // the services ended meanwhile
    bindBlock(nullptr);
    freeBlock(block);
    return nullptr;
  }
  uint32_t tid = nextThreadNumber();
  if (tid == 0 || bindBlock(block) != 0) {
    unlockThreadList();
    bindBlock(nullptr);
    freeBlock(block);
    return nullptr;
  }
  block->xihTid = tid;
  xppInitialiseDestructorRegistrations(block, 0);
  appendThreadBlock(block);
  unlockThreadList();
  xtr_parms("New thread registered for pCtl(%p) pCtl->xihPthreadT(%lx) pCtl->xihTid(%u)",
            static_cast<void*>(block), static_cast<unsigned long>(block->xihPthreadT), tid);
  return block;
}

XIHT* xihPeekThreadEntry(void) { return xk::peekThreadBlock(); }

xecReturnCode xppTerminate(void) {
  if (!keyCreated) return 0;
  auto* own = xihThreadBlockOfThread;
  if (own != nullptr) destroyBlock(own);
  lockThreadList();
  if (CSCtrl != nullptr) {
    XIHT* b = CSCtrl->xihFirstThread;
    CSCtrl->xihFirstThread = CSCtrl->xihLastThread = nullptr;
    while (b != nullptr) {
      XIHT* next = b->xihNext;
      closeSocketsForThread(b);
      b->xihNext = b->xihPrev = nullptr;
      b->xihEyeCatcher[0] = '!';
      // Waiters search again, find the list empty and stop waiting.
      pthread_cond_broadcast(&b->xihEndCondition);
      b = next;
    }
  }
  unlockThreadList();
  return 0;
}

void xppSetEventWakeup(xppEventWakeup wakeup) {
  __atomic_store_n(&eventWakeup, wakeup, __ATOMIC_RELEASE);
}

void xppCondemnProcess(void) {
  if (CSCtrl == nullptr) return;
  __atomic_or_fetch(&CSCtrl->xihFlags, uint32_t(xihFLAG_PROCESS_CONDEMNED), __ATOMIC_SEQ_CST);
  xppEventWakeup wakeup = __atomic_load_n(&eventWakeup, __ATOMIC_ACQUIRE);
  if (wakeup == nullptr) return;
  // This may run on the thread that holds the thread-list mutex (the signal came in the
  // middle of a change of the list): a bounded try, and without it the waiters notice the
  // mark at the end of their current slice instead.
  bool locked = false;
  for (int i = 0; i < kCondemnLockTries && !locked; ++i) {
    locked = pthread_mutex_trylock(&xppThreadMutex) == 0;
    if (!locked) sched_yield();
  }
  if (!locked) return;
  for (XIHT* b = CSCtrl->xihFirstThread; b != nullptr; b = b->xihNext) {
    void* event = __atomic_load_n(&b->xihEventWait, __ATOMIC_ACQUIRE);
    if (event != nullptr) wakeup(0, event);
  }
  pthread_mutex_unlock(&xppThreadMutex);
}

xecReturnCode xppTestAndSetupInitCondition(void) {
  FunctionTrace trace(xk::fn::xppTestAndSetupInitCondition);
  xtr_text("Running pthread_cond_init");
  lockThreadList();
  // A monitor started again after a stop must post again before its starter goes on.
  xehAsyStartedFlag = 0;
  unlockThreadList();
  return trace.exit(0);
}

xecReturnCode xppWaitForAsySigMonThread(void) {
  FunctionTrace trace(xk::fn::xppWaitForAsySigMonThread);
  xtr_text("Entered xppWaitForAsySigMonThread");
  timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += kMonitorStartSeconds;
  xecReturnCode rc = 0;
  lockThreadList();
  while (xehAsyStartedFlag != 1) {
    xtr_text("Doing pthread cond timed wait");
    int r = pthread_cond_timedwait(&xehAsyStarted, &xppThreadMutex, &deadline);
    if (r == 0 || r == EINTR) continue;
    if (r == ETIMEDOUT) xtr_text("Warning, waited 5 mins in pthread cond timed wait");
    reportSystemCall(xk::fn::xppWaitForAsySigMonThread, 1, "pthread_cond_timedwait", r);
    rc = xecSTOP;
    break;
  }
  unlockThreadList();
  xtr_text("Mutex unlocked");
  return trace.exit(rc);
}

xecReturnCode xppPostAsySigMonThread(void) {
  FunctionTrace trace(xk::fn::xppPostAsySigMonThread);
  xtr_text("Locking Mutex");
  lockThreadList();
  xtr_text("Locked Mutex");
  xehAsyStartedFlag = 1;
  xtr_text("About to run pthread cond signal");
  pthread_cond_signal(&xehAsyStarted);
  xtr_text("Finished successfully pthread cond signal");
  unlockThreadList();
  return trace.exit(0);
}

void initSocketsForThread(XIHT* block) {
  for (uint32_t i = 0; i < XIHT_SOCKET_SLOTS; ++i) {
    block->xihSockets[i] = -1;
    block->xihSocketNames[i] = nullptr;
  }
}

void closeSubpoolSocketForThread(uint32_t slot, XIHT* block) {
  if (slot >= XIHT_SOCKET_SLOTS) return;
  if (block->xihSockets[slot] != -1) {
    close(block->xihSockets[slot]);
    block->xihSockets[slot] = -1;
  }
  if (block->xihSocketNames[slot] != nullptr) {
    unlink(block->xihSocketNames[slot]);
    // Plain heap, not the storage service: this runs at the thread's end under the thread-list
    // mutex, which the service's trace would take again (and make the ending thread a block).
    std::free(block->xihSocketNames[slot]);
    block->xihSocketNames[slot] = nullptr;
  }
}

void closeSocketsForThread(XIHT* block) {
  for (uint32_t i = 0; i < XIHT_SOCKET_SLOTS; ++i) closeSubpoolSocketForThread(i, block);
}

}  // extern "C"
