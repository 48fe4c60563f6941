// The release walks over a subpool's mutex list, the tidy-up of gone owners and the
// housekeeping of a subpool whose users have all ended.
#include "semaphore_tidy.h"

#include "cs_control.h"
#include "guarded_work.h"
#include "holder_liveness.h"
#include "mutex_block.h"
#include "quick_cells.h"
#include "return_codes.h"
#include "semaphore_anchor.h"
#include "semaphore_block.h"
#include "semaphore_list.h"
#include "sem_sets.h"
#include "socket_waiters.h"
#include "subpool_users.h"
#include "thread_block.h"
#include "trace.h"
#include "unexpected_rc_report.h"

namespace {

// Selects mutexes and events by owner. In the inexact form an owner with a zero field never
// matches, so a free mutex is skipped even when both wanted values are 0. Match{0, 7, false} takes
// owner (41, 7) but neither (41, 8) nor (0, 0).
struct Match {
  uint32_t pid;
  uint32_t thread;
  bool exact;  // both fields must be equal; otherwise 0 matches any

  bool operator()(uint32_t ownerPid, uint32_t ownerThread) const {
    if (exact) return ownerPid == pid && ownerThread == thread;
    return ownerPid != 0 && ownerThread != 0 && (pid == 0 || ownerPid == pid) &&
           (thread == 0 || ownerThread == thread);
  }
};

// A mutex released on behalf of an owner that is not the calling thread: its next taker is
// told that the owner went away holding it.
bool owner_is_caller(uint32_t pid, uint32_t thread) {
  // A thread without an entry counts as a different owner, so release_matching then passes 1 as
  // the last argument of the release.
  XIHT* t = xihPeekThreadEntry();
  return pid == uint32_t(xllOwnPid()) && t != nullptr && t->xihTid == thread;
}

// The report probes of one walk: those of its guard and that of a block of unknown kind.
struct WalkProbes {
  xk::GuardProbes guard;
  uint32_t unknownKind;
};

// Walks the whole list under its lock and goes on after a failed release, so one bad block does
// not keep the others held. A subpool without an anchor gives 0.
xecReturnCode release_matching(XIHQ* q, Match match, xk::XkFunction function, WalkProbes probes) {
  XLAB* a = xllSubpoolAnchor(q);
  if (a == nullptr) return 0;
  return xk::underSpinLock(&a->mutexListLock, function, probes.guard, [&]() -> xecReturnCode {
    xecReturnCode last = 0;
    for (HQC at = a->mutexHead; XLSB* b = xllSemaphoreBlockOf(at); at = b->xllSCBNext) {
      // The list lock does not guard the owner fields: hand_on, for one, stores them under the
      // block's own spin lock. The pair read here therefore goes along with the release, to say
      // for which owner it is meant.
      uint32_t pid = __atomic_load_n(&b->xllSCBOwningPID, __ATOMIC_ACQUIRE);
      uint32_t thread = __atomic_load_n(&b->xllSCBOwningTID, __ATOMIC_ACQUIRE);
      if (!match(pid, thread)) continue;
      xecReturnCode rc = xllReleaseMutexFor(b, pid, thread, owner_is_caller(pid, thread) ? 0 : 1);
      if (rc == xecL_E_INVALID_HANDLE)
        xk::reportUnexpectedRc(function, probes.unknownKind, b->xllSCBSemType,
                               xecF_E_UNEXPECTED_SWITCH);
      // A later success does not clear an earlier failure, but a later failure replaces it:
      // results 5, 0, 7 give 7.
      if (rc != 0) last = rc;
    }
    return last;
  });
}

// Takes the matching owners' events off the list and frees them.
xecReturnCode remove_events(XIHQ* q, Match match) {
  // The anchor is used unchecked, so the caller must have found it non-null, as xllTidyUpSems
  // does.
  XLAB* a = xllSubpoolAnchor(q);
  xecReturnCode result = 0;
  xecReturnCode rc = xk::underSpinLock(&a->eventListLock, xk::fn::xllTidyUpSems, {5, 7, 12, 11},
                                       [&]() -> xecReturnCode {
    for (HQC at = a->eventHead; XLSB* b = xllSemaphoreBlockOf(at);) {
      // Read before the block's cell can be freed below; afterwards the link could no longer be
      // relied on.
      HQC next = b->xllSCBNext;
      if (match(b->xllSCBOwningPID, b->xllSCBOwningTID)) {
        xk::unlinkBlock(xk::eventList(a), at);
        if (b->xllSCBSemType == xllSYSVEVENT &&
            xllFreeSem(&a->eventSetRecords, key_t(b->xllSCBSemKey), b->xllSCBSemID,
                       b->xllSCBSemNum) != 0) {
          // The failure is only remembered: the block is already off the list, so its cell is
          // still freed and the walk goes on.
          xk::reportUnexpectedRc(xk::fn::xllTidyUpSems, 6, xecSTOP);
          result = xecSTOP;
        } else if (b->xllSCBSemType == xllSOCKEVENT) {
          // The waiter list lies inside the block, so its records must go before the block's cell
          // does.
          xllDropSocketWaiters(b);
        } else if (b->xllSCBSemType != xllSYSVEVENT && b->xllSCBSemType != xllPTHREADEVENT) {
          // An unknown kind is reported without changing the result, and its cell is freed like
          // the others. A SysV event whose semaphore was freed without error also gets as far as
          // this condition, which is why that kind is excluded in it.
          xk::reportUnexpectedRc(xk::fn::xllTidyUpSems, 15, b->xllSCBSemType,
                                 xecF_E_UNEXPECTED_SWITCH);
        }
        b->eye[0] = ' ';
        if (xcsFreeQuickCell(a->eventCells, at) != 0) {
          xk::reportUnexpectedRc(xk::fn::xllTidyUpSems, 10, xecSTOP);
          result = xecSTOP;
        }
      }
      at = next;
    }
    return 0;
  });
  // The walk itself returns 0, so a non-zero rc comes from the guard and takes precedence over
  // failures noted in the walk.
  return rc != 0 ? rc : result;
}

}  // namespace

