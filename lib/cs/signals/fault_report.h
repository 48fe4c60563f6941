/* Internal header of the common services: the report of a fault written from signal context.
 *
 * A signal handler may have interrupted malloc, stdio or a lock holder, so this report is
 * formatted on the stack and written with write(2) only: appended to the process's
 * first-failure report file, and to standard error as well when UYLPVDR is set. */
#ifndef XK_CS_FAULT_REPORT_H
#define XK_CS_FAULT_REPORT_H

#include <signal.h>
#include <stdint.h>

#include "cs_control.h"
#include "function_ids.h"

#ifdef __cplusplus
namespace xk {

// Reads the environment the report needs while that is still safe (at start-up).
void prepareFaultReport();

void writeFaultReport(XkFunction function, uint32_t probe, uint32_t code, int signal,
                      const siginfo_t* info, const void* context, const XIHT* thread);

}  // namespace xk
#endif

#endif
