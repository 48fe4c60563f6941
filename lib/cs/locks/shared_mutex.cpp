// The compact process-shared mutex and condition on futexes.
//
// The state goes 0 -> (holder pid, thread) by one compare-and-swap; a sleeper first sets the
// waiters bit so that the release knows to wake one. A woken waiter takes the state with the
// bit set, since others may still sleep; at worst that costs one needless wake. Sleeps are
// bounded by a slice, after which the holder is checked, so that a holder that died without
// releasing is noticed.
#include "shared_mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "holder_liveness.h"
#include "return_codes.h"

namespace {

constexpr int32_t kSliceMs = 20;

uint64_t* state_of(xllSharedMutex* m) { return reinterpret_cast<uint64_t*>(&m->word); }
uint64_t pack(uint32_t word, uint32_t thread) { return uint64_t(thread) << 32 | word; }
uint32_t word_of(uint64_t state) { return uint32_t(state); }

uint64_t load_state(xllSharedMutex* m) { return __atomic_load_n(state_of(m), __ATOMIC_ACQUIRE); }
bool cas_state(xllSharedMutex* m, uint64_t from, uint64_t to) {
  return __atomic_compare_exchange_n(state_of(m), &from, to, false, __ATOMIC_ACQ_REL,
                                     __ATOMIC_ACQUIRE);
}

// Sleeps while *word == expected, at most ms milliseconds; true when the time ran out.
bool futex_wait(uint32_t* word, uint32_t expected, int32_t ms) {
  timespec t{ms / 1000, long(ms % 1000) * 1000000L};
  return syscall(SYS_futex, word, FUTEX_WAIT, expected, &t, nullptr, 0) != 0 &&
         errno == ETIMEDOUT;
}

void futex_wake(uint32_t* word, int count) {
  syscall(SYS_futex, word, FUTEX_WAKE, count, nullptr, nullptr, 0);
}

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Milliseconds left before the deadline (negative: none).
int32_t left_ms(int64_t deadline) {
  if (deadline < 0) return INT32_MAX;
  int64_t left = deadline - now_ms();
  return left > 0 ? int32_t(left) : 0;
}

void record_start(xllSharedMutex* m, uint32_t pid) {
  __atomic_store_n(&m->startPid, 0u, __ATOMIC_RELEASE);
  __atomic_store_n(&m->startTime, xllStartStamp(xllOwnStartTime()), __ATOMIC_RELEASE);
  __atomic_store_n(&m->startPid, pid, __ATOMIC_RELEASE);
}

// The holder recorded in `seen` is gone. Its start time counts only when the slot is tagged
// with its own process id (the slot may still be a previous holder's for a moment).
bool holder_dead(xllSharedMutex* m, uint64_t seen) {
  uint32_t pid = word_of(seen) & ~xllSHARED_MUTEX_WAITERS;
  uint32_t tag = __atomic_load_n(&m->startPid, __ATOMIC_ACQUIRE);
  uint32_t start = __atomic_load_n(&m->startTime, __ATOMIC_ACQUIRE);
  if (__atomic_load_n(&m->startPid, __ATOMIC_ACQUIRE) != tag || tag != pid) start = 0;
  if (load_state(m) != seen) return false;  // changed meanwhile
  return xllHolderAlive(pid_t(pid), start, uint32_t(seen >> 32)) == 0;
}

}  // namespace

