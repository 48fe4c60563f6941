// Placeholders for the channel state that the channel status code keeps in the cluster cache.
#include "agent_services.h"
#include "return_codes.h"

XCS_BEGIN_C

xecReturnCode rriUpdateCacheChannel(RWRK*, const char*, uint32_t) { return 0; }

XCS_END_C
