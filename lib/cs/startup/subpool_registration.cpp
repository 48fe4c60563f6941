// The counting of connections per process and thread, and the connector cells by which the
// processes of a shared subpool know each other.
#include <cstring>

#include "holder_liveness.h"
#include "pvdr.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "semaphore_tidy.h"
#include "shared_memory.h"
#include "startup.h"
#include "storage.h"
#include "subpool_open.h"
#include "subpool_users.h"
#include "thread_block.h"
#include "thread_destructors.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace {

constexpr char kSystemSubpool[] = "@SYSTEM";

// Null when the thread has no entry or the connection has no subpool, so there is no per-thread
// count to go by. The modulo keeps the index inside the thread's array.
uint32_t* slotCount(XIHT* t, const XIHQ* q) {
  return t != nullptr && q != nullptr ? &t->xihSubpoolCounts[q->slot % XIHT_SUBPOOL_SLOTS]
                                      : nullptr;
}

struct Found {
  HQC handle = NULL_HQC;
  xihConnectorCell* cell = nullptr;
  xihConnectorCell* previous = nullptr;
};

// Matches by process id alone and stops at the first hit. When the walk meets no such cell, f is
// left as it was, so callers test cell as well as the return code.
xecReturnCode findOwnCell(const XIHQ* q, Found* f) {
  const uint32_t me = uint32_t(xllOwnPid());
  return xk::eachConnector(q, [&](const HQC& h, xihConnectorCell* c, xihConnectorCell* prev) {
    if (c->pid != me) return true;
    *f = Found{h, c, prev};
    return false;
  });
}

}  // namespace

