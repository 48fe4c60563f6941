// Interim: the client build's replacements of the two queue-manager and agent services that
// the conversation layer calls, until the client stubs land; weak, so that those replace them.
#ifdef XK_CLIENT_BUILD
#include "agent_services.h"
#include "qm_services.h"
#include "return_codes.h"

// A client runs no responding agent.
__attribute__((weak)) xecReturnCode rrxResponder(const char*, struct CONV*, uint32_t) {
  return rrcE_BAD_PARAMETER;
}

// No default queue manager: the name is left as it is.
__attribute__((weak)) uint32_t lpiGetDefaultQmgrName(char*) { return 0; }
#endif
