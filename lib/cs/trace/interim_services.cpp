// Interim weak bodies of services that have not landed yet; each owner's definition replaces
// its line here at link time, and the line is then deleted.
#include "interim_services.h"

#include "return_codes.h"

extern "C" {

// No shared subpools exist until the shared-memory services land.
__attribute__((weak)) xecReturnCode xihIsSubpoolConn(const char*) { return xecI_E_NO_SUCH_SUBPOOL; }

}  // extern "C"
