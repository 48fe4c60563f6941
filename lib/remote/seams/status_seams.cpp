// Placeholders for the shared channel status table until it is built: no entry can be made.
#include "agent_services.h"
#include "return_codes.h"

XCS_BEGIN_C

xecReturnCode rriAddStatusEntry(const uint8_t*, uint32_t, uint8_t** entry, RWRK*) {
  if (entry) *entry = nullptr;
  return rrcE_NOT_SUPPORTED;
}
xecReturnCode rriDeleteStatusEntry(uint8_t*, RWRK*) { return 0; }
xecReturnCode rrxReleaseStatusTable(RWRK*) { return 0; }
xecReturnCode rriCheckInitiators(uint8_t** slot, uint32_t, uint32_t* sendFlag, RWRK*) {
  if (slot) *slot = nullptr;
  if (sendFlag) *sendFlag = 0;
  return 0;
}

XCS_END_C
