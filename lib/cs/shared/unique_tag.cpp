// Unique tags: ranges handed out by the subpool, tags taken from the range by each thread.
#include "unique_tag.h"

#include <pthread.h>
#include <sys/time.h>

#include <cstring>

#include "return_codes.h"
#include "subpool_memory.h"
#include "thread_block.h"
#include "trace.h"

namespace {

constexpr uint32_t kStep = 16;
constexpr uint32_t kRange = 4096;
constexpr uint32_t kLastRangeStart = 0xFFFFF000u;
constexpr uint32_t kFirstOfRange = 17;  // low 12 bits below this: the range is used up

// The range state of subpools without shared memory (the mini and private ones).
uint32_t privateTag[2];
pthread_mutex_t privateTagLock = PTHREAD_MUTEX_INITIALIZER;

// Next range of a subpool's state {second, counter}; false when the clock cannot be read.
bool nextRange(uint32_t state[2], uint32_t slot) {
  if (state[0] != 0 && state[1] < kLastRangeStart) {
    state[1] += kRange;
    return true;
  }
  timeval now;
  if (gettimeofday(&now, nullptr) != 0) return false;
  // A new second must be later than the one whose counters are spent, even when the clock has
  // not moved on or went back.
  uint32_t second = uint32_t(now.tv_sec);
  state[0] = second > state[0] ? second : state[0] + 1;
  state[1] = slot;
  return true;
}

void takeRange(uint32_t mine[2], const uint32_t range[2]) {
  mine[0] = range[0];
  mine[1] = range[1] + kStep;
}

}  // namespace

extern "C" xecReturnCode xcsGetUniqueTag(uint8_t tag[8], HSUBPOOL subpool) {
  xk::FunctionTrace trace(xk::fn::xcsGetUniqueTag);
  XIHT* t = CSCtrl == nullptr ? nullptr : xihQueryThreadEntry();
  if (t == nullptr) return trace.exit(xecC_E_NOT_INIT);
  uint32_t* mine = t->xihUniqueTag;
  xecReturnCode rc = 0;
  if ((mine[1] & 0xFFF) >= kFirstOfRange) {
    mine[1] += kStep;
  } else {
    XIHQ* q = nullptr;
    xihHANDLEtoSUBPOOLFn(subpool, &q);
    bool ok = false;
    if (q != nullptr) {
      rc = xllSpinLockRequest(&q->tagLock, -1);
      if (rc == 0) {
        ok = nextRange(q->tag, q->slot & 0xF);
        if (ok) takeRange(mine, q->tag);
        rc = xllSpinLockRelease(&q->tagLock);
      }
    } else {
      pthread_mutex_lock(&privateTagLock);
      ok = nextRange(privateTag, 0);
      if (ok) takeRange(mine, privateTag);
      pthread_mutex_unlock(&privateTagLock);
    }
    if (rc == 0 && !ok) return trace.exit(xecU_E_TIME_ERROR);
  }
  std::memcpy(tag, mine, 8);
  xtr_parms("T0-3:%lx T4-7:%lx", static_cast<unsigned long>(mine[0]),
            static_cast<unsigned long>(mine[1]));
  return trace.exit(rc);
}
