// Interim: weak bodies of the session operations that the connect code and the request engine
// call, until their owner's code is linked; a session start fails plainly, so that a connect
// ends with its specified failure.
#include "return_codes.h"
#include "session.h"

__attribute__((weak)) xecReturnCode rriInitSess(struct RWRK*, uint8_t*, uint32_t) {
  return rrcE_NOT_SUPPORTED;
}
__attribute__((weak)) xecReturnCode rriFreeSess(const char*, struct RWRK*, uint32_t*) { return 0; }

namespace xk {
__attribute__((weak)) void countSegmentSent(uint8_t*, uint32_t) {}
__attribute__((weak)) void countSegmentReceived(uint8_t*, uint32_t) {}
}  // namespace xk
