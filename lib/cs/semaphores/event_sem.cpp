// Event semaphores: create, close, post, reset and wait, for the System V kind (value 0 is
// posted) and the compact process-shared kind (a wake state under the block's compact mutex,
// waiters on its condition).
#include "event_sem.h"

#include <sched.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "cs_control.h"
#include "holder_liveness.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "semaphore_list.h"
#include "socket_waiters.h"
#include "subpool_memory.h"
#include "subpool_sets.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace {

constexpr uint32_t kEventCellsPerExtent = 64;
constexpr uint32_t kNoKind = 0;
constexpr int32_t kWaitSliceMs = 60000;  // an endless wait looks at its event this often
constexpr int32_t kEventIsem = 1;        // isem semaphore of the event numbers

uint32_t kind_of_type(uint32_t type) {
  if (type == 1 || type == 3) return CSCtrl->xihProcessShared == 1 ? xllPTHREADEVENT : xllSYSVEVENT;
  return type == 2 ? xllSYSVEVENT : kNoKind;
}

bool is_event_kind(uint32_t kind) {
  return kind == xllSYSVEVENT || kind == xllSOCKEVENT || kind == xllPTHREADEVENT;
}

uint32_t own_thread() {
  XIHT* t = xihQueryThreadEntry();
  return t != nullptr ? t->xihTid : 0;
}

bool condemned() {
  return (__atomic_load_n(&CSCtrl->xihFlags, __ATOMIC_ACQUIRE) & xihFLAG_PROCESS_CONDEMNED) != 0;
}

int64_t now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

xecReturnCode make_system_v(XIHQ* q, XLAB* a, XLSB* b, uint32_t posted) {
  if (xllSemReq(a->isemId, kEventIsem, -1, -1) != 0) return xecSTOP;
  std::string dir = std::string(q->prefix) + "/qmgrs/" + q->name + "/esem";
  key_t key = 0;
  xecReturnCode rc = xllAllocSemNum(q, dir.c_str(), &a->eventSetRecords, &key, &b->xllSCBSemID,
                                    &b->xllSCBSemNum);
  b->xllSCBSemKey = uint32_t(key);
  if (rc == 0 && xllSemSetVal(b->xllSCBSemID, b->xllSCBSemNum, posted == 1 ? 0 : 1) != 0) {
    xllFreeSem(&a->eventSetRecords, key, b->xllSCBSemID, b->xllSCBSemNum);
    rc = xecSTOP;
  } else if (rc != 0 && rc != xecS_E_NONE) {
    rc = xecSTOP;
  }
  if (xllSemRel(a->isemId, kEventIsem) != 0 && rc == 0) rc = xecSTOP;
  return rc;
}

// The block of a live event handle, or null (reported under the function's probe when asked).
XLSB* event_block(const HEV& h, xk::XkFunction function, bool report) {
  XLSB* b = xllSemaphoreBlockOf(h);
  if (b == nullptr || !is_event_kind(b->xllSCBSemType)) {
    if (report) xk::reportUnexpectedRc(function, b == nullptr ? 0 : 1, 0, xecF_E_INVALID_PARAMETER_VALUE);
    return nullptr;
  }
  return b;
}

// The wake state under the block's compact mutex. A holder of that mutex that died is taken
// over by the mutex itself and reported: its change of the state was a single store.
template <class Work>
xecReturnCode under_event_mutex(XLSB* b, xk::XkFunction function, Work work) {
  const uint32_t me = own_thread();
  xecReturnCode rc = xllSharedMutexLock(&b->xllSCBPthreadMutex, me, -1);
  if (rc == xecL_W_SEM_OWNER_DIED) {
    xk::reportUnexpectedRc(function, 5, xecL_W_SEM_OWNER_DIED, xecL_W_SEM_OWNER_DIED);
  } else if (rc != 0) {
    return xecSTOP;
  }
  rc = work(me);
  xllSharedMutexUnlock(&b->xllSCBPthreadMutex, me);
  return rc;
}

xecReturnCode set_state(XLSB* b, xk::XkFunction function, uint32_t state) {
  if (b->xllSCBSemType == xllSYSVEVENT)
    return xllSemSetVal(b->xllSCBSemID, b->xllSCBSemNum, state == xllWAKE_RELEASED ? 0 : 1) == 0
               ? 0
               : xecSTOP;
  return under_event_mutex(b, function, [&](uint32_t) -> xecReturnCode {
    b->xllSCBWakeState = state;
    if (state == xllWAKE_RELEASED) xllSharedCondBroadcast(&b->xllSCBPthreadCond);
    return 0;
  });
}

