// Placeholders for sync data and message puts until they are built.
#include "agent_services.h"
#include "return_codes.h"

XCS_BEGIN_C

xecReturnCode rrxCloseSync(void*, RWRK*) { return 0; }
xecReturnCode rriPutToQueue(RWRK*, const char*, XKMD*, int32_t, uint32_t, const void*) {
  return rrcE_NOT_SUPPORTED;
}

XCS_END_C
