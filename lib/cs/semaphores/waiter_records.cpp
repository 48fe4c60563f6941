// Waiter records and their lists.
#include "waiter_records.h"

#include <cstring>

#include "pvdr.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "semaphore_list.h"
#include "unexpected_rc_report.h"

namespace {

constexpr uint32_t kWaiterCellsPerExtent = 8000;
constexpr int32_t kWaiterIsem = 1;  // the cell block is made under an isem semaphore

// The link that names the handle (the head or a record's next), or null.
HQC* link_to(HQC* list, const HQC& handle) {
  // Returning the link rather than the record lets the head and the middle of the list be treated
  // alike: in A, B the link to B is A's next field. The walk ends at the first handle xllWaiterOf
  // rejects.
  for (HQC* link = list; XLTW* w = xllWaiterOf(*link); link = &w->next)
    if (xk::sameCell(*link, handle)) return link;
  return nullptr;
}

// Only takes the record off the list; freeing it is left to the caller. False means it was not
// there and the list is unchanged.
bool unlink(const HQC& handle, HQC* list) {
  HQC* link = link_to(list, handle);
  if (link == nullptr) return false;
  *link = xllWaiterOf(handle)->next;
  return true;
}

}  // namespace

extern "C" {

XLTW* xllWaiterOf(HQC handle) {
  void* p = nullptr;
  if (xk::isNull(handle.extent) || xcsHQCtoPTRFn(handle, &p) != 0 || p == nullptr) return nullptr;
  XLTW* w = static_cast<XLTW*>(p);
  // xllDestroyWaiter spoils the eye-catcher of a freed record, so a stale handle to it gives null
  // here.
  return std::memcmp(w->eye, xllWAITER_EYE, 4) == 0 ? w : nullptr;
}

HQC xllCreateWaiter(XLSB* block) {
  XLTW* own = xllWaiterOf(block->xllSCBWaiter);
  // The block's own record is reused without touching the cell pool. Its pid and thread keep their
  // old values until the caller sets them.
  if (own != nullptr && (own->flags & xllWAITER_IN_USE) == 0) {
    own->flags |= xllWAITER_IN_USE;
    own->next = NULL_HQC;
    own->state = xllWAITER_WAITING;
    return block->xllSCBWaiter;
  }
  XLAB* a = xllAnchorOfBlock(block);
  if (a == nullptr) return NULL_HQC;
  if (xk::ensureCellBlock(a, &a->waiterCells, sizeof(XLTW), kWaiterCellsPerExtent, kWaiterIsem,
                          xk::fn::xllRemoveWaiterBlock, 1) != 0)
    return NULL_HQC;
  HQC cell = NULL_HQC;
  void* p = nullptr;
  if (xcsAllocateQuickCell(a->waiterCells, &cell) != 0) return NULL_HQC;
  if (xcsHQCtoPTRFn(cell, &p) != 0 || p == nullptr) {
    // Without an address the cell cannot be used, so it goes back to the pool instead of being
    // lost.
    xcsFreeQuickCell(a->waiterCells, cell);
    return NULL_HQC;
  }
  XLTW* w = static_cast<XLTW*>(p);
  // This leaves pid 0, which xllAddToTail takes for a dead record, so the caller must set pid
  // before queueing it.
  std::memset(w, 0, sizeof *w);
  std::memcpy(w->eye, xllWAITER_EYE, 4);
  // Kept in the record so that xllDestroyWaiter can free the cell without looking up the anchor.
  w->cells = a->waiterCells;
  w->next = NULL_HQC;
  // The block's first record becomes its own one, kept for its later first waiters.
  if (own == nullptr && xk::isNull(block->xllSCBWaiter.extent)) {
    w->flags = xllWAITER_OWN | xllWAITER_IN_USE;
    block->xllSCBWaiter = cell;
  }
  return cell;
}

void xllDestroyWaiter(HQC handle, XLTW* w) {
  if (w == nullptr) return;
  if (w->flags & xllWAITER_OWN) {
    // The own record stays allocated with its eye-catcher intact, so xllCreateWaiter can find it
    // again.
    w->flags &= ~xllWAITER_IN_USE;
    return;
  }
  w->eye[0] = '?';
  xcsFreeQuickCell(w->cells, handle);
}

// Only a waiting record can change state, so of a waker and a waiter giving up just one wins. The
// loser gets the state it found: xllWaitSocketEvent, told xllWAITER_WOKEN when it tries to give
// up, reports the event as posted.
uint32_t xllSetWaiterState(uint32_t* state, uint32_t newState) {
  uint32_t expected = xllWAITER_WAITING;
  if (__atomic_compare_exchange_n(state, &expected, newState, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE))
    return 0;
  return expected;
}

// The handle must name a valid record, as it is dereferenced unchecked.
void xllAddToHead(HQC handle, HQC* list) {
  xllWaiterOf(handle)->next = *list;
  *list = handle;
}

void xllAddToTail(HQC handle, HQC* list) {
  HQC* link = list;
  while (XLTW* w = xllWaiterOf(*link)) {
    // Abandoned records are cleared on the way to the tail.
    if (w->state == xllWAITER_GAVE_UP || w->pid == 0) {
      HQC gone = *link;
      *link = w->next;
      xllDestroyWaiter(gone, w);
      // The link already names the successor, so it must not advance.
      continue;
    }
    link = &w->next;
  }
  *link = handle;
}

void xllRemoveWaiterBlock(HQC handle, HQC* list) {
  XLTW* w = xllWaiterOf(handle);
  // Unlike xllRemoveFromList, a record that is not on the list is reported and left undestroyed.
  if (!unlink(handle, list)) {
    XMSA m = xk::emptyInserts();
    m.arith1 = xecF_E_INVALID_PARAMETER;
    xcsDumpArea area{"Waiter Block", w, w != nullptr ? uint32_t(sizeof *w) : 0};
    xcsDumpList dump{w != nullptr ? 1u : 0u, {area}};
    xcsPVDR(xk::fn::xllRemoveWaiterBlock, 0, xecF_E_UNEXPECTED_RC, m, w != nullptr ? &dump : nullptr, 0);
    return;
  }
  xllDestroyWaiter(handle, w);
}

void xllRemoveFromList(HQC handle, HQC* list) {
  // Resolved before the removal; the record is then destroyed even if it was not on the list, and
  // a null one is ignored.
  XLTW* w = xllWaiterOf(handle);
  unlink(handle, list);
  xllDestroyWaiter(handle, w);
}

void xllRecoverWaiterList(HQC* list, uint32_t pid, uint32_t thread) {
  HQC* link = list;
  while (XLTW* w = xllWaiterOf(*link)) {
    // A pid of 0 drops every record and ignores thread; otherwise both must be equal.
    if (pid == 0 || (w->pid == pid && w->thread == thread)) {
      HQC gone = *link;
      *link = w->next;
      xllDestroyWaiter(gone, w);
      continue;
    }
    link = &w->next;
  }
}

}  // extern "C"
