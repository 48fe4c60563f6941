// Inter-process mutexes of shared subpools: create, delete, and the calls by handle.
#include "mutex_sem.h"

#include <cstring>
#include <string>

#include "cs_control.h"
#include "holder_liveness.h"
#include "mutex_block.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "semaphore_anchor.h"
#include "semaphore_list.h"
#include "socket_waiters.h"
#include "storage_handles.h"
#include "subpool_memory.h"
#include "subpool_sets.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"
#include "waiter_records.h"

namespace {

constexpr uint32_t kMutexCellsPerExtent = 64;
constexpr int32_t kMutexIsem = 0;  // isem semaphore of the mutex numbers
constexpr uint32_t kNoKind = 0;

// Types 0, 1 and 2 ask for the compact kind where xihProcessShared is 1 and get System V
// elsewhere; 3 is the spin kind. From 4 upwards the result is kNoKind, which the create refuses
// before it takes a cell.
uint32_t kind_of_type(uint32_t type) {
  if (type <= 2) return CSCtrl->xihProcessShared == 1 ? xllPTHREADMUTEX : xllSYSVMUTEX;
  return type == 3 ? xllSPINMUTEX : kNoKind;
}

// Wider than what kind_of_type yields: the socket kind counts as a mutex here too, so a delete
// accepts it.
bool is_mutex_kind(uint32_t kind) {
  return kind == xllSYSVMUTEX || kind == xllSOCKMUTEX || kind == xllSPINMUTEX ||
         kind == xllPTHREADMUTEX;
}

XLSB* block_of(const HMTX& h) { return xllSemaphoreBlockOf(h); }

// Gives the block its semaphore number (under isem semaphore 0) and its first state.
xecReturnCode make_system_v(XIHQ* q, XLAB* a, XLSB* b, uint32_t locked) {
  // Held until the number is allocated and the block initialised; each later path runs through the
  // xllSemRel at the end.
  if (xllSemReq(a->isemId, kMutexIsem, -1, -1) != 0) return xecSTOP;
  // Prefix /p and name N give /p/qmgrs/N/msem.
  std::string dir = std::string(q->prefix) + "/qmgrs/" + q->name + "/msem";
  key_t key = 0;
  xecReturnCode rc = xllAllocSemNum(q, dir.c_str(), &a->mutexSetRecords, &key, &b->xllSCBSemID,
                                    &b->xllSCBSemNum);
  // Kept because xllFreeSem needs the key again when the mutex is deleted or could not be linked.
  b->xllSCBSemKey = uint32_t(key);
  if (rc == 0) {
    rc = xllInitMutexBlock(b, xllSYSVMUTEX, locked);
    if (rc != 0) {
      xllFreeSem(&a->mutexSetRecords, key, b->xllSCBSemID, b->xllSCBSemNum);
      rc = xecSTOP;
    }
  } else if (rc != xecS_E_NONE) {
    rc = xecSTOP;
  }
  if (xllSemRel(a->isemId, kMutexIsem) != 0 && rc == 0) rc = xecSTOP;
  return rc;
}

// Runs as the last step of a create, so a block on the list has already been initialised.
xecReturnCode link_last(XLAB* a, const HQC& cell) {
  return xk::underSpinLock(&a->mutexListLock, xk::fn::xclCSCreateMutex, {10, 11, 12, 13},
                           [&]() -> xecReturnCode {
                             xk::linkLast(xk::mutexList(a), cell);
                             return 0;
                           });
}

// Takes the block off the list; false when it is not there or not a mutex.
bool unlink(XLAB* a, const HMTX& h, XLSB* b) {
  if (!is_mutex_kind(b->xllSCBSemType)) {
    xk::reportUnexpectedRc(xk::fn::xllCSCloseMutex, 18, b->xllSCBSemType, xecL_E_INVALID_HANDLE);
    return false;
  }
  bool found = false;
  xk::underSpinLock(&a->mutexListLock, xk::fn::xllCSCloseMutex, {15, 16, 17, 19},
                    [&]() -> xecReturnCode {
                      found = xk::unlinkBlock(xk::mutexList(a), h);
                      return 0;
                    });
  return found;
}

}  // namespace

