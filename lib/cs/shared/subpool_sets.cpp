// The sets of a subpool, its set list, and the list of subpools connected in this process.
#include "subpool_sets.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cs_control.h"
#include "global_locks.h"
#include "memory_set.h"
#include "return_codes.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace xk {
namespace {

// Keeps two registries: the list of sets inside each subpool's shared control block, guarded by
// that block's setListLock, and the array of subpools this process is connected to, reached
// through CSCtrl and guarded by the process-wide lock. Each set operation builds a SetList first
// and keeps it to its end, so checking a name, creating or destroying the set and updating the
// list form one step for other users of the lock. The look-ups at the end turn a handle or a name
// into a control block by walking the connected array.
constexpr uint32_t kSubpoolStep = 4;
// Words of the control block's connected-subpool list: count, capacity, array.
constexpr int kCountWord = 6;
constexpr int kCapacityWord = 7;
constexpr int kArrayWord = 8;

// The handle is a copy, so entries are sorted and matched by handle without touching the shared
// block.
struct SubpoolEntry {
  XIHQ* block;
  HSUBPOOL handle;
};

// Reads the array pointer afresh on each call, because addConnectedSubpool may move the array.
// Hold the process-wide lock while using the result.
SubpoolEntry* entries() {
  return reinterpret_cast<SubpoolEntry*>(CSCtrl->xihConnectedSubpools[kArrayWord]);
}
uintptr_t& count() { return CSCtrl->xihConnectedSubpools[kCountWord]; }

// Holds setListLock from construction to destruction, so its methods need no locking of their own.
// Copying is barred because a second destructor would release the lock again.
class SetList {
 public:
  explicit SetList(XIHQ* q) : q_(q) { xllSpinLockRequest(&q_->setListLock, -1); }
  ~SetList() { xllSpinLockRelease(&q_->setListLock); }
  SetList(const SetList&) = delete;
  SetList& operator=(const SetList&) = delete;

  // The result points into the shared array and is good only until the list is re-sorted or the
  // lock released.
  xihSubpoolSetRef* byName(const char* name) const {
    for (uint32_t i = 0; i < used(); ++i)
      if (std::strncmp(q_->sets[i].name, name, xstSET_NAME_LENGTH) == 0) return &q_->sets[i];
    return nullptr;
  }
  // The caller has already ruled out a duplicate name. With 100 sets listed, nothing is stored and
  // xecSTOP comes back.
  xecReturnCode add(const char* name, int32_t shmid) {
    if (used() >= xihSUBPOOL_SETS) {
      reportUnexpectedRc(fn::xstCreateSetInSP, 15, xecS_E_TOO_BIG);
      return xecSTOP;
    }
    xihSubpoolSetRef& e = q_->sets[q_->setCount++];
    e = {shmid, {}, 0, 0};
    // A name of ten or more characters fills the field without a terminator; the zero byte behind
    // it, cleared above, then ends it.
    std::strncpy(e.name, name, sizeof e.name);
    sort();
    return 0;
  }
  void remove(int32_t shmid) {
    for (uint32_t i = 0; i < used(); ++i) {
      if (q_->sets[i].shmid != shmid) continue;
      // The last entry fills the hole and its old slot is blanked, so the order has to be
      // restored: removing 3 from 3, 5, 9 leaves 9, 5, which sorts to 5, 9.
      q_->sets[i] = q_->sets[used() - 1];
      q_->sets[--q_->setCount] = {-1, {}, 0, 0};
      sort();
      return;
    }
  }

