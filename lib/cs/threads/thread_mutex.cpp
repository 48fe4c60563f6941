// Thread mutexes: a fixed table of recursive, owner-checked process-private mutexes.
#include "thread_mutex.h"

#include <errno.h>
#include <pthread.h>

#include <atomic>

#include "pvdr.h"
#include "return_codes.h"
#include "system_call_report.h"
#include "trace.h"

namespace {

// Owner and count are written by the holder and read by any thread asking whether it holds
// the mutex, so both are atomic; in-use is read by request and release without the latch.
struct ThreadMutexSlot {
  // Not made recursive: nesting is kept in count, and the holder locks this only once.
  pthread_mutex_t mutex;
  std::atomic<pthread_t> owner;  // 0 after a release to zero
  std::atomic<uint32_t> count;   // nesting of the owner; 0 when free
  std::atomic<uint32_t> inUse;
};

// Static storage starts zeroed, so every slot begins free. A handle is the slot's index plus 1:
// handle 1 names entry 0.
ThreadMutexSlot xgtThreadMutexes[xcsTHREAD_MUTEX_SLOTS];

// Guards slot allocation and release. A statically initialised mutex needs no once-control.
pthread_mutex_t ThreadMutexLatch = PTHREAD_MUTEX_INITIALIZER;

// The slot a handle names, or null when the handle is out of range or the slot is free.
ThreadMutexSlot* slotInUse(HTMTX handle) {
  if (handle == xcsNULL_THREAD_MUTEX || handle > xcsTHREAD_MUTEX_SLOTS) return nullptr;
  ThreadMutexSlot* slot = &xgtThreadMutexes[handle - 1];
  // Pairs with the release store at the end of createSlot: a thread that sees the slot in use also
  // sees its mutex initialised.
  return slot->inUse.load(std::memory_order_acquire) != 0 ? slot : nullptr;
}

// Needs no lock although another thread may be the holder: a thread's id is stored as owner only
// by that thread, so a stale value cannot make this true for a caller that does not hold the
// mutex.
bool heldByCaller(const ThreadMutexSlot& slot) {
  return slot.count.load(std::memory_order_relaxed) != 0 &&
         pthread_equal(slot.owner.load(std::memory_order_relaxed), pthread_self());
}

void takeOwnership(ThreadMutexSlot& slot) {
  slot.owner.store(pthread_self(), std::memory_order_relaxed);
  slot.count.store(1, std::memory_order_relaxed);
}

void reportValue(xk::XkFunction function, uint32_t probe, xecReturnCode code, uint32_t value) {
  XMSA inserts = xk::emptyInserts();
  inserts.arith1 = value;
  xcsPVDR(function, probe, code, inserts, nullptr, 0);
}

// Takes a free slot for a zero handle; the latch is held.
xecReturnCode createSlot(HTMTX* handle, uint32_t lockNow) {
  // The lowest free entry wins: with entries 0 and 1 in use the scan stops at 2 and the caller
  // gets handle 3.
  uint32_t index = 0;
  while (index < xcsTHREAD_MUTEX_SLOTS &&
         xgtThreadMutexes[index].inUse.load(std::memory_order_relaxed) != 0) {
    ++index;
  }
  if (index == xcsTHREAD_MUTEX_SLOTS) return xecL_E_TOO_MANY_HANDLES;
  ThreadMutexSlot& slot = xgtThreadMutexes[index];
  int err = pthread_mutex_init(&slot.mutex, nullptr);
  if (err != 0) {
    xk::reportSystemCallFailure(xk::fn::xcsCreateThreadMutexSem, 1, "pthread_mutex_init", err, err);
    return xecSTOP;
  }
  slot.owner.store(0, std::memory_order_relaxed);
  slot.count.store(0, std::memory_order_relaxed);
  // Locked before the slot is published, so the creator holds the mutex before another thread can
  // find it, and this lock has no one to wait for.
  if (lockNow == 1) {
    err = pthread_mutex_lock(&slot.mutex);
    if (err != 0) {
      pthread_mutex_destroy(&slot.mutex);
      xk::reportSystemCallFailure(xk::fn::xcsCreateThreadMutexSem, 5, "pthread_mutex_lock", err,
                                  err);
      return xecSTOP;
    }
    takeOwnership(slot);
  }
  // Set last: the slot becomes visible only when complete, and each failure above leaves it free
  // for the next create.
  slot.inUse.store(1, std::memory_order_release);
  *handle = index + 1;
  return 0;
}

}  // namespace

