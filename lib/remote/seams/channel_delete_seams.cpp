// Placeholder for the delete of a channel until channel control is built: nothing of an
// automatically defined channel is removed yet, and the delete reports no failure.
#include "agent_services.h"

XCS_BEGIN_C

xecReturnCode rrxDeleteChannel(RWRK*, uint32_t, const char*, const uint8_t*) { return 0; }

XCS_END_C
