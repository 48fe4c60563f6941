// Placeholders for the shared channel status table until it is built: each session keeps its
// entry in storage of its own, as a client does, so that no other process sees it.
#include <cstring>
#include <ctime>

#include "agent_services.h"
#include "channel_context.h"
#include "return_codes.h"
#include "status_entry_layout.h"
#include "storage.h"
#include "trace.h"

XCS_BEGIN_C

xecReturnCode rriAddStatusEntry(const uint8_t* definition, uint32_t, uint8_t** entry,
                                RWRK* context) {
  void* area = nullptr;
  xecReturnCode rc = xcsGetMem(xk::fn::rriAddStatusEntry, rriSTATUS_ENTRY_LENGTH, 0, &area);
  if (rc != 0) {
    *entry = nullptr;
    rrxError(&context->errorBlock, rc, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr);
    return rc;
  }
  std::memset(area, 0, rriSTATUS_ENTRY_LENGTH);
  RSTE* e = static_cast<RSTE*>(area);
  std::memcpy(e->eyeCatcher, RSTE_EYECATCHER, 4);
  e->version = rriSTATUS_ENTRY_VERSION;
  e->inUse = 1;
  std::memcpy(e->definition, definition, rriCHANNEL_DEFINITION_RECORD_LENGTH);
  e->state = rriSTATE_BINDING;
  e->changeTime = uint32_t(std::time(nullptr));
  *entry = static_cast<uint8_t*>(area);
  return 0;
}
xecReturnCode rriDeleteStatusEntry(uint8_t* entry, RWRK*) {
  return xcsFreeMem(xk::component::kRemoteQueueProcessor, entry);
}
xecReturnCode rrxReleaseStatusTable(RWRK*) { return 0; }
xecReturnCode rriCheckInitiators(uint8_t** slot, uint32_t, uint32_t* sendFlag, RWRK*) {
  if (slot) *slot = nullptr;
  if (sendFlag) *sendFlag = 0;
  return 0;
}

XCS_END_C