xecReturnCode wait_shared(XLSB* b, uint32_t timeoutMs) {
  const bool forever = timeoutMs == xcsEVENT_WAIT_FOREVER;
  const int64_t deadline = forever ? 0 : now_ms() + int64_t(timeoutMs);
  XIHT* t = xihQueryThreadEntry();
  // The condemn of this process wakes its waiters through the thread layer below.
  xppSetEventWakeup(&xppPshareSCBAbnormalWakeup);
  return under_event_mutex(b, xk::fn::xcsWaitEventSem, [&](uint32_t me) -> xecReturnCode {
    for (;;) {
      // A waiter of a condemned process leaves with the same result on every path.
      if (condemned()) return xecSTOP;
      if (b->xllSCBWakeState == xllWAKE_RELEASED) return 0;
      int64_t left = forever ? kWaitSliceMs : deadline - now_ms();
      if (left <= 0) return xecL_W_TIMEOUT;
      if (t != nullptr) __atomic_store_n(&t->xihEventWait, static_cast<void*>(b), __ATOMIC_RELEASE);
      xecReturnCode rc = xllSharedCondWait(&b->xllSCBPthreadCond, &b->xllSCBPthreadMutex, me,
                                           int32_t(left < kWaitSliceMs ? left : kWaitSliceMs));
      if (t != nullptr) __atomic_store_n(&t->xihEventWait, static_cast<void*>(nullptr), __ATOMIC_RELEASE);
      if (rc != 0 && rc != xecL_W_TIMEOUT && rc != xecL_W_SEM_OWNER_DIED) return xecSTOP;
    }
  });
}

}  // namespace