extern "C" {

xecReturnCode xclCSCreateMutex(struct XIHQ* q, uint32_t locked, uint32_t type, HMTX* mutex) {
  xk::FunctionTrace trace(xk::fn::xclCSCreateMutex);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  uint32_t kind = kind_of_type(type);
  // The type is checked before the handle is written: a refused type leaves the caller's handle as
  // it was.
  if (kind == kNoKind) return trace.exit(xecL_E_INVALID_TYPE);
  *mutex = NULL_HMTX;
  XLAB* a = xllSubpoolAnchor(q);
  // The result is 0 but the handle stays NULL_HMTX, so success alone does not prove that a mutex
  // exists.
  if (a == nullptr) return trace.exit(0);  // no semaphore services: no mutex
  if (xecReturnCode rc = xk::ensureCellBlock(a, &a->mutexCells, xllSCB_SIZE, kMutexCellsPerExtent,
                                             kMutexIsem, xk::fn::xclCSCreateMutex, 17))
    return trace.exit(rc);
  HQC cell = NULL_HQC;
  XLSB* b = nullptr;
  xecReturnCode rc = xk::takeCell(a->mutexCells, xk::fn::xclCSCreateMutex, &cell, &b);
  if (rc != 0) return trace.exit(rc);
  b->xllSCBSubpool = xk::subpoolHandle(q);
  // System V needs its set and number in the block before xllInitMutexBlock can set the
  // semaphore's value; the other kinds need no such step.
  rc = kind == xllSYSVMUTEX ? make_system_v(q, a, b, locked) : xllInitMutexBlock(b, kind, locked);
  // Tells a failed link from a failed make. When the initialisation fails, make_system_v has
  // already freed the number, and freeing it here again could hit a number since given to another
  // mutex.
  const bool made = rc == 0;
  if (made) rc = link_last(a, cell);
  if (rc != 0) {
    // A failed create keeps neither its cell nor its semaphore number.
    if (made && kind == xllSYSVMUTEX)
      xllFreeSem(&a->mutexSetRecords, key_t(b->xllSCBSemKey), b->xllSCBSemID, b->xllSCBSemNum);
    b->eye[0] = ' ';
    xcsFreeQuickCell(a->mutexCells, cell);
    return trace.exit(rc);
  }
  *mutex = cell;
  return trace.exit(0);
}

xecReturnCode xclDeleteMutexMem(HMTX mutex) {
  xk::FunctionTrace trace(xk::fn::xclDeleteMutexMem);
  if (xk::isNull(mutex.extent)) return trace.exit(0);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  XLSB* b = block_of(mutex);
  if (b == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  XLAB* a = xllAnchorOfBlock(b);
  if (a == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  // Two reasons for false are told apart by the kind: a block of another kind is an invalid
  // handle, while a mutex no longer on the list counts as deleted and gives 0. Nothing is freed in
  // either case, so a cell is not freed twice.
  if (!unlink(a, mutex, b)) return trace.exit(is_mutex_kind(b->xllSCBSemType) ? 0 : xecL_E_INVALID_HANDLE);
  xecReturnCode rc = 0;
  if (b->xllSCBSemType == xllPTHREADMUTEX) {
    // Its queue goes with it, and its own waiter record for good.
    xllRecoverWaiterList(&b->xllSCBWaiterList, 0, 0);
    if (XLTW* own = xllWaiterOf(b->xllSCBWaiter)) {
      own->flags &= ~xllWAITER_OWN;
      xllDestroyWaiter(b->xllSCBWaiter, own);
    }
  }
  if (b->xllSCBSemType == xllSOCKMUTEX) xllDropSocketWaiters(b);
  // A failure here is remembered in rc, but the cell is still given back.
  if (b->xllSCBSemType == xllSYSVMUTEX &&
      xllFreeSem(&a->mutexSetRecords, key_t(b->xllSCBSemKey), b->xllSCBSemID, b->xllSCBSemNum) != 0)
    rc = xecSTOP;
  // A request or release that still has the block's address now fails the eye check with
  // xecL_E_INVALID_HANDLE. This must come before the cell is freed, since the next create may take
  // the cell and write its own eye.
  b->eye[0] = ' ';
  if (xcsFreeQuickCell(a->mutexCells, mutex) != 0) {
    xk::reportUnexpectedRc(xk::fn::xllCSCloseMutex, 14, xecSTOP);
    rc = xecSTOP;
  }
  return trace.exit(rc);
}

// xecL_W_SEM_OWNER_DIED comes through unchanged: the caller then holds the mutex and must release
// it.
xecReturnCode xcsRequestMutexSem(HMTX mutex, int32_t timeoutMs) {
  if (CSCtrl == nullptr) return xecC_E_NOT_INIT;
  XLSB* b = block_of(mutex);
  return b == nullptr ? xecL_E_INVALID_HANDLE : xllRequestMutexBlock(b, timeoutMs);
}

// Only the owning thread succeeds; another gets xecL_E_NOT_OWNER and the mutex stays held.
xecReturnCode xcsReleaseMutexSem(HMTX mutex) {
  if (CSCtrl == nullptr) return xecC_E_NOT_INIT;
  XLSB* b = block_of(mutex);
  return b == nullptr ? xecL_E_INVALID_HANDLE : xllReleaseMutexBlock(b);
}

// Answers without a lock, and only for the calling thread: owned 0 can mean free or held by
// someone else.
xecReturnCode xcsQueryMutexSem(HMTX mutex, uint32_t* owned) {
  xk::FunctionTrace trace(xk::fn::xcsQueryMutexSem);
  *owned = 0;
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  XLSB* b = block_of(mutex);
  if (b == nullptr) return trace.exit(xecL_E_INVALID_HANDLE);
  XIHT* t = xihPeekThreadEntry();
  const uint32_t me = uint32_t(xllOwnPid());
  if (t == nullptr || __atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE) != me) return trace.exit(0);
  bool steady = __atomic_load_n(&b->xllSCBOwningTID, __ATOMIC_ACQUIRE) == t->xihTid;
  // The owner may change between the two reads. Say thread 3 of this process 500 releases and
  // thread 7 of process 600 takes the mutex: thread 7 here could have read 500 and then 7.
  // set_owner clears the process before the thread and writes it last, so reading the process
  // again shows 0 or 600 and the answer is 0.
  for (int i = 0; i < 10 && steady; ++i)
    steady = __atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE) == me;
  *owned = steady ? 1 : 0;
  return trace.exit(0);
}

}  // extern "C"
