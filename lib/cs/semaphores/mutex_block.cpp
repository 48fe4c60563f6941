// Request and release of inter-process mutexes, with the take-over of a dead owner.
//
// System V kind: the semaphore is the lock; the owner fields are written just after it was
// granted. A dead owner's semaphore is given back on its behalf under the block's spin lock,
// after the owner fields were read again, so two waiters that both saw it dead release it
// once. A taker that died between its semop and writing itself is found through the
// semaphore's last-operation process.
// Process-shared kind: the owner fields are guarded by the block's compact mutex; a waiter
// sleeps on the block's condition and takes a dead owner over under that mutex.
// Both kinds wait in short owner checks: an owner that dies mid-wait wakes nobody, and its
// waiters find it gone at their next check. A wait without a limit that spends a whole slice
// behind the same owner is reported once as a long lock wait.
#include "mutex_block.h"

#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "cs_control.h"
#include "holder_liveness.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "sleep.h"
#include "socket_waiters.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"
#include "waiter_records.h"

namespace {

constexpr int32_t kDefaultSliceMs = 300000;
constexpr int32_t kOwnerCheckMs = 200;
constexpr uint32_t kUnrecordedPassMs = 10;
constexpr uint32_t kUnrecordedPassReport = 200;
constexpr uint32_t kUnrecordedPassLimit = 60000;

int32_t slice_ms = kDefaultSliceMs;

// How long one wait lasts before the owner is checked again.
int32_t check_ms() { return slice_ms < kOwnerCheckMs ? slice_ms : kOwnerCheckMs; }

struct Caller {
  uint32_t pid;
  uint32_t thread;
};

struct Owner {
  uint32_t pid;
  uint32_t thread;
  bool operator==(const Owner&) const = default;
};

Owner read_owner(const XLSB* b) {
  return {__atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE),
          __atomic_load_n(&b->xllSCBOwningTID, __ATOMIC_ACQUIRE)};
}

// The thread is written first and the process last, so that a process id seen non-zero comes
// with its thread; clearing goes the other way round.
void set_owner(XLSB* b, Owner o) {
  if (o.pid == 0) {
    __atomic_store_n(&b->xllSCBOwningPID, 0u, __ATOMIC_RELEASE);
    __atomic_store_n(&b->xllSCBOwningTID, 0u, __ATOMIC_RELEASE);
    return;
  }
  __atomic_store_n(&b->xllSCBOwningTID, o.thread, __ATOMIC_RELEASE);
  __atomic_store_n(&b->xllSCBOwningPID, o.pid, __ATOMIC_RELEASE);
}

bool owner_alive(Owner o, bool recordedLate) {
  if (o.pid == 0) return false;
  return xllHolderAlive(pid_t(o.pid), 0, recordedLate ? 0 : o.thread) != 0;
}

bool valid(const XLSB* b) { return b != nullptr && std::memcmp(b->eye, xllSCB_EYE, 4) == 0; }

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Time behind one owner, for the long-wait report of an indefinite wait.
class BehindOwner {
 public:
  // True once the wait has spent a whole slice behind the owner now seen.
  bool sliceSpent(Owner now) {
    const int64_t t = now_ms();
    if (!(now == owner_)) {
      owner_ = now;
      since_ = t;
    }
    return owner_.pid != 0 && t - since_ >= slice_ms;
  }

 private:
  Owner owner_{0, 0};
  int64_t since_ = 0;
};

// Gives a System V mutex back on behalf of its owner; the caller holds the block's spin lock.
// Only while the owner is still the one expected and the semaphore is still taken: never a
// second owner. True when it was given back (rc holds the release's result).
bool give_back_system_v(XLSB* b, Owner expected, uint8_t takeOverFlag, xecReturnCode* rc) {
  int32_t value = 1;
  if (!(read_owner(b) == expected) ||
      xllSemGetVal(b->xllSCBSemID, b->xllSCBSemNum, &value) != 0 || value != 0)
    return false;
  set_owner(b, Owner{0, 0});
  if (takeOverFlag != 0) __atomic_or_fetch(&b->xllSCBTakeOver, takeOverFlag, __ATOMIC_ACQ_REL);
  *rc = xllSemRel(b->xllSCBSemID, b->xllSCBSemNum);
  return true;
}

