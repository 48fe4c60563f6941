// Releasing a process's status entries when it ends, or those of one of its threads that was
// ended by job control.
#include "holder_liveness.h"
#include "mutex_sem.h"
#include "return_codes.h"
#include "status_access.h"
#include "trace.h"

namespace {

using namespace xk::status;

bool keepsStatus(uint8_t state) {
  return state == rriSTATE_RETRYING || state == rriSTATE_STOPPED || state == rriSTATE_STARTING ||
         state == rriSTATE_INITIALIZING || state == rriSTATE_STARTING_DEFERRED;
}

bool severe(xecReturnCode rc) { return (rc >> 24) >= 0x20; }

}  // namespace

XCS_BEGIN_C

xecReturnCode rrxReleaseRQMResource(uint32_t how, uint32_t threadNumber) {
  xk::FunctionTrace trace(xk::fn::rrxReleaseRQMResource);
  RSTH* h = reinterpret_cast<RSTH*>(StatusTable);
  HMTX mutex = hStatusSem;
  bool wholeProcess = how != rrxRELEASE_THREAD;
  if (wholeProcess) {
    StatusTable = nullptr;
    hStatusSem = NULL_HMTX;
  }
  if (h == nullptr) return trace.exit(0);
  uint32_t held = 0;
  xecReturnCode rc = xcsQueryMutexSem(mutex, &held);
  if (severe(rc)) return trace.exit(rc);
  // A whole process's entries are released under the table mutex. An ended thread's are not:
  // its end was asked by a stop that holds the mutex and waits for this job-control thread's
  // answer, and the ended thread's conversation is the only field changed.
  bool takenHere = false;
  if (held == 0 && wholeProcess) {
    rc = xcsRequestMutexSem(mutex, -1);
    if (rc != 0 && rc != xecL_W_SEM_OWNER_DIED) return trace.exit(rc);
    takenHere = true;
    rc = 0;
  }
  uint32_t me = uint32_t(xllOwnPid());
  if (wholeProcess) freeOwnInitiatorSlots(h);
  for (uint32_t offset = h->firstEntry; offset + rriSTATUS_ENTRY_LENGTH <= h->endOffset;
       offset += rriSTATUS_ENTRY_LENGTH) {
    RSTE& e = *entryAt(h, offset);
    if (std::memcmp(e.eyeCatcher, RSTE_EYECATCHER, 4) != 0) break;
    if (e.inUse == 0 || e.ownerPid != me) continue;
    if (wholeProcess) {
      EntryChange change(e);
      e.conversationToken = 0;
      if (keepsStatus(e.state)) {
        e.owned = 0;
      } else {
        e.inUse = 0;
        ++e.generation;
      }
    } else if (e.ownerThread == threadNumber) {
      // The ended thread's session is gone with it.
      EntryChange change(e);
      e.conversationToken = 0;
    }
  }
  if (takenHere) xcsReleaseMutexSem(mutex);
  return trace.exit(rc);
}

XCS_END_C