 private:
  // Caps the shared count at the array size, so that a larger value cannot lead a loop or the sort
  // past the end.
  uint32_t used() const { return std::min<uint32_t>(q_->setCount, xihSUBPOOL_SETS); }
  void sort() {
    std::sort(q_->sets, q_->sets + used(),
              [](const xihSubpoolSetRef& a, const xihSubpoolSetRef& b) { return a.shmid < b.shmid; });
  }
  XIHQ* q_;
};

// Gives a new set its subpool: in its handle, in its set control block and in the set handle
// of the control block's own block handle.
void adopt(XIHQ* q, HSHMEMS* handle, xstSetControlBlock* scb) {
  handle->subpool = subpoolHandle(q);
  scb->subpool = handle->subpool;
  xllSpinLockRequest(&scb->chainLock, -1);
  scb->subpoolBlock = q->self;
  // The head's set handle is replaced only when the head lies in the set's first extent; the copy
  // already carries the subpool stored above.
  if (scb->chainHead.shmid == scb->firstShmid) scb->chainHead.set = *handle;
  xllSpinLockRelease(&scb->chainLock);
}

}  // namespace

// Word 0 holds the kind and word 3 the shmid, the two words the look-ups below test.
HSUBPOOL subpoolHandle(const XIHQ* q) {
  return {{q->kind, q->blockOffset, q->handleAttributes, uint32_t(q->shmid)}};
}

xecReturnCode addConnectedSubpool(const HSUBPOOL& handle, XIHQ* q) {
  sun_lock_global_np();
  uintptr_t& capacity = CSCtrl->xihConnectedSubpools[kCapacityWord];
  xecReturnCode rc = 0;
  // The array grows four entries at a time: the first add takes capacity from 0 to 4, the fifth
  // from 4 to 8.
  if (count() == capacity) {
    // When realloc fails the old array is still valid, and since pointer, count and capacity are
    // unchanged the list stays usable.
    void* grown = std::realloc(entries(), sizeof(SubpoolEntry) * (capacity + kSubpoolStep));
    if (grown == nullptr) {
      rc = xecSTOP;  // reported below, outside the lock the trace's subpool look-up takes
    } else {
      CSCtrl->xihConnectedSubpools[kArrayWord] = reinterpret_cast<uintptr_t>(grown);
      capacity += kSubpoolStep;
    }
  }
  if (rc == 0) {
    entries()[count()++] = {q, handle};
    std::sort(entries(), entries() + count(), [](const SubpoolEntry& a, const SubpoolEntry& b) {
      return int32_t(a.handle.word[3]) < int32_t(b.handle.word[3]);
    });
  }
  sun_unlock_global_np();
  if (rc != 0) reportUnexpectedRc(fn::xihAddSPConnToList, 15, xecS_E_NONE);
  if (rc == 0) xtrEstablishTraceStatus();  // a trace slot may name the new subpool
  return rc;
}

// Drops the first entry with this shmid and does nothing when there is none. A handle added twice
// has two entries and needs two removals.
void removeConnectedSubpool(const HSUBPOOL& handle) {
  sun_lock_global_np();
  for (uintptr_t i = 0; i < count(); ++i) {
    if (entries()[i].handle.word[3] != handle.word[3]) continue;
    // Closing the gap keeps the order, so no sort is needed; for the last entry the length is 0.
    std::memmove(&entries()[i], &entries()[i + 1], sizeof(SubpoolEntry) * (count() - i - 1));
    --count();
    break;
  }
  sun_unlock_global_np();
}

xecReturnCode createSetInSubpool(XIHQ* q, const char* name, uint32_t size, uint32_t options,
                                 HSHMEMS* handle, xstSetControlBlock** scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstCreateSetInSP);
  SetList sets(q);
  char anonymous[16];
  if (name == nullptr) {
    // The counter lives in the control block and moves on even if the creation then fails. The
    // longest result, "Anon4294967295", takes 15 bytes with its terminator.
    std::snprintf(anonymous, sizeof anonymous, "Anon%03lu", static_cast<unsigned long>(++q->anonymousSets));
    name = anonymous;
  } else if (sets.byName(name) != nullptr) {
    return trace.exit(xecS_E_SET_EXISTS);
  }
  int32_t first = -1;
  xecReturnCode rc = xstCreateSet(q->prefix, q->name, name, size, options, handle, &first, scb, r);
  if (rc != 0) return trace.exit(rc);
  adopt(q, handle, *scb);
  rc = sets.add(name, first);
  // With no room in the list, the new set is destroyed again, since no entry would lead to it.
  if (rc != 0) xstDestroySet(*scb, r);
  return trace.exit(rc);
}

