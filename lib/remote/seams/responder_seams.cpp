// Placeholders for the responding agent until it is built.
#include "agent_services.h"
#include "return_codes.h"

XCS_BEGIN_C

xecReturnCode rrxResponder(const char*, CONV*, uint32_t) { return rrcE_NOT_SUPPORTED; }
xecReturnCode rrxQueryQMName(RWRK*) { return rrcE_NOT_SUPPORTED; }

XCS_END_C