class SysVRequest {
 public:
  SysVRequest(XLSB* b, int32_t timeoutMs, Caller me)
      : b_(b), timeout_(timeoutMs), deadline_(timeoutMs > 0 ? now_ms() + timeoutMs : 0), me_(me) {}

  xecReturnCode run() {
    for (;;) {
      xecReturnCode rc = cycle();
      xtrEstablishTraceStatus();
      if (rc == 0) rc = take_over_result();
      if (rc == kAgain) continue;
      if (!(timeout_ < 0 && rc == xecL_W_TIMEOUT)) return rc;
    }
  }

 private:
  static constexpr xecReturnCode kAgain = 0xffffffffu;  // start the next cycle

  xecReturnCode take_over_result() {
    uint8_t flags = __atomic_exchange_n(&b_->xllSCBTakeOver, uint8_t(0), __ATOMIC_ACQ_REL);
    if ((flags & xllTAKEOVER_RELEASED) && !(flags & xllTAKEOVER_RECORDED_LATE)) {
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 49, xecL_W_SEM_OWNER_DIED,
                             xecL_W_SEM_OWNER_DIED);
      return xecL_W_SEM_OWNER_DIED;
    }
    return 0;
  }

  bool semaphore_taken(xecReturnCode* rc) {
    int32_t value = 1;
    *rc = xllSemGetVal(b_->xllSCBSemID, b_->xllSCBSemNum, &value);
    return *rc == 0 && value == 0;
  }

  // One cycle: the owner check, then the wait for the semaphore.
  xecReturnCode cycle() {
    Owner o = read_owner(b_);
    bool recordedLate = false;
    if (o.pid == 0 || o.thread == 0) {
      xecReturnCode rc = 0;
      if (!semaphore_taken(&rc)) {
        if (rc != 0) return rc;
        owner_ = Owner{0, 0};
        return acquire();
      }
      pid_t q = 0;
      if (xllSemGetPID(b_->xllSCBSemID, b_->xllSCBSemNum, &q) != 0) return xecSTOP;
      o = read_owner(b_);
      if (o.pid == 0 || o.thread == 0) {
        if (xllHolderAlive(q, 0, 0)) return wait_for_unrecorded_taker();
        o = Owner{uint32_t(q), 0};
        recordedLate = true;
      }
    }
    if (!recordedLate && o.pid == me_.pid && o.thread == me_.thread) {
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 16, xecSTOP, xecSTOP);
      return xecSTOP;
    }
    if (owner_alive(o, recordedLate)) {
      owner_ = o;
      return acquire();
    }
    return release_for_dead(o, recordedLate);
  }

  // Taken, but the taker has not written itself yet: it gets 10 ms a pass.
  xecReturnCode wait_for_unrecorded_taker() {
    xcsUSleep(kUnrecordedPassMs * 1000);
    if (timeout_ == 0 || (timeout_ > 0 && uint32_t(timeout_) <= kUnrecordedPassMs * passes_))
      return xecL_W_TIMEOUT;
    if (passes_ == kUnrecordedPassReport)
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 37, 0, 0);
    if (passes_ >= kUnrecordedPassLimit) {
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 38, xecSTOP, xecSTOP);
      return xecSTOP;
    }
    ++passes_;
    return kAgain;
  }

  xecReturnCode release_for_dead(Owner dead, bool recordedLate) {
    xecReturnCode rc = xllSpinLockRequest(&b_->xllSCBSpinLock, -1);
    if (rc != 0 && rc != xecL_W_SEM_OWNER_DIED) {
      xtr_text("xllSpinLockRequest failed");
      return rc;
    }
    Owner now = read_owner(b_);
    if (recordedLate) {
      pid_t q = 0;
      if (xllSemGetPID(b_->xllSCBSemID, b_->xllSCBSemNum, &q) == 0 && uint32_t(q) == dead.pid &&
          (now.pid == 0 || now.thread == 0)) {
        xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 40, 0, 0);
        set_owner(b_, Owner{dead.pid, 1});
        __atomic_or_fetch(&b_->xllSCBTakeOver, xllTAKEOVER_RECORDED_LATE, __ATOMIC_ACQ_REL);
      }
    } else if (now == dead && give_back_system_v(b_, dead, xllTAKEOVER_RELEASED, &rc)) {
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 41, 0, 0);
    }
    xllSpinLockRelease(&b_->xllSCBSpinLock);
    return rc == 0 || rc == xecL_W_SEM_OWNER_DIED ? kAgain : xecSTOP;
  }

  // The semaphore is waited for in owner checks until the time-out; after each one the
  // cycle starts again with the owner check.
  xecReturnCode acquire() {
    int32_t wait = 0;
    if (timeout_ != 0) {
      int64_t left = timeout_ < 0 ? check_ms() : deadline_ - now_ms();
      if (left <= 0) return xecL_W_TIMEOUT;
      wait = left < check_ms() ? int32_t(left) : check_ms();
    }
    xecReturnCode rc = xllSemReq(b_->xllSCBSemID, b_->xllSCBSemNum, wait, -1);
    if (rc == xecL_W_TIMEOUT && timeout_ != 0) {
      if (timeout_ < 0 && !longWaitReported_ && behind_.sliceSpent(owner_)) note_long_wait();
      return kAgain;
    }
    if (rc == xecL_W_TIMEOUT || rc == xecSTOP || rc == xecSTOP_ALL) return rc;
    if (rc != 0) return xecSTOP;
    set_owner(b_, Owner{me_.pid, me_.thread});
    return 0;
  }

  // A slice passed behind a live owner: reported once per owner.
  void note_long_wait() {
    if (xllSpinLockRequest(&b_->xllSCBSpinLock, 0) != 0) return;
    if (read_owner(b_) == owner_) {
      if (b_->xllSCBLongWait != 1) {
        b_->xllSCBLongWait = 1;
        xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 27, 0, xecL_W_LONG_LOCK_WAIT);
      }
      longWaitReported_ = true;
    }
    xllSpinLockRelease(&b_->xllSCBSpinLock);
  }

  XLSB* b_;
  int32_t timeout_;
  int64_t deadline_;
  Caller me_;
  Owner owner_{0, 0};
  BehindOwner behind_;
  uint32_t passes_ = 1;
  bool longWaitReported_ = false;
};

