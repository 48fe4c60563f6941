// Placeholder for channel command messages until channel control is built.
#include "agent_services.h"

XCS_BEGIN_C

xecReturnCode rriWriteChannelCommand(const char*, const char*, uint32_t, RWRK*) { return 0; }

XCS_END_C