extern "C" {

xecReturnCode FindConnectedSubpool(HSUBPOOL handle, struct XIHQ** block) {
  xihHANDLEtoSUBPOOLFn(handle, block);
  return *block != nullptr ? 0 : xecI_S_NOT_INIT;
}

// The count in the process's cell rises only on a thread's first connection to the subpool, or on
// each call when the thread has no entry. Two threads with three connections each thus add 2 to
// the cell's count and 6 to xihAllInitsCount. The counters are raised first and taken back if the
// registration fails.
xecReturnCode RegisterConnection(struct XIHQ* block) {
  xk::FunctionTrace trace(xk::fn::RegisterConnection);
  XIHT* thread = xihQueryThreadEntry();
  CSCtrl->xihAllInitsCount++;
  if (thread != nullptr) thread->xihConnectionCount++;
  uint32_t* slot = slotCount(thread, block);
  if (slot != nullptr) ++*slot;
  if (block == nullptr || (slot != nullptr && *slot != 1)) return trace.exit(0);
  xecReturnCode rc = RegisterProcWithSubpool(block);
  if (rc != 0) {
    CSCtrl->xihAllInitsCount--;
    if (thread != nullptr) thread->xihConnectionCount--;
    if (slot != nullptr) --*slot;
  }
  return trace.exit(rc);
}

// Mirrors RegisterConnection: the cell is touched only when the thread's count for this subpool is
// at 0. On xecC_E_NOT_INIT no counter changes and stillConnected is not written.
xecReturnCode UnRegisterConnection(struct XIHQ* block, uint32_t* stillConnected) {
  xk::FunctionTrace trace(xk::fn::UnRegisterConnection);
  XIHT* thread = xihQueryThreadEntry();
  if (CSCtrl == nullptr || CSCtrl->xihAllInitsCount == 0 || thread == nullptr ||
      thread->xihConnectionCount == 0)
    return trace.exit(xecC_E_NOT_INIT);
  thread->xihConnectionCount--;
  CSCtrl->xihAllInitsCount--;
  uint32_t* slot = slotCount(thread, block);
  if (slot != nullptr && *slot != 0) --*slot;
  if (thread->xihConnectionCount == 0) xppRunDestructors(thread);
  *stillConnected = 1;
  if (slot != nullptr && *slot == 0) UnRegisterProcFromSubpool(block, stillConnected);
  return trace.exit(0);
}

xecReturnCode RegisterProcWithSubpool(struct XIHQ* q) {
  xk::FunctionTrace trace(xk::fn::RegisterProcWithSubpool);
  Found own;
  xecReturnCode rc = findOwnCell(q, &own);
  if (rc != 0) return trace.exit(rc);
  if (own.cell != nullptr) {
    own.cell->count++;
    return trace.exit(0);
  }
  xllHousekeepSubpool(q);
  HQC handle = NULL_HQC;
  rc = xcsAllocateQuickCell(q->connectorCells, &handle);
  void* p = nullptr;
  // A cell whose address cannot be had is given back, as no list would name it.
  if (rc == 0 && (xcsHQCtoPTRFn(handle, &p) != 0 || p == nullptr)) {
    xcsFreeQuickCell(q->connectorCells, handle);
    rc = xecSTOP;
  }
  if (rc != 0) return trace.exit(rc);
  auto* cell = static_cast<xihConnectorCell*>(p);
  cell->count = 1;
  cell->pid = uint32_t(xllOwnPid());
  cell->next = q->firstConnector;
  // Set last, once the cell's fields and link are filled in, so a walk from firstConnector meets
  // no half-made cell.
  q->firstConnector = handle;
  return trace.exit(0);
}

// Needs the thread's slot count lowered beforehand, as UnRegisterConnection does: that count
// decides whether xstThreadDestructor runs, and dropping the process's last count while the thread
// is still connected is reported as an error.
xecReturnCode UnRegisterProcFromSubpool(struct XIHQ* q, uint32_t* stillConnected) {
  xk::FunctionTrace trace(xk::fn::UnRegisterProcFromSubpool);
  if (std::strncmp(q->name, kSystemSubpool, sizeof q->name) == 0) CSCtrl->xihSystemSubpool = nullptr;
  *stillConnected = 0;
  Found own;
  xecReturnCode rc = findOwnCell(q, &own);
  if (rc != 0 || own.cell == nullptr) return trace.exit(rc);
  XIHT* thread = xihQueryThreadEntry();
  uint32_t* slot = slotCount(thread, q);
  const bool threadDone = slot == nullptr || *slot == 0;
  if (threadDone) {
    rc = xstThreadDestructor(0, q);
    if (rc != 0) return trace.exit(rc);
  }
  const uint32_t before = own.cell->count;
  if (before != 0) own.cell->count--;
  // A count of 2 drops to 1, sets stillConnected and returns below; a count of 1 drops to 0,
  // leaves stillConnected 0 and goes on to remove the cell.
  if (before != 1) *stillConnected = 1;
  if (own.cell->count != 0) return trace.exit(0);
  if (!threadDone) {
    XMSA m = xk::emptyInserts();
    xcsDumpArea areas[] = {{"Thread", thread, uint32_t(sizeof *thread)},
                           {"connector", own.cell, uint32_t(sizeof *own.cell)},
                           {"Subpool", q, uint32_t(sizeof *q)}};
    xcsDumpList list{3, {areas[0], areas[1], areas[2]}};
    xcsPVDR(xk::fn::UnRegisterProcFromSubpool, 98, xecSTOP, m, &list, 0);
    return trace.exit(xecSTOP);
  }
  if (own.previous != nullptr)
    own.previous->next = own.cell->next;
  else
    q->firstConnector = own.cell->next;
  xcsFreeQuickCell(q->connectorCells, own.handle);
  xllHousekeepSubpool(q);
  return trace.exit(0);
}

xecReturnCode xcsGetProcessListForSubpool(HSUBPOOL handle, xcsProcessListNode** list) {
  xk::FunctionTrace trace(xk::fn::xcsGetProcessListForSubpool);
  *list = nullptr;
  XIHQ* q = nullptr;
  xecReturnCode rc = FindConnectedSubpool(handle, &q);
  if (rc != 0) return trace.exit(rc);
  xcsProcessListNode** tail = list;
  xecReturnCode walk = xk::eachConnector(q, [&](const HQC&, xihConnectorCell* cell, xihConnectorCell*) {
    if (!xihSubpoolUserAlive(q, pid_t(cell->pid))) return true;
    void* p = nullptr;
    rc = xcsGetMem(xk::fn::xcsGetProcessListForSubpool, sizeof(xcsProcessListNode), 0, &p);
    // Stops the walk. Nodes already linked stay in list for the caller, and the storage error is
    // returned ahead of the walk's own result.
    if (rc != 0) return false;
    auto* node = static_cast<xcsProcessListNode*>(p);
    node->next = nullptr;
    node->pid = cell->pid;
    *tail = node;
    tail = &node->next;
    return true;
  });
  return trace.exit(rc != 0 ? rc : walk);
}

}  // extern "C"
