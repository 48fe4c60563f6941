// Interim: weak bodies of the session and channel-definition operations that the connect code
// and the request engine call, until their owners' code is linked; each fails plainly (no
// session, no table) so that a connect ends with its specified failure.
#include "channel_services_interim.h"

#include "return_codes.h"
#include "session.h"

__attribute__((weak)) xecReturnCode rriInitSess(struct RWRK*, uint8_t*, uint32_t) {
  return rrcE_NOT_SUPPORTED;
}
__attribute__((weak)) xecReturnCode rriFreeSess(const char*, struct RWRK*, uint32_t*) { return 0; }
__attribute__((weak)) xecReturnCode rrxOpenChannelDef(uint32_t, uint32_t, const char*, RCHN**,
                                                      struct RWRK*) {
  return rrcE_NOT_SUPPORTED;
}
__attribute__((weak)) xecReturnCode rrxCloseChannelDef(RCHN*, struct RWRK*) { return 0; }
__attribute__((weak)) xecReturnCode rrxReadChannelDef(RCHN*, const char*, uint32_t, uint16_t*,
                                                      uint8_t*, struct RWRK*) {
  return rrcE_NOT_SUPPORTED;
}
__attribute__((weak)) xecReturnCode rrxGetFirstChannelDef(RCHN*, const char*, uint16_t*, uint8_t*,
                                                          struct RWRK*) {
  return rrcE_NOT_SUPPORTED;
}
__attribute__((weak)) xecReturnCode rrxGetNextChannelDef(RCHN*, uint16_t*, uint8_t*, struct RWRK*) {
  return rrcE_NOT_SUPPORTED;
}
__attribute__((weak)) xecReturnCode rrxValidateChannel(uint8_t*, struct RWRK*) { return 0; }
__attribute__((weak)) xecReturnCode rriCopyChannelExits(uint8_t*, struct RWRK*) { return 0; }

namespace xk {
__attribute__((weak)) void countSegmentSent(uint8_t*, uint32_t) {}
__attribute__((weak)) void countSegmentReceived(uint8_t*, uint32_t) {}
}  // namespace xk
