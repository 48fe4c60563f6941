// The cluster cache's fuzz target runs without a queue manager: the channel command that a
// restore announces goes nowhere, and no channel definition is there to delete.
#include "agent_services.h"

XCS_BEGIN_C

xecReturnCode rriWriteChannelCommand(const char*, const char*, uint32_t, RWRK*) { return 0; }
xecReturnCode rrxDeleteChannel(uint32_t, const char*, uint8_t*, RWRK*) { return 0; }

XCS_END_C
