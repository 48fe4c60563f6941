// Placeholders for batch back-out and status saving until the message loops are built.
#include "agent_services.h"

XCS_BEGIN_C

xecReturnCode rriRollback(RWRK*) { return 0; }
xecReturnCode rriSaveChannelStatus(RWRK*, uint8_t*, uint8_t*) { return 0; }

XCS_END_C
