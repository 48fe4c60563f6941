// Interim weak bodies of services that have not landed yet; each owner's definition replaces
// its line here at link time, and the line is then deleted.
#include "interim_services.h"

#include <cstring>

#include "cs_control.h"
#include "return_codes.h"
#include "xk_config.h"

extern "C" {

extern const HSUBPOOL xcsIC_MINI_SUBPOOL __attribute__((weak)) = {{2, 0, 0, 0xFFFFFFFFu}};

// Only the values the loader and the ini readers ask for: 10 (data path prefix of the mini
// subpool) and 13 (the installation's library directory).
__attribute__((weak)) xecReturnCode xcsQueryValueForSubpool(HSUBPOOL, uint16_t valueId,
                                                            void* buffer, uint16_t* length) {
  if (!CSCtrl) return xecC_E_NOT_INIT;
  const char* value;
  if (valueId == 10) value = CSCtrl->xihMiniPrefix[0] ? CSCtrl->xihMiniPrefix : XK_DATA_ROOT;
  else if (valueId == 13) value = XK_LIB_DIR;
  else return xecU_E_ATTR_NOT_FOUND;
  size_t n = std::strlen(value);
  size_t copied = n < *length ? n : *length;
  std::memcpy(buffer, value, copied);
  std::memset(static_cast<char*>(buffer) + copied, 0, *length - copied);
  *length = uint16_t(n);
  return copied < n ? xecU_W_TRUNCATED : 0;
}

__attribute__((weak)) xecReturnCode xcsDisplayMessageForSubpool(HSUBPOOL, uint32_t, XMSA,
                                                                uint32_t) {
  return 0;
}

}  // extern "C"
