/* Internal header of libxkmr: the channel status table shared by every channel agent of a
 * queue manager, and its initiator slots.
 *
 * Operations take the channel context last and record their failures in its error block.
 * Every look-up, assignment, iteration and release of entries runs under the table mutex; a
 * context counts its nested takes. Queries copy entries without it and rely on the entries'
 * update counters. The definition-file mutex that the header publishes is never held together
 * with the table mutex. */
#ifndef XK_REMOTE_STATUS_TABLE_H
#define XK_REMOTE_STATUS_TABLE_H

#include <stdint.h>

#include "cs_types.h"
#include "status_table_layout.h"

XCS_BEGIN_C

struct RWRK;

/* Actions of rriAddStatusEntry. */
enum {
  rriADD_START = 1,     /* the calling side starts the channel */
  rriADD_ACCEPT = 2,    /* the responding side accepts it */
  rriADD_PING = 3,
  rriADD_INITIATOR = 5  /* an initiator asks for the channel to be started */
};

/* How rrxReleaseRQMResource was reached. */
enum { rrxRELEASE_PROCESS_END = 0, rrxRELEASE_EXIT_HANDLER = 1, rrxRELEASE_THREAD = 2 };

/* The table as this process maps it, and its mutex; set by attach, cleared by the last
 * detach. */
extern uint8_t* StatusTable;
extern HMTX hStatusSem;

xecReturnCode rrxAccessStatusTable(uint32_t createAllowed, struct RWRK* context);
xecReturnCode rrxReleaseStatusTable(struct RWRK* context);
xecReturnCode rrxAccessStatusEntry(const char* channelName, RHST** handle, struct RWRK* context);
xecReturnCode rrxQueryStatusEntry(RHST* handle, uint8_t* statusData, struct RWRK* context);
xecReturnCode rrxGetNextStatusEntry(RHST** handle, uint8_t* statusData, struct RWRK* context);
xecReturnCode rrxReleaseStatusEntry(RHST* handle, struct RWRK* context);
xecReturnCode rriAdoptMCA(const uint8_t* definition, RSTE* entry, uint32_t* mutexHeld,
                          uint32_t* rescan, struct RWRK* context);
xecReturnCode rriAccessInitEntry(const char* queueName, uint32_t claim, RSTI** slot,
                                 struct RWRK* context);
xecReturnCode rriCheckXmitQueue(const uint8_t* definition, struct RWRK* context);
/* Releases this process's entries, under the table mutex, at its end or from its exit
 * handler; or those of an ended thread, without the mutex (its stopper holds it). */
xecReturnCode rrxReleaseRQMResource(uint32_t how, uint32_t threadNumber);

XCS_END_C

#ifdef __cplusplus
namespace xk::status {

// Takes the table mutex for the context unless the context holds it already; a previous
// owner's death counts as success. 0, or rrcE_STATUS_TABLE_ERROR recorded.
xecReturnCode takeTableMutex(RWRK* c);
// Gives one take back; the last one releases the mutex.
void giveTableMutex(RWRK* c);

// One take of the table mutex for a scope.
class TableLock {
 public:
  explicit TableLock(RWRK* c) : c_(c), rc_(takeTableMutex(c)) {}
  ~TableLock() { release(); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;
  xecReturnCode result() const { return rc_; }
  void release() {
    if (rc_ == 0 && !released_) giveTableMutex(c_);
    released_ = true;
  }
  // Takes it again after a release; the result as for the first take.
  xecReturnCode retake() {
    rc_ = takeTableMutex(c_);
    released_ = rc_ != 0;
    return rc_;
  }

 private:
  RWRK* c_;
  xecReturnCode rc_;
  bool released_ = false;
};

// Test hooks: the waits for a previous agent and between transmission-queue checks.
void setWaitUnitForTest(unsigned milliseconds);

}  // namespace xk::status
#endif

#endif
