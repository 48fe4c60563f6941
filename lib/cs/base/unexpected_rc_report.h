/* Internal header of the common services: the first-failure report of a failed call of
 * another service, with xecF_E_UNEXPECTED_RC and that call's code as the first insert. */
#ifndef XK_CS_UNEXPECTED_RC_REPORT_H
#define XK_CS_UNEXPECTED_RC_REPORT_H

#include <stdint.h>

#include "pvdr.h"
#include "return_codes.h"
#include "system_call_report.h"

#ifdef __cplusplus
namespace xk {

inline void reportUnexpectedRc(XkFunction function, uint32_t probe, xecReturnCode inner,
                               xecReturnCode code = xecF_E_UNEXPECTED_RC) {
  XMSA m = emptyInserts();
  m.arith1 = inner;
  xcsPVDR(function, probe, code, m, nullptr, 0);
}

// A system call's failure, with its error number as the first insert.
inline void reportSystemCall(XkFunction function, uint32_t probe, const char* call, int error) {
  reportSystemCallFailure(function, probe, call, error, uint32_t(error));
}

}  // namespace xk
#endif

#endif