extern "C" {

// *handle must be set beforehand: xcsNULL_THREAD_MUTEX asks for a new mutex, while a handle that
// already names a slot in use is accepted unchanged with 0, and lockNow then has no effect.
xecReturnCode xcsCreateThreadMutexSem(HTMTX* handle, uint32_t lockNow) {
  xk::FunctionTrace trace(xk::fn::xcsCreateThreadMutexSem);
  int err = pthread_mutex_lock(&ThreadMutexLatch);
  if (err != 0) {
    xk::reportSystemCallFailure(xk::fn::xcsCreateThreadMutexSem, 4, "pthread_mutex_lock", err, err);
    return trace.exit(xecSTOP);
  }
  xecReturnCode rc = 0;
  if (*handle == xcsNULL_THREAD_MUTEX) {
    rc = createSlot(handle, lockNow);
  } else if (slotInUse(*handle) == nullptr) {
    reportValue(xk::fn::xcsCreateThreadMutexSem, 2, xecF_E_INVALID_PARAMETER_VALUE, *handle);
    rc = xecSTOP;
  }
  pthread_mutex_unlock(&ThreadMutexLatch);
  return trace.exit(rc);
}

// Does not look for a holder or waiter, so the caller must make sure there is none. Only the
// handle passed in is cleared; a copy kept elsewhere holds a number that a later create may give
// out again.
xecReturnCode xcsDestroyThreadMutexSem(HTMTX* handle) {
  xk::FunctionTrace trace(xk::fn::xcsDestroyThreadMutexSem);
  int err = pthread_mutex_lock(&ThreadMutexLatch);
  if (err != 0) {
    xk::reportSystemCallFailure(xk::fn::xcsDestroyThreadMutexSem, 2, "pthread_mutex_lock", err,
                                err);
    return trace.exit(xecSTOP);
  }
  xecReturnCode rc = 0;
  ThreadMutexSlot* slot = slotInUse(*handle);
  if (slot == nullptr) {
    reportValue(xk::fn::xcsDestroyThreadMutexSem, 1, xecL_E_INVALID_HANDLE, *handle);
    rc = xecL_E_INVALID_HANDLE;
  } else {
    // Cleared first so that look-ups stop finding the slot before its mutex goes.
    slot->inUse.store(0, std::memory_order_release);
    slot->count.store(0, std::memory_order_relaxed);
    pthread_mutex_destroy(&slot->mutex);
    *handle = xcsNULL_THREAD_MUTEX;
  }
  pthread_mutex_unlock(&ThreadMutexLatch);
  return trace.exit(rc);
}

xecReturnCode xcsRequestThreadMutexSem(HTMTX handle, uint32_t wait) {
  xk::FunctionTrace trace(xk::fn::xcsRequestThreadMutexSem);
  ThreadMutexSlot* slot = slotInUse(handle);
  if (slot == nullptr) {
    reportValue(xk::fn::xcsRequestThreadMutexSem, 3, xecL_E_INVALID_HANDLE, handle);
    return trace.exit(xecL_E_INVALID_HANDLE);
  }
  // A nested request only counts, whatever wait says; locking the mutex again could block the
  // thread on itself.
  if (heldByCaller(*slot)) {
    slot->count.fetch_add(1, std::memory_order_relaxed);
    return trace.exit(0);
  }
  int err;
  if (wait == xcsTHREAD_MUTEX_WAIT) {
    err = pthread_mutex_lock(&slot->mutex);
    if (err != 0) {
      xk::reportSystemCallFailure(xk::fn::xcsRequestThreadMutexSem, 4, "pthread_mutex_lock", err,
                                  err);
      return trace.exit(xecSTOP);
    }
  } else if (wait == xcsTHREAD_MUTEX_TRY) {
    err = pthread_mutex_trylock(&slot->mutex);
    // A mutex held by another thread is an ordinary outcome of a try, so nothing is reported.
    if (err == EBUSY) return trace.exit(xecL_W_TIMEOUT);
    if (err != 0) {
      xk::reportSystemCallFailure(xk::fn::xcsRequestThreadMutexSem, 5, "pthread_mutex_trylock", err,
                                  err);
      return trace.exit(xecSTOP);
    }
  } else {
    reportValue(xk::fn::xcsRequestThreadMutexSem, 6, xecF_E_INVALID_PARAMETER_VALUE, wait);
    return trace.exit(xecL_E_INVALID_PARAM);
  }
  takeOwnership(*slot);
  return trace.exit(0);
}

xecReturnCode xcsReleaseThreadMutexSem(HTMTX handle) {
  xk::FunctionTrace trace(xk::fn::xcsReleaseThreadMutexSem);
  ThreadMutexSlot* slot = slotInUse(handle);
  if (slot == nullptr) {
    reportValue(xk::fn::xcsReleaseThreadMutexSem, 2, xecL_E_INVALID_HANDLE, handle);
    return trace.exit(xecL_E_INVALID_HANDLE);
  }
  if (!heldByCaller(*slot)) {
    reportValue(xk::fn::xcsReleaseThreadMutexSem, 2, xecL_E_NOT_OWNER, handle);
    return trace.exit(xecL_E_NOT_OWNER);
  }
  // fetch_sub gives the count before the subtraction. After three requests the releases see 3, 2
  // and 1: the first two return here and the third goes on to unlock.
  if (slot->count.fetch_sub(1, std::memory_order_relaxed) > 1) return trace.exit(0);
  // Done while the mutex is still locked; after the unlock it could wipe out the id of the next
  // holder.
  slot->owner.store(0, std::memory_order_relaxed);
  int err = pthread_mutex_unlock(&slot->mutex);
  if (err == EPERM) {
    reportValue(xk::fn::xcsReleaseThreadMutexSem, 4, xecL_E_NOT_OWNER, handle);
    return trace.exit(xecL_E_NOT_OWNER);
  }
  if (err != 0) {
    xk::reportSystemCallFailure(xk::fn::xcsReleaseThreadMutexSem, 5, "pthread_mutex_unlock", err,
                                err);
    return trace.exit(xecSTOP);
  }
  return trace.exit(0);
}

// Touches no slot: every call makes a report and returns xecSTOP, so a thread gives up its mutexes
// one by one through xcsReleaseThreadMutexSem.
xecReturnCode xcsRelinquishThreadMutexSems(void) {
  xk::FunctionTrace trace(xk::fn::xcsRelinquishThreadMutexSems);
  xcsPVDR(xk::fn::xcsRelinquishThreadMutexSems, 1, xecSTOP, xk::emptyInserts(), nullptr, 0);
  return trace.exit(xecSTOP);
}

}  // extern "C"
