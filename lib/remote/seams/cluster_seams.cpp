// Placeholders for the cluster cache until it is built: there is no cache.
#include "agent_services.h"
#include "return_codes.h"

XCS_BEGIN_C

xecReturnCode rfxConnectCache(RWRK*, void**, uint32_t) { return rrcE_NOT_SUPPORTED; }
xecReturnCode rfxDisconnectCache(RWRK*, void*) { return rrcE_NOT_SUPPORTED; }
xecReturnCode rfxQueryCLQMGR(RWRK*, void*, uint32_t, uint32_t, uint32_t, const char*,
                             uint32_t*, void**, uint8_t, void**) {
  return rrcE_NOT_SUPPORTED;
}
xecReturnCode rriUpdateCacheChannel(RWRK*, const char*, uint32_t) { return 0; }

XCS_END_C