// The compact kind: the owner fields and the queue of waiters are guarded by the block's
// compact mutex; a holder of that inner mutex that died is taken over by the compact mutex
// itself, so it never hangs the others. A free mutex goes to the first live waiter of the
// queue, so waiters are served in their order of arrival; records of waiters whose process
// ended are dropped on the way. False when nobody was waiting.
bool hand_over(XLSB* b) {
  for (;;) {
    HQC first = b->xllSCBWaiterList;
    XLTW* w = xllWaiterOf(first);
    if (w == nullptr) return false;
    b->xllSCBWaiterList = w->next;
    if (w->pid != 0 && xllHolderAlive(pid_t(w->pid), 0, w->thread) &&
        xllSetWaiterState(&w->state, xllWAITER_WOKEN) == 0) {
      // Off the queue; its waiter destroys the record.
      set_owner(b, Owner{w->pid, w->thread});
      xllSharedCondBroadcast(&b->xllSCBPthreadCond);
      return true;
    }
    xllDestroyWaiter(first, w);
  }
}

// Frees the mutex, the inner mutex held: to the queue's first waiter, else to whoever comes.
void free_shared(XLSB* b) {
  set_owner(b, Owner{0, 0});
  if (!hand_over(b) && b->xllSCBPthreadCond.waiters != 0) {
    b->xllSCBWakeState = xllWAKE_RELEASED;
    xllSharedCondBroadcast(&b->xllSCBPthreadCond);
  }
}