extern "C" {

xecReturnCode xllCloseAllMutex(struct XIHQ* q, uint32_t pid, uint32_t thread) {
  xk::FunctionTrace trace(xk::fn::xllCloseAllMutex);
  return trace.exit(release_matching(q, Match{pid, thread, false}, xk::fn::xllCloseAllMutex,
                                     WalkProbes{{2, 4, 6, 5}, 7}));
}

// Zeros are compared as plain values here, not as wildcards.
xecReturnCode xllReleaseAllMutex(struct XIHQ* q, uint32_t pid, uint32_t thread) {
  xk::FunctionTrace trace(xk::fn::xllCloseAllMutex);
  return trace.exit(release_matching(q, Match{pid, thread, true}, xk::fn::xllCloseAllMutex,
                                     WalkProbes{{9, 8, 6, 7}, 10}));
}

xecReturnCode xllTidyUpSems(struct XIHQ* q, uint32_t pid, uint32_t thread) {
  xk::FunctionTrace trace(xk::fn::xllTidyUpSems);
  // Checked first because release_matching would pass over a missing anchor with 0 and
  // remove_events would dereference it.
  if (xllSubpoolAnchor(q) == nullptr) {
    xk::reportUnexpectedRc(xk::fn::xllTidyUpSems, 3, xecSTOP);
    return trace.exit(xecSTOP);
  }
  // Mutexes come first; if a release fails, the events stay on their list and the caller gets
  // xecSTOP whatever the code was.
  if (xecReturnCode rc = xllCloseAllMutex(q, pid, thread)) {
    xk::reportUnexpectedRc(xk::fn::xllTidyUpSems, 4, rc);
    return trace.exit(xecSTOP);
  }
  return trace.exit(remove_events(q, Match{pid, thread, false}));
}

xecReturnCode xllHousekeepSubpool(struct XIHQ* q) {
  xk::FunctionTrace trace(xk::fn::xllHousekeepSubpool);
  if (CSCtrl == nullptr) return trace.exit(xecC_E_NOT_INIT);
  bool anyAlive = false;
  xecReturnCode rc = xk::eachConnector(q, [&](const HQC&, xihConnectorCell* cell, xihConnectorCell*) {
    // Each call overwrites anyAlive, so the walk has to end at the first living user: a dead one
    // after it would set the flag back to false. With no connectors it stays false and the tidy-up
    // runs.
    anyAlive = xihSubpoolUserAlive(q, pid_t(cell->pid)) != 0;
    return !anyAlive;
  });
  // An incomplete walk does not prove that all users are gone, so nothing is tidied after it.
  if (rc != 0) {
    xk::reportUnexpectedRc(xk::fn::xllHousekeepSubpool, 1, rc);
    return trace.exit(xecSTOP);
  }
  // The two zeros match every owner, which is right only because no living user was found.
  if (!anyAlive && xllTidyUpSems(q, 0, 0) != 0) {
    xk::reportUnexpectedRc(xk::fn::xllHousekeepSubpool, 2, xecSTOP);
    return trace.exit(xecSTOP);
  }
  return trace.exit(0);
}

}  // extern "C"