extern "C" {

// Takes no lock: the condemned process may hold the event's mutex. A reset event is marked
// abnormally woken; a posted one stays posted, since waiters of other processes still count
// on that post. The condemned process's waiters leave on the broadcast whatever the state.
void xppPshareSCBAbnormalWakeup(uint32_t, void* block) {
  XLSB* b = static_cast<XLSB*>(block);
  uint32_t reset = xllWAKE_RESET;
  __atomic_compare_exchange_n(&b->xllSCBWakeState, &reset, xllWAKE_ABNORMAL, false,
                              __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
  xllSharedCondBroadcast(&b->xllSCBPthreadCond);
  sched_yield();
}

xecReturnCode xcsCreateTypedEventSem(HSUBPOOL subpool, uint32_t type, uint32_t posted, HEV* event) {
  xk::FunctionTrace trace(xk::fn::xcsCreateEventSem);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  XIHQ* q = nullptr;
  xihHANDLEtoSUBPOOLFn(subpool, &q);
  uint32_t kind = kind_of_type(type);
  if (kind == kNoKind) return trace.exit(xecL_E_INVALID_TYPE);
  XLAB* a = xllSubpoolAnchor(q);
  *event = NULL_HEV;
  if (a == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  // Two processes may make their first events at once: the cell block is made once.
  if (xecReturnCode rc = xk::ensureCellBlock(a, &a->eventCells, xllSCB_SIZE, kEventCellsPerExtent,
                                             kEventIsem, xk::fn::xcsCreateEventSem, 1))
    return trace.exit(rc);
  HQC cell = NULL_HQC;
  XLSB* b = nullptr;
  xecReturnCode rc = xk::takeCell(a->eventCells, xk::fn::xcsCreateEventSem, &cell, &b);
  if (rc != 0) return trace.exit(rc);
  std::memcpy(b->eye, xllSCB_EYE, 4);
  b->xllSCBNext = b->xllSCBWaiter = b->xllSCBWaiterList = NULL_HQC;
  b->xllSCBOwningPID = uint32_t(xllOwnPid());
  b->xllSCBOwningTID = own_thread();
  b->xllSCBSemType = kind;
  b->xllSCBSubpool = xk::subpoolHandle(q);
  xllSpinLockInit(&b->xllSCBSpinLock);
  if (kind == xllSYSVEVENT) {
    rc = make_system_v(q, a, b, posted);
  } else {
    b->xllSCBWakeState = posted == 1 ? xllWAKE_RELEASED : xllWAKE_RESET;
    xllSharedMutexInit(&b->xllSCBPthreadMutex);
    xllSharedCondInit(&b->xllSCBPthreadCond);
  }
  const bool numbered = rc == 0 && kind == xllSYSVEVENT;
  if (rc == 0)
    rc = xk::underSpinLock(&a->eventListLock, xk::fn::xcsCreateEventSem, {8, 6, 7, 6},
                           [&]() -> xecReturnCode {
                             xk::linkLast(xk::eventList(a), cell);
                             return 0;
                           });
  if (rc != 0) {
    // A failed create keeps neither its cell nor its semaphore number.
    if (numbered)
      xllFreeSem(&a->eventSetRecords, key_t(b->xllSCBSemKey), b->xllSCBSemID, b->xllSCBSemNum);
    b->eye[0] = ' ';
    xcsFreeQuickCell(a->eventCells, cell);
    return trace.exit(rc);
  }
  *event = cell;
  return trace.exit(0);
}

xecReturnCode xcsCloseEventSem(HEV event) {
  xk::FunctionTrace trace(xk::fn::xcsCloseEventSem);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  // The eye-catcher is checked before anything of the block is followed.
  XLSB* b = xllSemaphoreBlockOf(event);
  XLAB* a = b != nullptr ? xllAnchorOfBlock(b) : nullptr;
  if (a == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  bool found = false;
  xecReturnCode rc = xk::underSpinLock(&a->eventListLock, xk::fn::xcsCloseEventSem, {1, 8, 9, 8},
                                       [&]() -> xecReturnCode {
                                         found = xk::unlinkBlock(xk::eventList(a), event);
                                         return 0;
                                       });
  if (rc != 0) return trace.exit(rc);
  if (!found) return trace.exit(xecL_E_INVALID_HANDLE);
  switch (b->xllSCBSemType) {
    case xllSYSVEVENT:
      if (xllFreeSem(&a->eventSetRecords, key_t(b->xllSCBSemKey), b->xllSCBSemID, b->xllSCBSemNum) != 0)
        rc = xecSTOP;
      break;
    case xllPTHREADEVENT:
      break;  // the compact objects need no destruction
    case xllSOCKEVENT:
      xllDropSocketWaiters(b);
      break;
    default:
      xk::reportUnexpectedRc(xk::fn::xcsCloseEventSem, 13, b->xllSCBSemType, xecF_E_UNEXPECTED_SWITCH);
  }
  b->eye[0] = ' ';
  if (xcsFreeQuickCell(a->eventCells, event) != 0) {
    xk::reportUnexpectedRc(xk::fn::xcsCloseEventSem, 10, xecSTOP);
    rc = xecSTOP;
  }
  return trace.exit(rc);
}

xecReturnCode xcsPostEventSem(HEV event) {
  xk::FunctionTrace trace(xk::fn::xcsPostEventSem);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  XLSB* b = event_block(event, xk::fn::xcsPostEventSem, true);
  if (b == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  if (b->xllSCBSemType == xllSOCKEVENT) return trace.exit(xllPostSocketEvent(b));
  return trace.exit(set_state(b, xk::fn::xcsPostEventSem, xllWAKE_RELEASED));
}

xecReturnCode xcsResetEventSem(HEV event) {
  xk::ComponentInterfaceTrace trace(xk::fn::xcsResetEventSem);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  XLSB* b = event_block(event, xk::fn::xcsResetEventSem, true);
  if (b == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  if (b->xllSCBSemType == xllSOCKEVENT) return trace.exit(xllResetSocketEvent(b));
  return trace.exit(set_state(b, xk::fn::xcsResetEventSem, xllWAKE_RESET));
}

xecReturnCode xcsWaitEventSem(HEV event, uint32_t timeoutMs) {
  xk::FunctionTrace trace(xk::fn::xcsWaitEventSem);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  XLSB* b = event_block(event, xk::fn::xcsWaitEventSem, false);
  if (b == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  xecReturnCode rc;
  if (b->xllSCBSemType == xllSOCKEVENT) {
    rc = xllWaitSocketEvent(b, timeoutMs);
  } else if (b->xllSCBSemType == xllSYSVEVENT) {
    // Above the signed range the wait is clamped to its largest finite length.
    int32_t wait = timeoutMs == xcsEVENT_WAIT_FOREVER ? -1
                   : timeoutMs > uint32_t(INT32_MAX) ? INT32_MAX
                                                     : int32_t(timeoutMs);
    rc = xllSemReq(b->xllSCBSemID, b->xllSCBSemNum, wait, 0);
    if (rc != 0 && rc != xecL_W_TIMEOUT) rc = xecSTOP;
  } else {
    rc = wait_shared(b, timeoutMs);
  }
  xtrEstablishTraceStatus();
  return trace.exit(rc);
}

}  // extern "C"
