// A choosing process's connection to the workload control set that the workload server made.
// Apart from the server's own code, so that the queue manager's put path can link it alone.
#include <cstring>

#include "connection.h"
#include "return_codes.h"
#include "shared_memory.h"
#include "workload_server.h"

namespace xkwlm {

xecReturnCode connectControl(HSUBPOOL subpool, RFXWLMCB** control, HSHMEMS* set) {
  HSHMEMB block = NULL_HSHMEMB;
  HMTX setMutex{};
  *set = NULL_HSHMEMS;
  xecReturnCode rc = xcsConnectSharedMem(subpool, kControlSetName, 3, set, &block, &setMutex);
  if (rc != 0 && rc != xecS_W_ALREADY_CONNECTED) return rc;
  void* p = nullptr;
  if ((rc = xcsHSHMEMBtoPTRFn(&block, &p)) != 0) return rc;
  *control = static_cast<RFXWLMCB*>(p);
  return std::memcmp((*control)->eye, "WLMC", 4) == 0 ? 0 : xecS_E_INVALID_HSMB;
}

}  // namespace xkwlm
