// The cluster cache's fuzz target runs without a queue manager: the channel command that a
// restore announces goes nowhere.
#include "agent_services.h"

XCS_BEGIN_C

xecReturnCode rriWriteChannelCommand(const char*, const char*, uint32_t, RWRK*) { return 0; }

XCS_END_C
