/* Internal header of the common services: the first-failure report of a failed system call.
 *
 * Every such report carries xecF_E_UNEXPECTED_SYSTEM_RC and the comment
 * "'<error text>' from <call>.", so the formatting lives here once. */
#ifndef XK_CS_SYSTEM_CALL_REPORT_H
#define XK_CS_SYSTEM_CALL_REPORT_H

#include <stdint.h>

#include "cs_types.h"
#include "function_ids.h"
#include "pvdr.h"

#ifdef __cplusplus
namespace xk {

// Reports that `call` failed with error number `error`; arith1 carries the caller's extra
// number (a result or the errno). Always returns 0, as xcsPVDR does.
xecReturnCode reportSystemCallFailure(XkFunction function, uint32_t probe, const char* call,
                                      int error, uint32_t arith1, xcsDumpList* dumpList = nullptr);

// An insert record with its eye-catcher and nothing else set.
XMSA emptyInserts();

}  // namespace xk
#endif

#endif
