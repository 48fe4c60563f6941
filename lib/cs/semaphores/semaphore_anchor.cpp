// The semaphore anchor of a shared subpool and the set-record chains.
#include "semaphore_anchor.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>


#include "connection.h"
#include "ftok.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "sem_sets.h"
#include "semaphore_block.h"
#include "shared_memory.h"
#include "subpool_memory.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace {

// The cleared top bit is number 0, so a new set starts with numbers 1 to 63 free.
constexpr uint32_t kFirstSetMap[2] = {0x7fffffffu, 0xffffffffu};  // number 0 goes to the maker

// A null handle and one that cannot be resolved both give null, so the chain walks below end on
// either. The type is taken on the caller's word; eye catchers are checked elsewhere.
template <class T>
T* address_of(const HSHMEMB& block) {
  void* p = nullptr;
  if (xk::isNull(block) || xcsHSHMEMBtoPTRFn(&block, &p) != 0) return nullptr;
  return static_cast<T*>(p);
}

// Has to build the same path as xllCleanUpSems, or the purge would miss the key files made here.
std::string key_directory(const XIHQ* q, const char* word) {
  return std::string(q->prefix) + "/qmgrs/" + q->name + "/" + word;
}

}  // namespace

extern "C" {

struct XLSB* xllSemaphoreBlockOf(HQC handle) {
  void* p = nullptr;
  if (xk::isNull(handle.extent) || xcsHQCtoPTRFn(handle, &p) != 0 || p == nullptr) return nullptr;
  XLSB* b = static_cast<XLSB*>(p);
  // takeCell hands out zeroed cells, so a new cell is not recognised as a block until its eye
  // catcher has been written.
  return std::memcmp(b->eye, xllSCB_EYE, 4) == 0 ? b : nullptr;
}

// Goes through the subpool handle kept in the block, because the block is shared and an address
// would hold in one process alone.
XLAB* xllAnchorOfBlock(const struct XLSB* b) {
  XIHQ* q = nullptr;
  if (xihHANDLEtoSUBPOOLFn(b->xllSCBSubpool, &q) != 0) return nullptr;
  return xllSubpoolAnchor(q);
}

XLAB* xllSubpoolAnchor(const struct XIHQ* subpool) {
  if (subpool == nullptr) return nullptr;
  XLAB* a = address_of<XLAB>(subpool->semaphoreBlock);
  return a != nullptr && std::memcmp(a->eye, xllANCHOR_EYE, 4) == 0 ? a : nullptr;
}

// Purges leftovers, allocates and fills the anchor, then makes the isem set. Failures after the
// anchor is hung on the subpool are undone through xllSemsTerm.
xecReturnCode xllSemsInit(struct XIHQ* q) {
  xk::FunctionTrace trace(xk::fn::xllSemsInit);
  // Left over from an earlier life of the subpool; a missing directory refuses the subpool.
  if (xllCleanUpSems(q) != 0) return trace.exit(xecSTOP_ALL);
  HSHMEMB own{};
  if (xcsAllocateMemBlock(q->self.set, sizeof(XLAB), 1, &own, nullptr) != 0) {
    xk::reportUnexpectedRc(xk::fn::xllSemsInit, 1, xecSTOP_ALL);
    return trace.exit(xecSTOP_ALL);
  }
  XLAB* a = address_of<XLAB>(own);
  if (a == nullptr) {
    xk::reportUnexpectedRc(xk::fn::xllSemsInit, 2, xecSTOP_ALL);
    return trace.exit(xecSTOP_ALL);
  }
  std::memcpy(a->eye, xllANCHOR_EYE, 4);
  a->set = q->self.set;
  a->self = own;
  a->isemKey = -1;
  // make_set writes the id on success alone, so -1 remains as the mark of a set that was not made.
  a->isemId = -1;
  xllSpinLockInit(&a->mutexListLock);
  xllSpinLockInit(&a->eventListLock);
  a->mutexHead = a->mutexTail = a->eventHead = a->eventTail = NULL_HQC;
  a->mutexSetRecords = a->eventSetRecords = NULL_HSHMEMB;
  a->mutexCells = a->eventCells = a->waiterCells = NULL_HQCB;
  // Must come before the set is made: on failure xllSemsTerm finds the anchor through this handle
  // and frees it.
  q->semaphoreBlock = own;
  std::string isem = key_directory(q, "isem") + "/1";
  key_t key = 0;
  // The count of 2 is one of the sizes the purge accepts as the services' own. Another size here
  // would leave the set behind.
  xecReturnCode rc = xllGetSemSet(isem.c_str(), &key, &a->isemId, 2, q);
  a->isemKey = int32_t(key);
  // Starting at 1 makes each semaphore a lock: the first request of -1 gets through and the next
  // waits for a release.
  if (rc == 0 && (xllSemSetVal(a->isemId, 0, 1) != 0 || xllSemSetVal(a->isemId, 1, 1) != 0))
    rc = xecSTOP_ALL;
  if (rc != 0) {
    xllSemsTerm(q);
    // Running out of sets stays distinguishable for the caller; other failures become xecSTOP_ALL.
    return trace.exit(rc == xecS_E_NONE ? rc : xecSTOP_ALL);
  }
  return trace.exit(0);
}

// Once the anchor is found, a failing step is reported and remembered but does not stop the rest,
// so as much as possible is given back.
xecReturnCode xllSemsTerm(struct XIHQ* q) {
  xk::FunctionTrace trace(xk::fn::xllSemsTerm);
  XLAB* a = xllSubpoolAnchor(q);
  if (a == nullptr) return trace.exit(xecSTOP_ALL);
  xecReturnCode rc = 0;
  auto failed = [&rc](uint32_t probe, xecReturnCode inner) {
    xk::reportUnexpectedRc(xk::fn::xllSemsTerm, probe, inner);
    rc = xecSTOP_ALL;
  };
  for (HQCB* cells : {&a->mutexCells, &a->eventCells}) {
    if (xk::isNull(*cells)) continue;
    if (xecReturnCode r = xcsFreeQuickCellBlock(a->set, *cells)) failed(cells == &a->mutexCells ? 3 : 4, r);
    *cells = NULL_HQCB;
  }
  for (HSHMEMB* chain : {&a->mutexSetRecords, &a->eventSetRecords}) {
    HSHMEMB at = *chain;
    while (XLSS* r = address_of<XLSS>(at)) {
      // Read before the free, since the record's memory must not be touched afterwards.
      HSHMEMB next = r->next;
      if (xecReturnCode f = xcsFreeMemBlock(a->set, at)) failed(chain == &a->mutexSetRecords ? 5 : 6, f);
      at = next;
    }
    *chain = NULL_HSHMEMB;
  }
  HSHMEMB own = a->self;
  // Freed after the cell blocks and chains, because their handles and the set they belong to are
  // read from the anchor.
  if (xecReturnCode f = xcsFreeMemBlock(q->self.set, own)) failed(7, f);
  // System V sets and key files outlive the shared memory, so they are removed separately, by
  // directory.
  if (xllCleanUpSems(q) != 0) rc = xecSTOP_ALL;
  // From here on xllSubpoolAnchor returns null for this subpool instead of resolving a freed
  // block.
  q->semaphoreBlock = NULL_HSHMEMB;
  return trace.exit(rc);
}

// Takes the first free number on the chain. When there is none it makes a record with a new set,
// appends it and gives number 0 of that set to the caller. The outputs are written on success
// alone.
xecReturnCode xllAllocSemNum(struct XIHQ* q, const char* dir, HSHMEMB* chainHead, key_t* key,
                             int32_t* semId, int32_t* semNum) {
  xk::FunctionTrace trace(xk::fn::xllAllocSemNum);
  XLSS* last = nullptr;
  unsigned walked = 0;
  // The walk also collects what a new record needs: the last record to link from and the number of
  // records for the file name.
  for (HSHMEMB at = *chainHead; XLSS* r = address_of<XLSS>(at); at = r->next) {
    ++walked;
    last = r;
    int32_t n = -1;
    xllFindSem(r->map, &n);
    if (n >= 0) {
      *key = key_t(r->key);
      *semId = r->semId;
      *semNum = n;
      return trace.exit(0);
    }
  }
  XLAB* a = xllSubpoolAnchor(q);
  if (a == nullptr) return trace.exit(xecSTOP);
  HSHMEMB own{};
  xecReturnCode rc = xcsAllocateMemBlock(a->set, sizeof(XLSS), 1, &own, nullptr);
  // Too little shared memory looks to the caller just like having no semaphore left.
  if (rc == xecS_E_NO_MEM || rc == xecS_E_MEM_NOT_ALLOC) return trace.exit(xecS_E_NONE);
  if (rc == xecSTOP || rc == xecSTOP_ALL) return trace.exit(rc);
  XLSS* r = rc == 0 ? address_of<XLSS>(own) : nullptr;
  if (r == nullptr) {
    xk::reportUnexpectedRc(xk::fn::xllAllocSemNum, rc != 0 ? 17 : 16, rc);
    return trace.exit(xecSTOP);
  }
  std::memcpy(r->eye, xllSET_RECORD_EYE, 4);
  r->self = own;
  r->next = NULL_HSHMEMB;
  std::memcpy(r->map, kFirstSetMap, sizeof r->map);
  // With two records on the chain the new key file is named 3.
  std::string file = std::string(dir) + "/" + std::to_string(walked + 1);
  key_t made = 0;
  rc = xllGetSemSet(file.c_str(), &made, &r->semId, xllSEMS_PER_SET, q);
  if (rc != 0) {
    xcsFreeMemBlock(a->set, own);  // a failed create keeps nothing
    return trace.exit(rc == xecS_E_NONE ? rc : xecSTOP);
  }
  r->key = uint32_t(made);
  // Linked once the set exists and the record is filled, so a failed create leaves the chain as it
  // was.
  if (last != nullptr)
    last->next = own;
  else
    *chainHead = own;
  *key = made;
  *semId = r->semId;
  *semNum = 0;
  return trace.exit(0);
}

// Key and set id must both match, so a number is not given back to another set. The set itself
// stays, even with every number free, and later requests reuse it.
xecReturnCode xllFreeSem(const HSHMEMB* chainHead, key_t key, int32_t semId, int32_t semNum) {
  xk::FunctionTrace trace(xk::fn::xllFreeSem);
  for (HSHMEMB at = *chainHead; XLSS* r = address_of<XLSS>(at); at = r->next) {
    if (r->key != uint32_t(key) || r->semId != semId) continue;
    // Mirrors xllFindSem: number 33 sets 0x40000000 in word 1. A number outside 0 to 63 leaves the
    // map untouched, and the result is still 0.
    if (semNum >= 0 && semNum < xllSEMS_PER_SET) r->map[semNum / 32] |= 0x80000000u >> (semNum % 32);
    return trace.exit(0);
  }
  // Reached when the chain ends without a matching record, an empty chain included.
  xk::reportUnexpectedRc(xk::fn::xllFreeSem, 18, xecSTOP);
  return trace.exit(xecSTOP);
}

}  // extern "C"
