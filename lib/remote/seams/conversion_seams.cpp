// Placeholder for segment conversion until it is built: a segment that needs converting is
// refused.
#include "agent_services.h"
#include "return_codes.h"

XCS_BEGIN_C

xecReturnCode rriConvert(RWRK*, uint8_t*, uint32_t, uint8_t, uint16_t, uint8_t*, uint16_t*) {
  return rrcE_NOT_SUPPORTED;
}

XCS_END_C