extern "C" {

void xllSharedMutexInit(xllSharedMutex* mutex) {
  mutex->startPid = 0;
  mutex->startTime = 0;
  __atomic_store_n(state_of(mutex), uint64_t(0), __ATOMIC_RELEASE);
}

xecReturnCode xllSharedMutexLock(xllSharedMutex* mutex, uint32_t thread, int32_t timeoutMs) {
  const uint32_t me = uint32_t(xllOwnPid());
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  uint32_t take = me;  // with the waiters bit once this thread has slept
  // The holder is checked after every full slice (at once for a single attempt), not on
  // every contended pass: a check costs two system calls.
  bool check = timeoutMs == 0;
  for (;;) {
    uint64_t seen = load_state(mutex);
    if (seen == 0) {
      if (cas_state(mutex, 0, pack(take, thread))) {
        record_start(mutex, me);
        return 0;
      }
      continue;
    }
    if (check && holder_dead(mutex, seen)) {
      // Only one waiter's swap from the dead holder's state succeeds; the bit is kept for
      // the others that may sleep.
      if (cas_state(mutex, seen, pack(me | xllSHARED_MUTEX_WAITERS, thread))) {
        record_start(mutex, me);
        return xecL_W_SEM_OWNER_DIED;
      }
      continue;
    }
    int32_t left = left_ms(deadline);
    if (left == 0) return xecL_W_TIMEOUT;
    uint32_t flagged = word_of(seen) | xllSHARED_MUTEX_WAITERS;
    if (word_of(seen) != flagged && !cas_state(mutex, seen, pack(flagged, uint32_t(seen >> 32))))
      continue;
    take = me | xllSHARED_MUTEX_WAITERS;
    check = futex_wait(&mutex->word, flagged, left < kSliceMs ? left : kSliceMs);
  }
}

xecReturnCode xllSharedMutexUnlock(xllSharedMutex* mutex, uint32_t thread) {
  uint64_t seen = load_state(mutex);
  if ((word_of(seen) & ~xllSHARED_MUTEX_WAITERS) != uint32_t(xllOwnPid()) ||
      uint32_t(seen >> 32) != thread)
    return xecL_E_NOT_OWNER;
  xllSharedMutexForceUnlock(mutex);
  return 0;
}

void xllSharedMutexForceUnlock(xllSharedMutex* mutex) {
  uint64_t old = __atomic_exchange_n(state_of(mutex), uint64_t(0), __ATOMIC_RELEASE);
  if (word_of(old) & xllSHARED_MUTEX_WAITERS) futex_wake(&mutex->word, 1);
}

pid_t xllSharedMutexHolder(const xllSharedMutex* mutex) {
  return pid_t(__atomic_load_n(&mutex->word, __ATOMIC_ACQUIRE) & ~xllSHARED_MUTEX_WAITERS);
}

void xllSharedCondInit(xllSharedCond* cond) {
  cond->waiters = 0;
  __atomic_store_n(&cond->sequence, 0u, __ATOMIC_RELEASE);
}

xecReturnCode xllSharedCondWait(xllSharedCond* cond, xllSharedMutex* mutex, uint32_t thread,
                                int32_t timeoutMs) {
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  uint32_t seq = __atomic_load_n(&cond->sequence, __ATOMIC_ACQUIRE);
  __atomic_add_fetch(&cond->waiters, 1u, __ATOMIC_ACQ_REL);
  xecReturnCode rc = xllSharedMutexUnlock(mutex, thread);
  if (rc != 0) {
    __atomic_sub_fetch(&cond->waiters, 1u, __ATOMIC_ACQ_REL);
    return rc;
  }
  bool timedOut = false;
  // Slices bound the sleep even when a broadcaster dies between its two steps.
  while (__atomic_load_n(&cond->sequence, __ATOMIC_ACQUIRE) == seq) {
    int32_t left = left_ms(deadline);
    if (left == 0) {
      timedOut = true;
      break;
    }
    futex_wait(&cond->sequence, seq, left < 10 * kSliceMs ? left : 10 * kSliceMs);
  }
  __atomic_sub_fetch(&cond->waiters, 1u, __ATOMIC_ACQ_REL);
  rc = xllSharedMutexLock(mutex, thread, -1);
  return rc == 0 && timedOut ? xecL_W_TIMEOUT : rc;
}

void xllSharedCondBroadcast(xllSharedCond* cond) {
  __atomic_add_fetch(&cond->sequence, 1u, __ATOMIC_ACQ_REL);
  if (__atomic_load_n(&cond->waiters, __ATOMIC_ACQUIRE) != 0) futex_wake(&cond->sequence, INT_MAX);
}

}  // extern "C"
