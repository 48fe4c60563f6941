// Interim weak bodies of services that have not landed yet; each owner's definition replaces
// its line here at link time, and the line is then deleted.
#include "interim_services.h"


extern "C" {

__attribute__((weak)) xecReturnCode xcsDisplayMessageForSubpool(HSUBPOOL, uint32_t, XMSA,
                                                                uint32_t) {
  return 0;
}

}  // extern "C"