// Released on behalf of an owner that died: the data under it may be half changed.
xecReturnCode taken_result(XLSB* b) {
  return __atomic_exchange_n(&b->xllSCBTakeOver, uint8_t(0), __ATOMIC_ACQ_REL) != 0
             ? xecL_W_SEM_OWNER_DIED
             : 0;
}

xecReturnCode request_shared(XLSB* b, int32_t timeoutMs, Caller me) {
  xecReturnCode inner = xllSharedMutexLock(&b->xllSCBPthreadMutex, me.thread, -1);
  if (inner != 0 && inner != xecL_W_SEM_OWNER_DIED) return xecSTOP;
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  HQC mine = NULL_HQC;
  XLTW* record = nullptr;
  BehindOwner behind;
  xecReturnCode rc = xecL_W_TIMEOUT;
  for (;;) {
    if (record != nullptr && record->state == xllWAITER_WOKEN) {
      // Handed over by the one who freed it: the owner fields name this thread already.
      xllDestroyWaiter(mine, record);
      record = nullptr;
      rc = taken_result(b);
      break;
    }
    Owner o = read_owner(b);
    if (o.pid == 0) {
      if (hand_over(b)) continue;  // the queue comes first, this thread perhaps among it
      set_owner(b, Owner{me.pid, me.thread});
      rc = taken_result(b);
      break;
    }
    if (o.pid == me.pid && o.thread == me.thread) {
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 16, xecSTOP, xecSTOP);
      rc = xecSTOP;
      break;
    }
    if (!owner_alive(o, false)) {
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 42, xecL_W_SEM_OWNER_DIED,
                             xecL_W_SEM_OWNER_DIED);
      __atomic_or_fetch(&b->xllSCBTakeOver, xllTAKEOVER_RELEASED, __ATOMIC_ACQ_REL);
      set_owner(b, Owner{0, 0});
      continue;
    }
    int32_t left = deadline < 0 ? check_ms() : int32_t(deadline - now_ms());
    if (left <= 0) break;
    if (deadline < 0 && behind.sliceSpent(o) && b->xllSCBLongWait != 1) {
      b->xllSCBLongWait = 1;
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 28, 0, xecL_W_LONG_LOCK_WAIT);
    }
    if (record == nullptr) {
      mine = xllCreateWaiter(b);
      record = xllWaiterOf(mine);
      if (record != nullptr) {
        record->pid = me.pid;
        record->thread = me.thread;
        xllAddToTail(mine, &b->xllSCBWaiterList);
      }
    }
    // The owner is checked again after every check even when nobody wakes this thread.
    xllSharedCondWait(&b->xllSCBPthreadCond, &b->xllSCBPthreadMutex, me.thread,
                      left < check_ms() ? left : check_ms());
  }
  // A waiter that gives up leaves the queue at once: later waiters are not held up by it.
  if (record != nullptr) xllRemoveFromList(mine, &b->xllSCBWaiterList);
  xllSharedMutexUnlock(&b->xllSCBPthreadMutex, me.thread);
  return rc;
}

xecReturnCode release_shared(XLSB* b, Caller me) {
  xecReturnCode inner = xllSharedMutexLock(&b->xllSCBPthreadMutex, me.thread, -1);
  if (inner != 0 && inner != xecL_W_SEM_OWNER_DIED) return xecSTOP;
  free_shared(b);
  xllSharedMutexUnlock(&b->xllSCBPthreadMutex, me.thread);
  return 0;
}

