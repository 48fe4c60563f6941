/* Internal header of the semaphore services: the mutex and event lists of a semaphore anchor.
 *
 * Each list runs from its head through the blocks' next handles to its tail, in order of
 * creation, under its spin lock; the changes run with signals blocked inside a recovery
 * point (guarded_work.h). */
#ifndef XK_CS_SEMAPHORE_LIST_H
#define XK_CS_SEMAPHORE_LIST_H

#include <cstring>

#include "guarded_work.h"
#include "quick_cells.h"
#include "sem_sets.h"
#include "semaphore_anchor.h"
#include "semaphore_block.h"

namespace xk {

struct SemaphoreList {
  XLLSPINLOCK* lock;
  HQC* head;
  HQC* tail;
};

inline SemaphoreList mutexList(XLAB* a) { return {&a->mutexListLock, &a->mutexHead, &a->mutexTail}; }
inline SemaphoreList eventList(XLAB* a) { return {&a->eventListLock, &a->eventHead, &a->eventTail}; }

inline bool sameCell(const HQC& a, const HQC& b) {
  return a.cell == b.cell && sameBlock(a.extent, b.extent);
}

// Links the block last; the caller holds the list's lock.
inline void linkLast(const SemaphoreList& l, const HQC& cell) {
  if (XLSB* tail = xllSemaphoreBlockOf(*l.tail))
    tail->xllSCBNext = cell;
  else
    *l.head = cell;
  *l.tail = cell;
}

// Takes the block off the list; false when it is not on it. The caller holds the list's lock.
inline bool unlinkBlock(const SemaphoreList& l, const HQC& h) {
  XLSB* prev = nullptr;
  HQC prevHandle = NULL_HQC;
  for (HQC at = *l.head; XLSB* cur = xllSemaphoreBlockOf(at); at = cur->xllSCBNext) {
    if (sameCell(at, h)) {
      if (prev != nullptr)
        prev->xllSCBNext = cur->xllSCBNext;
      else
        *l.head = cur->xllSCBNext;
      if (sameCell(*l.tail, h)) *l.tail = prev != nullptr ? prevHandle : NULL_HQC;
      return true;
    }
    prev = cur;
    prevHandle = at;
  }
  return false;
}

// No memory for a cell or its block is "no semaphore left" for the caller.
inline xecReturnCode cellFailure(xecReturnCode rc, XkFunction function, uint32_t probe) {
  if (rc == xecS_E_NO_MEM || rc == xecS_E_MEM_NOT_ALLOC || rc == xecS_E_UNABLE_TO_EXTEND)
    return xecS_E_NONE;
  if (rc == xecSTOP || rc == xecSTOP_ALL) return rc;
  reportUnexpectedRc(function, probe, rc);
  return xecSTOP;
}

// Makes one of the anchor's cell blocks on first need, once even when processes race for it:
// under the isem semaphore given. 0, xecS_E_NONE, xecSTOP or xecSTOP_ALL.
inline xecReturnCode ensureCellBlock(XLAB* a, HQCB* cells, uint32_t cellSize, uint32_t perExtent,
                                     int32_t isem, XkFunction function, uint32_t probe) {
  if (!isNull(*cells)) return 0;
  if (xllSemReq(a->isemId, isem, -1, -1) != 0) return xecSTOP;
  xecReturnCode rc = 0;
  if (isNull(*cells)) {
    HQCB made = NULL_HQCB;
    rc = xcsAllocateQuickCellBlock(a->set, cellSize, perExtent, &made);
    if (rc == 0)
      *cells = made;
    else
      rc = cellFailure(rc, function, probe);
  }
  if (xllSemRel(a->isemId, isem) != 0 && rc == 0) rc = xecSTOP;
  return rc;
}

// A zeroed control block in a new cell of the block: 0, xecS_E_NONE, xecSTOP or xecSTOP_ALL.
inline xecReturnCode takeCell(const HQCB& cells, XkFunction function, HQC* cell, XLSB** block) {
  xecReturnCode rc = xcsAllocateQuickCell(cells, cell);
  if (rc != 0) return cellFailure(rc, function, 3);
  void* p = nullptr;
  if (xcsHQCtoPTRFn(*cell, &p) != 0 || p == nullptr) {
    reportUnexpectedRc(function, 2, xecSTOP);
    xcsFreeQuickCell(cells, *cell);
    return xecSTOP;
  }
  *block = static_cast<XLSB*>(p);
  std::memset(*block, 0, sizeof **block);
  return 0;
}

}  // namespace xk

#endif
