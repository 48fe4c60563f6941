// Placeholder for stopping channels until channel control is built: the two modes that the
// status table uses on a channel's owning agent, without saving the channel's status.
#include "agent_services.h"
#include "channel_context.h"
#include "job_control.h"
#include "return_codes.h"
#include "status_table.h"

XCS_BEGIN_C

xecReturnCode rrxStopChannel(const uint8_t* definition, void*, uint32_t mode, void** outList,
                             uint32_t, RWRK* c, uint32_t) {
  if (outList != nullptr) *outList = nullptr;
  RHST* h = nullptr;
  xecReturnCode rc = rrxAccessStatusEntry(reinterpret_cast<const char*>(definition), &h, c);
  if (rc != 0) return rc == rrcE_NOT_FOUND ? 0 : rc;
  RSTE& e = *h->entry;
  if (mode == rrxSTOP_REQUEST && e.owned != 0) {
    e.stopRequested = 1;
  } else if (mode == rrxSTOP_END_JOB) {
    cccJobTarget target = {e.ownerPid, e.ownerThread, e.ownerStartStamp};
    if (cccJobKill(&target, e.agentFlags & 0x1) != 0)
      rrxError(&c->errorBlock, rrcE_STOP_NOT_AVAILABLE, 0, 0, 20, e.channelName, 0, nullptr, 0,
               nullptr);
    e.owned = 0;
    e.stopRequested = 0;
  }
  rrxReleaseStatusEntry(h, c);
  return 0;
}

XCS_END_C