bool caller(Caller* me) {
  XIHT* t = xihQueryThreadEntry();
  if (t == nullptr) return false;
  *me = Caller{uint32_t(xllOwnPid()), t->xihTid};
  return true;
}

// The checks at the entry of a request or release; 0 and the caller, or the result.
xecReturnCode enter(const XLSB* block, Caller* me) {
  if (CSCtrl == nullptr) return xecC_E_NOT_INIT;
  if (!valid(block)) return xecL_E_INVALID_HANDLE;
  return caller(me) ? 0 : xecSTOP;
}

}  // namespace

extern "C" {

void xllSetMutexSliceForTest(int32_t milliseconds) {
  slice_ms = milliseconds > 0 ? milliseconds : kDefaultSliceMs;
}

xecReturnCode xllInitMutexBlock(XLSB* block, uint32_t kind, uint32_t locked) {
  Caller me{0, 0};
  if (locked == 1 && !caller(&me)) return xecSTOP;
  std::memcpy(block->eye, xllSCB_EYE, 4);
  block->xllSCBSemType = kind;
  block->xllSCBNext = NULL_HQC;
  block->xllSCBWaiter = NULL_HQC;
  block->xllSCBWaiterList = NULL_HQC;
  block->xllSCBLongWait = 0;
  block->xllSCBBadRelease = 0;
  block->xllSCBTakeOver = 0;
  xllSpinLockInit(&block->xllSCBSpinLock);
  set_owner(block, locked == 1 ? Owner{me.pid, me.thread} : Owner{0, 0});
  switch (kind) {
    case xllSYSVMUTEX:
      return xllSemSetVal(block->xllSCBSemID, block->xllSCBSemNum, locked == 1 ? 0 : 1);
    case xllPTHREADMUTEX:
      block->reserved1 = 0;
      block->xllSCBWakeState = xllWAKE_RESET;
      xllSharedMutexInit(&block->xllSCBPthreadMutex);
      xllSharedCondInit(&block->xllSCBPthreadCond);
      return 0;
    case xllSPINMUTEX:
      if (locked == 1) xllSpinLockRequest(&block->xllSCBSpinLock, -1);
      return 0;
    case xllSOCKMUTEX:
      *xllSocketWaiters(block) = NULL_HQC;
      return 0;
    default:
      return xecL_E_INVALID_TYPE;
  }
}

xecReturnCode xllRequestMutexBlock(XLSB* block, int32_t timeoutMs) {
  xk::FunctionTrace trace(xk::fn::xcsRequestMutexSem);
  Caller me{0, 0};
  if (xecReturnCode rc = enter(block, &me)) return trace.exit(rc);
  xecReturnCode rc;
  switch (block->xllSCBSemType) {
    case xllSYSVMUTEX:
      rc = SysVRequest(block, timeoutMs, me).run();
      break;
    case xllPTHREADMUTEX:
      rc = request_shared(block, timeoutMs, me);
      break;
    case xllSPINMUTEX:
      rc = xllSpinLockRequest(&block->xllSCBSpinLock, timeoutMs);
      if (rc == 0) set_owner(block, Owner{me.pid, me.thread});
      break;
    case xllSOCKMUTEX:
      if (read_owner(block) == Owner{me.pid, me.thread}) {
        xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 16, xecSTOP, xecSTOP);
        rc = xecSTOP;
      } else {
        rc = xllRequestSocketMutex(block, timeoutMs < 0 ? 0xFFFFFFFFu : uint32_t(timeoutMs));
      }
      break;
    default:
      xk::reportUnexpectedRc(xk::fn::xcsRequestMutexSem, 33, block->xllSCBSemType,
                             xecF_E_UNEXPECTED_SWITCH);
      rc = xecL_E_INVALID_HANDLE;
  }
  return trace.exit(rc);
}