xecReturnCode connectSetInSubpool(XIHQ* q, const char* name, int32_t firstShmid,
                                  HSHMEMS* handle, xstSetControlBlock** scb, ConnectionRecord& r) {
  FunctionTrace trace(name != nullptr ? fn::xstConnSetInSPbyName : fn::xstConnSetInSPbyHandle);
  SetList sets(q);
  // A name overrides the caller's shmid; without a name, firstShmid is used as given and the list
  // is not consulted.
  if (name != nullptr) {
    const xihSubpoolSetRef* e = sets.byName(name);
    if (e == nullptr) return trace.exit(xecS_E_MEM_SET_NOT_FOUND);
    firstShmid = e->shmid;
  }
  xecReturnCode rc = xstConnSharedMemSet(firstShmid, handle, scb, r);
  if (rc == 0) handle->subpool = subpoolHandle(q);
  return trace.exit(rc);
}

xecReturnCode disconnectSetInSubpool(XIHQ* q, xstSetControlBlock* scb, ConnectionRecord& r) {
  FunctionTrace trace(fn::xstDisconnectFromSetInSP);
  SetList sets(q);
  return trace.exit(xstDisconnectFromSet(scb, r));
}

xecReturnCode destroySetInSubpool(XIHQ* q, const HSHMEMS& set, xstSetControlBlock* scb,
                                  ConnectionRecord& r, bool ifUnused) {
  FunctionTrace trace(ifUnused ? fn::xstDestroySetInSPIfUnused : fn::xstDestroySetInSP);
  SetList sets(q);
  if (ifUnused) {
    uint32_t inUse = 0;
    // The set-list lock stays held from this check to the destruction, so nobody can connect
    // through connectSetInSubpool in between.
    xecReturnCode rc = xstIsConnProcessListInUse(scb, r, &inUse);
    if (rc != 0) return trace.exit(rc);
    if (inUse) return trace.exit(xecS_E_SEG_IN_USE);
  }
  sets.remove(set.shmid);
  return trace.exit(xstDestroySet(scb, r));
}

}  // namespace xk

extern "C" {

// Returns 0 in every case, so callers must test *block. Kind 1 is answered with the system subpool
// when that is set and otherwise searched for like kind 3; other kinds give null.
xecReturnCode xihHANDLEtoSUBPOOLFn(HSUBPOOL handle, XIHQ** block) {
  *block = nullptr;
  if (CSCtrl == nullptr) return 0;
  if (handle.word[0] == 1 && CSCtrl->xihSystemSubpool != nullptr) {
    *block = CSCtrl->xihSystemSubpool;
    return 0;
  }
  if (handle.word[0] != 1 && handle.word[0] != 3) return 0;
  sun_lock_global_np();
  for (uintptr_t i = 0; i < xk::count(); ++i)
    if (xk::entries()[i].handle.word[3] == handle.word[3]) *block = xk::entries()[i].block;
  sun_unlock_global_np();
  return 0;
}

xecReturnCode xihSubpoolByName(const char* name, XIHQ** block) {
  *block = nullptr;
  if (CSCtrl == nullptr || name == nullptr) return xecI_E_NO_SUCH_SUBPOOL;
  sun_lock_global_np();
  for (uintptr_t i = 0; i < xk::count() && *block == nullptr; ++i) {
    XIHQ* q = xk::entries()[i].block;
    // The comparison is bounded by the field size because a name of 64 characters has no
    // terminator.
    if (std::strncmp(q->name, name, sizeof q->name) == 0) *block = q;
  }
  sun_unlock_global_np();
  return *block != nullptr ? 0 : xecI_E_NO_SUCH_SUBPOOL;
}

xecReturnCode xihIsSubpoolConn(const char* name) {
  XIHQ* q = nullptr;
  return xihSubpoolByName(name, &q);
}

}  // extern "C"