xecReturnCode xllReleaseMutexBlock(XLSB* block) {
  xk::FunctionTrace trace(xk::fn::xcsReleaseMutexSem);
  Caller me{0, 0};
  if (xecReturnCode rc = enter(block, &me)) return trace.exit(rc);
  if (!(read_owner(block) == Owner{me.pid, me.thread})) {
    block->xllSCBBadRelease = 1;
    xk::reportUnexpectedRc(xk::fn::xcsReleaseMutexSem, 18, 0, xecL_E_NOT_OWNER);
    return trace.exit(xecL_E_NOT_OWNER);
  }
  if (block->xllSCBLongWait != 0) {
    xk::reportUnexpectedRc(xk::fn::xcsReleaseMutexSem, 21, xecL_W_LONG_LOCK_WAIT);
    block->xllSCBLongWait = 0;
  }
  if (block->xllSCBBadRelease != 0) {
    xk::reportUnexpectedRc(xk::fn::xcsReleaseMutexSem, 35, 0, 0);
    block->xllSCBBadRelease = 0;
  }
  xecReturnCode rc = 0;
  switch (block->xllSCBSemType) {
    case xllSYSVMUTEX:
      set_owner(block, Owner{0, 0});
      rc = xllSemRel(block->xllSCBSemID, block->xllSCBSemNum) == 0 ? 0 : xecSTOP;
      break;
    case xllPTHREADMUTEX:
      rc = release_shared(block, me);
      break;
    case xllSPINMUTEX:
      set_owner(block, Owner{0, 0});
      xllSpinLockRelease(&block->xllSCBSpinLock);
      break;
    case xllSOCKMUTEX:
      rc = xllReleaseSocketMutex(block) == 0 ? 0 : xecSTOP;
      break;
    default:
      xk::reportUnexpectedRc(xk::fn::xcsReleaseMutexSem, 24, block->xllSCBSemType,
                             xecF_E_UNEXPECTED_SWITCH);
      rc = xecL_E_INVALID_HANDLE;
  }
  return trace.exit(rc);
}

xecReturnCode xllReleaseMutexFor(XLSB* block, uint32_t pid, uint32_t thread, uint32_t ownerDied) {
  const Owner owner{pid, thread};
  const uint8_t flag = ownerDied != 0 ? xllTAKEOVER_RELEASED : 0;
  xecReturnCode rc = 0;
  switch (block->xllSCBSemType) {
    case xllSYSVMUTEX: {
      xecReturnCode lock = xllSpinLockRequest(&block->xllSCBSpinLock, -1);
      if (lock != 0 && lock != xecL_W_SEM_OWNER_DIED) return xecSTOP;
      give_back_system_v(block, owner, flag, &rc);
      xllSpinLockRelease(&block->xllSCBSpinLock);
      return rc == 0 ? 0 : xecSTOP;
    }
    case xllPTHREADMUTEX: {
      Caller me{uint32_t(xllOwnPid()), 0};
      caller(&me);
      xecReturnCode inner = xllSharedMutexLock(&block->xllSCBPthreadMutex, me.thread, -1);
      if (inner != 0 && inner != xecL_W_SEM_OWNER_DIED) return xecSTOP;
      if (read_owner(block) == owner) {
        if (flag != 0) __atomic_or_fetch(&block->xllSCBTakeOver, flag, __ATOMIC_ACQ_REL);
        free_shared(block);
      }
      xllSharedMutexUnlock(&block->xllSCBPthreadMutex, me.thread);
      return 0;
    }
    case xllSPINMUTEX:
      if (!(read_owner(block) == owner)) return 0;
      set_owner(block, Owner{0, 0});
      return xllSpinLockRelease(&block->xllSCBSpinLock);
    case xllSOCKMUTEX:
      return xllReleaseSocketMutexFor(block, pid, thread, ownerDied);
    default:
      return xecL_E_INVALID_HANDLE;
  }
}

}  // extern "C"
